// Background clips in chromium: one video for the window, on the best
// visible host, stopped whenever nothing should play.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite } from './harness.mjs';

const why = await missing();

// Where the one video is and whether it plays.
function state() {
  const videos = document.querySelectorAll('video.ambient-film');
  const v = videos[0];
  return {
    videos: videos.length,
    host: v && v.parentElement ? v.parentElement.id || v.parentElement.className : null,
    playing: !!v && !v.paused && v.classList.contains('ready'),
    src: v ? (v.getAttribute('src') || '') : null,
  };
}

function addHost({ id, name, opts = {} }) {
  const host = document.createElement(opts.tag || 'section');
  host.id = id;
  host.className = 'stage stage-night';
  host.setAttribute('data-ambient', name);
  if (opts.control) host.setAttribute('data-control', '');
  (opts.parent ? document.querySelector(opts.parent) : document.getElementById('grid')).appendChild(host);
  return host.id;
}

describe('background clips', { skip: why || false }, () => {
  const { withPage, newPage } = pageSuite({
    // The hosts go where the core's loading placeholder was.
    ready: (p) => p.page.evaluate(() => document.getElementById('grid').replaceChildren()),
  });
  const playsIn = (page, host) => page.waitForFunction(
    (h) => { const v = document.querySelector('video.ambient-film'); return v && v.parentElement && v.parentElement.id === h && !v.paused && v.classList.contains('ready') && v.currentTime > 0; },
    host, { timeout: 15000 });
  const stopped = (page) => page.waitForFunction(() => !document.querySelector('video.ambient-film'), null, { timeout: 15000 });

  test("Home's stage gets its clip, opened only once the first screen is drawn", async () => {
    const shelf = { catalog: { entries: [], release_history: [] }, source: 'network', note: null, statuses: [] };
    const p = await newPage({
      answers: { shelf_load: { ok: true, value: shelf } },
      init: () => {
        window.__order = [];
        // The first screen: the load, then two frames drawn after it.
        window.addEventListener('load', () => {
          window.__order.push('load');
          requestAnimationFrame(() => requestAnimationFrame(() => window.__order.push('drawn')));
        });
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () {
          window.__order.push('play');
          return play.apply(this, arguments);
        };
      },
    });
    try {
      await p.page.waitForFunction(() => {
        const v = document.querySelector('video.ambient-film');
        return v && v.parentElement && v.parentElement.matches('.stage') && !v.paused && v.classList.contains('ready');
      }, null, { timeout: 15000 });
      const order = await p.page.evaluate(() => window.__order);
      assert.deepEqual(order.slice(0, 3), ['load', 'drawn', 'play']);
      await p.check();
    } finally {
      await p.close();
    }
  });

  test('a visible host plays its clip muted, looping and hidden from assistive technology', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      const v = await page.evaluate(() => {
        const v = document.querySelector('video.ambient-film');
        return [v.muted, v.loop, v.getAttribute('aria-hidden'), v.disablePictureInPicture, v.parentElement.firstElementChild === v,
          new URL(v.currentSrc).pathname, v.videoWidth, v.videoHeight, Math.round(v.duration)];
      });
      assert.deepEqual(v, [true, true, 'true', true, true, '/motion/orbit.mp4', 800, 450, 5]);
    });
  });

  test('an award notice takes the clip to its medal and gives it back when it goes', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      await page.evaluate(() => { window.__note = window.NorvUX.notice('Connected', false, true); window.__note.querySelector('.ux-medal').id = 'medal'; });
      await playsIn(page, 'medal');
      assert.equal(await page.evaluate(() => new URL(document.querySelector('video.ambient-film').currentSrc).pathname), '/motion/victory.mp4');
      await page.evaluate(() => window.__note.querySelector('.ux-x').click());
      await playsIn(page, 'stage');
      assert.equal((await page.evaluate(state)).videos, 1);
    });
  });

  test('a modal dialog over the stage stops its clip until it closes', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      await page.evaluate(() => { window.__d = window.NorvUX.dialog('Something', ''); window.__d.appendChild(document.createTextNode('hi')); window.__d.showModal(); });
      await stopped(page);
      await page.evaluate(() => window.__d.close());
      await playsIn(page, 'stage');
    });
  });

  test('a clip still loading keeps its source until it has loaded; then the change applies', async () => {
    await withPage({}, async ({ page }) => {
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await page.route('**/motion/orbit.mp4', async (route) => { await held; await route.continue(); });
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await page.waitForFunction(() => (document.querySelector('video.ambient-film') || {}).getAttribute?.('src'));
      await page.evaluate(() => { window.__d = window.NorvUX.dialog('Something', ''); window.__d.appendChild(document.createTextNode('hi')); window.__d.showModal(); });
      await page.waitForTimeout(500);
      const during = await page.evaluate(state);
      assert.deepEqual([during.host, during.src.endsWith('/motion/orbit.mp4')], ['stage', true]);
      release();
      await stopped(page);
      await page.evaluate(() => window.__d.close());
      await playsIn(page, 'stage');
    });
  });

  test('a video with controls playing stops the background clip until it pauses', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      await page.evaluate(async () => {
        const v = document.createElement('video');
        v.id = 'user-video';
        v.controls = true;
        v.muted = true;
        v.src = 'motion/victory.mp4';
        document.getElementById('grid').appendChild(v);
        await v.play();
      });
      await stopped(page);
      await page.evaluate(() => document.getElementById('user-video').pause());
      await playsIn(page, 'stage');
    });
  });

  test('clip names that are not lower-case words joined by hyphens never play', async () => {
    await withPage({}, async ({ page }) => {
      for (const name of ['Orbit', 'orbit2', '../motion/orbit', 'orbit-', 'orb it']) {
        await page.evaluate(() => document.getElementById('grid').replaceChildren());
        await page.evaluate(addHost, { id: 'bad', name });
        await page.waitForTimeout(300);
        assert.deepEqual(await page.evaluate(state), { videos: 0, host: null, playing: false, src: null }, name);
      }
    });
  });

  test('a clip that cannot play is given up and the next host plays', async () => {
    await withPage({ allowConsole: [/Failed to load resource/] }, async ({ page }) => {
      await page.evaluate(addHost, { id: 'first', name: 'no-such-clip' });
      await page.evaluate(addHost, { id: 'second', name: 'orbit' });
      await playsIn(page, 'second');
    });
  });

  test('a host scrolled out of view does not play', async () => {
    await withPage({ viewport: { width: 1120, height: 500 } }, async ({ page }) => {
      await page.evaluate(() => {
        const spacer = document.createElement('div');
        spacer.className = 'app-grid';
        spacer.id = 'spacer';
        document.getElementById('grid').appendChild(spacer);
        for (let i = 0; i < 40; i++) spacer.appendChild(document.createElement('p')).textContent = 'line ' + i;
      });
      await page.evaluate(addHost, { id: 'low', name: 'orbit' });
      await page.waitForTimeout(500);
      assert.equal((await page.evaluate(state)).videos, 0);
      await page.evaluate(() => document.getElementById('low').scrollIntoView());
      await playsIn(page, 'low');
    });
  });

  test('the hidden window class stops the clip; showing resumes it', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      await page.evaluate(() => document.documentElement.classList.add('is-hidden'));
      await stopped(page);
      await page.evaluate(() => document.documentElement.classList.remove('is-hidden'));
      await playsIn(page, 'stage');
    });
  });

  test('the pause button stops the clip, remembers it and plays again', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit', opts: { control: true } });
      await playsIn(page, 'stage');
      const button = () => page.evaluate(() => {
        const b = document.querySelector('#stage > .ambient-toggle');
        return [b.title, b.getAttribute('aria-label'), b.textContent, b.hidden, localStorage.getItem('norv.ambient.paused')];
      });
      assert.deepEqual(await button(), ['Pause background motion', 'Pause background motion', 'Ⅱ', false, null]);
      await page.click('#stage > .ambient-toggle');
      await stopped(page);
      assert.deepEqual(await button(), ['Play background motion', 'Play background motion', '▶', false, '1']);
      assert.equal(await page.evaluate(() => document.querySelectorAll('.ambient-toggle').length), 1);
      await page.click('#stage > .ambient-toggle');
      await playsIn(page, 'stage');
      assert.equal((await button())[4], '0');
    });
  });

  test('a stored pause holds from the start', async () => {
    await withPage({ storage: { 'norv.ambient.paused': '1' } }, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit', opts: { control: true } });
      await page.waitForTimeout(500);
      assert.equal((await page.evaluate(state)).videos, 0);
      assert.equal(await page.evaluate(() => document.querySelector('.ambient-toggle').textContent), '▶');
    });
  });

  test('a window that paints in software holds the clip until the user plays it; a stored choice wins', async () => {
    for (const [stored, plays] of [[null, false], ['1', false], ['0', true]]) {
      await withPage(stored === null ? {} : { storage: { 'norv.ambient.paused': stored } }, async ({ page, context }) => {
        await context.addInitScript(() => Object.defineProperty(window, '__NORV_PAINT__', { value: 'software' }));
        await page.reload({ waitUntil: 'load' });
        await page.evaluate(() => document.getElementById('grid').replaceChildren());
        await page.evaluate(addHost, { id: 'stage', name: 'orbit', opts: { control: true } });
        if (plays) {
          await playsIn(page, 'stage');
          return;
        }
        // The button comes with the update that chose what plays.
        await page.waitForSelector('#stage > .ambient-toggle');
        assert.deepEqual([(await page.evaluate(state)).videos, await page.textContent('#stage > .ambient-toggle')], [0, '▶'], `stored ${stored}`);
        if (stored !== null) return;
        await page.click('#stage > .ambient-toggle');
        await playsIn(page, 'stage');
        assert.equal(await page.evaluate(() => localStorage.getItem('norv.ambient.paused')), '0');
      });
    }
  });

  test('with reduced motion there is no clip and no pause button', async () => {
    await withPage({ reducedMotion: 'reduce' }, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit', opts: { control: true } });
      await page.waitForTimeout(500);
      assert.equal((await page.evaluate(state)).videos, 0);
      assert.equal(await page.evaluate(() => document.querySelector('.ambient-toggle').hidden), true);
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await playsIn(page, 'stage');
      assert.equal(await page.evaluate(() => document.querySelector('.ambient-toggle').hidden), false);
    });
  });

  test('removing the playing host frees the video', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(addHost, { id: 'stage', name: 'orbit' });
      await playsIn(page, 'stage');
      await page.evaluate(() => document.getElementById('stage').remove());
      await page.waitForTimeout(300);
      const v = await page.evaluate(() => {
        const all = document.querySelectorAll('video');
        return all.length;
      });
      assert.equal(v, 0);
    });
  });
});
