// The page's core: the shelf from the native side, each app's state and
// actions, the install sheet with its pre-flight and live progress, the
// guarded launch, web entries, the lightbox and the art rules. A renderer
// draws every view from this state; outside text lands as plain text only.
(function () {
  'use strict';
  var F = window.NORV_FLAVOUR;
  if (!F) return;
  var UX = function () { return window.NorvUX || null; };
  var STOREFRONT = 'https://apps.norv.digital';
  // This program runs on Windows only; its webview stands in for that one.
  var IS_WIN = true;
  var HOST = 'this PC';
  var FEEDBACK_MS = 2500;
  var FOCUS_GAP_MS = 5000;
  var root = document.documentElement;
  var $ = function (id) { return document.getElementById(id); };

  var BADGE = Object.freeze({
    'estate-notarized': Object.freeze(['b-notarized', 'Notarised', 'Apple has checked this build, so it opens with a normal double-click on any Mac.']),
    'estate-signed': Object.freeze(['b-signed', 'Signed', 'Carries the Norv Digital signature but not Apple’s notarisation, so macOS may still warn on first open.']),
    'unverified-adhoc': Object.freeze(['b-adhoc', 'Ad-hoc', 'A local build with no identity. Gatekeeper will refuse it on any Mac but the one that made it.']),
    unsigned: Object.freeze(['b-unsigned', 'Unsigned', 'No publisher signature. The Library checks the download\'s sha256 against the published checksum before it unpacks anything, but that is all it can check. Windows SmartScreen may warn on first open: More info → Run anyway.'])
  });
  var PALETTE = [
    ['#1b2a4a', '#dce7ff', '#4b7ad6'], ['#2d1b3d', '#f0deff', '#9a6bd0'], ['#10302c', '#d6f2ea', '#3f9c85'],
    ['#3a2416', '#ffe6cf', '#c9803f'], ['#2a1520', '#ffd9e4', '#c4557a'], ['#152436', '#d3e9f7', '#3f8fbf'],
    ['#232323', '#e8e8e8', '#8c8c8c'], ['#1d2b13', '#e0f2cd', '#6fa03f']
  ];

  var state = {
    shelf: null, renderer: null, loadError: null, filter: 'all', query: '', view: { kind: 'home' },
    busy: false, generation: 0, pending: null, lightbox: null, lastFocus: -Infinity
  };

  if (IS_WIN) root.classList.add('os-win');

  // Own copy: suite-ui.js, which shares the page's builders, loads after this script.
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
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
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function text(v) {
    return typeof v === 'string' ? v : '';
  }

  // ---------------------------------------------------------------- state

  function entries() {
    var c = state.shelf && state.shelf.catalog;
    return c && Array.isArray(c.entries) ? c.entries : [];
  }
  // The first element of each id, indexed once per list (a shelf is
  // replaced whole, never changed in place).
  var indexes = new WeakMap();
  function firstById(list) {
    var map = indexes.get(list);
    if (!map) {
      map = new Map();
      for (var i = 0; i < list.length; i++) {
        if (list[i] && !map.has(list[i].id)) map.set(list[i].id, list[i]);
      }
      indexes.set(list, map);
    }
    return map;
  }
  function statusOf(id) {
    var list = state.shelf && Array.isArray(state.shelf.statuses) ? state.shelf.statuses : [];
    var hit = firstById(list).get(id);
    return hit !== undefined ? hit : { id: id, status: 'no-build' };
  }
  function entryOf(id) {
    var hit = firstById(entries()).get(id);
    return hit !== undefined ? hit : null;
  }

  function hostTargetOf(entry) {
    var targets = entry && Array.isArray(entry.targets) ? entry.targets : [];
    for (var i = 0; i < targets.length; i++) {
      var t = targets[i];
      if (t && typeof t.platform === 'string' && t.platform.indexOf('windows-x86_64') === 0 &&
          (t.kind === 'zip' || t.kind === 'nsis' || t.kind === 'exe') && t.url) return t;
    }
    return null;
  }

  function versionLabel(version, build) {
    version = text(version);
    build = text(build);
    if (!version) return build ? 'build ' + build : '';
    if (build && build !== version) return version + ' (build ' + build + ')';
    return version;
  }

  function stateOf(entry, status) {
    status = status || statusOf(entry.id);
    var version = text(status.latest_version) || (entry.release ? text(entry.release.version) : '');
    if (status.status === 'update-available') {
      if (status.installed_version && status.installed_version === version && status.latest_build) {
        return { key: 'update', label: 'Update build ' + (status.installed_build || '?') + ' → ' + status.latest_build };
      }
      if (!status.installed_version) return { key: 'update', label: 'Update → ' + (version || 'new') };
      return { key: 'update', label: 'Update ' + status.installed_version + ' → ' + (version || 'new') };
    }
    if (status.installed_path) {
      var v = versionLabel(status.installed_version, status.installed_build);
      return { key: 'installed', label: (v ? 'Installed ' + v : 'Installed') + (status.build_unverified === true ? ' (build unverified)' : '') };
    }
    if (status.status === 'web' || entry.mode === 'web') return { key: 'web', label: F.webState };
    if (hostTargetOf(entry)) return { key: 'available', label: 'Not installed' };
    return { key: 'none', label: 'Not packaged yet' };
  }

  function human(bytes) {
    var n = Number(bytes) || 0;
    if (n < 1024) return n + ' B';
    var units = ['KB', 'MB', 'GB', 'TB'];
    var i = -1;
    do {
      n /= 1024;
      i += 1;
    } while (n >= 1024 && i < units.length - 1);
    return n.toFixed(1) + ' ' + units[i];
  }

  function badgeEl(signing, fallback) {
    var row = BADGE[signing];
    var label = row ? row[1] : (fallback || signing);
    if (!label) return null;
    var b = el('span', 'badge ' + (row ? row[0] : 'b-unsigned'), label);
    b.title = row ? row[2] : label;
    return b;
  }
  function hostBadge(entry) {
    var t = hostTargetOf(entry);
    if (!t) return null;
    return badgeEl(t.signing || 'unsigned', t.signing_label);
  }
  function testChip(status) {
    if (!status || status.channel !== 'test') return null;
    var c = el('span', 'state state-test', 'Test build');
    c.title = 'A test build published to the live feed, not a release';
    return c;
  }
  function selfUpdateNote(entry, status) {
    status = status || statusOf(entry.id);
    if (!status.installed_path || status.update_channel !== 'self') return null;
    if (status.status === 'update-available') {
      var latest = text(status.latest_version) || (entry.release ? text(entry.release.version) : '') || 'the new version';
      return 'Updates itself: Update opens it so its own updater installs ' + latest;
    }
    return 'Updates itself over the air';
  }

  // ---------------------------------------------------------------- art

  function artUrl(src) {
    if (typeof src !== 'string' || !src) return null;
    try {
      var u = new URL(src, STOREFRONT + '/');
      return u.origin === STOREFRONT ? u.href : null;
    } catch (e) {
      return null;
    }
  }

  function placeholder(entry) {
    var name = text(entry && entry.name) || text(entry && entry.id);
    var p = el('div', 'ph');
    p.setAttribute('role', 'img');
    p.setAttribute('aria-label', name + ': typographic placeholder, no art yet');
    var pal = entry && entry.art && entry.art.palette;
    var colours;
    if (pal && typeof pal === 'object') {
      colours = [text(pal.bg) || '#232323', text(pal.fg) || '#e8e8e8', text(pal.rule) || '#8c8c8c'];
    } else {
      var h = 0;
      var id = text(entry && entry.id);
      for (var i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
      colours = PALETTE[h % 8];
    }
    p.style.setProperty('--ph-bg', colours[0]);
    p.style.setProperty('--ph-fg', colours[1]);
    p.style.setProperty('--ph-rule', colours[2]);
    var mid = el('div', 'ph-mid');
    var icon = entry && entry.art && entry.art.icon;
    var iconSrc = icon && artUrl(icon.src);
    if (iconSrc) {
      var img = el('img', 'ph-icon');
      img.alt = '';
      img.decoding = 'async';
      img.addEventListener('error', function () { img.remove(); });
      img.src = iconSrc;
      mid.appendChild(img);
    }
    mid.appendChild(el('span', 'ph-name', name));
    p.appendChild(mid);
    var row = el('div', 'ph-row');
    if (entry && entry.engine) row.appendChild(el('span', 'ph-foot', entry.engine));
    row.appendChild(el('span', 'ph-kind', entry && entry.kind === 'game' ? 'Game' : 'Business app'));
    p.appendChild(row);
    return p;
  }

  function artImg(entry, image, cls, alt, eager) {
    var src = image && artUrl(image.src);
    if (!src) return placeholder(entry);
    var img = el('img', cls || '');
    img.alt = alt === undefined || alt === null ? '' : String(alt);
    if (image.width) img.width = Number(image.width) || undefined;
    if (image.height) img.height = Number(image.height) || undefined;
    img.loading = eager ? 'eager' : 'lazy';
    img.decoding = 'async';
    img.addEventListener('error', function () {
      if (img.parentNode) img.parentNode.replaceChild(placeholder(entry), img);
    });
    img.src = src;
    return img;
  }

  // ---------------------------------------------------------------- drawing

  function placeholderView() {
    var grid = $('grid');
    var s = el('section', 'shelf');
    s.appendChild(el('h2', '', 'Loading the shelf…'));
    var row = el('div', 'skeleton-row');
    for (var i = 0; i < 8; i++) row.appendChild(el('div', 'skeleton skeleton-card'));
    s.appendChild(row);
    grid.replaceChildren(s);
  }
  function drawLoading() {
    if (state.renderer && typeof state.renderer.loading === 'function') state.renderer.loading();
    else placeholderView();
  }
  function drawError() {
    if (state.renderer && typeof state.renderer.error === 'function') state.renderer.error(state.loadError);
  }
  function redraw() {
    if (!state.shelf || !state.renderer) return;
    state.renderer.render();
  }

  function showNotice(message) {
    var n = $('notice');
    if (!n) return;
    n.textContent = message || '';
    n.hidden = !message;
  }

  function setCounters() {
    var shelves = F.shelves(HOST);
    var byId = {};
    shelves.forEach(function (s) { byId[s.id] = s; });
    ['featured', 'more', 'updates'].forEach(function (id) {
      var node = document.querySelector('[data-count="' + id + '"]');
      var s = byId[F.filterShelf[id]];
      if (!node || !s) return;
      var n = entries().filter(function (e) { return s.test(e, statusOf(e.id)); }).length;
      node.textContent = n ? String(n) : '';
      // The spoken name carries the count the eye sees.
      var b = node.closest('.s-nav');
      if (b && b.title) b.setAttribute('aria-label', b.title + (n ? ' ' + n : ''));
    });
  }

  function refresh(network) {
    var mine = ++state.generation;
    if (!state.shelf) drawLoading();
    var grid = $('grid');
    if (grid) grid.setAttribute('aria-busy', 'true');
    return invoke('shelf_load', { refresh: !!network }).then(function (report) {
      if (mine !== state.generation) return;
      state.shelf = report && typeof report === 'object' ? report : { catalog: { entries: [] }, statuses: [] };
      state.loadError = null;
      showNotice(typeof state.shelf.note === 'string' ? state.shelf.note : '');
      setCounters();
      if (grid) grid.setAttribute('aria-busy', 'false');
      redraw();
    }, function (e) {
      if (mine !== state.generation) return;
      if (grid) grid.setAttribute('aria-busy', 'false');
      if (!state.shelf) {
        state.loadError = errText(e);
        drawError();
      } else {
        showNotice('Could not refresh the shelf: ' + errText(e) + '. Showing what was loaded before.');
      }
    });
  }

  // ---------------------------------------------------------------- actions

  function act(btn, work) {
    if (state.busy || !btn) return Promise.resolve();
    // The button's own nodes (an icon with its label) come back afterwards.
    var label = Array.prototype.slice.call(btn.childNodes);
    btn.disabled = true;
    var done = function (ok, message) {
      btn.textContent = ok ? 'Done' : message;
      if (!ok) btn.classList.add('err');
      setTimeout(function () {
        btn.replaceChildren.apply(btn, label);
        btn.disabled = false;
        btn.classList.remove('err');
      }, FEEDBACK_MS);
    };
    var run;
    try {
      run = Promise.resolve(work());
    } catch (e) {
      run = Promise.reject(e);
    }
    return run.then(function () { done(true); }, function (e) { done(false, errText(e)); });
  }

  function opened(entry) {
    if (typeof window.libraryOpened === 'function') {
      try {
        window.libraryOpened(entry);
      } catch (e) {
        // The assistant's hook never spoils an open.
      }
    }
  }

  function launch(entry) {
    return invoke('launch_cmd', { slug: entry.id, force: false }).catch(function (first) {
      return invoke('check_cmd', { slug: entry.id }).catch(function () { return null; }).then(function (report) {
        if (report && report.level === 'block') return showGuard(entry, report, first);
        throw first;
      });
    });
  }

  function showGuard(entry, report, first) {
    $('guard-summary').textContent = text(report.summary);
    var body = $('guard-body');
    body.replaceChildren();
    (Array.isArray(report.items) ? report.items : []).forEach(function (item) {
      var p = el('p', 'phase', [text(item && item.label), text(item && item.message)].filter(Boolean).join(': '));
      body.appendChild(p);
    });
    showDialog('guard');
    throw first;
  }

  function button(label, cls, action, click) {
    var b = el('button', cls, label);
    b.type = 'button';
    b.setAttribute('data-action', action);
    b.addEventListener('click', function (event) {
      event.stopPropagation();
      event.preventDefault();
      click(b);
    });
    return b;
  }

  function actionsFor(entry, status, big) {
    status = status || statusOf(entry.id);
    var extra = big ? ' btn-lg btn-block' : '';
    var st = stateOf(entry, status);
    var t = hostTargetOf(entry);
    var out = [];
    if (st.key === 'update' && t) {
      if (status.update_channel === 'self') {
        var latest = text(status.latest_version) || (entry.release ? text(entry.release.version) : '') || 'the new version';
        var u = button('Update', 'btn btn-update' + extra, 'update', function (b) {
          act(b, function () { return invoke('update_cmd', { slug: entry.id }); });
        });
        u.title = 'Opens ' + text(entry.name) + '. Its own updater installs ' + latest + '.';
        u.setAttribute('data-channel', 'self');
        out.push(u);
      } else {
        var l = button('Update', 'btn btn-update' + extra, 'update', function () {
          if (!state.busy) openSheet(entry, t, true);
        });
        l.setAttribute('data-channel', 'library');
        out.push(l);
      }
    }
    if (status.installed_path) {
      out.push(button('Open', 'btn' + (st.key === 'update' ? '' : ' btn-primary') + extra, 'open', function (b) {
        act(b, function () { return launch(entry).then(function () { opened(entry); }); });
      }));
    } else if ((status.status === 'web' || entry.mode === 'web') && entry.url) {
      out.push(button(F.webAction, 'btn btn-primary' + extra, 'web', function (b) {
        act(b, function () { return invoke('open_url_cmd', { url: entry.url }).then(function () { opened(entry); }); });
      }));
    }
    // A web app that also has a Windows build offers both.
    if (!status.installed_path && t) {
      out.push(button('Install', 'btn btn-primary' + extra, 'install', function () {
        if (!state.busy) openSheet(entry, t, false);
      }));
    }
    return out;
  }

  // ---------------------------------------------------------------- dialog focus

  // The sheets and the lightbox are modal: while one shows, everything else
  // in the body is inert, the focus moves into it and goes back on close.
  // The moves wait a microtask so that watchers of `hidden` see the focus
  // as it was.
  var held = null;
  function holdFocus(dialog) {
    if (held) {
      if (held.dialog === dialog) return;
      releaseFocus(held.dialog, true);
    }
    var trigger = document.activeElement;
    var made = [];
    Array.prototype.forEach.call(document.body.children, function (n) {
      if (n === dialog || n.tagName === 'SCRIPT' || n.inert) return;
      n.inert = true;
      made.push(n);
    });
    held = { dialog: dialog, trigger: trigger, again: againOf(trigger), made: made };
    queueMicrotask(function () {
      if (!held || held.dialog !== dialog || dialog.hidden || dialog.contains(document.activeElement)) return;
      var first = Array.prototype.filter.call(dialog.querySelectorAll('button'), function (b) { return !b.disabled && !b.hidden; })[0];
      if (first) first.focus();
    });
  }
  function releaseFocus(dialog, keepFocus) {
    if (!held || held.dialog !== dialog) return;
    var h = held;
    held = null;
    h.made.forEach(function (n) { n.inert = false; });
    if (keepFocus) return;
    queueMicrotask(function () {
      if (held) return;
      var t = h.trigger;
      // A redraw meanwhile (a refresh on window focus) replaced the button:
      // its successor is the same action of the same app.
      if (t && !t.isConnected && h.again) t = document.querySelector(h.again);
      if (t && t !== document.body && t.isConnected && typeof t.focus === 'function') t.focus();
    });
  }
  function againOf(n) {
    var action = n && n.getAttribute && n.getAttribute('data-action');
    var card = action && n.closest('[data-app]');
    var id = card && card.getAttribute('data-app');
    if (!id || !/^[\w-]+$/.test(id) || !/^[\w-]+$/.test(action)) return null;
    return '#grid [data-app="' + id + '"] [data-action="' + action + '"]';
  }
  function showDialog(id) {
    var d = $(id);
    d.hidden = false;
    holdFocus(d);
  }
  function hideDialog(id) {
    var d = $(id);
    d.hidden = true;
    releaseFocus(d);
  }

  // ---------------------------------------------------------------- install sheet

  function phase(message) {
    $('sheet-phase').textContent = message;
  }

  function openSheet(entry, target, replace) {
    var art = $('sheet-art');
    var body = $('sheet-body');
    art.replaceChildren();
    body.replaceChildren();
    var a = entry.art || {};
    var image = a.hero && !a.hero.generated ? a.hero : a.cover;
    art.appendChild(artImg(entry, image, 'sheet-img', '', true));
    var name = text(entry.name) || entry.id;
    $('sheet-title').textContent = (replace ? 'Update ' : 'Install ') + name;
    $('sheet-progress').hidden = true;
    $('sheet-bar').style.width = '0%';
    phase('Checking free space…');
    var go = $('sheet-go');
    go.disabled = true;
    go.textContent = replace ? 'Update' : 'Install';
    var cancel = $('sheet-cancel');
    cancel.disabled = false;
    cancel.textContent = 'Cancel';
    showDialog('sheet');
    var pending = { entry: entry, target: target, replacing: replace };
    state.pending = pending;

    invoke('preflight_cmd', { slug: entry.id }).then(function (r) {
      if (state.pending !== pending) return;
      var status = statusOf(entry.id);
      var dl = el('dl', 'facts');
      var row = function (k, v) {
        dl.appendChild(el('dt', '', k));
        var dd = el('dd');
        if (v && typeof v === 'object' && v.nodeType === 1) dd.appendChild(v); else dd.textContent = String(v);
        dl.appendChild(dd);
      };
      var version = entry.release ? text(entry.release.version) : '';
      if (version) row('Version', replace && status.installed_version ? status.installed_version + ' → ' + version : version);
      row('Download', human(r && r.download_bytes));
      row('Needs on disk', human(r && r.required_bytes));
      row('Free on this volume', human(r && r.free_bytes));
      row('Goes to', text(r && r.volume));
      row('Signing', badgeEl(target.signing || 'unsigned', target.signing_label) || target.signing_label || target.signing || 'unknown');
      body.appendChild(dl);
      if (!target.signing || target.signing === 'unsigned') {
        body.appendChild(el('p', 'blurb', 'This Windows build is unsigned. The Library only installs it if its sha256 matches the published checksum, but no publisher signature exists to check. If Windows SmartScreen warns when it first opens, choose More info → Run anyway.'));
      }
      if (replace) body.appendChild(el('p', 'err', 'A copy is already installed. Installing replaces it.'));
      if (!r || r.ok !== true) {
        phase(r && typeof r.reason === 'string' && r.reason ? r.reason : 'Not enough free space.');
        go.disabled = true;
      } else {
        phase('');
        go.disabled = false;
        go.textContent = replace ? 'Replace' : 'Install';
      }
    }, function (e) {
      if (state.pending !== pending) return;
      phase(errText(e));
    });
  }

  function install() {
    var p = state.pending;
    if (!p || state.busy) return;
    state.busy = true;
    var go = $('sheet-go');
    var cancel = $('sheet-cancel');
    go.disabled = true;
    cancel.disabled = true;
    $('sheet-progress').hidden = false;
    invoke('install_cmd', { slug: p.entry.id, overwrite: !!p.replacing }).then(function (r) {
      var warning = r && typeof r.warning === 'string' ? r.warning : '';
      phase('Installed to ' + text(r && r.installed_path) + '. ' + (warning ? warning.charAt(0).toUpperCase() + warning.slice(1) : ''));
    }, function (e) {
      phase('Install failed: ' + errText(e));
    }).then(function () {
      state.busy = false;
      cancel.disabled = false;
      cancel.textContent = 'Close';
      return refresh(true);
    });
  }

  function closeSheet() {
    if (state.busy) return;
    hideDialog('sheet');
    state.pending = null;
  }

  function onProgress(event) {
    var p = event && event.payload ? event.payload : {};
    var total = Number(p.total) || 0;
    var done = Number(p.done) || 0;
    var name = text(p.phase);
    var bar = $('sheet-bar');
    if (total > 0) {
      phase(name + ' — ' + human(done) + ' of ' + human(total));
      bar.style.width = Math.round(Math.min(1, done / total) * 100) + '%';
    } else {
      phase(name);
      bar.style.width = '100%';
    }
  }

  // ---------------------------------------------------------------- lightbox

  function showLightbox() {
    var lb = state.lightbox;
    var img = $('lb-img');
    img.src = lb.addresses[lb.index];
    $('lb-count').textContent = (lb.index + 1) + ' / ' + lb.addresses.length;
    var few = lb.addresses.length < 2;
    $('lb-prev').hidden = few;
    $('lb-next').hidden = few;
  }
  function openLightbox(addresses, index) {
    var list = (Array.isArray(addresses) ? addresses : []).map(artUrl).filter(Boolean);
    if (!list.length) return;
    state.lightbox = { addresses: list, index: Math.max(0, Math.min(list.length - 1, Number(index) || 0)) };
    showLightbox();
    showDialog('lightbox');
    $('lb-close').focus();
  }
  function stepLightbox(d) {
    var lb = state.lightbox;
    if (!lb) return;
    lb.index = (lb.index + d + lb.addresses.length) % lb.addresses.length;
    showLightbox();
  }
  function closeLightbox() {
    hideDialog('lightbox');
    state.lightbox = null;
  }

  // ---------------------------------------------------------------- navigation

  function scrollTop() {
    var s = $('scroller');
    if (s) s.scrollTop = 0;
  }
  function setFilter(f) {
    state.filter = String(f);
    state.query = '';
    var search = $('search');
    if (search) search.value = '';
    state.view = { kind: 'home' };
    redraw();
    scrollTop();
  }
  function openItem(id) {
    var ux = UX();
    if (ux) ux.remember(id);
    state.view = { kind: 'item', id: String(id) };
    redraw();
    scrollTop();
    if (ux) ux.reveal();
  }
  function closeItem() {
    state.view = { kind: 'home' };
    redraw();
    var ux = UX();
    if (ux) ux.restore();
  }

  function fades() {
    var nav = document.querySelector('.nav');
    if (!nav) return;
    var over = nav.scrollWidth - nav.clientWidth;
    if (over <= 2) nav.removeAttribute('data-fade');
    else if (nav.scrollLeft <= 2) nav.setAttribute('data-fade', 'end');
    else if (nav.scrollLeft >= over - 2) nav.setAttribute('data-fade', 'start');
    else nav.setAttribute('data-fade', 'both');
  }

  // ---------------------------------------------------------------- bindings

  $('sheet-go').addEventListener('click', install);
  $('sheet-cancel').addEventListener('click', closeSheet);
  $('guard-cancel').addEventListener('click', function () { hideDialog('guard'); });
  $('guard-force').addEventListener('click', function () { hideDialog('guard'); });
  $('lb-close').addEventListener('click', closeLightbox);
  $('lb-prev').addEventListener('click', function () { stepLightbox(-1); });
  $('lb-next').addEventListener('click', function () { stepLightbox(1); });
  $('lightbox').addEventListener('click', function (event) {
    if (event.target === $('lightbox')) closeLightbox();
  });
  $('back').addEventListener('click', closeItem);
  $('rescan').addEventListener('click', function () {
    var b = $('rescan');
    b.disabled = true;
    refresh(true).then(function () { b.disabled = false; });
  });
  $('search').addEventListener('input', function () {
    state.query = $('search').value.trim();
    state.view = { kind: 'home' };
    redraw();
  });
  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented) return;
    if (Array.prototype.some.call(document.querySelectorAll('dialog'), function (d) { return d.open; })) return;
    if (!$('lightbox').hidden) {
      if (event.key === 'Escape') closeLightbox();
      else if (event.key === 'ArrowLeft') stepLightbox(-1);
      else if (event.key === 'ArrowRight') stepLightbox(1);
      return;
    }
    if (event.key !== 'Escape') return;
    if (!$('sheet').hidden) {
      closeSheet();
      return;
    }
    if (!$('guard').hidden) return;
    if (state.view.kind === 'item' && document.activeElement !== $('search')) closeItem();
  });
  window.addEventListener('focus', function () {
    if (state.busy || !state.shelf || Date.now() - state.lastFocus < FOCUS_GAP_MS) return;
    state.lastFocus = Date.now();
    refresh(false);
  });
  var nav = document.querySelector('.nav');
  if (nav) nav.addEventListener('scroll', fades, { passive: true });
  window.addEventListener('resize', fades);
  requestAnimationFrame(fades);

  var bridge = window.__NORV__;
  if (bridge && typeof bridge.listen === 'function') {
    Promise.resolve(bridge.listen('install-progress', onProgress)).catch(function () {});
  }

  window.NORV_APP = Object.freeze({
    useRenderer: function (ui) {
      state.renderer = ui || null;
      if (state.shelf) redraw();
      else if (state.loadError !== null) drawError();
      else drawLoading();
    },
    shelf: function () { return state.shelf; },
    view: function () { return state.view; },
    filter: function () { return state.filter; },
    query: function () { return state.query; },
    setFilter: setFilter,
    openItem: openItem,
    closeItem: closeItem,
    refresh: refresh,
    statusOf: statusOf,
    entryOf: entryOf,
    stateOf: stateOf,
    actionsFor: actionsFor,
    artUrl: artUrl,
    artImg: artImg,
    hostBadge: hostBadge,
    hostTargetOf: hostTargetOf,
    selfUpdateNote: selfUpdateNote,
    testChip: testChip,
    versionLabel: versionLabel,
    human: human,
    openLightbox: openLightbox,
    badgeEl: badgeEl,
    act: act,
    isBusy: function () { return state.busy; },
    HOST: HOST,
    IS_WIN: IS_WIN,
    BADGE: BADGE
  });

  invoke('app_version', {}).then(function (v) {
    if (typeof v === 'string') $('version').textContent = F.name + ' ' + v;
  }, function () {});
  refresh(true);
})();
