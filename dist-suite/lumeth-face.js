// Lumeth's face: a pure drawing of a pose at a time on a 4-second cycle, and
// a mount that animates it only while it can be seen.
(function () {
  'use strict';
  var TAU = Math.PI * 2;
  var POSES = ['welcome', 'listening', 'search', 'thinking', 'complete', 'celebrate', 'morning', 'sleep'];
  var LIGHT = '#fff1b0';

  function ellipse(g, x, y, rx, ry) {
    g.beginPath();
    g.ellipse(x, y, rx, ry, 0, 0, TAU);
  }
  function sparkle(g, x, y, r, alpha, colour) {
    g.save();
    g.globalAlpha = Math.max(0, Math.min(1, alpha));
    g.fillStyle = colour || LIGHT;
    g.beginPath();
    g.moveTo(x, y - r);
    g.quadraticCurveTo(x, y, x + r, y);
    g.quadraticCurveTo(x, y, x, y + r);
    g.quadraticCurveTo(x, y, x - r, y);
    g.quadraticCurveTo(x, y, x, y - r);
    g.fill();
    g.restore();
  }

  function draw(canvas, mood, t) {
    var g = canvas && canvas.getContext && canvas.getContext('2d');
    if (!g) return;
    var pose = POSES.indexOf(mood) >= 0 ? mood : 'welcome';
    var a = (Number(t) || 0) * TAU / 4;
    var w = canvas.width;
    var h = canvas.height;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, w, h);
    g.translate(w / 2, h / 2);
    g.scale(Math.min(w, h) / 200, Math.min(w, h) / 200);
    g.lineCap = 'round';
    g.lineJoin = 'round';

    var halo = g.createRadialGradient(0, 0, 26, 0, 0, 93);
    halo.addColorStop(0, '#ffbd0480');
    halo.addColorStop(1, '#ffcc0000');
    g.fillStyle = halo;
    ellipse(g, 0, 0, 94, 94);
    g.fill();

    var bob = (pose === 'sleep' ? 8 : 0) + (pose === 'celebrate' ? 11 * Math.sin(3 * a) : 4 * Math.sin(a));
    g.save();
    g.translate(0, bob);

    var tilt = -0.4 + 0.11 * Math.sin(a);
    var bead = pose === 'search' ? 3 * a : a;
    function ring(front) {
      g.save();
      g.rotate(tilt);
      g.strokeStyle = front ? '#ffe383ad' : '#ffcc1955';
      g.lineWidth = 1.6;
      g.beginPath();
      if (front) g.ellipse(0, 0, 86, 27, 0, 0, Math.PI);
      else g.ellipse(0, 0, 86, 27, 0, Math.PI, TAU);
      g.stroke();
      var behind = Math.sin(bead) <= 0;
      if (behind !== front) {
        g.fillStyle = '#fff7b3';
        ellipse(g, 86 * Math.cos(bead), 27 * Math.sin(bead), 4, 4);
        g.fill();
      }
      g.restore();
    }
    ring(false);

    var bodyTilt = pose === 'welcome' ? 0.21 * Math.sin(2 * a) : pose === 'sleep' ? 0.14
      : pose === 'celebrate' ? 0.09 * Math.sin(3 * a) : 0.02 * Math.sin(a);
    g.save();
    g.rotate(bodyTilt);
    g.fillStyle = '#9d570d';
    ellipse(g, 0, 3, 67, 53);
    g.fill();
    var body = g.createLinearGradient(-15, -55, 20, 52);
    ['#fff9be', '#ffd72e', '#ffb509', '#d37505', '#fff39c'].forEach(function (c, i) { body.addColorStop(i / 4, c); });
    g.fillStyle = body;
    ellipse(g, 0, 0, 67, 53);
    g.fill();
    g.strokeStyle = '#ffffffb0';
    g.lineWidth = 2.5;
    g.beginPath();
    g.ellipse(0, 0, 63, 49, 0, 3.65, 5.1);
    g.stroke();

    var d = pose === 'search' ? 11 * Math.sin(2 * a) : pose === 'welcome' ? 5 * Math.sin(a) : 0;
    g.save();
    g.translate(0.48 * d, pose === 'sleep' ? 7 : 0);
    g.fillStyle = '#b87905';
    ellipse(g, 0, 0, 55, 39);
    g.fill();
    var glass = g.createLinearGradient(0, -39, 0, 40);
    glass.addColorStop(0, '#4a4754');
    glass.addColorStop(0.4, '#171824');
    glass.addColorStop(1, '#070b17');
    g.fillStyle = glass;
    ellipse(g, 0, 1, 55, 39);
    g.fill();
    g.strokeStyle = '#ffffff2a';
    g.lineWidth = 2;
    g.beginPath();
    g.ellipse(0, 1, 48, 32, 0, 3.8, 4.8);
    g.stroke();

    g.shadowColor = '#ffca1b';
    g.shadowBlur = canvas.width * 0.025;
    g.fillStyle = LIGHT;
    g.strokeStyle = LIGHT;
    if (pose === 'thinking') {
      for (var i = 0; i < 3; i++) {
        var ph = 4 * a - i;
        ellipse(g, -19 + 19 * i, 5 * Math.sin(ph), 5 + 1.6 * Math.sin(ph), 5 + 1.6 * Math.sin(ph));
        g.fill();
      }
    } else if (pose === 'complete') {
      g.lineWidth = 8;
      g.beginPath();
      g.moveTo(-19, 0);
      g.lineTo(-5, 13);
      g.lineTo(21, -14);
      g.stroke();
    } else {
      var lift = pose === 'morning' ? -3 : pose === 'search' ? -3 + 5 * Math.cos(2 * a) : 0;
      var blink = Math.max(1.4 / 12, 1 - 0.92 * Math.pow(Math.max(0, Math.cos(a - 4.8)), 100));
      [-20, 20].forEach(function (x) {
        x += d;
        g.lineWidth = 4;
        if (pose === 'sleep') {
          g.beginPath();
          g.arc(x, -2, 7, 0.15 * Math.PI, 0.85 * Math.PI);
          g.stroke();
        } else if (pose === 'celebrate') {
          g.beginPath();
          g.arc(x, 2, 7, 1.15 * Math.PI, 1.85 * Math.PI);
          g.stroke();
        } else {
          ellipse(g, x, -2 + lift, 5.6, Math.max(1.4, 12 * blink));
          g.fill();
        }
      });
      if (pose === 'listening') {
        for (var b = 0; b < 7; b++) {
          var bh = 2 + 4 * Math.abs(Math.sin(3 * a + b));
          g.fillRect(-15 + b * 5 + d - 1, 20 - bh / 2, 2, bh);
        }
      }
      if (pose === 'welcome' || pose === 'celebrate' || pose === 'morning') {
        g.lineWidth = 3.5;
        g.beginPath();
        g.arc(d, 12, 9, 0.2 * Math.PI, 0.8 * Math.PI);
        g.stroke();
      }
    }
    g.restore();
    g.restore();
    ring(true);
    g.restore();

    g.shadowBlur = 0;
    if (pose === 'morning') {
      g.fillStyle = '#ffd72e';
      ellipse(g, 70, -70, 9, 9);
      g.fill();
      for (var k = 0; k < 8; k++) {
        var ang = k * TAU / 8 + a;
        ellipse(g, 70 + 15 * Math.cos(ang), -70 + 15 * Math.sin(ang), 1.8, 1.8);
        g.fill();
      }
    } else if (pose === 'sleep') {
      for (var z = 0; z < 3; z++) {
        var p = ((a / TAU) + z / 3) % 1;
        g.strokeStyle = 'rgba(255, 241, 176, ' + (1 - p).toFixed(3) + ')';
        g.lineWidth = 1.5;
        ellipse(g, 58 + 10 * p, -52 - 34 * p, 3 + 5 * p, 3 + 5 * p);
        g.stroke();
      }
    } else {
      sparkle(g, 68, -66, 7 + 2 * Math.sin(2 * a), 0.55 + 0.45 * Math.sin(2 * a));
    }
    if (pose === 'celebrate' || pose === 'complete') {
      var q = (2 * a / TAU) % 1;
      for (var s = 0; s < 11; s++) {
        var sa = s * TAU / 11;
        var r = 60 + 30 * q;
        sparkle(g, r * Math.cos(sa), r * Math.sin(sa) * 0.8, 4, 1 - q, s % 2 ? '#ffd72e' : '#fff1b0');
      }
    }
  }

  function mount(host) {
    var canvas = document.createElement('canvas');
    var ratio = Math.min(2, window.devicePixelRatio || 1);
    canvas.width = Math.round(160 * ratio);
    canvas.height = Math.round(160 * ratio);
    canvas.setAttribute('aria-hidden', 'true');
    host.appendChild(canvas);
    var current = 'welcome';
    var started = performance.now();
    var enabled = false;
    var back = null;
    var frame = 0;
    var lastPaint = -Infinity;
    var reduce = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

    function quiet() {
      return !enabled || (reduce && reduce.matches) || document.documentElement.getAttribute('data-motion') === 'reduce';
    }
    function seen() {
      if (document.hidden || !canvas.isConnected) return false;
      for (var n = canvas; n && n !== document; n = n.parentNode) if (n.hidden) return false;
      return true;
    }
    function tick(now) {
      frame = 0;
      if (quiet() || !seen()) return;
      if (now - lastPaint >= 40) {
        lastPaint = now;
        draw(canvas, current, (now - started) / 1000);
      }
      frame = requestAnimationFrame(tick);
    }
    function refresh() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      lastPaint = -Infinity;
      if (quiet()) {
        draw(canvas, 'welcome', 0);
        return;
      }
      draw(canvas, current, (performance.now() - started) / 1000);
      if (seen()) frame = requestAnimationFrame(tick);
    }
    function pose(name, ms) {
      current = POSES.indexOf(name) >= 0 ? name : 'welcome';
      host.setAttribute('data-pose', current);
      started = performance.now();
      if (back) clearTimeout(back);
      back = null;
      if (ms > 0) back = setTimeout(function () { back = null; pose('sleep'); }, ms);
      refresh();
    }
    document.addEventListener('visibilitychange', refresh);
    if (reduce && reduce.addEventListener) reduce.addEventListener('change', refresh);
    new MutationObserver(refresh).observe(document.documentElement, { attributes: true, attributeFilter: ['data-motion'] });
    host.setAttribute('data-pose', current);
    refresh();
    return Object.freeze({
      pose: pose,
      enable: function (on) { enabled = !!on; refresh(); },
      // lets the panel wake the loop after it shows itself
      refresh: refresh
    });
  }

  window.LumethPortrait = Object.freeze({ draw: draw, mount: mount });
})();
