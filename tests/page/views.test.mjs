// The real renderer's views as a user meets them, in chromium with the stub
// bridge: axe-core over every main view in both themes, the look of the main
// buttons (colour, contrast, type), the layout on the renderer's own classes
// at the window's judged widths, and screenshots at the three judged sizes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { missing, startServer, launch, openPage, shotDir } from './harness.mjs';

const why = await missing();
let axeSource = null;
try {
  axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch { /* reported below */ }
const skip = why || (axeSource ? false : 'axe-core is not installed (npm ci)');

const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };
const signedOut = { signed_in: false, client_id: 'norv-suite' };
const win = { platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 4404019, signing: 'unsigned' };
const app = (id, name, extra = {}) => ({ id, name, kind: 'app', mode: 'download', order: null, blurb: `${name} keeps the week on track.`,
  tagline: null, about: `${name} does one thing well.`, url: null, release: { version: '2.0.0', pub_date: '2026-03-03T10:00:00Z', notes: 'Faster.', build: null, channel: null },
  targets: [win], links: [{ label: 'Website', url: `https://${id}.norv.digital` }], features: ['Plain lists', 'Shared views'], goes_well_with: null,
  art: null, whats_new: { version: '2.0.0', items: ['Time zones on every invite'] }, featured: false, soon: false, ...extra });
