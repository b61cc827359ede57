// Release rows of the suite and its apps from the catalogue: cards, the
// release-notes browser, an app's earlier releases and the release part of
// the Updates section. Every release text lands as plain text.
(function () {
  'use strict';
  var SUITE_ID = 'norv-suite';
  var SUITE_NAME = 'Norv Suite';
  var PAGE = 10;
  var VERSION = /^\d+(?:\.\d+){1,3}$/;

  var flags = { openInbox: false };
  window.norvUpdates = Object.freeze({
    get openInbox() { return flags.openInbox; },
    set openInbox(v) { flags.openInbox = !!v; }
  });

  // Own copy: suite-ui.js, which shares the page's builders, loads after this script.
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }

  function shelf() {
    var app = window.NORV_APP;
    if (!app) return null;
    var s = typeof app.shelf === 'function' ? app.shelf() : app.shelf;
    return s && typeof s === 'object' ? s : null;
  }

  function notes(value) {
    if (typeof value !== 'string') return '';
    var t = value.trim();
    if (/^see\s+(?:the\s+)?[\s\S]*changelog for/i.test(t)) return '';
    return t;
  }

  function text(v) {
    return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
  }

  function keyOf(id, version, build) {
    return JSON.stringify([id, version, build ? String(build) : '']);
  }

  function releases() {
    var s = shelf();
    var catalog = s && s.catalog && typeof s.catalog === 'object' ? s.catalog : null;
    if (!catalog) return [];
    var entries = Array.isArray(catalog.entries) ? catalog.entries : [];
    var names = Object.create(null);
    names[SUITE_ID] = SUITE_NAME;
    entries.forEach(function (e) {
      if (e && typeof e.id === 'string' && e.soon !== true) names[e.id] = text(e.name) || e.id;
    });
    var byKey = new Map();
    function take(id, r) {
      if (typeof id !== 'string' || !Object.prototype.hasOwnProperty.call(names, id) || !r || typeof r !== 'object') return;
      var version = text(r.version);
      if (!version || !VERSION.test(version)) return;
      if (r.channel !== undefined && r.channel !== null && r.channel !== 'stable') return;
      var build = text(r.build);
      var parsed = typeof r.pub_date === 'string' ? Date.parse(r.pub_date) : NaN;
      var row = { id: id, name: names[id], version: version, build: build || null, channel: r.channel || null,
        pub_date: text(r.pub_date) || null, notes: notes(r.notes) };
      if (!isNaN(parsed)) row.date = parsed;
      row.key = keyOf(id, version, build);
      var before = byKey.get(row.key);
      if (before) {
        if (row.date === undefined && before.date !== undefined) row.date = before.date;
        if (!row.notes && before.notes) row.notes = before.notes;
        byKey.delete(row.key);
      }
      byKey.set(row.key, row);
    }
    (Array.isArray(catalog.release_history) ? catalog.release_history : []).forEach(function (r) {
      if (r) take(r.id, r);
    });
    entries.forEach(function (e) {
      if (e && e.release) take(e.id, e.release);
    });
    var rows = Array.from(byKey.values());
    rows.sort(function (a, b) {
      if (a.date === undefined && b.date === undefined) return 0;
      if (a.date === undefined) return 1;
      if (b.date === undefined) return -1;
      return b.date - a.date;
    });
    return rows;
  }

  function card(row, compact) {
    var a = el('article', 'rh-entry');
    var top = el('div', 'rh-top');
    if (!compact) top.appendChild(el('span', 'rh-name', row.name));
    top.appendChild(el('span', 'rh-ver', 'v' + row.version + (row.build ? ' · Build ' + row.build : '')));
    if (row.date !== undefined) {
      var d = new Date(row.date);
      var t = el('time', 'rh-date', d.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' }));
      t.dateTime = d.toISOString();
      top.appendChild(t);
    }
    a.appendChild(top);
    if (row.notes) a.appendChild(el('p', 'rh-notes', row.notes));
    else a.appendChild(el('p', 'rh-notes muted', 'No notes were published for this version.'));
    return a;
  }

  function matches(row, product, query) {
    if (product && row.id !== product) return false;
    if (!query) return true;
    var hay = [row.name, 'v' + row.version, row.notes, row.build ? 'build ' + row.build : ''].join(' ').toLowerCase();
    return hay.indexOf(query) !== -1;
  }

  function browser() {
    var rows = releases();
    var section = el('section', 'rh-browser');
    var bar = el('div', 'rh-filters');
    var search = el('input', 'rh-search');
    search.type = 'search';
    search.placeholder = 'Search versions and changes';
    search.setAttribute('aria-label', 'Search release notes');
    search.autocomplete = 'off';
    var product = el('select', 'rh-product');
    product.setAttribute('aria-label', 'Filter releases by product');
    var options = [['', 'All products']];
    if (rows.some(function (r) { return r.id === SUITE_ID; })) options.push([SUITE_ID, SUITE_NAME]);
    var seen = Object.create(null);
    rows.filter(function (r) { return r.id !== SUITE_ID; })
      .map(function (r) { return [r.id, r.name]; })
      .sort(function (a, b) { return a[1].localeCompare(b[1]); })
      .forEach(function (o) {
        if (seen[o[0]]) return;
        seen[o[0]] = true;
        options.push(o);
      });
    options.forEach(function (o) {
      var opt = el('option', '', o[1]);
      opt.value = o[0];
      product.appendChild(opt);
    });
    var count = el('span', 'rh-count');
    count.setAttribute('aria-live', 'polite');
    bar.appendChild(search);
    bar.appendChild(product);
    bar.appendChild(count);
    var list = el('div', 'rh-list');
    var more = el('button', 'nv-btn', 'Show older releases');
    more.type = 'button';
    section.appendChild(bar);
    section.appendChild(list);
    section.appendChild(more);

    var shown = PAGE;
    function draw() {
      var q = search.value.trim().toLowerCase();
      var found = rows.filter(function (r) { return matches(r, product.value, q); });
      count.textContent = found.length + (found.length === 1 ? ' release' : ' releases');
      list.replaceChildren();
      if (!found.length) {
        list.appendChild(rows.length
          ? el('p', 'rh-empty', 'No matches. Try a different version or product.')
          : el('p', 'rh-empty muted', 'Release notes will appear when a stable version is published.'));
      }
      found.slice(0, shown).forEach(function (r) { list.appendChild(card(r, false)); });
      more.hidden = found.length <= shown;
    }
    search.addEventListener('input', function () { shown = PAGE; draw(); });
    product.addEventListener('change', function () { shown = PAGE; draw(); });
    more.addEventListener('click', function () { shown += PAGE; draw(); });
    draw();
    return section;
  }

  function currentKey(entry) {
    var r = entry && entry.release;
    if (!r || !text(r.version)) return null;
    return keyOf(entry.id, text(r.version), text(r.build));
  }

  function appendHistory(parent, entry) {
    if (!parent || !entry) return;
    var current = currentKey(entry);
    var rows = releases().filter(function (r) { return r.id === entry.id && r.key !== current; });
    if (!rows.length) return;
    var d = el('details', 'rh-previous');
    d.appendChild(el('summary', '', 'Previous releases · ' + rows.length));
    rows.forEach(function (r) { d.appendChild(card(r, true)); });
    parent.appendChild(d);
  }

  function currentNotes(entry) {
    if (!entry || !entry.release) return '';
    var own = notes(entry.release.notes);
    if (own) return own;
    var key = currentKey(entry);
    var s = shelf();
    var history = s && s.catalog && Array.isArray(s.catalog.release_history) ? s.catalog.release_history : [];
    for (var i = 0; i < history.length; i++) {
      var h = history[i];
      if (h && h.id === entry.id && keyOf(h.id, text(h.version), text(h.build)) === key) {
        var n = notes(h.notes);
        if (n) return n;
      }
    }
    return '';
  }

  function windowsSection() {
    var d = el('details', 'nv-center rh-previous');
    d.appendChild(el('summary', '', 'Release notes & highlights'));
    var inbox = window.ReleaseInbox;
    if (inbox && typeof inbox.render === 'function') d.appendChild(inbox.render());
    d.appendChild(browser());
    if (flags.openInbox) {
      d.open = true;
      flags.openInbox = false;
    }
    return d;
  }

  window.NorvReleases = Object.freeze({
    releases: releases,
    card: card,
    browser: browser,
    appendHistory: appendHistory,
    windowsSection: windowsSection,
    currentNotes: currentNotes,
    notes: notes
  });
})();
