// What the shared page core asks of this product: its name, its sections and
// their copy. Set first, before the core and the renderer run.
(function () {
  'use strict';
  var SITE_HOST = 'suite.norv.digital';
  // Filled in below, once the drawers exist; the sections only call them.
  var pages = {};
  var APPROVALS = 'AI changes waiting for your OK across Norv apps. You approve them in Norv ID, with an email code.';

  function isApp(entry) {
    return !!entry && entry.kind !== 'game';
  }
  function never() {
    return false;
  }
  function empty(title, text) {
    return Object.freeze({ title: title, text: text });
  }
  function section(s) {
    s.empty = empty(s.empty[0], s.empty[1]);
    return Object.freeze(s);
  }

  function shelves(host) {
    return [
      section({
        id: 'updates', title: 'Updates available',
        sub: 'A newer version is out for an app already on ' + host + '.',
        test: function (entry, status) { return isApp(entry) && !!status && status.status === 'update-available'; },
        homeOnlyIfAny: true,
        empty: ['Everything is up to date', 'No app installed from the Suite has a newer version out.']
      }),
      section({
        id: 'featured', title: 'Featured',
        sub: 'The Norv apps most teams start with. Each one also runs on its own, with or without the Suite.',
        test: function (entry) { return isApp(entry) && entry.featured === true; },
        homeOnlyIfAny: false,
        empty: ['No featured apps', 'The catalogue loaded, but it features no apps.']
      }),
      section({
        id: 'more', title: 'All apps', sub: 'Open a tool, install it or pin it to Home.',
        test: function (entry) { return isApp(entry); },
        homeOnlyIfAny: false,
        empty: ['No apps available', 'Refresh the catalogue to check again.']
      }),
      section({
        id: 'learning', title: 'Learning', sub: 'What you are expected to learn this quarter, and why.',
        test: never, homeOnlyIfAny: true, render: function () { return pages.learning(); },
        empty: ['Nothing to learn yet', 'Your assigned and suggested Norv LMS courses will show here.']
      }),
      section({
        id: 'connections', title: 'Connections', sub: 'Which of your Norv apps talk to each other.',
        test: never, homeOnlyIfAny: true, render: function () { return pages.connections(); },
        empty: ['No connections yet', 'Connect your Norv apps to each other in one click, with no API keys to paste.']
      }),
      section({
        id: 'approvals', title: 'Approvals', sub: APPROVALS,
        test: never, homeOnlyIfAny: true, render: function () { return pages.approvals(); },
        empty: ['Approvals', APPROVALS]
      }),
      section({
        id: 'account', title: 'AI allowance', sub: 'One allowance for every Norv app.',
        test: never, homeOnlyIfAny: true, render: function () { return pages.account(); },
        empty: ['AI allowance', 'One allowance for every Norv app.']
      })
    ];
  }

  window.NORV_FLAVOUR = Object.freeze({
    id: 'suite',
    name: 'Norv Suite',
    webAction: 'Open in browser',
    webState: 'Opens in your browser',
    unreachable: 'Norv Suite could not reach ' + SITE_HOST,
    crumb: function (entry) {
      return entry && entry.featured === true ? 'Suite › Featured' : 'Suite › All apps';
    },
    shelves: shelves,
    filterShelf: Object.freeze({
      featured: 'featured', more: 'more', connections: 'connections',
      approvals: 'approvals', updates: 'updates', account: 'account'
    }),
    filterTitle: Object.freeze({
      all: 'Home', featured: 'Featured', more: 'All apps', connections: 'Connections',
      approvals: 'Approvals', updates: 'Updates', account: 'AI allowance'
    })
  });

  // ---- Hub pages, approvals, the AI allowance and the account box ----
  // Every text a service sends is set as textContent; no token is ever here.
  var LMS_SIGN_IN = 'https://lms.norv.digital/login';
  var NOT_CUSTOMER = ['merrin', 'vantor', 'lms', 'pellin', 'ebbon', 'tolwen', 'corvel', 'ulvra', 'kemto'];
  var INTERNAL_WORDS = /corv[eé]l|norv lms|\blms\b/i;
  var VOUCHER_FAIL = 'Couldn\'t redeem that voucher right now. Try again later.';

  // Own copy: suite-ui.js, which shares the page's builders, loads after this script.
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }
  function add(parent) {
    for (var i = 1; i < arguments.length; i++) if (arguments[i]) parent.appendChild(arguments[i]);
    return parent;
  }
  function button(cls, text, onClick) {
    var b = el('button', cls, text);
    b.type = 'button';
    if (onClick) b.addEventListener('click', onClick);
    return b;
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
  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function isObject(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function text(v) {
    return typeof v === 'string' ? v : (typeof v === 'number' ? String(v) : '');
  }
  // Listeners run in the order added; one that throws stops neither the
  // others nor the drawing.
  function listenerList() {
    var list = [];
    return {
      add: function (fn) { if (typeof fn === 'function') list.push(fn); },
      call: function (arg) {
        list.slice().forEach(function (fn) {
          try { fn(arg); } catch (e) { /* a listener's fault is its own */ }
        });
      }
    };
  }
  function ui() {
    return window.NORV_SUITE_UI || null;
  }
  function fromUi(name) {
    var u = ui();
    return u && typeof u[name] === 'function' ? u[name] : null;
  }
  function dot() {
    return el('span', 'hub-dot');
  }
  function pageHead(title, line, refresh) {
    var head = el('header', 'hub-head');
    var words = add(el('div', 'hub-head-text'), el('h2', null, title), el('p', 'hub-sub', line));
    return add(head, words, refresh || null);
  }
  function asOf(answer) {
    if (answer.cached !== true || answer.as_of === undefined || answer.as_of === null) return null;
    var shown = 'earlier';
    var n = Number(answer.as_of);
    if (isFinite(n)) {
      try {
        var d = new Date(n < 1e11 ? n * 1000 : n);
        if (!isNaN(d.getTime())) shown = d.toLocaleString();
      } catch (e) { shown = 'earlier'; }
    }
    return el('p', 'hub-asof', 'Showing the last result, as of ' + shown + '.');
  }

  // -- Hub state --
  var hub = {
    learning: { answer: null, busy: false, page: null, req: 0 },
    connections: { answer: null, busy: false, page: null, req: 0 }
  };
  var hubListeners = listenerList();
  var consentPending = false;

  function isCustomerApp(id) {
    var ready = fromUi('catalogueReady');
    var live = fromUi('isLiveApp');
    if (ready && live && ready()) return !!live(id);
    return NOT_CUSTOMER.indexOf(id) < 0;
  }
  function customerFilter(answer) {
    var out = {};
    Object.keys(answer).forEach(function (k) { out[k] = answer[k]; });
    if (typeof out.message === 'string' && INTERNAL_WORDS.test(out.message)) out.message = 'Couldn\'t check your connections right now.';
    if (isObject(answer.data)) {
      var d = answer.data;
      var apps = Array.isArray(d.apps) ? d.apps : [];
      var cells = Array.isArray(d.cells) ? d.cells : [];
      var notes = Array.isArray(d.notes) ? d.notes : [];
      out.data = {
        apps: apps.filter(function (a) { return isObject(a) && isCustomerApp(text(a.id)); }),
        cells: cells.filter(function (c) { return isObject(c) && isCustomerApp(text(c.consumer)) && isCustomerApp(text(c.provider)); }),
        notes: notes.filter(function (n) { return !INTERNAL_WORDS.test(text(n)); })
      };
    }
    return out;
  }

  function hubLoad(kind) {
    var s = hub[kind];
    if (!s || s.busy) return;
    s.busy = true;
    var req = ++s.req;
    hubPaint(kind);
    invoke(kind + '_cmd').then(function (v) {
      return isObject(v) ? v : { state: 'error', message: 'Unexpected answer.' };
    }, function (e) {
      return { state: 'error', message: 'Could not load: ' + errorText(e) };
    }).then(function (answer) {
      if (req !== s.req) return;
      s.answer = kind === 'connections' ? customerFilter(answer) : answer;
      s.busy = false;
      hubPaint(kind);
      hubListeners.call(kind);
    });
  }
  function hubEnsure(kind) {
    var s = hub[kind];
    if (s && !s.answer && !s.busy) hubLoad(kind);
  }
  function hubReset() {
    ['learning', 'connections'].forEach(function (kind) {
      var s = hub[kind];
      s.answer = null;
      s.req++;
      s.busy = false;
    });
    ['learning', 'connections'].forEach(function (kind) {
      if (hub[kind].page && hub[kind].page.isConnected) hubLoad(kind);
    });
    hubListeners.call();
  }
  function openHubUrl(url) {
    if (typeof url !== 'string' || !url) return;
    invoke('open_hub_url_cmd', { url: url }).catch(function () { /* the button stays; nothing to report */ });
  }

  function banner(answer) {
    if (!isObject(answer) || answer.state === 'ok') return [];
    var state = typeof answer.state === 'string' && answer.state ? answer.state : 'error';
    var box = el('div', 'hub-banner hub-' + state.replace(/[^a-z_-]/gi, ''));
    box.setAttribute('role', 'status');
    add(box, el('p', 'hub-msg', text(answer.message) || 'Something went wrong.'), asOf(answer));
    if (state === 'signed_out' || state === 'stale' || state === 'unauthorized') {
      add(box, button('btn btn-primary', 'Sign in again', function (ev) {
        ev.currentTarget.disabled = true;
        invoke('sign_in_cmd').catch(function () { /* the account box tells */ }).then(function () {
          window.dispatchEvent(new Event('norv-auth-changed'));
        });
      }));
    } else if (state === 'link_required') {
      add(box, button('btn btn-primary', 'Open Norv LMS sign-in', function () { openHubUrl(LMS_SIGN_IN); }));
    }
    return [box];
  }

  var HUB_COPY = {
    learning: ['Learning', 'What you are expected to learn, and why.', 'Loading your courses from Norv LMS\u2026'],
    connections: ['Connections', 'Which of your Norv apps talk to each other. Gold lines are live; dashed ones are a click away.',
      'Asking Corv\u00e9l and Norv LMS which apps are connected\u2026']
  };

  function hubPaint(kind) {
    var s = hub[kind];
    var page = s.page;
    if (!page) return;
    page.textContent = '';
    var copy = HUB_COPY[kind];
    var refresh = button('btn', s.busy ? 'Refreshing\u2026' : 'Refresh', function () { hubLoad(kind); });
    refresh.disabled = s.busy;
    add(page, pageHead(copy[0], copy[1], refresh));
    if (!s.answer) {
      var wait = add(el('p', 'hub-status'), dot(), document.createTextNode(copy[2]));
      wait.setAttribute('role', 'status');
      add(page, wait);
      return;
    }
    banner(s.answer).forEach(function (b) { page.appendChild(b); });
    if (isObject(s.answer.data)) page.appendChild(kind === 'learning' ? learningBody(s.answer.data) : connectionsBody(s.answer.data));
  }

  function hubPage(kind) {
    var page = el('section', 'shelf hub page');
    page.setAttribute('data-shelf', kind);
    hub[kind].page = page;
    if (!hub[kind].answer && !hub[kind].busy) hubLoad(kind);
    hubPaint(kind);
    return page;
  }

  var COURSE_STATUS = { planned: 'Not started', in_progress: 'In progress', completed: 'Completed' };
  function progressOf(v) {
    var n = Number(v);
    if (v === null || v === undefined || v === '' || !isFinite(n)) return 0;
    return Math.max(0, Math.min(100, Math.round(n)));
  }
  function figure(n, label) {
    return add(el('div', 'hub-figure'), el('strong', 'num', n), el('span', null, label));
  }
  function learningBody(d) {
    var enrolments = (Array.isArray(d.enrolments) ? d.enrolments : []).filter(isObject);
    var suggestions = (Array.isArray(d.suggestions) ? d.suggestions : []).filter(isObject);
    var body = el('div', 'hub-body');
    var done = enrolments.filter(function (e) { return e.status === 'completed'; }).length;
    var linked = enrolments.filter(function (e) { return e.linked === true; }).length;
    add(body, add(el('div', 'hub-figures'),
      figure(done + ' of ' + enrolments.length, 'courses complete'),
      figure(linked, 'linked to a Rock'),
      figure(suggestions.length, 'suggested for you')));
    add(body, el('h3', 'hub-h', 'Enrolled (' + enrolments.length + ')'));
    if (!enrolments.length) {
      add(body, el('p', 'hub-empty', 'You are not enrolled in any course yet. When your team assigns one in Norv LMS, it lands here with the Rock it supports.'));
    }
    enrolments.forEach(function (e) {
      var row = el('div', 'hub-row');
      var pct = progressOf(e.progress_pct);
      var bar = el('progress', 'hub-progress');
      bar.max = 100;
      bar.value = pct;
      bar.setAttribute('aria-label', pct + '% complete');
      var meta = add(el('p', 'hub-meta'), el('span', 'hub-state', COURSE_STATUS[e.status] || 'Not started'),
        text(e.org_name) ? el('span', 'hub-org', text(e.org_name)) : null,
        e.linked === true ? el('span', 'pill pill-gold', 'Linked to a Rock') : null);
      add(row, add(el('div', 'hub-row-main'), el('strong', 'hub-title', text(e.title)), meta,
        add(el('div', 'hub-bar'), bar, el('span', 'num', ' ' + pct + '%'))),
        text(e.url) ? button('btn', 'Open', function () { openHubUrl(text(e.url)); }) : null);
      body.appendChild(row);
    });
    add(body, el('h3', 'hub-h', 'Suggested for you (' + suggestions.length + ')'));
    if (!suggestions.length) {
      add(body, el('p', 'hub-empty', 'No suggestions right now. They are picked from your Rocks and the apps you use.'));
    }
    suggestions.forEach(function (sg) {
      var row = el('div', 'hub-row');
      add(row, add(el('div', 'hub-row-main'),
        text(sg.chip) ? el('span', 'pill', text(sg.chip)) : null,
        el('strong', 'hub-title', text(sg.title)),
        text(sg.reason) ? el('p', 'hub-reason', text(sg.reason)) : null,
        text(sg.org_name) ? el('p', 'hub-org', text(sg.org_name)) : null),
        text(sg.url) ? button('btn', 'Open', function () { openHubUrl(text(sg.url)); }) : null);
      body.appendChild(row);
    });
    return body;
  }

  var PAIR_ORDER = { connected: 0, connect: 1, unknown: 2 };
  var PAIR_PILL = { connected: ['Connected', 'ok'], connect: ['Ready to connect', 'gold'], unknown: ['Unknown', ''] };
  function usablePairs(cells) {
    return (Array.isArray(cells) ? cells : []).filter(function (c) {
      return isObject(c) && typeof c.state === 'string' && c.state && c.state !== 'na';
    }).map(function (c, i) { return { c: c, i: i }; }).sort(function (a, b) {
      var x = a.c.state in PAIR_ORDER ? PAIR_ORDER[a.c.state] : 3;
      var y = b.c.state in PAIR_ORDER ? PAIR_ORDER[b.c.state] : 3;
      return x - y || a.i - b.i;
    }).map(function (p) { return p.c; });
  }
  function appName(apps, id) {
    for (var i = 0; i < apps.length; i++) if (isObject(apps[i]) && apps[i].id === id && text(apps[i].name)) return text(apps[i].name);
    return text(id);
  }
  function connectPair(url) {
    consentPending = true;
    openHubUrl(url);
  }
  // One pair's line: both names, what it shares and its state or Connect.
  // `brief` (the guide's list) knows only Connected, Connect and Unknown.
  function pairRow(cell, apps, cls, brief) {
    var row = el('div', cls || 'hub-pair');
    var icons = fromUi('pairIcons');
    if (icons) {
      try { add(row, icons(text(cell.consumer), text(cell.provider), text(cell.state))); } catch (e) { /* no art */ }
    }
    var words = add(el('div', 'hub-row-main'),
      el('strong', 'hub-title', appName(apps, text(cell.consumer)) + ' \u2192 ' + appName(apps, text(cell.provider))),
      text(cell.what) ? el('p', 'hub-reason', text(cell.what)) : null);
    row.appendChild(words);
    if (cell.state === 'connected') {
      add(row, el('span', 'pill pill-ok', 'Connected'));
    } else if (cell.state === 'connect' && text(cell.connect_url)) {
      add(row, button('btn btn-primary', 'Connect', function () { connectPair(text(cell.connect_url)); }));
    } else {
      var look = !brief && PAIR_PILL[cell.state] || PAIR_PILL.unknown;
      var pill = el('span', 'pill' + (look[1] ? ' pill-' + look[1] : ''), look[0]);
      if (text(cell.note)) pill.title = text(cell.note);
      add(row, pill);
      if (text(cell.note)) words.appendChild(el('p', 'hub-note', text(cell.note)));
    }
    return row;
  }
  function connectionsBody(d) {
    var body = el('div', 'hub-body');
    var apps = Array.isArray(d.apps) ? d.apps : [];
    var map = fromUi('connectionsMap');
    if (map) {
      try { add(body, map(d)); } catch (e) { /* the list still shows */ }
    }
    var pairs = usablePairs(d.cells);
    if (!pairs.length) add(body, el('p', 'hub-empty', 'No supported pairs yet.'));
    pairs.forEach(function (c) { body.appendChild(pairRow(c, apps)); });
    (Array.isArray(d.notes) ? d.notes : []).forEach(function (n) {
      if (text(n)) body.appendChild(el('p', 'hub-note', text(n)));
    });
    add(body, el('p', 'hub-foot', 'Connect opens the app in your browser. You approve the connection there, and nothing is shared until you do.'));
    return body;
  }

  // -- Approvals: fixed copy, two browser hand-offs --
  function approvalsPage() {
    var page = el('section', 'shelf hub page');
    page.setAttribute('data-shelf', 'approvals');
    add(page, pageHead('Approvals', APPROVALS));
    var hero = el('div', 'hub-hero stage-night');
    var art = fromUi('starArt');
    if (art) {
      try { add(hero, art(124, 'approve')); } catch (e) { /* words only */ }
    }
    add(hero, add(el('div', 'hub-hero-text'), el('h3', null, 'You stay in charge of every AI change.'),
      el('p', null, 'When an app\u2019s AI wants to make a change that matters, it asks first. You see what would change and approve it in Norv ID with a code sent to your email.')));
    page.appendChild(hero);
    function handOff(label, cmd, primary) {
      return button('btn btn-lg' + (primary ? ' btn-primary' : ''), label, function (ev) {
        var b = ev.currentTarget;
        b.disabled = true;
        invoke(cmd).catch(function () { /* ignored: the browser shows the rest */ }).then(function () { b.disabled = false; });
      });
    }
    add(page, add(el('div', 'hub-actions'), handOff('Open approvals', 'open_approvals_cmd', true),
      handOff('Connect an AI assistant', 'open_connect_assistant_cmd', false), el('span', 'hub-fine', 'Opens Norv ID in your browser')));
    var steps = el('ol', 'hub-steps');
    [['An app proposes', 'The app\u2019s assistant drafts the change and says why.'],
      ['You review it', 'Norv ID shows what would change, and which app asked.'],
      ['You confirm', 'An email code confirms it. Nothing changes until you do.']].forEach(function (st) {
      add(steps, add(el('li'), el('strong', null, st[0]), el('span', null, st[1])));
    });
    add(page, steps, el('p', 'hub-foot', 'The Suite never holds your approval code or your Norv ID token.'));
    return page;
  }

  // -- AI allowance --
  var allow = {
    answer: null, busy: false, page: null, input: null, req: 0, account: 0, lastLoad: null,
    typed: '', redeeming: false, message: null, lastFocusLoad: null
  };
  var allowListeners = listenerList();

  function percentOf(d) {
    var n = Number(d && d.percentLeft);
    if (!d || d.percentLeft === null || d.percentLeft === undefined || d.percentLeft === '' || !isFinite(n)) return 0;
    return Math.max(0, Math.min(100, Math.floor(n)));
  }
  function resetDate(d) {
    if (!d || d.resetsAt === null || d.resetsAt === undefined || d.resetsAt === '') return '';
    try {
      var t = new Date(d.resetsAt);
      if (isNaN(t.getTime())) return '';
      return t.toLocaleDateString('en-ZA', { day: 'numeric', month: 'long', timeZone: 'Africa/Johannesburg' });
    } catch (e) {
      return '';
    }
  }
  function summaryLine(d) {
    var line = 'AI this month \u00b7 ' + percentOf(d) + '% left \u00b7 shared across your Norv apps';
    var date = resetDate(d);
    return date ? line + ' \u00b7 resets ' + date : line;
  }
  function meter(d) {
    var pct = percentOf(d);
    var m = el('progress', 'allow-meter');
    m.max = 100;
    m.value = pct;
    m.setAttribute('aria-label', pct + '% of this month\'s free AI left');
    return m;
  }
  function allowData() {
    return isObject(allow.answer) && allow.answer.state === 'ok' && isObject(allow.answer.data) ? allow.answer.data : null;
  }

  function allowLoad() {
    if (allow.busy) return;
    allow.busy = true;
    allow.lastLoad = Date.now();
    var req = ++allow.req;
    allowPaint();
    invoke('allowance_cmd').then(function (v) { return v; }, function () { return null; }).then(function (v) {
      if (req !== allow.req) return;
      allow.answer = isObject(v) ? v : { state: 'hidden' };
      allow.busy = false;
      allowPaint();
      allowListeners.call();
    });
  }
  function allowReset() {
    allow.answer = null;
    allow.typed = '';
    allow.message = null;
    allow.redeeming = false;
    allow.busy = false;
    allow.req++;
    allow.account++;
    allow.lastLoad = null;
    allowListeners.call();
    allowLoad();
  }
  function redeem() {
    var code = allow.typed.trim();
    if (!code || allow.redeeming) return;
    allow.redeeming = true;
    allow.message = null;
    var account = allow.account;
    allowPaint();
    invoke('redeem_voucher_cmd', { code: code }).then(function (v) { return v; }, function () {
      return { ok: false, message: VOUCHER_FAIL };
    }).then(function (r) {
      if (account !== allow.account) return;
      allow.redeeming = false;
      var ok = isObject(r) && r.ok === true;
      allow.message = { ok: ok, text: (isObject(r) && text(r.message)) || VOUCHER_FAIL };
      if (ok) allow.typed = '';
      allowPaint();
      if (ok) {
        allow.busy = false;
        allowLoad();
      }
    });
  }
  function focusVoucher() {
    if (allow.input && allow.input.isConnected && !allow.input.disabled) allow.input.focus();
  }

  function allowancePage() {
    var page = el('section', 'shelf hub page');
    page.setAttribute('data-shelf', 'account');
    allow.page = page;
    if (allow.lastLoad === null || Date.now() - allow.lastLoad > 2000) allowLoad();
    allowPaint();
    return page;
  }

  function allowPaint() {
    var page = allow.page;
    if (!page) return;
    var old = allow.input;
    var hadFocus = !!old && document.activeElement === old;
    var selStart = hadFocus ? old.selectionStart : 0;
    var selEnd = hadFocus ? old.selectionEnd : 0;
    page.textContent = '';
    allow.input = null;
    if (!allow.answer) {
      page.appendChild(el('p', 'hub-status', 'Loading\u2026'));
      return;
    }
    var d = allowData();
    if (!d) return;
    add(page, pageHead('Your AI allowance', 'One allowance for every Norv app. The free part resets on the 1st of each month.'));
    page.appendChild(allowanceCard(d));
    if (hadFocus && allow.input && !allow.input.disabled) {
      allow.input.focus();
      try { allow.input.setSelectionRange(selStart, selEnd); } catch (e) { /* not a text field */ }
    }
  }

  function allowanceCard(d) {
    var card = el('div', 'allow-card');
    var month = el('div', 'allow-box');
    add(month, add(el('div', 'allow-box-head'), el('h3', null, 'This month'), el('strong', 'num', percentOf(d) + '% left')),
      meter(d), el('p', 'allow-summary', summaryLine(d)));
    var perApp = (Array.isArray(d.perApp) ? d.perApp : []).filter(isObject);
    if (!perApp.length) {
      month.appendChild(el('p', 'hub-empty', 'No AI used yet this month.'));
    } else {
      month.appendChild(el('p', 'allow-label', 'Used so far, by app'));
      var list = el('ul', 'allow-apps');
      perApp.forEach(function (a) {
        add(list, add(el('li'), el('span', null, text(a.name)),
          a.share === null || a.share === undefined ? null : el('span', 'num', text(a.share))));
      });
      month.appendChild(list);
    }
    var extras = el('div', 'allow-box');
    var parts = [];
    if (text(d.balanceText)) parts.push('Top-up balance: ' + text(d.balanceText));
    (Array.isArray(d.appBalances) ? d.appBalances : []).filter(isObject).forEach(function (b) {
      parts.push(text(b.text) + ' for ' + text(b.name));
    });
    var more = button('btn btn-primary btn-block', 'Get more AI', function () {
      var open = fromUi('openGetMore');
      if (open) open({ billing: NORV_ALLOWANCE.billing, redeem: focusVoucher });
      else focusVoucher();
    });
    more.setAttribute('data-action', 'get-more-ai');
    var input = el('input', 'allow-input');
    input.type = 'text';
    input.placeholder = 'Voucher code';
    input.setAttribute('aria-label', 'Voucher code');
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.value = allow.typed;
    input.disabled = allow.redeeming;
    input.addEventListener('input', function () { allow.typed = input.value; });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); redeem(); }
    });
    allow.input = input;
    var go = button('btn', allow.redeeming ? 'Redeeming\u2026' : 'Redeem', redeem);
    go.disabled = allow.redeeming;
    var status = el('p', 'allow-status' + (allow.message && !allow.message.ok ? ' is-error' : (allow.message ? ' is-ok' : '')),
      allow.message ? allow.message.text : '');
    status.setAttribute('aria-live', 'polite');
    add(extras, el('h3', null, 'Extras'), el('p', 'allow-extras', parts.length ? parts.join(' \u00b7 ') : 'No extras yet'), more,
      el('p', 'allow-label', 'Redeem a voucher'), add(el('div', 'allow-voucher'), input, go), status,
      el('p', 'hub-fine', 'Bought extras are used only after your free amount runs out, and top-ups never expire.'));
    var runout = add(el('div', 'allow-box'), el('h3', null, 'What happens when it runs out?'),
      el('p', null, 'Your apps keep working. Recording, booking, sending and search never use AI. Only the AI extras wait until the 1st, or until you add more.'));
    return add(card, month, extras, runout);
  }

  var NORV_ALLOWANCE = Object.freeze({
    billing: false,
    available: function () { return !!allowData(); },
    data: function () { return allowData(); },
    ensure: function () { if (!allow.answer && !allow.busy) allowLoad(); },
    onChange: allowListeners.add,
    summaryLine: summaryLine,
    meter: meter
  });
  window.NORV_ALLOWANCE = NORV_ALLOWANCE;

  window.NORV_HUB = Object.freeze({
    data: function (kind) { return hub[kind] ? hub[kind].answer : null; },
    busy: function (kind) { return !!(hub[kind] && hub[kind].busy); },
    ensure: hubEnsure,
    reload: function (kind) { if (hub[kind]) hubLoad(kind); },
    banner: banner,
    onChange: hubListeners.add,
    openUrl: openHubUrl,
    // one pair's row, shared with the first-run guide
    pairRow: function (cell, apps) { return pairRow(cell, Array.isArray(apps) ? apps : [], 'hub-pair g-pair', true); }
  });

  pages.learning = function () { return hubPage('learning'); };
  pages.connections = function () { return hubPage('connections'); };
  pages.approvals = approvalsPage;
  pages.account = allowancePage;

  // -- Account --
  var account = { signed_in: false, known: false, email: '', name: '' };
  var accountListeners = listenerList();
  var foot = document.querySelector('.rail-foot');
  var box = null;

  function accountState() {
    return Object.freeze({ signed_in: account.signed_in, known: account.known, email: account.email, name: account.name });
  }
  function setAccount(status, note) {
    var st = isObject(status) ? status : {};
    account.known = true;
    account.signed_in = st.signed_in === true;
    account.email = account.signed_in ? text(st.email).trim() : '';
    account.name = account.signed_in ? text(st.name).trim() : '';
    if (box) drawBox(note);
    accountListeners.call(accountState());
  }
  // The first character as one code point, so a name that starts outside
  // the Basic Multilingual Plane never shows half a surrogate pair.
  function firstLetter(label) {
    var t = text(label).trim();
    return t ? String.fromCodePoint(t.codePointAt(0)).toUpperCase() : '';
  }
  function drawBox(note, bare) {
    var name = bare ? '' : account.name;
    var email = bare ? '' : account.email;
    var label = name || email || 'an Norv ID user';
    box.classList.toggle('account-out', !account.signed_in);
    if (account.signed_in) {
      box.avatar.textContent = firstLetter(label);
      box.nameLine.textContent = note || label;
      box.second.textContent = email && name ? email : 'Signed in with Norv ID';
      box.btn.textContent = 'Sign out';
      box.btn.className = 'btn btn-quiet btn-sm account-btn';
    } else {
      box.avatar.textContent = '';
      box.nameLine.textContent = note || 'Not signed in';
      box.second.textContent = 'Save your connections';
      box.btn.textContent = 'Sign in with Norv ID';
      box.btn.className = 'btn btn-primary btn-sm account-btn';
    }
    box.btn.title = box.btn.textContent;
    box.btn.setAttribute('aria-label', box.btn.textContent);
    box.btn.disabled = false;
  }
  var pendingAccount = null;
  function accountAction() {
    if (pendingAccount) return pendingAccount;
    var wasIn = account.signed_in;
    box.btn.disabled = true;
    if (!wasIn) box.nameLine.textContent = 'Finish signing in in your browser\u2026';
    // A failed attempt changed no session: the note stays up and the panels
    // keep what they hold; the status read that a change event starts would
    // only wipe the note again.
    pendingAccount = invoke(wasIn ? 'sign_out_cmd' : 'sign_in_cmd').then(function (st) {
      setAccount(st);
      return true;
    }, function (e) {
      drawBox('Sign-in did not finish: ' + errorText(e), true);
      return false;
    }).then(function (changed) {
      pendingAccount = null;
      if (changed) window.dispatchEvent(new Event('norv-auth-changed'));
    });
    return pendingAccount;
  }
  function askStatus() {
    var mine = ++askStatus.n;
    return invoke('auth_status_cmd').then(function (st) {
      if (mine === askStatus.n) setAccount(st);
    }, function () {
      if (mine === askStatus.n) setAccount({ signed_in: false });
    });
  }
  askStatus.n = 0;

  var NORV_ACCOUNT = {
    state: accountState,
    onChange: accountListeners.add,
    signIn: function () {
      if (!box || account.signed_in) return Promise.resolve();
      return accountAction();
    }
  };
  if (foot) {
    NORV_ACCOUNT.signOut = function () {
      if (!account.signed_in) return Promise.resolve();
      return accountAction();
    };
    box = el('div', 'account');
    box.avatar = el('span', 'account-avatar');
    box.avatar.setAttribute('aria-hidden', 'true');
    box.nameLine = el('span', 'account-name');
    box.second = el('span', 'account-sub');
    box.btn = button('btn btn-primary btn-sm account-btn', '', accountAction);
    add(box, box.avatar, add(el('span', 'account-text'), box.nameLine, box.second), box.btn);
    account.known = false;
    drawBox('');
    box.nameLine.textContent = 'Not signed in';
    foot.insertBefore(box, foot.firstChild);
  }
  window.NORV_ACCOUNT = Object.freeze(NORV_ACCOUNT);

  window.addEventListener('norv-auth-changed', function () {
    askStatus();
    hubReset();
    allowReset();
  });

  // Coming back to the window: pick up a consent given in the browser, and
  // give a hidden or failed allowance another chance.
  window.addEventListener('focus', function () {
    if (consentPending) {
      consentPending = false;
      hub.connections.busy = false;
      hub.connections.req++;
      hubLoad('connections');
    }
  });
  window.addEventListener('focus', function () {
    var onScreen = !!allow.page && allow.page.isConnected;
    var okHeld = isObject(allow.answer) && allow.answer.state === 'ok';
    if ((!onScreen && okHeld) || allow.busy) return;
    var gap = onScreen ? 5000 : 60000;
    var now = Date.now();
    if (allow.lastFocusLoad !== null && now - allow.lastFocusLoad < gap) return;
    allow.lastFocusLoad = now;
    allowLoad();
  });

  askStatus();
})();