const entries = [
  app('tavro', 'Tavro', { featured: true, order: 1, tagline: 'Events, start to finish', goes_well_with: ['dravi'] }),
  app('dravi', 'Dravi', { featured: true, order: 2 }),
  app('vossik', 'Vossik', { order: 3 }),
  app('kemto', 'Kemto', { soon: true, mode: 'manual', targets: [], release: null, order: 4 }),
  app('quillary', 'Quillary', { mode: 'web', url: 'https://app.norv.digital/quillary', targets: [], order: 5 }),
];
const statuses = [
  { id: 'tavro', status: 'update-available', installed_version: '1.9.0', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', latest_version: '2.0.0' },
  { id: 'dravi', status: 'installed', installed_version: '2.0.0', installed_path: 'C:\\Apps\\Dravi\\Dravi.exe', latest_version: '2.0.0' },
  { id: 'vossik', status: 'not-installed', installed_path: null },
  { id: 'kemto', status: 'no-build', installed_path: null },
  { id: 'quillary', status: 'web', installed_path: null },
];
const connections = { state: 'ok', data: {
  apps: [{ id: 'tavro', name: 'Tavro' }, { id: 'dravi', name: 'Dravi' }, { id: 'vossik', name: 'Vossik' }],
  cells: [
    { consumer: 'tavro', provider: 'dravi', state: 'connected', what: 'Meetings', connect_url: null, note: null },
    { consumer: 'dravi', provider: 'tavro', state: 'connect', what: 'Guest lists', connect_url: 'https://dravi.norv.digital/settings', note: null },
    { consumer: 'vossik', provider: 'dravi', state: 'unknown', what: null, connect_url: null, note: null },
  ], notes: [] } };
const allowance = { state: 'ok', data: { percentLeft: 40, resetsAt: '2026-11-30T22:00:00Z', balanceText: 'R10.00',
  perApp: [{ name: 'Dravi', share: '60%', text: 'R1.00', credits: 100 }], appBalances: [] } };
const answers = (account) => ({
  app_version: { ok: true, value: '0.11.6' },
  shelf_load: { ok: true, value: { catalog: { entries, release_history: [] }, source: 'network', note: null, statuses } },
  auth_status_cmd: { ok: true, value: account },
  allowance_cmd: { ok: true, value: account.signed_in ? allowance : { state: 'signed_out' } },
  connections_cmd: { ok: true, value: connections },
  learning_cmd: { ok: true, value: { state: 'ok', data: { enrolments: [], suggestions: [] } } },
  preflight_cmd: { ok: true, value: { ok: true, download_bytes: 4404019, required_bytes: 9000000, free_bytes: 90000000000, volume: 'C:\\' } },
  lumeth_cmd: { byArg: 'action', cases: { recall: { ok: true, value: '' } }, otherwise: { ok: true, value: null } },
  suite_metric: { ok: true, value: null },
});

// The main views, visited in turn in one page: how to reach each from the
// one before, what shows it is drawn, and how to leave it.
const nav = (f) => (page) => page.click(`.s-nav[data-filter="${f}"]`);
const esc = (page) => page.keyboard.press('Escape');
const views = [
  { name: 'Home', go: nav('all'), ready: '.stage' },
  { name: 'Featured', go: nav('featured'), ready: '#grid .card' },
  { name: 'All apps', go: nav('more'), ready: '#grid .card-soon' },
  { name: 'Connections', go: nav('connections'), ready: '.hub-pair' },
  { name: 'Approvals', go: nav('approvals'), ready: '[data-shelf=approvals] .btn' },
  { name: 'Updates', go: nav('updates'), ready: '#grid .upd-row .btn' },
  { name: 'AI allowance', go: nav('account'), ready: '[data-shelf=account] .btn-primary' },
  { name: 'app page', go: (page) => page.evaluate(() => window.NORV_APP.openItem('vossik')), ready: '.detail-page .btn-primary', leave: nav('all') },
  { name: 'palette', go: (page) => page.click('#open-palette'), ready: '.palette .pal-row', leave: esc },
  { name: 'guide', go: (page) => page.click('#open-guide'), ready: '.guide .btn-primary', leave: esc },
  { name: 'Get more AI', go: (page) => page.evaluate(() => window.NORV_SUITE_UI.openGetMore({ billing: false })), ready: '.get-more .btn-primary', leave: esc },
  { name: 'install sheet', go: (page) => page.click('.card[data-app=vossik] [data-action=install]'), ready: '#sheet-go:not(:disabled)', leave: esc },
  { name: 'assistant panel', go: (page) => page.click('#ask-lumeth'), ready: '.l-panel:not([hidden])', leave: (page) => page.click('#ask-lumeth') },
];

describe('views as users meet them', { skip }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launch();
    mkdirSync(shotDir, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function withPage(opts, body, first = '#grid > *') {
    const p = await openPage(browser, server.origin, { reducedMotion: 'reduce', answers: answers(opts.account || signedIn),
      storage: { 'norv-suite.theme': opts.theme || 'dark', 'norv-suite.guide': 'true' }, ...opts });
    try {
      p.page.setDefaultTimeout(15000);
      await p.page.waitForFunction((sel) => window.NORV_ACCOUNT.state().known && document.querySelector(sel), first);
      await body(p);
      await p.check();
    } finally {
      await p.close();
    }
  }
  // Runs `look` on every main view in turn.
  async function walk(page, look) {
    for (const view of views) {
      await view.go(page);
      await page.waitForSelector(view.ready);
      await look(view);
      if (view.leave) {
        await view.leave(page);
        await page.waitForFunction(() => !document.querySelector('#overlay-root > *') && document.getElementById('sheet').hidden
          && !document.querySelector('.l-panel:not([hidden])'));
      }
    }
  }

  for (const theme of ['dark', 'light']) {
    test(`axe-core finds nothing serious on the main views (${theme})`, async () => {
      await withPage({ theme }, async ({ page }) => {
        await page.evaluate(axeSource);
        const found = [];
        await walk(page, async (view) => {
          const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
          for (const v of result.violations) {
            if (v.impact !== 'serious' && v.impact !== 'critical') { console.log(`axe (${v.impact}): ${view.name}: ${v.id} (${v.nodes.length})`); continue; }
            found.push(`${view.name}: ${v.id} (${v.nodes.length}) ${v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').replace(/\s+/g, ' ').slice(0, 160)).join(' | ')}`);
          }
        });
        assert.deepEqual(found, []);
      });
    });
  }

  // The main buttons: gold with dark text at weight 700, every button in the
  // 600 13px/18px type (the account box's small button 12px), readable.
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => { const [x, y] = [lum(rgb(a)), lum(rgb(b))].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const buttonLooks = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.btn')).filter((b) => b.getClientRects().length
    && getComputedStyle(b).visibility !== 'hidden' && !b.closest('[inert]')).map((b) => {
    const cs = getComputedStyle(b);
    return { text: b.textContent.trim(), primary: b.classList.contains('btn-primary'), small: b.classList.contains('account-btn'),
      lg: b.classList.contains('btn-lg'), bg: cs.backgroundColor, color: cs.color, type: `${cs.fontWeight} ${cs.fontSize}/${cs.lineHeight}` };
  }));
  for (const theme of ['dark', 'light']) {
    test(`the main buttons keep their colours and type (${theme})`, async () => {
      const seen = [];
      const look = (page, where) => async () => { for (const b of await buttonLooks(page)) seen.push({ where, ...b }); };
      await withPage({ theme }, async ({ page }) => {
        await walk(page, async (view) => look(page, view.name)());
      });
      await withPage({ theme, account: signedOut }, async ({ page }) => {
        await page.waitForSelector('.account-out');
        await look(page, 'Home, signed out')();
      });
      await withPage({ theme, answers: { ...answers(signedIn), shelf_load: { ok: false, value: 'offline' } } }, async ({ page }) => {
        await page.waitForSelector('.error-view .btn-primary');
        await look(page, 'error view')();
      }, '.error-view');
      const primaries = new Set(seen.filter((b) => b.primary).map((b) => b.text));
      for (const name of ['Ask Lumeth', 'Install', 'Sign in with Norv ID', 'Try again', 'Continue', 'Get more AI', 'Close', 'Open'])
        assert.ok(primaries.has(name), `a primary "${name}" was looked at`);
      const wrong = [];
      for (const b of seen) {
        const size = b.small ? '12px' : b.lg ? '14px' : '13px';
        const want = `${b.primary ? 700 : 600} ${size}/18px`;
        if (b.type !== want) wrong.push(`${b.where} "${b.text}": type ${b.type}, not ${want}`);
        if (b.primary) {
          if (b.bg !== 'rgb(255, 202, 25)' || b.color !== 'rgb(21, 22, 25)') wrong.push(`${b.where} "${b.text}": ${b.color} on ${b.bg}`);
          else if (contrast(b.color, b.bg) < 4.5) wrong.push(`${b.where} "${b.text}": contrast ${contrast(b.color, b.bg).toFixed(2)}`);
        }
      }
      assert.deepEqual(wrong, []);
    });
  }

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
