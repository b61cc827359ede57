// A local inbox per account of the releases the person has not looked at
// yet: the Home banner, short alerts, the highlights view and, only when the
// person opts in, anonymous version counts.
(function () {
  'use strict';
  var PREFIX = 'norv-suite.releaseInbox.1.';
  var SUITE_ID = 'norv-suite';
  var ALERT_MS = 12000;
  var REPORT_GAP_MS = 60000;
  var BATCH = 40;
  var SITE = 'https://library.norv.digital';
  var LABELS = ['New release', 'Recently opened', 'Suite', 'Installed', 'Pinned'];
  var NOTE = 'Optional. Sends product, published version, client, outcome and a random counting bucket. ' +
    'No names, paths or error text. Each client reports separately.';

  var opts = null;
  var key = null;
  var profile = null;
  var rows = [];
  var alerted = new Set();
  var lastAttempt = -Infinity;
  var reporting = false;
  var alertEl = null;
  var views = [];

  // Own copy: suite-ui.js, which shares the page's builders, loads after this script.
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }
  function button(cls, text) {
    var b = el('button', cls, text);
    b.type = 'button';
    return b;
  }
  function invoke(cmd, args) {
    var bridge = window.__NORV__;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject('the native bridge is not available');
    try {
      return Promise.resolve(bridge.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(String(e));
    }
  }
  function has(list, id) {
    if (!list) return false;
    if (typeof list.has === 'function') return list.has(id);
    return Array.isArray(list) && list.indexOf(id) !== -1;
  }
  function now() {
    return Date.now();
  }

  function ownerKey(owner) {
    return PREFIX + (typeof owner === 'string' && owner ? owner : 'guest');
  }

  function read(k) {
    try {
      var v = JSON.parse(window.localStorage.getItem(k));
      return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
    } catch (e) {
      return null;
    }
  }
  function save() {
    if (!profile || !key) return false;
    try {
      window.localStorage.setItem(key, JSON.stringify(profile));
      return true;
    } catch (e) {
      return false;
    }
  }

  function priority(row) {
    if (row.id === SUITE_ID) return 2;
    if (opts && has(opts.favourites, row.id)) return 4;
    if (opts && has(opts.installed, row.id)) return 3;
    if (opts && has(opts.recent, row.id)) return 1;
    return 0;
  }

  function unread() {
    if (!profile || !Array.isArray(profile.pending)) return [];
    var byKey = new Map(rows.map(function (r) { return [r.key, r]; }));
    return profile.pending.map(function (k) { return byKey.get(k); }).filter(Boolean);
  }

  function openInbox() {
    window.norvUpdates.openInbox = true;
    var app = window.NORV_APP;
    if (app && typeof app.setFilter === 'function') app.setFilter('updates');
  }

  function dropAlert() {
    if (alertEl && alertEl.parentNode) alertEl.parentNode.removeChild(alertEl);
    alertEl = null;
  }

  function alert() {
    if (!profile || profile.alerts === false || document.visibilityState === 'hidden') return;
    var fresh = unread().filter(function (r) { return priority(r) >= 2 && !alerted.has(r.key); });
    if (!fresh.length) return;
    fresh.forEach(function (r) { alerted.add(r.key); });
    profile.alerted = Array.from(alerted);
    save();
    dropAlert();
    var box = el('aside', 'ri-alert nv-center');
    box.setAttribute('role', 'status');
    box.appendChild(el('p', 'ri-alert-text', fresh.length === 1
      ? fresh[0].name + ' · v' + fresh[0].version
      : fresh.length + ' releases for your titles'));
    var see = button('nv-btn nv-primary', 'See changes');
    see.addEventListener('click', function () { dropAlert(); openInbox(); });
    var dismiss = button('nv-btn', 'Dismiss');
    dismiss.addEventListener('click', dropAlert);
    var actions = el('div', 'ri-actions');
    actions.appendChild(see);
    actions.appendChild(dismiss);
    box.appendChild(actions);
    document.body.appendChild(box);
    alertEl = box;
    setTimeout(function () { if (alertEl === box) dropAlert(); }, ALERT_MS);
  }

  function sync(options) {
    if (!options || !options.ready) return;
    opts = options;
    var k = ownerKey(options.owner);
    if (k !== key) {
      key = k;
      lastAttempt = -Infinity;
      alerted = new Set();
      dropAlert();
      profile = read(k);
    }
    if (profile && Array.isArray(profile.alerted)) profile.alerted.forEach(function (x) { alerted.add(x); });
    var R = window.NorvReleases;
    rows = R && typeof R.releases === 'function' ? R.releases() : [];
    var keys = rows.map(function (r) { return r.key; });
    if (!profile || !Array.isArray(profile.seen) || !Array.isArray(profile.pending)) {
      profile = { seen: keys.slice(), pending: [], alerts: true, share: false, sent: [] };
      save();
    } else {
      // Sets: a catalogue of thousands is synced on every repaint.
      var seen = new Set(profile.seen);
      var fresh = keys.filter(function (x) { return !seen.has(x); });
      if (fresh.length) {
        var freshSet = new Set(fresh);
        profile.pending = fresh.concat(profile.pending.filter(function (x) { return !freshSet.has(x); }));
        profile.seen = profile.seen.concat(fresh);
        save();
      }
    }
    if (typeof profile.started !== 'number') {
      profile.started = Math.floor(now() / 1000);
      save();
    }
    alert();
    redraw();
    if (profile.share === true) report();
  }

  function count() {
    return unread().length;
  }

  function home(container) {
    if (!container) return;
    var list = unread().slice().sort(function (a, b) { return priority(b) - priority(a); });
    if (!list.length) return;
    var s = el('section', 'ri-home nv-center');
    s.appendChild(el('h2', 'ri-title', 'What’s new since your last visit · ' + list.length));
    var names = [];
    list.forEach(function (r) { if (names.indexOf(r.name) === -1 && names.length < 3) names.push(r.name); });
    s.appendChild(el('p', 'ri-names', names.join(' · ')));
    var b = button('nv-btn nv-primary', 'View highlights');
    b.addEventListener('click', openInbox);
    s.appendChild(b);
    container.appendChild(s);
  }

  function openLink(btn, url) {
    invoke('open_url_cmd', { url: url }).catch(function () { btn.textContent = 'Could not open Quarro'; });
  }

  function markRead(k) {
    if (!profile) return;
    profile.pending = profile.pending.filter(function (x) { return x !== k; });
    save();
    redraw();
  }

  function toggle(label, field, after) {
    var wrap = el('label', 'nv-switch-row');
    var input = el('input', 'nv-switch');
    input.type = 'checkbox';
    input.setAttribute('role', 'switch');
    input.checked = profile[field] === true || (field === 'alerts' && profile[field] !== false);
    wrap.appendChild(input);
    wrap.appendChild(el('span', '', label));
    input.addEventListener('change', function () {
      var before = profile[field];
      var owner = profile;
      profile[field] = input.checked;
      if (field === 'share' && input.checked) {
        profile.since = now() / 1000;
        lastAttempt = -Infinity;
      }
      if (!save()) {
        owner[field] = before;
        input.checked = !input.checked;
        if (!wrap.parentNode.querySelector('.ri-error')) {
          wrap.parentNode.appendChild(el('p', 'ri-error', 'Could not save preferences.'));
        }
        return;
      }
      after(input.checked);
    });
    return wrap;
  }

  function draw(view) {
    view.replaceChildren();
    if (!profile) {
      view.appendChild(el('p', 'muted', 'Waiting for your profile…'));
      return;
    }
    var list = unread();
    var head = el('div', 'ri-head');
    if (list.length) {
      head.appendChild(el('h3', '', 'What’s new since your last visit'));
      var all = button('nv-btn', 'Mark all as read');
      all.addEventListener('click', function () {
        profile.pending = [];
        save();
        dropAlert();
        redraw();
      });
      head.appendChild(all);
    } else {
      head.appendChild(el('h3', '', 'You’re caught up'));
    }
    view.appendChild(head);
    var R = window.NorvReleases;
    list.forEach(function (r) {
      if (R && typeof R.card === 'function') view.appendChild(R.card(r, false));
      var line = el('div', 'ri-line');
      line.appendChild(el('span', 'ri-label', LABELS[priority(r)]));
      var read = button('nv-btn', 'Mark as read');
      read.addEventListener('click', function () { markRead(r.key); });
      var feedback = button('nv-btn', 'Give feedback ↗');
      feedback.addEventListener('click', function () {
        openLink(feedback, SITE + '/team/quarro#feedback/' + encodeURIComponent(r.id) + '/' + encodeURIComponent(r.version));
      });
      line.appendChild(read);
      line.appendChild(feedback);
      view.appendChild(line);
    });
    var controls = el('div', 'ri-controls');
    controls.appendChild(toggle('Alert me in Suite about pinned and installed apps', 'alerts', function (on) {
      if (!on) dropAlert();
    }));
    controls.appendChild(toggle('Share anonymous version and update counts', 'share', function (on) {
      if (on) report();
    }));
    controls.appendChild(el('p', 'ri-note', NOTE));
    var testing = button('nv-btn', 'Testing & early access ↗');
    testing.addEventListener('click', function () { openLink(testing, SITE + '/team/quarro#testing'); });
    controls.appendChild(testing);
    view.appendChild(controls);
    if (!list.length) {
      view.appendChild(el('p', 'muted', 'Future changes will appear here. Browse Release notes for earlier versions.'));
    }
  }

  function redraw() {
    views = views.filter(function (v) { return v.node.isConnected && v.key === key; });
    views.forEach(function (v) { draw(v.node); });
  }

  function render() {
    var view = el('div', 'ri-view');
    views.push({ node: view, key: key });
    draw(view);
    return view;
  }

  // What the statistics service accepts, checked before anything is sent, so
  // that one malformed catalogue id cannot spoil every later batch.
  function sendable(e) {
    return (e.outcome === 'installed' || e.outcome === 'failed') &&
      typeof e.id === 'string' && e.id.length >= 1 && e.id.length <= 100 && /^[-0-9a-z]+$/.test(e.id) &&
      typeof e.version === 'string' && e.version.length >= 1 && e.version.length <= 50 && /^[.0-9]+$/.test(e.version);
  }

  function installedVersion(id) {
    var app = window.NORV_APP;
    if (!app || typeof app.statusOf !== 'function') return null;
    var s = app.statusOf(id);
    if (!s || (s.status !== 'installed' && s.status !== 'update-available')) return null;
    return typeof s.installed_version === 'string' ? s.installed_version : null;
  }

  function bucket() {
    var a = new Uint16Array(1);
    window.crypto.getRandomValues(a);
    return a[0];
  }

  function report() {
    if (reporting || !profile || profile.share !== true || now() - lastAttempt < REPORT_GAP_MS) return Promise.resolve();
    lastAttempt = now();
    reporting = true;
    var mine = profile;
    var still = function () { return profile === mine && mine.share === true; };
    return invoke('app_version', {}).then(function (running) {
      if (!still()) return undefined;
      var events = [];
      rows.forEach(function (r) {
        var yes = r.id === SUITE_ID ? running === r.version : installedVersion(r.id) === r.version;
        if (yes) events.push({ id: r.id, version: r.version, outcome: 'installed' });
      });
      var sent = Array.isArray(mine.sent) ? mine.sent : (mine.sent = []);
      if (!mine.buckets || typeof mine.buckets !== 'object') mine.buckets = {};
      var todo = events.filter(sendable).map(function (e) {
        e.key = JSON.stringify([e.id, e.version, e.outcome]);
        return e;
      }).filter(function (e) { return sent.indexOf(e.key) === -1; });
      todo.forEach(function (e) {
        var b = mine.buckets[e.key];
        if (typeof b !== 'number' || b < 0 || b > 65535 || b % 1 !== 0) mine.buckets[e.key] = bucket();
      });
      if (!todo.length || !save()) return undefined;
      var batch = todo.slice(0, BATCH);
      return invoke('release_counts', {
        events: batch.map(function (e) { return { id: e.id, version: e.version, outcome: e.outcome, bucket: mine.buckets[e.key] }; })
      }).then(function (accepted) {
        if (!still() || !Array.isArray(accepted)) return;
        accepted.forEach(function (i) {
          var e = Number.isInteger(i) && i >= 0 && i < batch.length ? batch[i] : null;
          if (!e) return;
          if (sent.indexOf(e.key) === -1) sent.push(e.key);
          delete mine.buckets[e.key];
        });
        save();
      });
    }).catch(function () {
      // Offline or refused: the events keep their buckets for a later try.
    }).then(function () {
      reporting = false;
    });
  }

  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') alert();
  });

  window.ReleaseInbox = Object.freeze({
    sync: sync,
    home: home,
    render: render,
    count: count,
    report: report,
    installed: function () {}
  });
})();
