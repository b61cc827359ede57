// The real renderer's views at the window's judged sizes, in chromium with
// the stub bridge: the layout on the renderer's own classes at 1120, 900,
// 700 and 393 pixels, and screenshots at the three judged sizes in both
// themes.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { missing, shotDir } from './harness.mjs';
import { app, signedIn, signedOut, answers, viewSuite } from './views_fixture.mjs';

const why = await missing();

describe('views at every judged size', { skip: why || false }, () => {
  const withPage = viewSuite();
  before(() => mkdirSync(shotDir, { recursive: true }));

  // Layout on the renderer's own classes. A full catalogue fills the map;
  // each size is looked at signed out (the sign-in button) and signed in.
  const full = [['dravi', 'Dravi'], ['vossik', 'Vossik'], ['tavro', 'Tavro'], ['quillary', 'Quillary'], ['brenic', 'Norv Brenic'],
    ['kemto', 'Kemto'], ['lumo', 'Lumo Boards'], ['saffa', 'Saffa Ledger'], ['orvel', 'Orvel'], ['pinto', 'Pinto Type']];
  const fullShelf = { catalog: { entries: full.map(([id, name], i) => app(id, name, { order: i + 1, featured: i < 3 })), release_history: [] },
    source: 'network', note: null, statuses: full.map(([id], i) => (i % 2
      ? { id, status: 'installed', installed_version: '2.0.0', installed_path: `C:\\Apps\\${id}.exe`, latest_version: '2.0.0' }
      : { id, status: 'not-installed', installed_path: null })) };
  const sizes = [
    { w: 1120, h: 760, cols: 3, map: true },
    { w: 900, h: 760, cols: 3, map: true },
    { w: 700, h: 520, cols: 2, map: true },
    { w: 393, h: 520, cols: 1, map: false },
  ];
  for (const size of sizes) {
    test(`layout at ${size.w} × ${size.h}: the rail, the account box, the map and the grid`, async () => {
      for (const account of [signedOut, signedIn]) {
        const opts = { account, viewport: { width: size.w, height: size.h }, answers: { ...answers(account), shelf_load: { ok: true, value: fullShelf } } };
        await withPage(opts, async ({ page }) => {
          await page.waitForSelector(account.signed_in ? '.account:not(.account-out)' : '.account-out');
          const got = await page.evaluate(() => {
            const r = (n) => n.getBoundingClientRect();
            const over = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
            const side = r(document.querySelector('aside.side'));
            const nav = document.querySelector('.nav');
            const box = document.querySelector('.account');
            const btn = box.querySelector('.account-btn');
            const entries = Array.from(nav.querySelectorAll('.s-nav')).filter((b) => !b.hidden);
            const nodes = Array.from(document.querySelectorAll('.stage .constellation .node'));
            const clash = [];
            if (nodes.length && getComputedStyle(document.querySelector('.stage-map')).display !== 'none') {
              for (const a of nodes) {
                const label = a.querySelector('.node-label');
                for (const b of nodes) {
                  if (a === b) continue;
                  if (over(r(label), r(b.querySelector('.appicon')))) clash.push(`${label.textContent} over ${b.title}'s tile`);
                  if (over(r(label), r(b.querySelector('.node-label')))) clash.push(`${label.textContent} over ${b.title}'s label`);
                }
              }
            }
            const cards = Array.from(document.querySelectorAll('.app-shelf .card')).map((c) => Math.round(r(c).top));
            const sc = document.getElementById('scroller');
            return {
              everyEntryInView: nav.scrollHeight <= nav.clientHeight + 1 && entries.every((b) => r(b).bottom <= r(nav).bottom + 1),
              boxBelowNav: r(nav).bottom <= r(box).top + 1,
              buttonInRail: r(btn).left >= side.left && r(btn).right <= side.right - 1 && btn.scrollWidth <= btn.clientWidth + 1,
              footInWindow: r(document.querySelector('.side-foot')).bottom <= innerHeight + 0.5,
              mapShown: getComputedStyle(document.querySelector('.stage-map')).display !== 'none',
              clash: [...new Set(clash)],
              cols: cards.filter((t) => t === cards[0]).length,
              noSideways: document.documentElement.scrollWidth <= innerWidth && sc.scrollWidth <= sc.clientWidth,
            };
          });
          assert.deepEqual(got, { everyEntryInView: true, boxBelowNav: true, buttonInRail: true, footInWindow: true,
            mapShown: size.map, clash: [], cols: size.cols, noSideways: true }, account.signed_in ? 'signed in' : 'signed out');
          if (account.signed_in) {
            // The guide fits the window, its buttons and its account line in view.
            await page.click('#open-guide');
            await page.waitForSelector('.guide .g-account');
            assert.deepEqual(await page.evaluate(() => {
              const g = document.querySelector('.guide').getBoundingClientRect();
              const b = document.querySelector('.guide .btn-primary').getBoundingClientRect();
              return [g.bottom <= innerHeight, b.bottom <= innerHeight && b.top >= 0, document.querySelector('.g-account .account-text').getBoundingClientRect().width > 0];
            }), [true, true, true]);
          } else {
            // The button's visible words are part of its spoken name.
            const words = await page.evaluate(() => { const b = document.querySelector('.account-btn'); return [getComputedStyle(b, '::after').content, b.getAttribute('aria-label')]; });
            assert.deepEqual(words, [size.w <= 900 ? '"Sign in"' : 'none', 'Sign in with Norv ID']);
          }
        });
      }
    });
  }

  // The judged sizes, in both themes, signed out so the account box shows its
  // sign-in button; the files are named in the change notes.
  for (const [w, h] of [[1120, 760], [700, 520], [393, 520]]) {
    for (const theme of ['dark', 'light']) {
      test(`screenshot of Home at ${w} × ${h} (${theme})`, async () => {
        await withPage({ theme, account: signedOut, viewport: { width: w, height: h } }, async ({ page }) => {
          await page.waitForSelector('.account-out');
          await page.evaluate(() => document.fonts.ready);
          // Lazy images below the fold never load; those in view must have.
          await page.waitForFunction(() => Array.from(document.images).every((i) => {
            const r = i.getBoundingClientRect();
            return i.complete || r.bottom < 0 || r.top > innerHeight || r.width === 0;
          }));
          const file = path.join(shotDir, `view-home-${w}x${h}-${theme}.png`);
          await page.screenshot({ path: file });
          console.log(`screenshot: ${file}`);
        });
      });
    }
  }
});
