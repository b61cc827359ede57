// Background clips: one muted looping video for the whole window, moved to
// the best visible element that asks for a clip with data-ambient, and
// stopped (decoder freed) whenever nothing should play.
(function () {
  'use strict';
  var KEY = 'norv.ambient.paused';
  var NAME = /^[a-z]+(?:-[a-z]+)*$/;
  var base = (document.currentScript && document.currentScript.src) || document.baseURI;
  var root = document.documentElement;

  var video = document.createElement('video');
  video.className = 'ambient-film';
  video.setAttribute('aria-hidden', 'true');
  video.muted = true;
  video.defaultMuted = true;
  video.loop = true;
  video.playsInline = true;
  video.setAttribute('playsinline', '');
  video.setAttribute('muted', '');
  video.disablePictureInPicture = true;
  video.setAttribute('disablepictureinpicture', '');
  video.preload = 'auto';
  video.tabIndex = -1;

  // A view that paints without compositing repaints the whole stage for
  // every frame of a clip, so there the clips are held until the user plays
  // them; a choice the user stored wins.
  var held = window.__NORV_PAINT__ === 'software';
  var paused = held;
  try {
    var stored = window.localStorage.getItem(KEY);
    if (stored === '1' || stored === '0') paused = stored === '1';
  } catch (e) {
    paused = held;
  }

  var hosts = new Map(); // host -> {visible, since}
  var failed = new Set();
  var blobs = new Map(); // clip name -> object address of the whole file
  var wholeTried = new Set();
  var attempt = 0;
  var current = null; // {host, name}
  var pending = false;
  var clock = 0;
  // WebKitGTK can deadlock the page when a clip's pipeline is torn down
  // while it is still opening the file, so a clip that is loading keeps its
  // source until it has loaded or failed (at most SETTLE_MS); whatever
  // changed meanwhile is applied then.
  var SETTLE_MS = 3000;
  var settling = 0; // the timer of a clip that is loading, or 0
  // No clip opens until the first screen has been drawn and has stood for
  // SETTLED_MS: opening the first clip starts the media engine, which holds
  // the page's frames meanwhile (a tenth of a second to a second). The page's
  // load marks that screen, or FIRST_SCREEN_MS if a picture keeps it waiting.
  var FIRST_SCREEN_MS = 3000;
  var SETTLED_MS = 1000;
  var drawn = false;
  var drawing = false;

  function media(q) {
    try {
      return window.matchMedia ? window.matchMedia(q) : null;
    } catch (e) {
      return null;
    }
  }
  var reduce = media('(prefers-reduced-motion: reduce)');
  var conn = navigator.connection || null;

  function motionOff() {
    return !!(reduce && reduce.matches) || !!(conn && conn.saveData);
  }

  function controlsPlaying() {
    var list = document.querySelectorAll('video[controls], audio[controls]');
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      if (m !== video && !m.paused && !m.ended) return true;
    }
    return false;
  }

  var observer = typeof IntersectionObserver === 'function' ? new IntersectionObserver(function (records) {
    records.forEach(function (r) {
      var h = hosts.get(r.target);
      if (!h) return;
      var visible = r.isIntersecting && r.intersectionRatio >= 0.2;
      if (visible && !h.visible) h.since = ++clock;
      h.visible = visible;
    });
    choose();
  }, { threshold: [0, 0.2] }) : null;

  function openDialogs() {
    return Array.prototype.filter.call(document.querySelectorAll('dialog'), function (d) { return d.open; });
  }

  function inOpenDialog(node) {
    var d = node.closest('dialog');
    return !!(d && d.open);
  }

  function settled() {
    if (!settling) return;
    clearTimeout(settling);
    settling = 0;
    schedule();
  }

  function stop() {
    clearTimeout(settling);
    settling = 0;
    if (!current && !video.parentNode) return;
    current = null;
    attempt++;
    video.pause();
    video.classList.remove('ready');
    if (video.parentNode) video.parentNode.removeChild(video);
    video.removeAttribute('src');
    video.load();
  }

  function start(host, name) {
    stop();
    if (!NAME.test(name)) {
      failed.add(name);
      return;
    }
    current = { host: host, name: name };
    host.insertBefore(video, host.firstChild);
    play(blobs.get(name) || new URL('motion/' + name + '.mp4', base).href);
  }

  // Each attempt has its own number, so the end of an attempt that was
  // replaced (a new source, a stop) is never taken for a failure.
  function play(src) {
    var mine = ++attempt;
    var name = current.name;
    video.src = src;
    clearTimeout(settling);
    settling = setTimeout(settled, SETTLE_MS);
    var p;
    try {
      p = video.play();
    } catch (e) {
      fail(name);
      return;
    }
    if (p && typeof p.catch === 'function') {
      p.catch(function (e) {
        if (mine !== attempt || !current || current.name !== name) return;
        // A source the engine cannot load is the error event's to judge.
        if (e && (e.name === 'NotSupportedError' || e.name === 'AbortError')) return;
        fail(name);
      });
    }
  }

  // Some engines cannot stream media from the page's own scheme; the same
  // file read whole from the same origin plays as a blob.
  function retryWhole(name) {
    var host = current.host;
    var mine = attempt;
    fetch(new URL('motion/' + name + '.mp4', base).href).then(function (r) {
      if (!r.ok) throw new Error('no clip');
      return r.blob();
    }).then(function (blob) {
      var url = URL.createObjectURL(blob);
      blobs.set(name, url);
      if (mine === attempt && current && current.name === name && current.host === host) play(url);
    }).catch(function () {
      if (mine === attempt && current && current.name === name) fail(name);
      else failed.add(name);
    });
  }

  function fail(name) {
    failed.add(name);
    stop();
    choose();
  }

  function choose() {
    if (settling) return;
    if (document.visibilityState === 'hidden' || root.classList.contains('is-hidden') || paused || motionOff() ||
        controlsPlaying()) {
      stop();
      return;
    }
    var modal = openDialogs().length > 0;
    var best = null;
    hosts.forEach(function (h, host) {
      if (!h.visible || !document.contains(host)) return;
      var name = host.getAttribute('data-ambient') || '';
      if (!name || failed.has(name) || !NAME.test(name)) return;
      var inDialog = inOpenDialog(host);
      if (modal && !inDialog) return;
      var rank = inDialog || host.closest('.ux-stack') ? 4 : 1;
      if (!best || rank > best.rank || (rank === best.rank && h.since < best.since)) {
        best = { host: host, name: name, rank: rank, since: h.since };
      }
    });
    if (!best) {
      stop();
      return;
    }
    if (current && current.host === best.host && current.name === best.name && video.parentNode === best.host) return;
    if (!drawn) return; // chosen again once the first screen is on
    start(best.host, best.name);
  }

  function refreshButton(host) {
    var b = host.querySelector(':scope > .ambient-toggle');
    if (!host.hasAttribute('data-control')) return;
    if (!b) {
      b = document.createElement('button');
      b.type = 'button';
      b.className = 'ambient-toggle';
      b.addEventListener('click', function (event) {
        event.stopPropagation();
        paused = !paused;
        try {
          window.localStorage.setItem(KEY, paused ? '1' : '0');
        } catch (e) {
          // Holds until the page reloads.
        }
        update();
      });
      host.appendChild(b);
    }
    var label = paused ? 'Play background motion' : 'Pause background motion';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = paused ? '▶' : 'Ⅱ';
    b.hidden = motionOff();
  }

  function update() {
    hosts.forEach(function (h, host) {
      if (!document.contains(host) || !host.getAttribute('data-ambient')) {
        hosts.delete(host);
        if (observer) observer.unobserve(host);
        if (current && current.host === host && !settling) stop();
      }
    });
    document.querySelectorAll('[data-ambient]').forEach(function (host) {
      if (!host.getAttribute('data-ambient')) return;
      if (!hosts.has(host)) {
        hosts.set(host, { visible: !observer, since: ++clock });
        if (observer) observer.observe(host);
      }
    });
    hosts.forEach(function (h, host) { refreshButton(host); });
    choose();
  }

  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(function () {
      pending = false;
      update();
    });
  }

  video.addEventListener('playing', function () { video.classList.add('ready'); });
  video.addEventListener('loadeddata', settled);
  video.addEventListener('error', function () {
    settled();
    if (!current || !video.getAttribute('src')) return;
    var name = current.name;
    var code = video.error ? video.error.code : 0;
    if (code === 4 && !blobs.has(name) && !wholeTried.has(name)) {
      wholeTried.add(name);
      retryWhole(name);
      return;
    }
    fail(name);
  });

  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'attributes') {
        // Of class changes only the root's matter ("is-hidden").
        if (r.attributeName === 'class' && r.target !== root) continue;
        schedule();
        return;
      }
      var nodes = Array.prototype.slice.call(r.addedNodes).concat(Array.prototype.slice.call(r.removedNodes));
      for (var j = 0; j < nodes.length; j++) {
        if (nodes[j] !== video && nodes[j].nodeType === 1) {
          schedule();
          return;
        }
      }
    }
  }).observe(document.documentElement, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ['data-ambient', 'open', 'hidden', 'class']
  });

  function listen(q) {
    if (!q) return;
    if (q.addEventListener) q.addEventListener('change', update);
    else if (q.addListener) q.addListener(update);
  }
  listen(reduce);
  if (conn && conn.addEventListener) conn.addEventListener('change', update);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') stop();
    else schedule();
  });
  ['play', 'pause', 'ended'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      var t = event.target;
      if (t !== video && t && t.hasAttribute && t.hasAttribute('controls')) choose();
    }, true);
  });
  window.addEventListener('pagehide', stop);
  window.addEventListener('pageshow', schedule);

  function firstScreenDrawn() {
    if (drawing) return;
    drawing = true;
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        setTimeout(function () {
          drawn = true;
          schedule();
        }, SETTLED_MS);
      });
    });
  }
  if (document.readyState === 'complete') {
    firstScreenDrawn();
  } else {
    window.addEventListener('load', firstScreenDrawn);
    setTimeout(firstScreenDrawn, FIRST_SCREEN_MS);
  }

  update();
})();
