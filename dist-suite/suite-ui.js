// ---- Overlays: the command palette, the first-run guide and "Get more AI" ----
// Drawn into #overlay-root, one at a time, under the core's own dialogs.
// Every outside text (catalogue, hub, account) goes in as textContent.
(function () {
  'use strict';
  var APP = window.NORV_APP;
  var F = window.NORV_FLAVOUR;
  if (!APP || !F) return;
  var root = document.getElementById('overlay-root');
  var shell = document.querySelector('.suite-shell');
  if (!root) return;
  var IS_WIN = !!APP.IS_WIN;
  var PREFIX = 'norv-suite.';
  var SVGNS = 'http://www.w3.org/2000/svg';
  var inert = {
    data: function () { return null; }, busy: function () { return false; }, ensure: function () {},
    reload: function () {}, banner: function () { return []; }, onChange: function () {}, openUrl: function () {}
  };
  var HUB = window.NORV_HUB || inert;
  var ACCOUNT = window.NORV_ACCOUNT || {
    state: function () { return { signed_in: false, known: false, email: '', name: '' }; },
    onChange: function () {}, signIn: function () { return Promise.resolve(); }
  };
  var ALLOWANCE = window.NORV_ALLOWANCE || {
    billing: false, available: function () { return false; }, data: function () { return null; },
    ensure: function () {}, onChange: function () {}, summaryLine: function () { return ''; }, meter: function () { return document.createElement('span'); }
  };

  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }
  function add(parent) {
    for (var i = 1; i < arguments.length; i++) {
      var c = arguments[i];
      if (c === null || c === undefined || c === false) continue;
      parent.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    }
    return parent;
  }
  function button(cls, label, onClick) {
    var b = el('button', cls, label);
    b.type = 'button';
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }
  function invoke(cmd, args) {
    var bridge = window.__NORV__;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject('the native bridge is not available');
    try { return Promise.resolve(bridge.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function load(key, fallback) {
    try {
      var raw = localStorage.getItem(PREFIX + key);
      return raw === null ? fallback : JSON.parse(raw);
    } catch (e) { return fallback; }
  }
  function save(key, value) {
    try { localStorage.setItem(PREFIX + key, JSON.stringify(value)); } catch (e) { /* memory is optional */ }
  }
  function text(v) {
    return typeof v === 'string' ? v : '';
  }

  // -- Drawing helpers: line icons, the star, app icons --
  var ICONS = {
    home: 'M3 9.2 10 3l7 6.2V17h-4.6v-4.6H7.6V17H3z',
    featured: 'm10 2.8 2.2 4.6 5 .7-3.6 3.5.9 5-4.5-2.4-4.5 2.4.9-5L2.8 8.1l5-.7z',
    grid: 'M3 3h5.5v5.5H3zM11.5 3H17v5.5h-5.5zM3 11.5h5.5V17H3zM11.5 11.5H17V17h-5.5z',
    link: 'M7.5 12.5 12.5 7.5M8.8 5.2l1.1-1.1a3.2 3.2 0 0 1 4.5 0l1.5 1.5a3.2 3.2 0 0 1 0 4.5l-1.1 1.1M11.2 14.8l-1.1 1.1a3.2 3.2 0 0 1-4.5 0l-1.5-1.5a3.2 3.2 0 0 1 0-4.5l1.1-1.1',
    approve: 'M10 2.5 16 5v4.6c0 3.7-2.6 6.6-6 7.9-3.4-1.3-6-4.2-6-7.9V5zM7 10l2.1 2.1L13.2 8',
    update: 'M16.2 10a6.2 6.2 0 1 1-1.8-4.4M16.5 3v3.6h-3.6M10 6.5V10l2.4 1.6',
    spark: 'M10 2.5 11.6 8.4 17.5 10l-5.9 1.6L10 17.5l-1.6-5.9L2.5 10l5.9-1.6z',
    search: 'M13.5 13.5 17 17M8.8 14.1a5.3 5.3 0 1 1 0-10.6 5.3 5.3 0 0 1 0 10.6z',
    guide: 'M7.9 7.8a2.2 2.2 0 1 1 3.2 2c-.7.4-1.1.9-1.1 1.7M10 14.2v.1M10 17a7 7 0 1 1 0-14 7 7 0 0 1 0 14z',
    out: 'M8 4H4v12h4M12 6l4 4-4 4M16 10H8',
    create: 'M10 4v12M4 10h12',
    sun: 'M10 6.4a3.6 3.6 0 1 1 0 7.2 3.6 3.6 0 0 1 0-7.2zM10 2v2M10 16v2M2 10h2M16 10h2M4.3 4.3l1.4 1.4M14.3 14.3l1.4 1.4M4.3 15.7l1.4-1.4M14.3 5.7l1.4-1.4',
    moon: 'M15.8 12.4A6.6 6.6 0 0 1 7.6 4.2a6.6 6.6 0 1 0 8.2 8.2z',
    mac: 'M3 4h14v9.5H3zM7.5 16.5h5M10 13.5v3',
    check: 'M4.5 10.5 8.2 14 15.5 6'
  };
  function icon(name, size) {
    var s = document.createElementNS(SVGNS, 'svg');
    s.setAttribute('class', 'ic');
    s.setAttribute('width', String(size || 18));
    s.setAttribute('height', String(size || 18));
    s.setAttribute('viewBox', '0 0 20 20');
    s.setAttribute('aria-hidden', 'true');
    var p = document.createElementNS(SVGNS, 'path');
    p.setAttribute('d', ICONS[name] || ICONS.spark);
    s.appendChild(p);
    return s;
  }
  // The gold four-pointed star with `lit` points lit (0 to 4).
  function star(size, lit, ring) {
    var s = document.createElementNS(SVGNS, 'svg');
    s.setAttribute('class', 'g-star');
    s.setAttribute('width', String(size));
    s.setAttribute('height', String(size));
    s.setAttribute('viewBox', '-512 -512 1024 1024');
    s.setAttribute('aria-hidden', 'true');
    function node(tag, attrs) {
      var n = document.createElementNS(SVGNS, tag);
      Object.keys(attrs).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
      s.appendChild(n);
      return n;
    }
    if (ring) {
      node('circle', { r: 352, fill: 'none', stroke: '#ffda86', 'stroke-opacity': 0.45, 'stroke-width': 4 });
      [[-249, -249, 0.9], [249, -249, 0.45], [249, 249, 0.45], [-249, 249, 0.45]].forEach(function (d) {
        node('circle', { cx: d[0], cy: d[1], r: 9, fill: '#ffda86', 'fill-opacity': d[2] });
      });
    }
    for (var i = 0; i < 4; i++) {
      var on = i < lit;
      var g = node('g', { transform: 'rotate(' + (i * 90) + ')' });
      var left = document.createElementNS(SVGNS, 'polygon');
      left.setAttribute('points', '0,-15 0,-445 -92,-107');
      left.setAttribute('fill', on ? (i < 2 ? '#ffd200' : '#a8863f') : '#3a3f4b');
      var right = document.createElementNS(SVGNS, 'polygon');
      right.setAttribute('points', '0,-15 0,-445 92,-107');
      right.setAttribute('fill', on ? (i < 2 ? '#a8863f' : '#ffd200') : '#5a606d');
      g.appendChild(left);
      g.appendChild(right);
    }
    node('circle', { r: 132, fill: '#fffbea', 'fill-opacity': lit ? 0.85 : 0.2 });
    return s;
  }
  function appIcon(entry, size) {
    var span = el('span', 'appicon');
    span.setAttribute('data-size', String(size));
    var a = entry && entry.art && entry.art.icon;
    var src = a && APP.artUrl(a.src);
    var p = window.NorvProducts && entry && window.NorvProducts[entry.id];
    var local = p && p.suite ? 'suite-brand/' + entry.id + '-icon.png' : null;
    function mono() {
      span.textContent = '';
      span.classList.add('appicon-mono');
      span.textContent = (text(entry && entry.name).charAt(0) || '?').toUpperCase();
    }
    var url = src || local;
    if (!url) { mono(); return span; }
    var img = el('img');
    img.alt = '';
    img.width = size;
    img.height = size;
    img.decoding = 'async';
    img.addEventListener('error', function () {
      if (url !== local && local) { url = local; img.src = local; } else mono();
    });
    img.src = url;
    span.appendChild(img);
    return span;
  }

  // -- Catalogue views --
  function allApps() {
    var shelf = APP.shelf();
    var list = shelf && shelf.catalog && Array.isArray(shelf.catalog.entries) ? shelf.catalog.entries : [];
    return list.filter(function (e) { return e && e.kind !== 'game'; }).map(function (e, i) { return [e, i]; })
      .sort(function (a, b) { return (Number(a[0].order) || 0) - (Number(b[0].order) || 0) || a[1] - b[1]; })
      .map(function (p) { return p[0]; });
  }
  function liveApps() { return allApps().filter(function (e) { return e.soon !== true; }); }
  function installed(e) { var s = APP.statusOf(e.id); return !!(s && s.installed_path); }
  function usableCells() {
    var a = HUB.data('connections');
    var cells = a && a.data && Array.isArray(a.data.cells) ? a.data.cells : [];
    return cells.filter(function (c) { return c && typeof c.state === 'string' && c.state && c.state !== 'na'; });
  }
  // Before the first connections answer the step stays in: its body asks.
  function connectApplies() {
    return liveApps().filter(installed).length >= 2 && (!HUB.data('connections') || usableCells().length > 0);
  }

  // -- Overlay stacking --
  var trigger = null;
  var inside = null;
  var current = null;
  var CORE = ['sheet', 'guard', 'lightbox'];
  function coreVisible(ids) {
    return (ids || CORE).some(function (id) { var d = document.getElementById(id); return d && !d.hidden; });
  }
  function openOverlay(kind, modal, label) {
    if (!root.firstChild) trigger = document.activeElement;
    if (shell) shell.inert = true;
    root.textContent = '';
    var scrim = el('div', 'scrim');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    if (label) modal.setAttribute('aria-label', label);
    scrim.appendChild(modal);
    scrim.addEventListener('mousedown', function (ev) { if (ev.target === scrim) closeOverlay(); });
    root.appendChild(scrim);
    current = kind;
    if (coreVisible()) root.inert = true;
    return modal;
  }
  function closeOverlay() {
    if (!root.firstChild) return;
    root.textContent = '';
    root.inert = false;
    if (shell) shell.inert = false;
    current = null;
    guideAt = null;
    var t = trigger;
    trigger = null;
    if (t && t.isConnected && typeof t.focus === 'function') t.focus();
  }
  function primaryOf() {
    return root.querySelector('.pal-input') || root.querySelector('.btn-primary:not(:disabled)');
  }
  var coreWasVisible = false;
  function watchCore() {
    var now = coreVisible();
    if (now === coreWasVisible) return;
    coreWasVisible = now;
    if (!root.firstChild) return;
    if (now) {
      inside = root.contains(document.activeElement) ? document.activeElement : null;
      root.inert = true;
      var dlg = CORE.map(function (id) { return document.getElementById(id); }).filter(function (d) { return d && !d.hidden; })[0];
      var first = dlg && Array.prototype.filter.call(dlg.querySelectorAll('button'), function (b) { return !b.disabled; })[0];
      if (first) first.focus();
    } else {
      root.inert = false;
      var back = inside && root.contains(inside) ? inside : primaryOf();
      inside = null;
      if (back) back.focus();
    }
  }
  var watcher = new MutationObserver(watchCore);
  CORE.forEach(function (id) {
    var d = document.getElementById(id);
    if (d) watcher.observe(d, { attributes: true, attributeFilter: ['hidden'] });
  });

  function nativeDialogOpen() {
    return Array.prototype.some.call(document.querySelectorAll('dialog'), function (d) { return d.open; });
  }
  document.addEventListener('keydown', function (ev) {
    if (nativeDialogOpen()) return;
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && (ev.key === 'k' || ev.key === 'K')) {
      ev.preventDefault();
      if (!coreVisible()) openPalette('');
      return;
    }
    if (ev.key === 'Escape' && root.firstChild && !coreVisible(['sheet', 'lightbox'])) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      closeOverlay();
    }
  }, true);

  // -- Appearance --
  function themeNow() {
    return window.NORV_THEME && typeof window.NORV_THEME.get === 'function' ? window.NORV_THEME.get() : 'dark';
  }
  function markAppearance() {
    var now = themeNow();
    Array.prototype.forEach.call(document.querySelectorAll('[data-theme-choice]'), function (b) {
      if (b === document.documentElement) return;
      b.setAttribute('aria-checked', b.getAttribute('data-theme-choice') === now ? 'true' : 'false');
    });
  }
  function setAppearance(choice) {
    if (window.NORV_THEME && typeof window.NORV_THEME.set === 'function') window.NORV_THEME.set(choice);
    markAppearance();
  }

  // -- Going places --
  function go(filter) {
    closeOverlay();
    APP.setFilter(filter);
  }
  function openApp(id) {
    closeOverlay();
    APP.openItem(id);
  }
  function lumeth() {
    closeOverlay();
    if (window.Lumeth && typeof window.Lumeth.open === 'function') window.Lumeth.open();
  }
  function ignore() { /* the browser takes it from here */ }

  // -- Palette --
  function paletteItems() {
    var items = [];
    function item(group, label, sub, ic, hint, run) {
      items.push({ group: group, label: label, sub: sub || '', icon: ic, hint: hint || '', run: run });
    }
    var all = allApps();
    all.filter(function (e) { return e.soon !== true; }).concat(all.filter(function (e) { return e.soon === true; })).forEach(function (e) {
      var s = APP.statusOf(e.id) || {};
      var hint = e.soon === true ? 'Soon' : (s.status === 'web' || e.mode === 'web') ? 'Browser'
        : s.status === 'update-available' ? 'Update' : s.installed_path ? 'Open' : 'Install';
      items.push({ group: 'Apps', label: text(e.name) || e.id, sub: text(e.tagline) || text(e.blurb), entry: e, hint: hint,
        run: function () { openApp(e.id); } });
    });
    item('Go to', 'Home', '', 'home', '', function () { go('all'); });
    item('Go to', 'Featured', '', 'featured', '', function () { go('featured'); });
    item('Go to', 'All apps', '', 'grid', '', function () { go('more'); });
    item('Go to', 'Connections', '', 'link', '', function () { go('connections'); });
    item('Go to', 'Approvals', '', 'approve', '', function () { go('approvals'); });
    item('Go to', 'Updates', '', 'update', '', function () { go('updates'); });
    if (ALLOWANCE.available()) item('Go to', 'AI allowance', '', 'spark', '', function () { go('account'); });
    if (ALLOWANCE.available()) {
      item('Actions', 'Get more AI', 'Norv AI Plus, a top-up, or Plus for your team', 'spark', '', function () {
        openGetMore({ billing: ALLOWANCE.billing, redeem: function () { go('account'); } });
      });
    }
    item('Actions', 'Ask Lumeth', 'Briefings, meetings and tasks', 'spark', '\u2325\u21e7Space', lumeth);
    item('Actions', 'Check for updates', 'Check installed apps and the catalogue', 'update', '', function () {
      closeOverlay();
      APP.refresh(true);
    });
    item('Actions', 'Show the first-run guide', '', 'guide', '', function () { openGuide('signin'); });
    item('Actions', 'Connect an AI assistant', 'Claude, ChatGPT, Grok, Codex \u00b7 opens your browser', 'link', '', function () {
      closeOverlay();
      invoke('open_connect_assistant_cmd').catch(ignore);
    });
    item('Actions', 'Open approvals in Norv ID', 'Opens your browser', 'approve', '', function () {
      closeOverlay();
      invoke('open_approvals_cmd').catch(ignore);
    });
    var acct = ACCOUNT.state();
    if (acct.signed_in) {
      item('Actions', 'Sign out of Norv ID', acct.email, 'out', '', function () {
        closeOverlay();
        if (typeof ACCOUNT.signOut === 'function') ACCOUNT.signOut();
      });
    } else {
      item('Actions', 'Sign in with Norv ID', 'Opens your browser', 'out', '', function () {
        closeOverlay();
        ACCOUNT.signIn();
      });
    }
    var ux = window.NorvUX;
    (ux && Array.isArray(ux.destinations) ? ux.destinations : []).forEach(function (d) {
      item('Create', text(d.label), 'Open in browser', 'create', '', function () {
        closeOverlay();
        ux.visit(d.label);
      });
    });
    var now = themeNow();
    [['light', 'Light', 'sun'], ['dark', 'Dark', 'moon'], ['system', 'Match system', 'mac']].forEach(function (t) {
      item('Appearance', 'Appearance: ' + t[1], now === t[0] ? 'Current' : '', t[2], '', function () {
        closeOverlay();
        setAppearance(t[0]);
      });
    });
    return items;
  }

  function openPalette(query) {
    var modal = openOverlay('palette', el('div', 'modal palette'), 'Command palette');
    var input = el('input', 'pal-input');
    input.type = 'text';
    input.placeholder = 'Search apps, sections and actions';
    input.setAttribute('aria-label', 'Search apps, sections and actions');
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.value = query || '';
    var list = el('div', 'pal-list');
    list.setAttribute('role', 'listbox');
    add(modal, add(el('div', 'pal-top'), icon('search', 18), input, el('kbd', null, 'esc')), list,
      add(el('div', 'pal-foot'), el('kbd', null, '\u2191'), el('kbd', null, '\u2193'), ' to move ', el('kbd', null, '\u21b5'), ' to open',
        el('span', 'pal-tip', 'Tip: ' + (IS_WIN ? 'Ctrl K' : '\u2318K') + ' works from anywhere in the Suite')));
    var items = paletteItems();
    var shown = [];
    var sel = 0;
    function draw() {
      var q = input.value.trim().toLowerCase();
      shown = items.filter(function (it) {
        return !q || it.label.toLowerCase().indexOf(q) >= 0 || it.sub.toLowerCase().indexOf(q) >= 0;
      });
      sel = Math.max(0, Math.min(sel, shown.length - 1));
      list.textContent = '';
      if (!shown.length) {
        add(list, add(el('div', 'pal-empty'), el('strong', null, 'No matches'),
          el('p', null, 'Try an app name, a section like \u201cUpdates\u201d, or an action like \u201cconnect\u201d.')));
        return;
      }
      var group = null;
      shown.forEach(function (it, i) {
        if (it.group !== group) {
          group = it.group;
          list.appendChild(el('p', 'pal-group', group));
        }
        var r = el('div', 'pal-row' + (i === sel ? ' is-sel' : ''));
        r.setAttribute('role', 'option');
        r.setAttribute('aria-selected', i === sel ? 'true' : 'false');
        add(r, it.entry ? appIcon(it.entry, 28) : icon(it.icon, 18),
          add(el('span', 'pal-text'), el('span', 'pal-label', it.label), it.sub ? el('span', 'pal-sub', it.sub) : null),
          it.hint ? el('kbd', null, it.hint) : null);
        r.addEventListener('mousemove', function () { if (sel !== i) { sel = i; mark(); } });
        r.addEventListener('click', function () { it.run(); });
        list.appendChild(r);
      });
      mark();
    }
    function mark() {
      Array.prototype.forEach.call(list.querySelectorAll('.pal-row'), function (r, i) {
        r.classList.toggle('is-sel', i === sel);
        r.setAttribute('aria-selected', i === sel ? 'true' : 'false');
        if (i === sel && typeof r.scrollIntoView === 'function') r.scrollIntoView({ block: 'nearest' });
      });
    }
    input.addEventListener('input', function () { sel = 0; draw(); });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowDown') { ev.preventDefault(); sel = Math.min(shown.length - 1, sel + 1); mark(); }
      else if (ev.key === 'ArrowUp') { ev.preventDefault(); sel = Math.max(0, sel - 1); mark(); }
      else if (ev.key === 'Enter') { ev.preventDefault(); if (shown[sel]) shown[sel].run(); }
    });
    draw();
    input.focus();
  }

  // -- First-run guide --
  var STEPS = [
    ['signin', 'Sign in with Norv ID', 'One account for every Norv app.'],
    ['apps', 'Your apps', 'The Norv apps on this device. Open them from here, and they keep themselves up to date.'],
    ['connect', 'Connect them', 'Connected apps pass work along. You approve each connection in the app, and nothing is shared before that.'],
    ['allowance', 'Your AI allowance', 'One free allowance a month, shared by all your Norv apps.']
  ];
  var guideAt = null;
  function guideSteps() {
    return STEPS.filter(function (s) {
      if (s[0] === 'connect') return connectApplies();
      if (s[0] === 'allowance') return ALLOWANCE.available();
      return true;
    });
  }
  function stepDone(id) {
    var acct = ACCOUNT.state();
    if (id === 'signin') return acct.signed_in;
    if (id === 'apps') return liveApps().some(installed);
    if (id === 'connect') return usableCells().some(function (c) { return c.state === 'connected'; });
    if (id === 'allowance') return load('allowance-seen', false) === true;
    return false;
  }
  function firstName() {
    var acct = ACCOUNT.state();
    if (!acct.signed_in) return '';
    var m = /\S+/.exec(text(acct.name));
    return m ? m[0] : '';
  }
  function openGuide(which, quietly) {
    var steps = guideSteps();
    var i = 0;
    if (typeof which === 'number' && isFinite(which)) i = Math.max(0, Math.min(steps.length - 1, Math.floor(which) - 1));
    else if (typeof which === 'string') {
      for (var k = 0; k < steps.length; k++) if (steps[k][0] === which) i = k;
    }
    var step = steps[i];
    guideAt = step[0];
    var title = step[0] === 'apps' && firstName() ? 'Welcome, ' + firstName() + '. Here\'s what you use.' : step[1];
    var focusBefore = document.activeElement;
    var modal = el('div', 'modal guide');
    modal.setAttribute('data-step', step[0]);
    var heading = el('h2', 'g-title', title);
    heading.id = 'g-title';
    var side = el('aside', 'g-side stage-night');
    var list = el('ol', 'g-list');
    steps.forEach(function (s, n) {
      var li = add(el('li', (stepDone(s[0]) ? 'is-done' : '') + (n === i ? ' is-current' : '')),
        stepDone(s[0]) ? icon('check', 14) : el('span', 'g-num', String(n + 1)), el('span', null, s[1]));
      if (n === i) li.setAttribute('aria-current', 'step');
      list.appendChild(li);
    });
    add(side, star(148, Math.max(1, Math.round((i + 1) / steps.length * 4)), true), list,
      el('p', 'g-foot', 'Run this guide again any time from the ? in the toolbar.'));
    var main = el('div', 'g-main');
    var body = el('div', 'g-body');
    guideBody(step[0], body);
    var last = i === steps.length - 1;
    var primary = button('btn btn-primary', last ? 'Done' : 'Continue', function () {
      if (last) finishGuide(); else openGuide(i + 2);
    });
    add(main, el('p', 'g-count', 'Step ' + (i + 1) + ' of ' + steps.length), heading, el('p', 'g-line', step[2]), body,
      add(el('div', 'g-btns'), button('btn btn-quiet', 'Skip for now', finishGuide),
        i > 0 ? button('btn', 'Back', function () { openGuide(i); }) : null, primary));
    add(modal, side, main);
    modal.setAttribute('aria-labelledby', 'g-title');
    openOverlay('guide', modal);
    if (quietly && coreVisible()) {
      if (focusBefore && focusBefore.isConnected && !root.contains(focusBefore)) focusBefore.focus();
    } else if (!coreVisible()) {
      primary.focus();
    }
  }
  function finishGuide() {
    save('guide', true);
    closeOverlay();
    APP.setFilter(APP.filter());
  }
  function guideBody(id, body) {
    var acct = ACCOUNT.state();
    if (id === 'signin') {
      if (acct.signed_in) {
        var label = text(acct.name) || text(acct.email);
        add(body, add(el('div', 'g-account'), el('span', 'account-avatar', (label.charAt(0) || '?').toUpperCase()),
          add(el('span', 'account-text'), el('strong', null, label || 'Signed in'), el('span', null, 'Signed in with Norv ID')),
          icon('check', 18)));
      } else {
        body.appendChild(button('btn btn-primary', 'Sign in with Norv ID', function () { ACCOUNT.signIn(); }));
      }
      body.appendChild(el('p', 'g-fine', 'Your browser opens to sign in. The Suite only learns who you are, never your password, and your sign-in is stored on this device.'));
    } else if (id === 'apps') {
      var mine = liveApps().filter(installed);
      if (!mine.length) body.appendChild(el('p', 'g-fine', 'No Norv apps installed yet.'));
      var tiles = el('div', 'g-tiles');
      mine.forEach(function (e) {
        var s = APP.statusOf(e.id) || {};
        var ver = APP.versionLabel ? APP.versionLabel(s.installed_version, s.installed_build) : text(s.installed_version);
        var openBtn = APP.actionsFor(e, s).filter(function (b) { return b.getAttribute('data-action') === 'open'; })[0];
        add(tiles, add(el('div', 'g-tile is-on'), appIcon(e, 40),
          add(el('span', 'g-tile-text'), el('strong', null, text(e.name)), el('span', null, 'On this PC' + (ver ? ' \u00b7 ' + ver : ''))),
          openBtn || null));
      });
      add(body, tiles, el('p', 'g-fine', 'Looking for something else? Browse all apps after setup. We won\'t suggest more apps here.'));
    } else if (id === 'connect') {
      if (!acct.signed_in) {
        body.appendChild(el('p', 'g-fine', 'Sign in with Norv ID first (step 1). Connections belong to your account.'));
        return;
      }
      var answer = HUB.data('connections');
      if (!answer) {
        HUB.ensure('connections');
        body.appendChild(el('p', 'g-fine', 'Checking which of your apps are connected\u2026'));
        return;
      }
      var again = button('btn', HUB.busy('connections') ? 'Checking\u2026' : 'Check again', function () { HUB.reload('connections'); });
      var cells = usableCells();
      var banners = answer.state !== 'ok' ? HUB.banner(answer) : [];
      if (!cells.length) {
        if (banners.length) banners.forEach(function (b) { body.appendChild(b); });
        else body.appendChild(el('p', 'g-fine', 'No supported pairs yet.'));
        body.appendChild(again);
        return;
      }
      banners.forEach(function (b) { body.appendChild(b); });
      var apps = answer.data && Array.isArray(answer.data.apps) ? answer.data.apps : [];
      var ui = window.NORV_SUITE_UI;
      if (ui && typeof ui.constellation === 'function') {
        var ids = [];
        cells.forEach(function (c) { [c.consumer, c.provider].forEach(function (x) { if (ids.indexOf(x) < 0) ids.push(x); }); });
        try { body.appendChild(ui.constellation(320, 200, 64, [[120, 70, ids, -150]], cells, true)); } catch (e) { /* list only */ }
      }
      var pairs = el('div', 'g-pairs');
      cells.forEach(function (c) {
        if (typeof HUB.pairRow === 'function') pairs.appendChild(HUB.pairRow(c, apps));
      });
      add(body, pairs, add(el('p', 'g-fine'), 'Approved a connection in your browser? '), again);
    } else if (id === 'allowance') {
      var d = ALLOWANCE.data();
      if (!d) return;
      save('allowance-seen', true);
      add(body, el('p', 'g-summary', ALLOWANCE.summaryLine(d)), ALLOWANCE.meter(d),
        el('p', 'g-fine', 'When it runs out, your apps keep working; only the AI extras wait for the 1st. See it any time under Account \u203a AI allowance.'));
    }
  }
  function redrawGuide() {
    if (current === 'guide' && guideAt) openGuide(guideAt, true);
  }
  HUB.onChange(redrawGuide);
  ACCOUNT.onChange(redrawGuide);
  ALLOWANCE.onChange(redrawGuide);

  // -- Get more AI --
  var PLANS = [
    ['plus', 'Norv AI Plus', 'R490 / month', ['A lot more AI, every month', 'Works in every Norv app you use', 'Cancel any time']],
    ['topup', 'One-off top-up', 'R290', ['A lot more AI, once', 'Never expires', 'Used only after your monthly amount']],
    ['team', 'Buy for your team', 'Plus for all your staff', ['Your organisation buys Plus for everyone at once', 'Each person gets their own seat']]
  ];
  function openGetMore(opts) {
    var o = opts || {};
    var billing = o.billing === true;
    var modal = el('div', 'modal get-more');
    var heading = el('h2', null, 'Get more AI');
    heading.id = 'gm-title';
    modal.setAttribute('aria-labelledby', 'gm-title');
    add(modal, heading, el('p', 'gm-line', 'Works in every Norv app you use. Your free amount still comes first every month.'));
    var plans = el('div', 'gm-plans');
    PLANS.forEach(function (p) {
      var sec = el('section', 'gm-opt');
      sec.setAttribute('data-plan', p[0]);
      var lines = el('ul');
      p[3].forEach(function (l) { add(lines, add(el('li'), icon('check', 14), l)); });
      add(sec, el('h3', null, p[1]), el('p', 'gm-price', p[2]), lines);
      if (!billing) {
        var soon = button('btn', 'Coming soon');
        soon.disabled = true;
        soon.setAttribute('data-action', 'buy-' + p[0]);
        sec.appendChild(soon);
      }
      plans.appendChild(sec);
    });
    var redeem = el('a', 'gm-redeem', 'Redeem it');
    redeem.href = '#';
    redeem.addEventListener('click', function (ev) {
      ev.preventDefault();
      closeOverlay();
      if (typeof o.redeem === 'function') o.redeem();
    });
    var closeBtn = button('btn btn-primary', 'Close', closeOverlay);
    add(modal, plans, add(el('p', 'gm-foot'), billing ? '' : 'Buying is coming soon. ', 'Have a voucher? ', redeem), add(el('div', 'g-btns'), closeBtn));
    openOverlay('get-more', modal);
    if (!coreVisible()) closeBtn.focus();
  }

  // -- Chrome wiring --
  var pal = document.getElementById('open-palette');
  if (pal) {
    if (IS_WIN) {
      pal.title = 'Search apps and actions (Ctrl K)';
      pal.setAttribute('aria-keyshortcuts', 'Control+K');
      var k = pal.querySelector('kbd');
      if (k) k.textContent = 'Ctrl K';
    }
    pal.addEventListener('click', function () { openPalette(''); });
  }
  var guideBtn = document.getElementById('open-guide');
  if (guideBtn) guideBtn.addEventListener('click', function () { openGuide('signin'); });
  Array.prototype.forEach.call(document.querySelectorAll('.appearance [data-theme-choice]'), function (b) {
    b.addEventListener('click', function () { setAppearance(b.getAttribute('data-theme-choice')); });
  });
  markAppearance();
  ALLOWANCE.ensure();

  // The renderer of the shelf publishes its own members alongside these.
  if (!window.NORV_SUITE_UI) {
    window.NORV_SUITE_UI = Object.freeze({
      openGetMore: openGetMore,
      openPalette: openPalette,
      openGuide: openGuide,
      closeOverlay: closeOverlay
    });
  }
})();
