// The suite's renderer: it draws every view from the shared core's state
// (NORV_APP) and owns none of it. Install, update, open and launch buttons
// are always the core's own; images load only through the core's artUrl.
// Every text from outside (catalogue, hub, account) lands as plain text.
// Nothing here runs on a timer or animates in a loop.
(function () {
  'use strict';
  var APP = window.NORV_APP;
  var F = window.NORV_FLAVOUR;
  if (!APP || !F) return;
  var root = document.documentElement;
  var PREFIX = 'norv-suite.';
  var SVGNS = 'http://www.w3.org/2000/svg';
  var COMPACT = '(max-width: 690px)';
  var SITE_HOST = 'suite.norv.digital';

  var HUB = window.NORV_HUB || {
    data: function () { return null; }, busy: function () { return false; }, ensure: function () {},
    reload: function () {}, banner: function () { return []; }, onChange: function () {}, openUrl: function () { return Promise.resolve(); }
  };
  var ACCOUNT = window.NORV_ACCOUNT || {
    state: function () { return { signed_in: false, known: false, email: '', name: '' }; },
    onChange: function () {}
  };
  var ALLOWANCE = window.NORV_ALLOWANCE || {
    billing: false, available: function () { return false; }, data: function () { return null; },
    ensure: function () {}, onChange: function () {}, summaryLine: function () { return ''; }
  };
  var $ = function (id) { return document.getElementById(id); };
  var UX = function () { return window.NorvUX || null; };

  // ---------------------------------------------------------------- building

  // Attributes and text only: "class" sets the class, "text" the text, "on…"
  // adds a listener, true is an empty attribute, false/absent is skipped.
  function h(tag, attrs) {
    var n = document.createElement(tag);
    setAttrs(n, attrs);
    for (var i = 2; i < arguments.length; i++) put(n, arguments[i]);
    return n;
  }
  function setAttrs(n, attrs) {
    if (!attrs) return;
    Object.keys(attrs).forEach(function (k) {
      var v = attrs[k];
      if (v === false || v === null || v === undefined) return;
      if (k === 'class') n.setAttribute('class', String(v));
      // The policy refuses style attributes; the style object is allowed.
      else if (k === 'style' && typeof v === 'object') Object.keys(v).forEach(function (p) { n.style.setProperty(p, v[p]); });
      else if (k === 'text') n.textContent = String(v);
      else if (k.slice(0, 2) === 'on' && typeof v === 'function') n.addEventListener(k.slice(2), v);
      else n.setAttribute(k, v === true ? '' : String(v));
    });
  }
  function put(parent, child) {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) child.forEach(function (c) { put(parent, c); });
    else parent.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  function svg(tag, attrs) {
    var n = document.createElementNS(SVGNS, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
    for (var i = 2; i < arguments.length; i++) if (arguments[i]) n.appendChild(arguments[i]);
    return n;
  }
  function btn(cls, label, onClick, attrs) {
    var a = { type: 'button', class: cls, text: label, onclick: onClick };
    Object.keys(attrs || {}).forEach(function (k) { a[k] = attrs[k]; });
    return h('button', a);
  }
  // Plain builders, shared with the overlays and the assistant: an element
  // with a class and a text, children (texts or nodes) appended, a button.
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
  function text(v) {
    return typeof v === 'string' ? v : '';
  }
  function invoke(cmd, args) {
    var bridge = window.__NORV__;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject('the native bridge is not available');
    try {
      return Promise.resolve(bridge.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // ---------------------------------------------------------------- memory

  function load(name, fallback) {
    try {
      var raw = window.localStorage.getItem(PREFIX + name);
      return raw === null ? fallback : JSON.parse(raw);
    } catch (e) {
      return fallback;
    }
  }
  function save(name, value) {
    try {
      window.localStorage.setItem(PREFIX + name, JSON.stringify(value));
    } catch (e) {
      // Memory is optional: the page works without it.
    }
  }
  function pins() {
    var v = load('pins', []);
    return Array.isArray(v) ? v.filter(function (x) { return typeof x === 'string'; }) : [];
  }
  function openedMap() {
    var v = load('opened', {});
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  }
  function suggestionsHidden() {
    try {
      return window.localStorage.getItem('suite.hideSuggestions') === 'yes';
    } catch (e) {
      return false;
    }
  }

  // ---------------------------------------------------------------- icons and the star

  var ICONS = Object.freeze({
    pin: 'M7 3h6l-1 5 3 3H5l3-3zM10 11v6',
    home: 'M3 9.2 10 3l7 6.2V17h-4.6v-4.6H7.6V17H3z',
    featured: 'm10 2.8 2.2 4.6 5 .7-3.6 3.5.9 5-4.5-2.4-4.5 2.4.9-5L2.8 8.1l5-.7z',
    grid: 'M3 3h5.5v5.5H3zM11.5 3H17v5.5h-5.5zM3 11.5h5.5V17H3zM11.5 11.5H17V17h-5.5z',
    link: 'M7.5 12.5 12.5 7.5M8.8 5.2l1.1-1.1a3.2 3.2 0 0 1 4.5 0l1.5 1.5a3.2 3.2 0 0 1 0 4.5l-1.1 1.1M11.2 14.8l-1.1 1.1a3.2 3.2 0 0 1-4.5 0l-1.5-1.5a3.2 3.2 0 0 1 0-4.5l1.1-1.1',
    approve: 'M10 2.5 16 5v4.6c0 3.7-2.6 6.6-6 7.9-3.4-1.3-6-4.2-6-7.9V5zM7 10l2.1 2.1L13.2 8',
    update: 'M16.2 10a6.2 6.2 0 1 1-1.8-4.4M16.5 3v3.6h-3.6M10 6.5V10l2.4 1.6',
    spark: 'M10 2.5 11.6 8.4 17.5 10l-5.9 1.6L10 17.5l-1.6-5.9L2.5 10l5.9-1.6z',
    check: 'm4 10.5 4 4 8-9',
    help: 'M7.9 7.8a2.2 2.2 0 1 1 3.2 2c-.7.4-1.1.9-1.1 1.7M10 14.2v.1M10 3a7 7 0 1 0 0 14 7 7 0 0 0 0-14z',
    mac: 'M3 4h14v9.5H3zM7.5 16.5h5M10 13.5v3',
    user: 'M10 10a3.2 3.2 0 1 0 0-6.4 3.2 3.2 0 0 0 0 6.4zM3.8 17a6.2 6.2 0 0 1 12.4 0',
    refresh: 'M16 10a6 6 0 0 1-10.5 4M4 10a6 6 0 0 1 10.5-4M14.8 2.8v3.4h-3.4M5.2 17.2v-3.4h3.4',
    search: 'M8.8 3.5a5.3 5.3 0 1 0 0 10.6 5.3 5.3 0 0 0 0-10.6zM12.8 12.8l4 4',
    sun: 'M10 6.4a3.6 3.6 0 1 0 0 7.2 3.6 3.6 0 0 0 0-7.2zM10 2v2M10 16v2M2 10h2M16 10h2M4.3 4.3l1.4 1.4M14.3 14.3l1.4 1.4M4.3 15.7l1.4-1.4M14.3 5.7l1.4-1.4',
    moon: 'M15.8 12.4A6.6 6.6 0 0 1 7.6 4.2a6.6 6.6 0 1 0 8.2 8.2z',
    ext: 'M11.5 3.5H16.5V8.5M16.5 3.5 9.5 10.5M14 11.5v5H3.5V6h5'
  });
  function icon(name, size) {
    var s = size || 20;
    return svg('svg', { class: 'ic', width: s, height: s, viewBox: '0 0 20 20', 'aria-hidden': 'true', focusable: 'false' },
      svg('path', { d: ICONS[name] || ICONS.spark }));
  }

  function starDefs() {
    if ($('sx-defs')) return;
    var stops = function (grad, list) {
      list.forEach(function (s) { grad.appendChild(svg('stop', { offset: s[0], 'stop-color': s[1], 'stop-opacity': s[2] === undefined ? 1 : s[2] })); });
      return grad;
    };
    var defs = svg('defs');
    // Each point's facets run from its tip to the centre, in the point's own
    // (rotated) frame.
    var tipToCentre = { gradientUnits: 'userSpaceOnUse', x1: 0, y1: -445, x2: 0, y2: 0 };
    var facet = function (id) { var a = { id: id }; for (var k in tipToCentre) a[k] = tipToCentre[k]; return svg('linearGradient', a); };
    defs.appendChild(stops(facet('sx-hi'), [['0', '#ffd200'], ['.55', '#ffd200'], ['.86', '#fff3b0'], ['1', '#fffbea']]));
    defs.appendChild(stops(facet('sx-lo'), [['0', '#6f5520'], ['.45', '#a8863f'], ['.8', '#c6a15b'], ['1', '#f1d48a']]));
    defs.appendChild(stops(facet('sx-dim'), [['0', '#3a3f4b'], ['1', '#5a606d']]));
    defs.appendChild(stops(svg('radialGradient', { id: 'sx-core' }), [['0', '#fff'], ['.4', '#fffbea', 0.85], ['.75', '#ffd200', 0.25], ['1', '#ffd200', 0]]));
    defs.appendChild(stops(svg('radialGradient', { id: 'sx-aura' }), [['0', '#ffd200', 0.3], ['.6', '#c6a15b', 0.09], ['1', '#c6a15b', 0]]));
    defs.appendChild(stops(svg('linearGradient', { id: 'sx-ring', x1: 0, y1: 0, x2: 1, y2: 1 }), [['0', '#ffd200', 0.6], ['.5', '#c6a15b', 0.14], ['1', '#a8863f', 0.45]]));
    var box = svg('svg', { id: 'sx-defs', class: 'sx-defs', width: 0, height: 0, 'aria-hidden': 'true', focusable: 'false' }, defs);
    document.body.insertBefore(box, document.body.firstChild);
  }

  // The brand's four-pointed star; lit points use the gold gradients.
  function star(size, opts) {
    var o = opts || {};
    var lit = o.lit === undefined ? 4 : Math.max(0, Math.min(4, o.lit));
    var s = svg('svg', { class: 'star', width: size, height: size, viewBox: '-512 -512 1024 1024', 'aria-hidden': 'true', focusable: 'false' });
    if (o.aura) s.appendChild(svg('circle', { r: 470, fill: 'url(#sx-aura)' }));
    if (o.ring) {
      s.appendChild(svg('circle', { r: 352, fill: 'none', stroke: 'url(#sx-ring)', 'stroke-width': 4 }));
      [[-249, -249, 0.9], [249, -249, 0.4], [249, 249, 0.4], [-249, 249, 0.4]].forEach(function (d) {
        s.appendChild(svg('circle', { cx: d[0], cy: d[1], r: 9, fill: '#c6a15b', 'fill-opacity': d[2] }));
      });
    }
    for (var i = 0; i < 4; i++) {
      var on = i < lit;
      var swap = i >= 2;
      var g = svg('g', { transform: 'rotate(' + (i * 90) + ') translate(0 -15)' });
      g.appendChild(svg('polygon', { points: '0,0 0,-430 -92,-92', fill: on ? (swap ? 'url(#sx-lo)' : 'url(#sx-hi)') : 'url(#sx-dim)' }));
      g.appendChild(svg('polygon', { points: '0,0 0,-430 92,-92', fill: on ? (swap ? 'url(#sx-hi)' : 'url(#sx-lo)') : 'url(#sx-dim)' }));
      s.appendChild(g);
    }
    s.appendChild(svg('circle', { r: 132, fill: 'url(#sx-core)', opacity: lit ? 1 : 0.3 }));
    s.appendChild(svg('path', { d: 'M0 -46 10 -10 46 0 10 10 0 46 -10 10 -46 0 -10 -10z', fill: '#fff', opacity: lit ? 0.95 : 0.3 }));
    return s;
  }

  // ---------------------------------------------------------------- catalogue views

  // The shelf is replaced whole and never changed in place, so its apps are
  // sorted and indexed once per shelf; callers get copies of the lists.
  var apps = { shelf: undefined };
  function catalogApps() {
    var s = APP.shelf();
    if (apps.shelf === s) return apps;
    var list = s && s.catalog && Array.isArray(s.catalog.entries) ? s.catalog.entries : [];
    var all = list.filter(function (e) { return e && typeof e === 'object' && e.kind !== 'game'; })
      .map(function (e, i) { return { e: e, i: i }; })
      .sort(function (a, b) { return ((Number(a.e.order) || 0) - (Number(b.e.order) || 0)) || (a.i - b.i); })
      .map(function (x) { return x.e; });
    var byId = new Map();
    all.forEach(function (e) { if (!byId.has(e.id)) byId.set(e.id, e); });
    apps = {
      shelf: s, all: all, byId: byId,
      live: all.filter(function (e) { return e.soon !== true; }),
      soon: all.filter(function (e) { return e.soon === true; })
    };
    return apps;
  }
  function allApps() { return catalogApps().all.slice(); }
  function liveApps() { return catalogApps().live.slice(); }
  function soonApps() { return catalogApps().soon.slice(); }
  function findApp(id) {
    var e = catalogApps().byId.get(id);
    return e === undefined ? null : e;
  }
  function isInstalled(e) { return !!APP.statusOf(e.id).installed_path; }
  function hasUpdate(e) { return APP.statusOf(e.id).status === 'update-available'; }
  function product(e) {
    var t = window.NorvProducts;
    return t && e && Object.prototype.hasOwnProperty.call(t, e.id) ? t[e.id] : null;
  }
  function nameOf(e) { return text(e && e.name) || text(e && e.id); }

  function account() {
    var s = ACCOUNT.state();
    return s && typeof s === 'object' ? s : { signed_in: false, known: false };
  }
  function connections() {
    return account().signed_in ? HUB.data('connections') : null;
  }
  function usableCells() {
    var a = connections();
    if (!a || a.state !== 'ok' || !a.data || !Array.isArray(a.data.cells)) return [];
    return a.data.cells.filter(function (c) { return c && typeof c === 'object'; });
  }
  function trouble() {
    var a = connections();
    return a && a.state !== 'ok' ? a : null;
  }
  function connectedEnds() {
    var set = {};
    usableCells().forEach(function (c) {
      if (c.state === 'connected') { set[c.consumer] = true; set[c.provider] = true; }
    });
    return set;
  }

  // ---------------------------------------------------------------- drawing helpers

  // Remote art first, then the page's own art for a suite product, then the
  // caller's fallback.
  function withFallback(image, own, cls, alt, fallback) {
    var sources = [];
    var remote = image && APP.artUrl(image.src);
    if (remote) sources.push(remote);
    if (own) sources.push(own);
    if (!sources.length) return fallback();
    var img = h('img', { class: cls, alt: alt || '', loading: 'lazy', decoding: 'async' });
    var at = 0;
    img.addEventListener('error', function () {
      at += 1;
      if (at < sources.length) img.src = sources[at];
      else if (img.parentNode) img.parentNode.replaceChild(fallback(), img);
    });
    img.src = sources[0];
    return img;
  }
  function ownArt(e, kind) {
    var p = product(e);
    return p && p.suite === true ? 'suite-brand/' + e.id + (kind === 'icon' ? '-icon.png' : '-cover.jpg') : null;
  }
  function appIcon(e, size, extra) {
    var box = h('span', { class: 'appicon' + (extra ? ' ' + extra : ''), 'data-size': size });
    var mono = function () {
      box.classList.add('appicon-mono');
      var n = nameOf(e);
      return document.createTextNode(n ? n.charAt(0).toUpperCase() : '?');
    };
    var art = e && e.art && typeof e.art === 'object' ? e.art : {};
    box.appendChild(withFallback(art.icon, e ? ownArt(e, 'icon') : null, 'appicon-img', '', mono));
    return box;
  }
  function coverOf(e) {
    var art = e.art && typeof e.art === 'object' ? e.art : {};
    return withFallback(art.cover, ownArt(e, 'cover'), 'cover-img', '', function () { return APP.artImg(e, null); });
  }
  function pill(label, kind) {
    return h('span', { class: 'pill' + (kind ? ' pill-' + kind : ''), text: label });
  }
  function emptyState(iconName, title, line, action, hint) {
    var art = h('div', { class: 'empty-art' }, star(112, { ring: true, lit: 0 }), h('span', { class: 'empty-badge' }, icon(iconName, 22)));
    return h('div', { class: 'empty' }, art, h('h2', { text: title }), h('p', { class: 'empty-line', text: line }),
      action || null, hint ? h('p', { class: 'empty-hint', text: hint }) : null);
  }
  function head(title, sub) {
    return h('header', { class: 'page-head' }, h('h2', { text: title }), sub ? h('p', { class: 'page-sub', text: sub }) : null);
  }
  function pairIcons(consumer, provider, state) {
    return h('span', { class: 'works-pair pair-' + String(state || 'unknown').replace(/[^a-z-]/g, '') },
      appIcon(findApp(consumer) || { id: consumer, name: consumer }, 26),
      h('span', { class: 'works-line' }),
      appIcon(findApp(provider) || { id: provider, name: provider }, 26));
  }
  function starArt(size) {
    return h('div', { class: 'approve-art' }, star(size || 112, { ring: true }), h('span', { class: 'approve-badge' }, icon('approve', 22)));
  }
  function shortDate(v) {
    if (!v) return '';
    var d = new Date(String(v));
    if (isNaN(d.getTime())) return '';
    return d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  }
  function since(ms) {
    var m = Math.round((Date.now() - ms) / 60000);
    if (m < 2) return 'Just now';
    if (m < 60) return m + ' min ago';
    var hrs = Math.round(m / 60);
    if (hrs < 24) return hrs + ' h ago';
    var d = Math.round(hrs / 24);
    return d === 1 ? 'Yesterday' : d + ' days ago';
  }

  // ---------------------------------------------------------------- navigation

  var overlays = null;
  var homeFilter = 'all';
  var connectPending = false;
  var lastRoute = null;

  function overlay(name, a, b) {
    if (overlays && typeof overlays[name] === 'function') overlays[name](a, b);
  }
  function closeOverlays() {
    if (overlays && typeof overlays.closeOverlay === 'function') overlays.closeOverlay();
  }
  function go(filter) {
    if (filter === 'all') homeFilter = 'all';
    closeOverlays();
    APP.setFilter(filter);
  }
  function openApp(id) {
    closeOverlays();
    APP.openItem(id);
  }

  // ---------------------------------------------------------------- connection summary

  function summary(e) {
    var lines = [];
    usableCells().forEach(function (c) {
      if ((c.consumer !== e.id && c.provider !== e.id) || (c.state !== 'connected' && c.state !== 'connect')) return;
      var other = findApp(c.consumer === e.id ? c.provider : c.consumer);
      lines.push((c.state === 'connected' ? 'Connected' : 'Available') + ' · ' + (other ? nameOf(other) : 'Partner app') +
        (text(c.what) ? ' — ' + c.what : ''));
    });
    if (!lines.length) {
      if (!account().signed_in) lines.push('Sign in to check connections.');
      else if (!connections() || trouble()) lines.push('Connection status unavailable.');
      else lines.push('No connections listed.');
    }
    return { name: nameOf(e), lines: lines };
  }
  function summaryNode(e, cls) {
    var s = summary(e);
    return h('span', { class: cls || 'summary' }, h('strong', { text: s.name }),
      s.lines.map(function (l) { return h('span', { class: 'summary-line', text: l }); }));
  }

  // ---------------------------------------------------------------- the app map

  function constellation(o) {
    var w = o.w;
    var hgt = o.h;
    var cells = o.cells || [];
    var mini = !!o.mini;
    var map = h('div', { class: 'constellation' + (mini ? ' is-mini' : ''), style: { 'aspect-ratio': w + ' / ' + hgt } });
    var pos = {};
    o.orbits.forEach(function (orb) {
      var n = orb.ids.length;
      orb.ids.forEach(function (id, i) {
        var a = (orb.start + i * 360 / n) * Math.PI / 180;
        pos[id] = { x: w / 2 + orb.rx * Math.cos(a), y: hgt / 2 + orb.ry * Math.sin(a) };
      });
    });
    var sky = svg('svg', { class: 'map-lines', viewBox: '0 0 ' + w + ' ' + hgt, preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    o.orbits.forEach(function (orb) {
      sky.appendChild(svg('ellipse', { class: 'orbit', cx: w / 2, cy: hgt / 2, rx: orb.rx, ry: orb.ry }));
    });
    Object.keys(pos).forEach(function (id) {
      var e = findApp(id);
      if (e && isInstalled(e)) sky.appendChild(svg('line', { class: 'spoke', x1: w / 2, y1: hgt / 2, x2: pos[id].x, y2: pos[id].y }));
    });
    var edges = [];
    cells.forEach(function (c) {
      if (!c || (c.state !== 'connected' && c.state !== 'connect')) return;
      var a = pos[c.consumer];
      var b = pos[c.provider];
      if (!a || !b) return;
      var mx = (a.x + b.x) / 2;
      var my = (a.y + b.y) / 2;
      var cx = mx + (w / 2 - mx) * 0.28;
      var cy = my + (hgt / 2 - my) * 0.28;
      var d = 'M' + a.x.toFixed(1) + ' ' + a.y.toFixed(1) + ' Q' + cx.toFixed(1) + ' ' + cy.toFixed(1) + ' ' + b.x.toFixed(1) + ' ' + b.y.toFixed(1);
      var kinds = c.state === 'connected' ? ['edge-glow ', ''] : [''];
      kinds.forEach(function (k) {
        var p = svg('path', { class: k + 'edge edge-' + c.state, d: d, pathLength: 1, 'data-from': c.consumer, 'data-to': c.provider });
        sky.appendChild(p);
        edges.push(p);
      });
    });
    map.appendChild(sky);
    var centre = h('span', { class: 'map-star' }, star(o.star, { aura: true }));
    map.appendChild(centre);
    var lit = {};
    cells.forEach(function (c) { if (c && c.state === 'connected') { lit[c.consumer] = true; lit[c.provider] = true; } });
    var nodes = {};
    Object.keys(pos).forEach(function (id) {
      var e = findApp(id);
      var cls = 'node' + (lit[id] ? ' is-lit' : '') + (!e || !isInstalled(e) ? ' is-off' : '');
      var style = { left: (pos[id].x / w * 100).toFixed(2) + '%', top: (pos[id].y / hgt * 100).toFixed(2) + '%' };
      var name = e ? nameOf(e) : id;
      var node = mini ? h('span', { class: cls, style: style, title: name })
        : h('button', { type: 'button', class: cls, style: style, title: name, 'aria-label': name + ' details', 'data-app': id });
      node.appendChild(appIcon(e || { id: id, name: id }, mini ? 30 : 40));
      if (!mini) node.appendChild(h('span', { class: 'node-label', text: name }));
      nodes[id] = node;
      map.appendChild(node);
    });
    if (mini) return map;

    var readout = o.readout || null;
    var clear = function () {
      map.classList.remove('exploring');
      map.querySelectorAll('.linked').forEach(function (n) { n.classList.remove('linked'); });
      if (readout) readout.replaceChildren(document.createTextNode(PROMPT));
    };
    var inspect = function (id) {
      clear();
      map.classList.add('exploring');
      nodes[id].classList.add('linked');
      edges.forEach(function (p) {
        var from = p.getAttribute('data-from');
        var to = p.getAttribute('data-to');
        if (from !== id && to !== id) return;
        p.classList.add('linked');
        var other = from === id ? to : from;
        if (nodes[other]) nodes[other].classList.add('linked');
      });
      var e = findApp(id);
      if (readout && e) readout.replaceChildren(summaryNode(e, 'readout-summary'));
    };
    Object.keys(nodes).forEach(function (id) {
      var e = findApp(id);
      if (!e) return;
      var node = nodes[id];
      node.addEventListener('click', function () { openApp(id); });
      node.addEventListener('keydown', function (ev) {
        if (ev.key !== ' ' && ev.code !== 'Space') return;
        ev.preventDefault();
        var ux = UX();
        if (ux) ux.quick(e, function () { openApp(id); });
      });
      node.addEventListener('focus', function () { inspect(id); });
      node.addEventListener('pointerenter', function () { inspect(id); });
    });
    map.addEventListener('pointerleave', function () { if (!map.contains(document.activeElement)) clear(); });
    map.addEventListener('focusout', function (ev) { if (!map.contains(ev.relatedTarget)) clear(); });
    mapClears.set(map, clear);
    return map;
  }
  var mapClears = new WeakMap();
  var PROMPT = 'Select an app for details  ·  Space to preview';

  function connectionsMap(data) {
    var d = data && typeof data === 'object' ? data : {};
    var inner = (Array.isArray(d.apps) ? d.apps : []).map(function (a) { return a && a.id; })
      .filter(function (id) { return typeof id === 'string' && !!findApp(id); });
    var outer = liveApps().map(function (e) { return e.id; }).filter(function (id) { return inner.indexOf(id) === -1; });
    var orbits = [];
    if (inner.length) orbits.push({ rx: 150, ry: 98, ids: inner, start: -150 });
    if (outer.length) orbits.push({ rx: 300, ry: 160, ids: outer, start: -60 });
    var map = constellation({ w: 720, h: 380, star: 108, orbits: orbits, cells: Array.isArray(d.cells) ? d.cells : [] });
    var legend = h('p', { class: 'map-legend' },
      h('span', { class: 'lg lg-connected', text: 'Connected' }),
      h('span', { class: 'lg lg-connect', text: 'Ready to connect' }),
      h('span', { class: 'lg lg-installed', text: 'Installed on this device' }));
    return h('section', { class: 'map-card stage-night' }, map, legend);
  }

  // ---------------------------------------------------------------- cards

  function cardAction(e, status) {
    var list = APP.actionsFor(e, status, false);
    var chosen = null;
    for (var i = 0; i < list.length; i++) if (list[i].getAttribute('data-action') === 'open') chosen = list[i];
    chosen = chosen || list[0] || null;
    if (!chosen) return null;
    var name = nameOf(e);
    if (chosen.getAttribute('data-action') === 'web') {
      chosen.replaceChildren(document.createTextNode('Open'), icon('ext', 14));
      chosen.title = 'Open in browser';
      chosen.setAttribute('aria-label', 'Open ' + name + ' in browser');
    } else {
      chosen.setAttribute('aria-label', chosen.textContent + ' ' + name);
    }
    return chosen;
  }

  function pinButton(e, onHomeShelf) {
    var name = nameOf(e);
    var b = h('button', { type: 'button', class: 'pin', 'aria-label': 'Pin ' + name }, icon('pin', 16));
    var mark = function () {
      var on = pins().indexOf(e.id) !== -1;
      b.classList.toggle('is-pinned', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      b.title = on ? 'Unpin from Home' : 'Pin to Home';
    };
    mark();
    pinMarks.set(b, mark);
    b.addEventListener('click', function (ev) {
      ev.stopPropagation();
      ev.preventDefault();
      var list = pins();
      var at = list.indexOf(e.id);
      if (at === -1) list.push(e.id); else list.splice(at, 1);
      save('pins', list);
      if (onHomeShelf) redrawShelf(e.id);
      else mark();
    });
    return b;
  }

  function card(e, opts) {
    var o = opts || {};
    var status = APP.statusOf(e.id);
    var name = nameOf(e);
    var c = h('article', { class: 'card', 'data-app': e.id, tabindex: '0', 'aria-label': name });
    var art = h('div', { class: 'card-art' }, coverOf(e), pinButton(e, !!o.homeShelf));
    if (hasUpdate(e)) art.appendChild(pill('Update ready', 'gold'));
    var p = product(e);
    var line = o.recent ? since(Number(openedMap()[e.id]) || 0)
      : (p && text(p.purpose)) || text(e.tagline) || text(e.blurb);
    var body = h('div', { class: 'card-body' }, h('h3', { class: 'card-name', text: name }),
      line ? h('p', { class: 'card-line', text: line }) : null);
    var action = cardAction(e, status);
    if (action) body.appendChild(h('div', { class: 'card-actions' }, action));
    c.appendChild(art);
    c.appendChild(body);
    var open = function () { openApp(e.id); };
    c.addEventListener('click', open);
    c.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && ev.target === c) { ev.preventDefault(); open(); }
    });
    var ux = UX();
    if (ux) ux.bindCard(c, e, open);
    return c;
  }

  function soonCard(e) {
    var name = nameOf(e);
    var c = h('article', { class: 'card card-soon', 'data-app': e.id, tabindex: '0', 'aria-label': name + ', coming soon' });
    c.appendChild(h('div', { class: 'card-art' }, coverOf(e), pill('Coming soon', 'gold')));
    var friends = (Array.isArray(e.goes_well_with) ? e.goes_well_with : []).map(findApp).filter(Boolean).map(nameOf);
    c.appendChild(h('div', { class: 'card-body' },
      h('div', { class: 'card-title' }, appIcon(e, 40), h('h3', { class: 'card-name', text: name })),
      text(e.blurb) || text(e.tagline) ? h('p', { class: 'card-line', text: text(e.blurb) || text(e.tagline) }) : null,
      friends.length ? h('p', { class: 'card-friends', text: 'Goes well with ' + friends.join(' and ') }) : null));
    var open = function () { openApp(e.id); };
    c.addEventListener('click', open);
    c.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && ev.target === c) { ev.preventDefault(); open(); }
    });
    return c;
  }

  // The cards last drawn for Home's shelf ("h") and for the sections ("c"),
  // by entry and status: a list drawn again takes them back (they show
  // nothing else but the pin, which is marked again), each card once.
  // Recent says how long ago, so its cards are always new.
  var pinMarks = new WeakMap();
  var cardsDrawn = { h: new Map(), c: new Map() };
  function cardKey(e) {
    var a = json(e);
    var b = json(APP.statusOf(e.id));
    return a === null || b === null ? null : a + '\n' + b;
  }
  function cards(list, opts) {
    var o = opts || {};
    var grid = h('div', { class: 'cards cards-grid' });
    var kind = o.homeShelf ? 'h' : 'c';
    var old = o.recent ? null : cardsDrawn[kind];
    var now = new Map();
    list.forEach(function (e) {
      var key = old ? cardKey(e) : null;
      var c = null;
      var spare = key === null ? null : old.get(key);
      while (!c && spare && spare.length) {
        var x = spare.shift();
        if (!x.querySelector('[data-action]:disabled')) c = x;
      }
      if (c) {
        var pin = c.querySelector('.pin');
        var mark = pin && pinMarks.get(pin);
        if (mark) mark();
      } else {
        c = card(e, o);
      }
      if (key !== null) {
        if (!now.has(key)) now.set(key, []);
        now.get(key).push(c);
      }
      grid.appendChild(c);
    });
    if (old) cardsDrawn[kind] = now;
    return grid;
  }

  // ---------------------------------------------------------------- Home

  function stage() {
    var signed = !!account().signed_in;
    var live = liveApps();
    var s = h('section', { class: 'stage stage-night', 'data-ambient': 'orbit', 'data-control': 'true', 'aria-label': 'Norv Suite' });
    var mapSide = h('div', { class: 'stage-map' });
    var readout = h('p', { class: 'map-readout', 'aria-live': 'polite', text: PROMPT });
    var map = constellation({ w: 560, h: 316, star: 116, orbits: [{ rx: 206, ry: 112, ids: live.map(function (e) { return e.id; }), start: -120 }], cells: usableCells(), readout: readout });
    var list = h('div', { class: 'orbit-list' });
    live.forEach(function (e) {
      list.appendChild(h('button', { type: 'button', class: 'orbit-app', 'data-app': e.id, onclick: function () { openApp(e.id); } },
        appIcon(e, 32), summaryNode(e)));
    });
    mapSide.appendChild(map);
    mapSide.appendChild(readout);
    mapSide.appendChild(list);

    var toggle = btn('btn', '', null, { 'data-role': 'map-toggle' });
    var shown = false;
    var apply = function () {
      var compact = window.matchMedia(COMPACT).matches;
      var asList = load('orbit-list', false) === true;
      if (compact) {
        mapSide.classList.toggle('is-shown', shown);
        mapSide.classList.remove('as-list');
        toggle.textContent = shown ? 'Hide map' : 'App map';
        toggle.setAttribute('aria-expanded', shown ? 'true' : 'false');
        toggle.removeAttribute('aria-pressed');
      } else {
        mapSide.classList.remove('is-shown');
        mapSide.classList.toggle('as-list', asList);
        toggle.textContent = asList ? 'App map' : 'App list';
        toggle.setAttribute('aria-pressed', asList ? 'true' : 'false');
        toggle.removeAttribute('aria-expanded');
      }
    };
    toggle.addEventListener('click', function () {
      if (window.matchMedia(COMPACT).matches) shown = !shown;
      else save('orbit-list', !(load('orbit-list', false) === true));
      apply();
    });
    apply();
    stageLayout = apply;
    // Shown again after another view: as it was drawn.
    stageResets.set(s, function () {
      shown = false;
      var clear = mapClears.get(map);
      if (clear) clear();
      apply();
      stageLayout = apply;
    });

    var ask = btn('btn btn-primary', 'Ask Lumeth', function () {
      if (window.Lumeth && typeof window.Lumeth.open === 'function') window.Lumeth.open();
    });
    var installedN = live.filter(isInstalled).length;
    var updatesN = live.filter(hasUpdate).length;
    var stats = h('div', { class: 'stage-stats' },
      btn('stat', installedN + ' installed', function () { homeFilter = 'installed'; redrawShelf(); focusFilter(); }));
    var answer = connections();
    if (signed && answer && answer.state === 'ok') {
      var n = usableCells().filter(function (c) { return c.state === 'connected'; }).length;
      stats.appendChild(btn('stat', n + (n === 1 ? ' connection' : ' connections'), function () { go('connections'); }));
    }
    stats.appendChild(btn('stat', updatesN ? updatesN + (updatesN === 1 ? ' update' : ' updates') : 'Check updates', function () { go('updates'); }));
    var bad = signed ? trouble() : null;
    var textSide = h('div', { class: 'stage-text' },
      h('p', { class: 'eyebrow', text: 'Your workspace' }),
      h('h2', { class: 'stage-title' }, 'Norv ', h('em', { text: 'Suite' })),
      h('p', { class: 'stage-sub', text: signed ? 'Open your apps, manage connections or ask Lumeth for a hand.' : 'One Norv ID connects your apps, approvals and AI assistant.' }),
      h('div', { class: 'stage-actions' }, ask, toggle),
      bad ? h('p', { class: 'stage-note', text: (text(bad.message) || 'Connections could not be checked.') + (bad.cached === true ? ' Showing apps only.' : '') }) : null,
      stats);
    s.appendChild(textSide);
    s.appendChild(mapSide);
    return s;
  }
  var stageLayout = null;
  var stageResets = new WeakMap();

  var FILTERS = [['all', 'All apps'], ['pinned', 'Pinned'], ['installed', 'Installed'], ['recent', 'Recent']];
  var EMPTY = {
    all: 'No apps available. Try refreshing the catalogue.',
    pinned: 'Pin an app using the pin on its cover. It will appear first on Home.',
    installed: 'You haven’t installed any apps on this device yet.',
    recent: 'Apps you open from Suite will appear here.'
  };

  function shelfApps() {
    var live = liveApps();
    var p = pins();
    if (homeFilter === 'pinned') return p.map(function (id) { return live.filter(function (e) { return e.id === id; })[0]; }).filter(Boolean);
    if (homeFilter === 'installed') return live.filter(isInstalled);
    if (homeFilter === 'recent') {
      var o = openedMap();
      return live.filter(function (e) { return typeof o[e.id] === 'number'; }).sort(function (a, b) { return o[b.id] - o[a.id]; });
    }
    return live.filter(function (e) { return p.indexOf(e.id) !== -1; }).concat(live.filter(function (e) { return p.indexOf(e.id) === -1; }));
  }

  function appShelf() {
    var s = h('section', { class: 'shelf app-shelf', 'aria-label': 'Your apps' });
    var group = h('div', { class: 'filters', role: 'group', 'aria-label': 'Filter apps' });
    FILTERS.forEach(function (f) {
      group.appendChild(btn('filter', f[1], function () {
        homeFilter = f[0];
        redrawShelf();
        focusFilter();
      }, { 'data-home-filter': f[0], 'aria-pressed': homeFilter === f[0] ? 'true' : 'false' }));
    });
    s.appendChild(h('div', { class: 'section-head' }, h('h2', { text: 'Your apps' }), group));
    var list = shelfApps();
    if (homeFilter === 'recent' && list.length) {
      s.appendChild(h('p', { class: 'shelf-note' }, 'Opened on this device',
        btn('btn btn-quiet', 'Clear history', function () { save('opened', {}); redrawShelf(); })));
    }
    if (list.length) s.appendChild(cards(list, { homeShelf: true, recent: homeFilter === 'recent' }));
    else {
      s.appendChild(h('p', { class: 'shelf-empty', text: EMPTY[homeFilter] }));
      if (homeFilter !== 'all') s.appendChild(btn('btn', 'Show all apps', function () { homeFilter = 'all'; redrawShelf(); focusFilter(); }));
    }
    return s;
  }
  function redrawShelf(pinId) {
    var old = document.querySelector('#grid .app-shelf');
    if (!old) return;
    var fresh = appShelf();
    old.parentNode.replaceChild(fresh, old);
    if (homeDrawn && homeDrawn.shelf === old) {
      homeDrawn.shelf = fresh;
      homeDrawn.shelfKey = shelfKey();
    }
    if (pinId) {
      var c = fresh.querySelector('.card[data-app="' + CSS.escape(pinId) + '"] .pin');
      if (c) c.focus({ preventScroll: true });
      else focusFilter();
    }
  }
  function focusFilter() {
    var shelf = document.querySelector('#grid .app-shelf');
    if (!shelf) return;
    var b = shelf.querySelector('[data-home-filter="' + homeFilter + '"]');
    if (b) b.focus({ preventScroll: true });
    var top = shelf.getBoundingClientRect().top;
    if (top > window.innerHeight - 160) shelf.scrollIntoView({ block: 'center' });
  }

  function setupBar() {
    var steps = [{ label: 'Sign in with Norv ID', done: true, id: 'signin' }];
    var cells = usableCells();
    if (liveApps().filter(isInstalled).length >= 2 && cells.some(function (c) { return c.state !== 'na'; })) {
      steps.push({ label: 'Connect two apps', done: cells.some(function (c) { return c.state === 'connected'; }), id: 'connect' });
    }
    if (ALLOWANCE.available()) steps.push({ label: 'See your AI allowance', done: load('allowance-seen', false) === true, id: 'allowance' });
    var done = steps.filter(function (s) { return s.done; }).length;
    if (done === steps.length || load('setup-hidden', false) === true) return null;
    var next = steps.filter(function (s) { return !s.done; })[0];
    var list = h('ol', { class: 'setup-steps' });
    steps.forEach(function (s, i) {
      list.appendChild(h('li', { class: s.done ? 'is-done' : (s === next ? 'is-next' : '') },
        s.done ? icon('check', 14) : h('span', { class: 'step-n', text: String(i + 1) }), s.label));
    });
    return h('section', { class: 'setup-bar panel' },
      star(52, { lit: Math.round(done / steps.length * 4) }),
      h('div', { class: 'setup-text' }, h('h3', {}, 'Finish setting up', h('span', { class: 'setup-count', text: ' · ' + done + ' of ' + steps.length + ' done' })), list),
      btn('btn btn-primary', 'Continue setup', function () {
        if (overlays && typeof overlays.openGuide === 'function') overlays.openGuide(next.id);
      }),
      btn('setup-x', '×', function () { save('setup-hidden', true); go('all'); }, { title: 'Hide for now', 'aria-label': 'Hide for now' }));
  }

  function updatesMini() {
    var list = liveApps().filter(hasUpdate);
    if (!list.length) return null;
    var panel = h('section', { class: 'panel upd-mini' },
      h('div', { class: 'section-head' }, h('h2', { text: list.length === 1 ? '1 update' : list.length + ' updates' }),
        btn('link', 'What’s new', function () { go('updates'); })));
    var ul = h('ul', { class: 'upd-mini-list' });
    list.slice(0, 3).forEach(function (e) {
      var label = APP.stateOf(e, APP.statusOf(e.id)).label.replace(/^Update /, '');
      ul.appendChild(h('li', {}, appIcon(e, 32), h('span', { class: 'upd-name', text: nameOf(e) }),
        h('span', { class: 'upd-label', text: label }), APP.actionsFor(e, APP.statusOf(e.id), false)[0] || null));
    });
    panel.appendChild(ul);
    return panel;
  }

  function suggestions() {
    if (suggestionsHidden()) return null;
    var ends = connectedEnds();
    var live = liveApps();
    var byId = {};
    live.forEach(function (e) { byId[e.id] = e; });
    var order = [];
    var partner = {};
    live.forEach(function (e) {
      if (!ends[e.id]) return;
      var p = product(e);
      (p && Array.isArray(p.pairs) ? p.pairs : []).forEach(function (id) {
        var s = byId[id];
        if (!s || ends[id] || isInstalled(s)) return;
        if (!Object.prototype.hasOwnProperty.call(partner, id)) order.push(id);
        partner[id] = e;
      });
    });
    if (!order.length) return null;
    var sec = h('section', { class: 'shelf suggestions' });
    sec.appendChild(h('div', { class: 'section-head' }, h('h2', { text: 'Works with your apps' }),
      h('p', { class: 'sub', text: 'Based on your active connections.' }),
      btn('link', 'Hide', function () {
        try { window.localStorage.setItem('suite.hideSuggestions', 'yes'); } catch (e) { /* memory is optional */ }
        sec.remove();
      })));
    var row = h('div', { class: 'pairs' });
    order.slice(0, 2).forEach(function (id) {
      var s = byId[id];
      var p = product(s);
      row.appendChild(h('button', { type: 'button', class: 'l-pair', 'data-app': id, onclick: function () { openApp(id); } },
        appIcon(s, 32), h('span', { class: 'l-pair-text' }, h('strong', { text: nameOf(s) }),
          h('span', { text: (p && text(p.purpose) ? p.purpose : text(s.tagline)) + ' alongside ' + nameOf(partner[id]) + '  →' }))));
    });
    sec.appendChild(row);
    return sec;
  }

  function nudge() {
    var d = ALLOWANCE.available() ? ALLOWANCE.data() : null;
    if (!d) return null;
    var pct = Math.max(0, Math.min(100, Math.floor(Number(d.percentLeft) || 0)));
    var c = 2 * Math.PI * 21;
    var ring = svg('svg', { class: 'nudge-ring', width: 50, height: 50, viewBox: '0 0 50 50', 'aria-hidden': 'true' },
      svg('circle', { cx: 25, cy: 25, r: 21, class: 'ring-bg' }),
      svg('circle', { cx: 25, cy: 25, r: 21, class: 'ring-fg', 'stroke-dasharray': (c * pct / 100).toFixed(2) + ' ' + c.toFixed(2), transform: 'rotate(-90 25 25)' }));
    var t = svg('text', { x: 25, y: 29, 'text-anchor': 'middle' });
    t.textContent = pct + '%';
    ring.appendChild(t);
    return h('button', { type: 'button', class: 'nudge nudge-allow', onclick: function () { go('account'); } }, ring,
      h('span', { class: 'nudge-text' }, h('span', { class: 'eyebrow', text: 'Your AI allowance' }),
        h('span', { class: 'nudge-line', text: ALLOWANCE.summaryLine(d) })),
      h('span', { class: 'nudge-go', text: 'See yours' }));
  }

  // Home is kept once drawn: the stage and the shelf, each with the key of
  // what it shows, are drawn again only when that changed (the shelf's
  // content, the account, the connections answer, the filter, the pins);
  // the small panels are drawn afresh every time.
  var homeDrawn = null;
  function json(v) {
    try {
      return JSON.stringify(v === undefined ? null : v);
    } catch (e) {
      return null;
    }
  }
  // A refresh brings a new shelf object even when nothing in it changed.
  var content = { shelf: undefined, text: null, version: 0 };
  function shelfVersion() {
    var s = APP.shelf();
    if (content.shelf === s) return content.version;
    var t = json(s);
    if (t === null || t !== content.text) content.version += 1;
    content.shelf = s;
    content.text = t;
    return content.version;
  }
  function stageKey() {
    var signed = !!account().signed_in;
    var c = signed ? json(connections()) : '';
    return c === null ? null : shelfVersion() + '|' + signed + '|' + c;
  }
  function shelfKey() {
    // Recent says how long ago: never kept.
    return homeFilter === 'recent' ? null : shelfVersion() + '|' + homeFilter + '|' + json(pins());
  }
  // A part is kept only while no action of it is running (its button shows
  // the outcome for a while).
  function keeps(node, oldKey, key) {
    return !!node && key !== null && oldKey === key && !node.querySelector('[data-action]:disabled');
  }
  // The children of `parent` become `list`, nodes already in place untouched.
  function arrange(parent, list) {
    for (var i = 0; i < list.length; i++) {
      if (parent.childNodes[i] !== list[i]) parent.insertBefore(list[i], parent.childNodes[i] || null);
    }
    while (parent.childNodes.length > list.length) parent.removeChild(parent.lastChild);
  }
  function home(again) {
    if (account().signed_in) HUB.ensure('connections');
    var d = homeDrawn;
    var v = d ? d.node : h('div', { class: 'home' });
    var sk = stageKey();
    var hk = shelfKey();
    var st = d && keeps(d.stage, d.stageKey, sk) ? d.stage : stage();
    if (d && st === d.stage && again) {
      var reset = stageResets.get(st);
      if (reset) reset();
    }
    var sh = d && keeps(d.shelf, d.shelfKey, hk) ? d.shelf : appShelf();
    var list = [st];
    if (window.ReleaseInbox) {
      var inbox = document.createElement('div');
      window.ReleaseInbox.home(inbox);
      list = list.concat(Array.prototype.slice.call(inbox.childNodes));
    }
    list.push(sh);
    [account().signed_in ? setupBar() : null, updatesMini(), suggestions(), nudge()].forEach(function (n) { if (n) list.push(n); });
    arrange(v, list);
    homeDrawn = { node: v, stage: st, stageKey: sk, shelf: sh, shelfKey: hk };
    return v;
  }

  // ---------------------------------------------------------------- catalogue sections

  function shelfOf(id) {
    var list = F.shelves(APP.HOST);
    for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
    return null;
  }

  function catalogueSection(id) {
    var s = shelfOf(F.filterShelf[id] || id);
    var v = h('div', { class: 'section-page' });
    if (!s) return v;
    v.appendChild(head(s.title, s.sub));
    var list = liveApps().filter(function (e) { return s.test(e, APP.statusOf(e.id)); });
    if (list.length) v.appendChild(cards(list));
    else v.appendChild(emptyState('grid', s.empty.title, s.empty.text));
    var soon = soonApps();
    if (id === 'more' && soon.length) {
      var sec = h('section', { class: 'shelf shelf-soon' }, head('Coming soon', 'On their way to the Suite. Nothing to install yet.'));
      var grid = h('div', { class: 'cards cards-grid' });
      soon.forEach(function (e) { grid.appendChild(soonCard(e)); });
      sec.appendChild(grid);
      v.appendChild(sec);
    }
    return v;
  }

  // ---------------------------------------------------------------- the app page

  function linkButton(label, url) {
    var b = h('button', { type: 'button', class: 'btn btn-quiet' }, label, icon('ext', 14));
    b.addEventListener('click', function () {
      APP.act(b, function () { return invoke('open_url_cmd', { url: url }); });
    });
    return b;
  }

  function whatsNew(e, version) {
    if (!version) return null;
    var wn = e.whats_new && typeof e.whats_new === 'object' ? e.whats_new : null;
    var items = wn && text(wn.version) === version && Array.isArray(wn.items) ? wn.items.filter(function (x) { return typeof x === 'string'; }) : [];
    var notes = !items.length && window.NorvReleases ? window.NorvReleases.currentNotes(e) : '';
    if (!items.length && !notes) return null;
    var date = shortDate(e.release && e.release.pub_date);
    var sec = h('section', { class: 'd-section d-new' }, h('h3', {}, 'What’s new in ' + version, date ? h('span', { class: 'd-date', text: ' · ' + date }) : null));
    if (items.length) sec.appendChild(h('ul', { class: 'd-list' }, items.map(function (i) { return h('li', { text: i }); })));
    else sec.appendChild(h('p', { class: 'd-notes', text: notes }));
    return sec;
  }

  function screenshots(e) {
    var art = e.art && typeof e.art === 'object' ? e.art : {};
    var imgs = [art.hero].concat(Array.isArray(art.screenshots) ? art.screenshots : [])
      .filter(function (i) { return i && typeof i === 'object' && i.generated !== true && APP.artUrl(i.src); });
    var sec = h('section', { class: 'd-section d-shots' });
    if (!imgs.length) {
      sec.appendChild(h('p', { class: 'd-none', text: 'No screenshots yet. Nothing here has been captured from a running build.' }));
      return sec;
    }
    var at = 0;
    var big = h('button', { type: 'button', class: 'd-shot', 'aria-label': 'Open the screenshot full size' });
    var show = function (i) {
      at = i;
      big.replaceChildren(APP.artImg(e, imgs[i], 'd-shot-img', nameOf(e) + ' screenshot', i === 0));
      thumbs.querySelectorAll('button').forEach(function (t, j) { t.setAttribute('aria-pressed', j === i ? 'true' : 'false'); });
    };
    big.addEventListener('click', function () { APP.openLightbox(imgs.map(function (i) { return i.src; }), at); });
    var thumbs = h('div', { class: 'd-thumbs' });
    if (imgs.length > 1) {
      imgs.forEach(function (img, i) {
        thumbs.appendChild(h('button', { type: 'button', class: 'd-thumb', 'aria-label': 'Screenshot ' + (i + 1) + ' of ' + imgs.length, onclick: function () { show(i); } },
          APP.artImg(e, img, 'd-thumb-img', '', false)));
      });
    }
    sec.appendChild(big);
    if (imgs.length > 1) sec.appendChild(thumbs);
    show(0);
    return sec;
  }

  function worksWith(e) {
    var signed = !!account().signed_in;
    var bad = signed ? trouble() : null;
    var c = h('section', { class: 'd-card' }, h('h3', { text: 'Works with' }));
    if (bad) put(c, HUB.banner(bad));
    var rows = usableCells().filter(function (x) { return (x.consumer === e.id || x.provider === e.id) && x.state !== 'na'; });
    if (rows.length) {
      var ul = h('ul', { class: 'works' });
      rows.forEach(function (x) {
        var other = findApp(x.consumer === e.id ? x.provider : x.consumer);
        var end;
        if (x.state === 'connected') end = pill('Connected', 'ok');
        else if (x.state === 'connect' && text(x.connect_url)) {
          end = btn('btn', 'Connect', function () { connectPending = true; HUB.openUrl(x.connect_url); });
        } else end = pill('Unknown');
        ul.appendChild(h('li', {}, pairIcons(x.consumer, x.provider, x.state),
          h('span', { class: 'works-text' }, h('strong', { text: other ? nameOf(other) : 'Partner app' }), text(x.what) ? h('span', { text: x.what }) : null), end));
      });
      c.appendChild(ul);
    } else if (!signed) c.appendChild(h('p', { text: 'Sign in with Norv ID to see which of your apps this one is connected to.' }));
    else if (!connections()) c.appendChild(h('p', { text: 'Checking which of your apps this one is connected to…' }));
    else if (!bad) c.appendChild(h('p', { text: nameOf(e) + ' works on its own. When it can connect to another Norv app, that shows here.' }));
    return c;
  }

  function reach(e, status, t) {
    var first;
    if (e.mode === 'web' || status.status === 'web') first = 'Opens in your default browser. No installation required.';
    else if (t && t.signing === 'estate-notarized') first = 'Signed by Norv Digital and notarised by Apple.';
    else if (t || status.installed_path) first = 'Runs on ' + APP.HOST + '.';
    else first = 'No compatible installer for this device.';
    var third;
    if (!account().signed_in) third = 'Sign in to see connected apps.';
    else if (!connections() || trouble()) third = 'Connection status is unavailable.';
    else if (usableCells().some(function (x) { return x.state === 'connected' && (x.consumer === e.id || x.provider === e.id); })) third = 'Review active sharing in Connections.';
    else third = 'No active connections listed for this app.';
    return h('section', { class: 'd-card' }, h('h3', { text: 'What it can reach' }),
      h('ul', { class: 'reach' }, [first, 'Signs in with your Norv ID. The Suite never sees your password.', third].map(function (l) { return h('li', { text: l }); })));
  }

  function information(e, status, t, version, siteShown) {
    var dl = h('dl', { class: 'facts' });
    var row = function (k, v) {
      if (!v) return;
      dl.appendChild(h('dt', { text: k }));
      dl.appendChild(h('dd', { text: v }));
    };
    row('Version', version);
    row('Released', shortDate(e.release && e.release.pub_date));
    if (status.installed_path) {
      row('On ' + APP.HOST, APP.versionLabel(status.installed_version, status.installed_build) || 'Installed');
      row('Location', text(status.installed_path));
    }
    if (t) row('Download', (t.size ? APP.human(t.size) + ' · ' : '') + '.' + text(t.kind));
    row('Built with', text(e.made_with));
    var c = h('section', { class: 'd-card' }, h('h3', { text: 'Information' }), dl);
    if (t) {
      var b = APP.BADGE[t.signing || 'unsigned'];
      c.appendChild(h('p', { class: 'd-fine', text: b ? b[2] : (text(t.signing_label) || text(t.signing)) }));
    }
    var p = product(e);
    var links = (Array.isArray(e.links) ? e.links : []).filter(function (l) {
      if (!l || typeof l !== 'object' || !text(l.url)) return false;
      return !(siteShown && p && p.site && l.url.replace(/\/+$/, '') === String(p.site).replace(/\/+$/, ''));
    });
    if (links.length) c.appendChild(h('div', { class: 'd-links' }, links.map(function (l) { return linkButton(text(l.label) || l.url, l.url); })));
    return c;
  }

  function appPage(e) {
    if (account().signed_in) HUB.ensure('connections');
    var status = APP.statusOf(e.id);
    var soon = e.soon === true;
    var version = text(status.latest_version) || (e.release ? text(e.release.version) : '');
    var t = APP.hostTargetOf(e);
    var st = APP.stateOf(e, status);
    var facts = h('p', { class: 'd-facts' });
    put(facts, APP.hostBadge(e));
    if (version) facts.appendChild(h('span', { class: 'fact', text: 'v' + version }));
    if (t && t.size) facts.appendChild(h('span', { class: 'fact', text: APP.human(t.size) }));
    if (t) facts.appendChild(h('span', { class: 'fact', text: text(t.label) || 'Windows' }));
    if (!soon) facts.appendChild(pill(st.label, st.key === 'update' ? 'gold' : (st.key === 'installed' ? 'ok' : '')));
    put(facts, APP.testChip(status));
    var hero = h('section', { class: 'd-hero stage-night', 'data-app': e.id }, appIcon(e, 112, 'd-icon'),
      h('div', { class: 'd-hero-text' },
        h('p', { class: 'eyebrow', text: soon ? 'Coming soon' : (e.featured === true ? 'Featured app' : 'Norv Digital app') }),
        h('h2', { class: 'd-name', text: nameOf(e) }),
        text(e.tagline) || text(e.blurb) ? h('p', { class: 'd-tagline', text: text(e.tagline) || text(e.blurb) }) : null,
        facts));
    var actions = h('div', { class: 'd-actions' });
    var ux = UX();
    var site = ux ? ux.website(e) : undefined;
    if (soon) {
      actions.appendChild(h('p', { class: 'd-soon', text: 'Coming soon to the Suite. There is nothing to install yet.' }));
      put(actions, site);
    } else {
      put(actions, APP.actionsFor(e, status, true));
      put(actions, site);
      actions.appendChild(btn('btn', 'Ask Lumeth', function () {
        if (window.Lumeth && typeof window.Lumeth.context === 'function') window.Lumeth.context(e.id);
      }));
      var note = APP.selfUpdateNote(e, status) ||
        (e.mode === 'web' || status.status === 'web' ? 'Runs in your browser. Sign in with your Norv ID.'
          : (status.installed_path ? 'Also opens independently of Suite.' : 'Free with your Norv ID.'));
      actions.appendChild(h('p', { class: 'd-note', text: note }));
    }
    hero.appendChild(actions);

    var left = h('div', { class: 'd-main' }, screenshots(e));
    var about = text(e.about) || text(e.blurb);
    var does = h('section', { class: 'd-section' }, h('h3', { text: 'What it does' }));
    about.split(/\n\s*\n/).map(function (p) { return p.trim(); }).filter(Boolean).forEach(function (p, i) {
      does.appendChild(h('p', { class: i === 0 ? 'd-lead' : 'd-para', text: p }));
    });
    var feats = (Array.isArray(e.features) ? e.features : []).filter(function (x) { return typeof x === 'string'; });
    if (feats.length) does.appendChild(h('ul', { class: 'd-features' }, feats.map(function (f) { return h('li', {}, icon('check', 14), f); })));
    left.appendChild(does);
    var friends = (Array.isArray(e.goes_well_with) ? e.goes_well_with : []).map(findApp).filter(Boolean);
    if (friends.length) {
      left.appendChild(h('section', { class: 'd-section' }, h('h3', { text: 'Goes well with' }),
        h('div', { class: 'd-friends' }, friends.map(function (f) {
          return h('button', { type: 'button', class: 'd-friend', 'data-app': f.id, onclick: function () { openApp(f.id); } }, appIcon(f, 28),
            h('span', {}, h('strong', { text: nameOf(f) }), h('span', { text: f.soon === true ? 'Coming soon' : (text(f.blurb) || text(f.tagline)) })));
        }))));
    }
    put(left, whatsNew(e, version));
    if (window.NorvReleases) window.NorvReleases.appendHistory(left, e);
    var side = h('aside', { class: 'd-side' }, worksWith(e), reach(e, status, t), information(e, status, t, version, !!site));
    return h('div', { class: 'detail-page' }, hero, h('div', { class: 'item-layout' }, left, side));
  }

  // ---------------------------------------------------------------- Updates

  function updatesView() {
    var live = liveApps();
    var upd = live.filter(hasUpdate);
    var quiet = live.filter(function (e) { return isInstalled(e) && !hasUpdate(e); });
    var v = h('div', { class: 'section-page updates-page' });
    v.appendChild(head('Updates', upd.length
      ? (upd.length === 1 ? 'One app has' : upd.length + ' apps have') + ' a newer version. Each update is signed by Norv Digital.'
      : 'Everything installed from the Suite, and whether it is current.'));
    if (window.NorvReleases) v.appendChild(window.NorvReleases.windowsSection());
    if (!upd.length) {
      if (live.some(isInstalled)) {
        v.appendChild(emptyState('check', 'Everything is up to date',
          'The Suite checks for new versions when you open it and in the background. Apps that update themselves do it on their own; this page shows you what changed.',
          btn('btn btn-primary', 'Check now', function () { APP.refresh(true); })));
      } else {
        v.appendChild(emptyState('check', 'Nothing installed yet', 'Install an app from Featured and the Suite keeps track of its updates here.',
          btn('btn btn-primary', 'Browse the apps', function () { go('featured'); })));
      }
    } else {
      var ul = h('ul', { class: 'upd-list' });
      upd.forEach(function (e) {
        var status = APP.statusOf(e.id);
        var latest = text(status.latest_version) || (e.release ? text(e.release.version) : '');
        var wn = e.whats_new && typeof e.whats_new === 'object' ? e.whats_new : null;
        var items = wn && latest && text(wn.version) === latest && Array.isArray(wn.items) ? wn.items.filter(function (x) { return typeof x === 'string'; }) : [];
        var notes = !items.length && window.NorvReleases ? window.NorvReleases.currentNotes(e) : '';
        var date = shortDate(e.release && e.release.pub_date);
        var self = APP.selfUpdateNote(e, status);
        ul.appendChild(h('li', { class: 'upd-row', 'data-app': e.id }, appIcon(e, 56),
          h('div', { class: 'upd-text' },
            btn('upd-name', nameOf(e), function () { openApp(e.id); }),
            h('p', { class: 'upd-label', text: APP.stateOf(e, status).label }),
            date ? h('p', { class: 'upd-date', text: date }) : null,
            items.length ? h('ul', { class: 'd-list' }, items.map(function (i) { return h('li', { text: i }); })) : (notes ? h('p', { class: 'd-notes', text: notes }) : null),
            self ? h('p', { class: 'd-note', text: self }) : null),
          h('div', { class: 'upd-actions' }, APP.actionsFor(e, status, false))));
      });
      v.appendChild(ul);
    }
    if (quiet.length) {
      v.appendChild(head('Up to date', quiet.length === 1 ? '1 app' : quiet.length + ' apps'));
      var q = h('ul', { class: 'upd-list upd-quiet' });
      quiet.forEach(function (e) {
        var status = APP.statusOf(e.id);
        var p = status.build_unverified === true ? pill('Build unverified', 'warn') : pill('Latest', 'ok');
        if (status.build_unverified === true) p.title = 'Installed from this release, but the app\'s build number does not confirm it.';
        q.appendChild(h('li', { class: 'upd-row', 'data-app': e.id }, appIcon(e, 36),
          btn('upd-name', nameOf(e), function () { openApp(e.id); }),
          h('span', { class: 'upd-ver', text: APP.versionLabel(status.installed_version, status.installed_build) }), p));
      });
      v.appendChild(q);
    }
    return v;
  }

  // ---------------------------------------------------------------- loading and error

  function loadingView() {
    var v = h('div', { class: 'home is-loading', 'aria-busy': 'true' });
    v.appendChild(h('section', { class: 'stage stage-night loading-stage' },
      h('div', { class: 'stage-text' }, star(96, { ring: true, aura: true }),
        h('h2', { class: 'loading-title', text: 'Fetching the catalogue…' }),
        h('p', { class: 'stage-sub', text: 'From ' + SITE_HOST + '. While it loads: every app here also runs on its own, so installed apps still open as usual.' }))));
    v.appendChild(h('div', { class: 'skeleton-panels' }, h('div', { class: 'skeleton skeleton-panel' }), h('div', { class: 'skeleton skeleton-panel' })));
    var row = h('div', { class: 'cards skeleton-cards' });
    for (var i = 0; i < 4; i++) row.appendChild(h('div', { class: 'skeleton skeleton-card' }));
    v.appendChild(row);
    return v;
  }
  function errorView(e) {
    var again = btn('btn btn-primary', 'Try again', function () { APP.refresh(true); });
    var box = emptyState('refresh', 'Could not reach the catalogue',
      F.unreachable + ' and has no saved copy yet. Anything already installed still opens as usual.', again);
    box.insertBefore(h('code', { class: 'empty-code', text: e === undefined || e === null ? '' : String(e) }), again);
    return h('div', { class: 'error-view' }, box);
  }

  // ---------------------------------------------------------------- chrome and paint

  function currentSection() {
    return APP.filter();
  }
  function chrome(loadingOrError) {
    var view = APP.view();
    var item = view.kind === 'item';
    var f = currentSection();
    var lit = item && ['all', 'more', 'featured'].indexOf(f) === -1 ? 'more' : f;
    document.querySelectorAll('.s-nav[data-filter]').forEach(function (b) {
      var on = b.getAttribute('data-filter') === lit;
      b.classList.toggle('is-on', on);
      if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    });
    $('back').hidden = !item;
    var bar = document.querySelector('.toolbar');
    var sub = !item && f !== 'all' && !!shelfOf(F.filterShelf[f]);
    if (bar) bar.classList.toggle('subpage', sub);
    // A section draws its own heading; the toolbar's title waits for a scroll.
    root.classList.toggle('is-sub', sub);
    var e = item ? findApp(view.id) : null;
    $('view-title').textContent = e ? nameOf(e) : (F.filterTitle[f] || 'Home');
    var line = $('subtitle');
    var s = APP.shelf();
    if (line && s && !loadingOrError) {
      var live = liveApps();
      var src = s.source === 'cache' ? ' · saved copy' : (s.source === 'embedded' ? ' · built-in copy' : '');
      line.textContent = live.length + ' apps · ' + live.filter(isInstalled).length + ' on ' + APP.HOST + src;
      var note = text(s.note);
      if (note) line.title = note; else line.removeAttribute('title');
      line.classList.toggle('has-note', !!note);
    }
  }

  // `draw` gives the view's node; it runs inside the motion's measuring, so
  // that a view kept on the page and changed in place slides like a new one.
  function paint(draw, route) {
    var grid = $('grid');
    var detail = $('detail');
    if (detail) detail.hidden = true;
    grid.hidden = false;
    grid.setAttribute('aria-busy', 'false');
    var ux = UX();
    var entering = route !== lastRoute;
    lastRoute = route;
    var node = null;
    var swap = function () {
      node = typeof draw === 'function' ? draw(entering) : draw;
      if (entering) {
        // Before the swap, so that one style pass covers both.
        root.classList.remove('entered');
        if (node && node.classList) node.classList.remove('no-entry');
      }
      if (grid.childNodes.length !== 1 || grid.firstChild !== node) grid.replaceChildren(node);
    };
    if (ux) ux.transition(swap); else swap();
    if (entering) requestAnimationFrame(function () { root.classList.add('entered'); });
    else if (node && node.classList) node.classList.add('no-entry');
  }

  function syncInbox() {
    if (!window.ReleaseInbox) return;
    var a = account();
    window.ReleaseInbox.sync({
      ready: !!a.known,
      owner: a.signed_in ? (text(a.email) || 'member') : 'guest',
      favourites: pins(),
      installed: liveApps().filter(isInstalled).map(function (e) { return e.id; }),
      recent: Object.keys(openedMap())
    });
  }

  function render() {
    // An app that left the catalogue has no page: the user lands on Home.
    if (APP.view().kind === 'item' && !findApp(APP.view().id)) {
      APP.setFilter('all');
      return;
    }
    syncInbox();
    chrome(false);
    var view = APP.view();
    var f = currentSection();
    var draw;
    var route;
    var e = view.kind === 'item' ? findApp(view.id) : null;
    if (e) {
      draw = function () { return appPage(e); };
      route = f + '|item|' + e.id;
    } else {
      route = f + '|home|';
      var s = shelfOf(F.filterShelf[f]);
      if (f === 'featured' || f === 'more') draw = function () { return catalogueSection(f); };
      else if ((f === 'connections' || f === 'approvals') && s && typeof s.render === 'function') draw = function () { return s.render(); };
      else if (f === 'account' && ALLOWANCE.available() && s && typeof s.render === 'function') {
        save('allowance-seen', true);
        draw = function () { return s.render(); };
      } else if (f === 'updates') draw = updatesView;
      else {
        draw = home;
        route = 'all|home|';
      }
    }
    paint(draw, route);
    if (overlays && typeof overlays.redrawGuide === 'function') overlays.redrawGuide();
  }

  // A refresh of hub, account or allowance data repaints in place.
  function redrawDependents() {
    if (!APP.shelf()) return;
    var view = APP.view();
    if (view.kind === 'item' || currentSection() === 'all' || !shelfOf(F.filterShelf[currentSection()])) {
      var sc = $('scroller');
      var top = sc ? sc.scrollTop : 0;
      render();
      if (sc) sc.scrollTop = top;
    }
    if (overlays && typeof overlays.redrawGuide === 'function') overlays.redrawGuide();
  }

  function syncAllowance() {
    var on = !!ALLOWANCE.available();
    document.querySelectorAll('[data-needs="allowance"]').forEach(function (n) { n.hidden = !on; });
    if (!on && currentSection() === 'account' && APP.view().kind !== 'item' && APP.shelf()) go('all');
  }

  // ---------------------------------------------------------------- start

  starDefs();
  document.querySelectorAll('.s-nav[data-filter]').forEach(function (b) {
    b.addEventListener('click', function () { go(b.getAttribute('data-filter')); });
  });
  HUB.onChange(redrawDependents);
  ACCOUNT.onChange(function () {
    if (currentSection() === 'updates' && APP.view().kind !== 'item') render();
    else redrawDependents();
  });
  ALLOWANCE.onChange(function () { syncAllowance(); redrawDependents(); });
  window.addEventListener('suite-opened', function (ev) {
    var id = ev && ev.detail;
    if (typeof id !== 'string' || !findApp(id)) return;
    var o = openedMap();
    o[id] = Date.now();
    save('opened', o);
    if (currentSection() === 'all' && APP.view().kind !== 'item' && homeFilter === 'recent') redrawShelf();
  });
  document.addEventListener('visibilitychange', function () {
    root.classList.toggle('is-hidden', document.visibilityState === 'hidden');
  });
  var scroller = $('scroller');
  if (scroller) {
    scroller.addEventListener('scroll', function () {
      root.classList.toggle('scrolled', scroller.scrollTop > 24);
    }, { passive: true });
  }
  window.addEventListener('focus', function () {
    if (!connectPending) return;
    connectPending = false;
    HUB.reload('connections');
  });
  var mq = window.matchMedia(COMPACT);
  var relayout = function () { if (stageLayout && document.querySelector('#grid .stage-map')) stageLayout(); };
  if (mq.addEventListener) mq.addEventListener('change', relayout);
  syncAllowance();
  ALLOWANCE.ensure();

  window.NORV_SUITE_UI = Object.freeze({
    catalogueReady: function () { return !!APP.shelf(); },
    isLiveApp: function (id) { return liveApps().some(function (e) { return e.id === id; }); },
    connectionsMap: connectionsMap,
    // The app map by position: box, star size, orbits as [rx, ry, ids, start], cells, mini.
    constellation: function (w, hgt, starSize, orbits, cells, mini) {
      return constellation({ w: w, h: hgt, star: starSize, cells: cells, mini: mini,
        orbits: (orbits || []).map(function (o) { return { rx: o[0], ry: o[1], ids: o[2] || [], start: o[3] || 0 }; }) });
    },
    pairIcons: pairIcons,
    starArt: starArt,
    openGetMore: function (opts) { overlay('openGetMore', opts); },
    openPalette: function (query) { overlay('openPalette', query); },
    openGuide: function (step, quietly) { overlay('openGuide', step, quietly); },
    closeOverlay: function () { overlay('closeOverlay'); },
    // The overlays (palette, guide, "Get more AI") register here:
    // {openGetMore, openPalette, openGuide, closeOverlay, redrawGuide}.
    useOverlays: function (o) { overlays = o || null; },
    // Drawing helpers the overlays and the assistant share.
    helpers: Object.freeze({
      h: h, icon: icon, star: star, appIcon: appIcon, pill: pill, emptyState: emptyState, constellation: constellation,
      liveApps: liveApps, soonApps: soonApps, findApp: findApp, usableCells: usableCells, go: go, openApp: openApp,
      el: el, add: add, button: button, invoke: invoke, icons: ICONS
    })
  });

  APP.useRenderer({
    render: render,
    loading: function () { chrome(true); paint(loadingView, 'loading'); $('grid').setAttribute('aria-busy', 'true'); },
    error: function (e) { chrome(true); paint(function () { return errorView(e); }, 'error'); }
  });
})();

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

  // The renderer's builders and bridge call, published just above.
  var shared = window.NORV_SUITE_UI && window.NORV_SUITE_UI.helpers;
  if (!shared) return;
  var el = shared.el, add = shared.add, button = shared.button, invoke = shared.invoke;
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
  // The renderer's line icons, with the overlays' own drawing of a few.
  var ICONS = Object.assign({}, shared.icons, {
    search: 'M13.5 13.5 17 17M8.8 14.1a5.3 5.3 0 1 1 0-10.6 5.3 5.3 0 0 1 0 10.6z',
    guide: 'M7.9 7.8a2.2 2.2 0 1 1 3.2 2c-.7.4-1.1.9-1.1 1.7M10 14.2v.1M10 17a7 7 0 1 1 0-14 7 7 0 0 1 0 14z',
    out: 'M8 4H4v12h4M12 6l4 4-4 4M16 10H8',
    create: 'M10 4v12M4 10h12',
    sun: 'M10 6.4a3.6 3.6 0 1 1 0 7.2 3.6 3.6 0 0 1 0-7.2zM10 2v2M10 16v2M2 10h2M16 10h2M4.3 4.3l1.4 1.4M14.3 14.3l1.4 1.4M4.3 15.7l1.4-1.4M14.3 5.7l1.4-1.4',
    check: 'M4.5 10.5 8.2 14 15.5 6'
  });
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
  // Sorted once per shelf, which is replaced whole and never changed in place.
  var appsOf = { shelf: undefined, live: [] };
  function allApps() {
    var shelf = APP.shelf();
    var list = shelf && shelf.catalog && Array.isArray(shelf.catalog.entries) ? shelf.catalog.entries : [];
    return list.filter(function (e) { return e && e.kind !== 'game'; }).map(function (e, i) { return [e, i]; })
      .sort(function (a, b) { return (Number(a[0].order) || 0) - (Number(b[0].order) || 0) || a[1] - b[1]; })
      .map(function (p) { return p[0]; });
  }
  function liveApps() {
    var shelf = APP.shelf();
    if (appsOf.shelf !== shelf) {
      appsOf = { shelf: shelf, live: allApps().filter(function (e) { return e.soon !== true; }) };
    }
    return appsOf.live.slice();
  }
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
    var fresh = !root.firstChild;
    if (fresh) trigger = document.activeElement;
    if (shell) shell.inert = true;
    root.textContent = '';
    // Only a newly opened overlay fades and pops in; a redraw replaces it still.
    var scrim = el('div', fresh ? 'scrim is-fresh' : 'scrim');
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
    guideIndex = null;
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
  // Through the renderer, so that Home also resets its apps filter.
  function go(filter) {
    closeOverlay();
    var ui = window.NORV_SUITE_UI;
    if (ui && ui.helpers && typeof ui.helpers.go === 'function') ui.helpers.go(filter);
    else APP.setFilter(filter);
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
    list.id = 'pal-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Apps, sections and actions');
    // The rows are reached with the arrows from the input; the list itself
    // scrolls under the pointer only.
    list.tabIndex = -1;
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', 'pal-list');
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
        input.removeAttribute('aria-activedescendant');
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
        r.id = 'pal-opt-' + i;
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
      if (shown.length) input.setAttribute('aria-activedescendant', 'pal-opt-' + sel);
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
  var guideIndex = null;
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
      var found = -1;
      for (var k = 0; k < steps.length; k++) if (steps[k][0] === which) found = k;
      // A repaint whose step no longer applies keeps the place in the list.
      i = found >= 0 ? found : quietly && guideIndex !== null ? Math.min(steps.length - 1, guideIndex) : 0;
    }
    var step = steps[i];
    guideAt = step[0];
    guideIndex = i;
    var title = step[0] === 'apps' && firstName() ? 'Welcome, ' + firstName() + '. Here\'s what you use.' : step[1];
    var focusBefore = document.activeElement;
    // A quiet repaint takes the focus only from the old guide or from nowhere.
    var focusOurs = !focusBefore || focusBefore === document.body || root.contains(focusBefore);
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
    } else if (!coreVisible() && (!quietly || focusOurs)) {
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
        add(body, add(el('div', 'g-account'), el('span', 'account-avatar', label ? String.fromCodePoint(label.codePointAt(0)).toUpperCase() : '?'),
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

  // The renderer publishes NORV_SUITE_UI; the overlays register with it.
  var ui = window.NORV_SUITE_UI;
  if (ui && typeof ui.useOverlays === 'function') {
    ui.useOverlays({
      openGetMore: openGetMore,
      openPalette: openPalette,
      openGuide: openGuide,
      closeOverlay: closeOverlay,
      redrawGuide: redrawGuide
    });
  }
})();
