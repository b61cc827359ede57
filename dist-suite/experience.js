// Small interaction layer shared by the core, the renderer and the assistant:
// notices, the quick preview, the card menu, card hand-over and layout motion.
// Every outside text lands through textContent, never as markup.
(function () {
  'use strict';
  var EASE = 'cubic-bezier(.2,.76,.26,1)';
  var NOTE_MS = 4000;
  var LONG_NOTE_MS = 8000;
  var MAX_NOTES = 3;
  var LAB = 'https://lab.norv.digital';
  var LIBRARY = 'https://library.norv.digital';

  var destinations = Object.freeze([
    Object.freeze({ label: 'Creator Quarro', url: LIBRARY + '/team/quarro' }),
    Object.freeze({ label: 'Norv Lab', url: LAB + '/' }),
    Object.freeze({ label: 'Motion experiments', url: LAB + '/kit#motion' })
  ]);

  var memory = null;
  var reduced = null;
  try {
    reduced = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  } catch (e) {
    reduced = null;
  }

  // Own copy: suite-ui.js, which shares the page's builders, loads after this script.
  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function button(cls, text, label) {
    var b = el('button', cls, text);
    b.type = 'button';
    if (label) b.setAttribute('aria-label', label);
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

  function app() {
    return window.NORV_APP || null;
  }

  function product(entry) {
    var table = window.NorvProducts;
    if (!table || !entry || typeof entry.id !== 'string') return null;
    return Object.prototype.hasOwnProperty.call(table, entry.id) ? table[entry.id] : null;
  }

  function quiet() {
    return document.visibilityState === 'hidden' || !!(reduced && reduced.matches);
  }

  function animate(node, keyframes, duration) {
    if (!node || quiet() || typeof node.animate !== 'function') return undefined;
    return node.animate(keyframes, { duration: duration === undefined ? 220 : duration, easing: EASE });
  }

  function openDialogs() {
    return Array.prototype.filter.call(document.querySelectorAll('dialog'), function (d) { return d.open; });
  }

  function dialog(label, cls) {
    var d = el('dialog', 'ux-dialog' + (cls ? ' ' + cls : ''));
    d.setAttribute('aria-label', String(label));
    var before = document.activeElement;
    d.addEventListener('close', function () {
      if (d.parentNode) d.parentNode.removeChild(d);
      var fellBack = !document.activeElement || document.activeElement === document.body;
      if (before && before !== document.body && document.contains(before) && openDialogs().length === 0 && fellBack &&
          typeof before.focus === 'function') {
        before.focus({ preventScroll: true });
      }
    });
    d.addEventListener('click', function (event) {
      if (event.target !== d) return;
      var r = d.getBoundingClientRect();
      var inside = event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
      if (!inside) d.close();
    });
    document.body.appendChild(d);
    return d;
  }

  function blocked() {
    var open = openDialogs();
    if (open.length) return open[0];
    var ids = ['sheet', 'guard', 'lightbox'];
    for (var i = 0; i < ids.length; i++) {
      var node = document.getElementById(ids[i]);
      if (node && !node.hidden) return node;
    }
    return null;
  }

  function metric(id) {
    var l = window.Lumeth;
    if (l && typeof l.metric === 'function') {
      try {
        l.metric('explore', id);
      } catch (e) {
        // The metric is a courtesy; the website opened all the same.
      }
    }
  }

  function openSite(row, id) {
    return invoke('open_url_cmd', { url: row.site }).then(function () {
      metric(id);
    }, function () {
      notice('Could not open the website.', true);
    });
  }

  function website(entry) {
    var row = product(entry);
    if (!entry || entry.kind !== 'app' || entry.soon === true || !row || row.listing === true) return undefined;
    var b = button('btn ux-website', 'Explore website ↗');
    b.addEventListener('click', function (event) {
      event.stopPropagation();
      openSite(row, entry.id);
    });
    return b;
  }

  function previewImages(entry) {
    var core = app();
    var art = entry && entry.art && typeof entry.art === 'object' ? entry.art : null;
    if (!art || !core || typeof core.artUrl !== 'function') return [];
    var list = [];
    var first = art.hero && art.hero.src ? art.hero : art.cover;
    if (first) list.push(first);
    if (Array.isArray(art.screenshots)) list = list.concat(art.screenshots);
    return list.filter(function (img) {
      return img && typeof img.src === 'string' && !!core.artUrl(img.src);
    });
  }

  function stateLine(entry) {
    var state = '';
    if (entry.soon === true) state = 'Coming soon';
    else if (entry.mode === 'web') state = 'Browser';
    else if (entry.release && entry.release.version) state = 'v' + entry.release.version;
    return [state, entry.made_with || ''].filter(function (p) { return !!p; }).join('  ·  ');
  }

  function quick(entry, details) {
    if (!entry || blocked()) return;
    var name = String(entry.name || entry.id || '');
    var d = dialog(name + ' preview', 'ux-preview');
    var images = previewImages(entry);
    var core = app();

    if (images.length) {
      var stage = el('div', 'ux-stage');
      var index = 0;
      var counter = null;
      var show = function (i) {
        index = (i + images.length) % images.length;
        var alt = name + ' · ' + (index + 1) + ' of ' + images.length;
        var img = core.artImg(entry, images[index], 'ux-image', alt, true);
        var old = stage.querySelector('.ux-image');
        if (old) old.parentNode.replaceChild(img, old); else stage.insertBefore(img, stage.firstChild);
        animate(img, [{ opacity: 0.5 }, { opacity: 1 }]);
        if (counter) counter.textContent = (index + 1) + ' / ' + images.length;
      };
      if (images.length > 1) {
        var prev = button('ux-round ux-prev', '‹', 'Previous image');
        var next = button('ux-round ux-next', '›', 'Next image');
        counter = el('p', 'ux-count');
        prev.addEventListener('click', function () { show(index - 1); });
        next.addEventListener('click', function () { show(index + 1); });
        d.addEventListener('keydown', function (event) {
          if (event.key === 'ArrowLeft') { event.preventDefault(); show(index - 1); }
          if (event.key === 'ArrowRight') { event.preventDefault(); show(index + 1); }
        });
        stage.appendChild(prev);
        stage.appendChild(next);
        stage.appendChild(counter);
      }
      d.appendChild(stage);
      show(0);
    }

    var close = button('ux-round ux-close', '×', 'Close preview');
    close.addEventListener('click', function () { d.close(); });
    d.appendChild(close);

    var text = el('div', 'ux-text');
    var line = stateLine(entry);
    if (line) text.appendChild(el('p', 'ux-kicker', line));
    text.appendChild(el('h2', 'ux-title', name));
    var say = entry.tagline || entry.blurb;
    if (say) text.appendChild(el('p', 'ux-say', say));

    var tools = el('div', 'ux-tools');
    var full = button('btn', 'Full details');
    full.addEventListener('click', function () {
      d.close();
      if (typeof details === 'function') details();
    });
    tools.appendChild(full);
    var site = website(entry);
    if (site) tools.appendChild(site);
    if (entry.soon !== true && core && typeof core.actionsFor === 'function') {
      var status = typeof core.statusOf === 'function' ? core.statusOf(entry.id) : { id: entry.id, status: 'no-build' };
      (core.actionsFor(entry, status, false) || []).forEach(function (b) {
        b.addEventListener('click', function () { if (d.open) d.close(); });
        tools.appendChild(b);
      });
    }
    text.appendChild(tools);
    d.appendChild(text);

    d.showModal();
    full.focus({ preventScroll: true });
    animate(d, [{ opacity: 0.3, transform: 'translateY(8px) scale(.98)' }, { opacity: 1, transform: 'none' }]);
  }

  function cardMenu(entry, row, open) {
    if (blocked()) return;
    var name = String(entry.name || entry.id);
    var d = dialog('Actions for ' + name, 'ux-body');
    d.appendChild(el('h2', 'ux-title', name));
    var list = el('div', 'ux-menu');
    var add = function (label, act) {
      var b = button('btn', label);
      b.addEventListener('click', function () {
        d.close();
        if (act) act();
      });
      list.appendChild(b);
    };
    add('Full details', open);
    if (row.listing !== true) add('Explore website ↗', function () { openSite(row, entry.id); });
    if (row.docs) add('Documentation ↗', function () { invoke('open_url_cmd', { url: row.docs }).catch(function () {}); });
    add('Close', null);
    d.appendChild(list);
    d.showModal();
    var first = list.querySelector('button');
    if (first) first.focus({ preventScroll: true });
  }

  function bindCard(card, entry, open) {
    if (!card || !entry) return;
    var row = product(entry);
    if (row && entry.soon !== true) {
      card.addEventListener('contextmenu', function (event) {
        event.preventDefault();
        cardMenu(entry, row, open);
      });
    }
    card.setAttribute('data-motion-id', String(entry.id));
    var name = String(entry.name || entry.id);
    var peek = button('ux-peek', 'Preview', 'Quick preview of ' + name);
    peek.title = 'Quick preview · Space';
    peek.addEventListener('click', function (event) {
      event.stopPropagation();
      event.preventDefault();
      quick(entry, open);
    });
    card.appendChild(peek);
    card.addEventListener('keydown', function (event) {
      if (event.key !== ' ' && event.code !== 'Space') return;
      var t = event.target;
      if (t !== card && !(t && t.classList && t.classList.contains('openCard'))) return;
      event.preventDefault();
      quick(entry, open);
    });
  }

  // The cards on screen, kept by an IntersectionObserver, so that a paint's
  // motion measures those few rather than every card of a long shelf.
  var onScreen = new Set();
  var watching = false;
  var watcher = typeof IntersectionObserver === 'function' ? new IntersectionObserver(function (seen) {
    seen.forEach(function (en) {
      if (en.isIntersecting) onScreen.add(en.target); else onScreen.delete(en.target);
    });
  }) : null;
  function watchCards() {
    if (!watcher) return;
    watching = true;
    watcher.disconnect();
    onScreen.forEach(function (n) { if (!n.isConnected) onScreen.delete(n); });
    document.querySelectorAll('[data-motion-id]').forEach(function (n) { watcher.observe(n); });
  }

  // The first card shown on screen for each id, with its place; only the
  // nodes given (all cards when none are) are measured.
  function visibleCards(nodes, wanted) {
    var seen = {};
    var out = [];
    var h = window.innerHeight;
    var w = window.innerWidth;
    nodes.forEach(function (node) {
      var id = node.getAttribute('data-motion-id');
      if (Object.prototype.hasOwnProperty.call(seen, id)) return;
      if (wanted && !Object.prototype.hasOwnProperty.call(wanted, id)) return;
      var r = node.getBoundingClientRect();
      if (!r.width || r.bottom < 0 || r.top > h || r.right < 0 || r.left > w) return;
      seen[id] = true;
      out.push({ id: id, node: node, rect: r });
    });
    return out;
  }

  function transition(paint) {
    if (quiet()) {
      paint();
      watchCards();
      return;
    }
    // Until the observer has reported (before the first paint here, or
    // just after one) every card is measured.
    var shown = watching ? Array.from(onScreen).filter(function (n) { return n.isConnected; }) : [];
    var before = visibleCards(shown.length ? shown : document.querySelectorAll('[data-motion-id]'));
    paint();
    watchCards();
    if (!before.length) return;
    var old = {};
    before.forEach(function (c) { old[c.id] = c.rect; });
    visibleCards(document.querySelectorAll('[data-motion-id]'), old).forEach(function (c) {
      var o = old[c.id];
      var dx = o.left - c.rect.left;
      var dy = o.top - c.rect.top;
      if (!dx && !dy) return;
      animate(c.node, [
        { transform: 'translate(' + dx + 'px,' + dy + 'px)', opacity: 0.62 },
        { transform: 'none', opacity: 1 }
      ]);
    });
  }

  function cardsWithId(id) {
    return Array.prototype.filter.call(document.querySelectorAll('[data-motion-id]'), function (n) {
      return n.getAttribute('data-motion-id') === String(id);
    });
  }

  function remember(id) {
    var cards = cardsWithId(id);
    if (!cards.length) {
      memory = null;
      return;
    }
    var active = document.activeElement;
    var ordinal = 0;
    for (var i = 0; i < cards.length; i++) {
      if (active && cards[i].contains(active)) { ordinal = i; break; }
    }
    var card = cards[ordinal];
    var scroller = document.getElementById('scroller');
    memory = {
      id: String(id),
      ordinal: ordinal,
      top: scroller ? scroller.scrollTop : 0,
      left: card.parentElement ? card.parentElement.scrollLeft : 0,
      rect: card.getBoundingClientRect()
    };
  }

  function reveal() {
    if (!memory) return;
    var hero = document.querySelector('.itemhero') || document.querySelector('.detail-page .d-hero');
    if (!hero) return;
    var to = hero.getBoundingClientRect();
    var from = memory.rect;
    if (!to.width || !to.height || !from.width || !from.height) return;
    var dx = (from.left + from.width / 2) - (to.left + to.width / 2);
    var dy = (from.top + from.height / 2) - (to.top + to.height / 2);
    var s = Math.min(1, from.width / to.width);
    animate(hero, [
      { transform: 'translate(' + dx + 'px,' + dy + 'px) scale(' + s + ')', opacity: 0.6 },
      { transform: 'none', opacity: 1 }
    ]);
  }

  function restore() {
    if (!memory) return;
    var m = memory;
    memory = null;
    var scroller = document.getElementById('scroller');
    if (scroller) scroller.scrollTop = m.top;
    var card = cardsWithId(m.id)[m.ordinal];
    if (!card) return;
    if (card.parentElement) card.parentElement.scrollLeft = m.left;
    var target = card.querySelector('.openCard') || card;
    if (typeof target.focus === 'function') target.focus({ preventScroll: true });
  }

  function notice(content, error, award) {
    var stack = document.querySelector('aside.ux-stack');
    if (!stack) {
      stack = el('aside', 'ux-stack');
      document.body.appendChild(stack);
    }
    var note = el('div', 'ux-note' + (award ? ' ux-award' : '') + (error ? ' ux-error' : ''));
    note.setAttribute('role', error ? 'alert' : 'status');
    var medal = null;
    if (award) {
      document.dispatchEvent(new CustomEvent('norv-award'));
      medal = el('span', 'ux-medal', '✦');
      medal.setAttribute('data-ambient', 'victory');
      medal.setAttribute('aria-hidden', 'true');
      note.appendChild(medal);
    }
    if (content && typeof content === 'object' && content.nodeType === 1) note.appendChild(content);
    else note.appendChild(el('span', 'ux-text', content === undefined || content === null ? '' : String(content)));
    var dismiss = button('ux-x', '×', 'Dismiss notification');
    var gone = false;
    var remove = function () {
      if (gone) return;
      gone = true;
      if (note.parentNode) note.parentNode.removeChild(note);
    };
    dismiss.addEventListener('click', remove);
    note.appendChild(dismiss);
    stack.appendChild(note);
    while (stack.children.length > MAX_NOTES) stack.removeChild(stack.firstElementChild);
    animate(note, [{ opacity: 0, transform: 'translateY(12px)' }, { opacity: 1, transform: 'none' }]);
    if (medal) {
      animate(medal, [
        { transform: 'scale(.3) rotate(-75deg)' },
        { transform: 'scale(1.22) rotate(10deg)', offset: 0.6 },
        { transform: 'none' }
      ], 560);
    }
    setTimeout(remove, error || award ? LONG_NOTE_MS : NOTE_MS);
    return note;
  }

  function visit(label) {
    var d = null;
    for (var i = 0; i < destinations.length; i++) {
      if (destinations[i].label === label) d = destinations[i];
    }
    if (!d) return;
    invoke('open_url_cmd', { url: d.url }).catch(function () {
      notice('Could not open ' + d.label + '. Check your browser settings.', true);
    });
  }

  window.NorvUX = Object.freeze({
    quiet: quiet,
    animate: animate,
    dialog: dialog,
    quick: quick,
    website: website,
    bindCard: bindCard,
    transition: transition,
    remember: remember,
    reveal: reveal,
    restore: restore,
    notice: notice,
    visit: visit,
    destinations: destinations,
    blocked: blocked
  });
})();
