// The visual design in chromium: the tokens in force in both themes, the
// layout at every window width down to the smallest window, and screenshots
// at the four sizes the window is judged at.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { missing, pageSuite, shotDir } from './harness.mjs';

const why = await missing();

// Runs in the page: a Home-like specimen built from the shared components,
// so the screenshots show them (the renderer that draws real views comes later).
function specimen() {
  const el = (tag, cls, text) => {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text) n.textContent = text;
    return n;
  };
  const grid = document.getElementById('grid');
  // In place of the core's loading placeholder.
  grid.replaceChildren();
  grid.setAttribute('aria-busy', 'false');
  const stage = el('section', 'stage stage-night');
  stage.setAttribute('data-ambient', 'orbit');
  stage.setAttribute('data-control', '');
  const text = el('div', 'stage-text');
  text.append(el('p', 'eyebrow', 'Norv Suite'));
  const title = el('h2', 'stage-title', 'Your work, ');
  title.append(el('em', '', 'in orbit.'));
  text.append(title, el('p', 'stage-sub', 'Every Norv app on this PC, connected and up to date.'));
  const row = el('div', 'btn-row');
  row.append(el('button', 'btn btn-primary', 'Get started'), el('button', 'btn', 'See all apps'));
  text.append(row);
  stage.append(text, el('div', 'stage-map'));
  grid.append(stage);
  const head = el('div', 'section-head');
  head.append(el('h2', '', 'Featured'), el('p', 'sub', 'The Norv apps most teams start with.'));
  grid.append(head);
  const apps = el('div', 'app-grid home-shelf');
  for (const [id, name, state, line] of [
    ['dravi', 'Dravi', 'installed', 'Book a meeting across teams and time zones.'],
    ['vossik', 'Vossik', 'update-available', 'Capture decisions and who owns them.'],
    ['tavro', 'Tavro', 'not-installed', 'Run an event from invitation to scan.'],
  ]) {
    const card = el('article', 'card');
    const art = el('div', 'card-art');
    const img = el('img');
    img.src = `suite-brand/${id}-cover.jpg`;
    img.alt = '';
    art.append(img, el('span', `ribbon s-${state}`, state.replace('-', ' ')));
    const body = el('div', 'card-body');
    const actions = el('div', 'card-actions');
    actions.append(el('button', 'btn', state === 'installed' ? 'Open' : state === 'update-available' ? 'Update' : 'Install'));
    body.append(el('h3', 'card-name', name), el('p', 'card-line', line), actions);
    card.append(art, body);
    apps.append(card);
  }
  grid.append(apps);
  document.querySelector('[data-count=featured]').textContent = '6';
  document.querySelector('[data-count=more]').textContent = '11';
  document.querySelector('[data-count=updates]').textContent = '1';
  document.getElementById('version').textContent = 'Norv Suite 0.11.6';
}

describe('visual design', { skip: why || false }, () => {
  const { withPage } = pageSuite();
  before(() => mkdirSync(shotDir, { recursive: true }));

  const tokens = ['--bg', '--bg-2', '--surface', '--surface-2', '--surface-3', '--ink', '--ink-2', '--ink-3', '--line',
    '--brand', '--accent', '--accent-text', '--accent-soft', '--accent-ink', '--side-bg', '--ok', '--info', '--warn', '--scrim'];
  const want = {
    dark: ['#0c0f17', '#10141f', '#171d29', '#1d2432', '#252d3e', '#f7f9ff', '#c0c9d9', '#9eabc1', '#ffffff19', '#ffca19',
      '#ffca19', '#ffca19', '#ffc21d18', '#17120a', '#10141f', '#7fd49c', '#7fb2ff', '#f2c26b', 'rgba(8, 8, 10, .8)'],
    light: ['#f4f6fa', '#ececf1', '#ffffff', '#ebeff6', '#ececf1', '#151b2a', '#4b4b50', '#596579', 'rgba(20, 20, 40, .08)',
      '#ffca19', '#e3b95c', '#765300', '#ffce303d', '#17120a', '#fff', '#1f7a3f', '#0b5fd1', '#8a5a00', 'rgba(236, 236, 242, .86)'],
  };
  for (const theme of ['dark', 'light']) {
    test(`the ${theme} theme's tokens, whatever the system prefers`, async () => {
      const storage = { 'norv-suite.theme': theme };
      await withPage({ storage, colorScheme: theme === 'dark' ? 'light' : 'dark' }, async ({ page }) => {
        const got = await page.evaluate((names) => {
          const cs = getComputedStyle(document.documentElement);
          return names.map((n) => cs.getPropertyValue(n).trim());
        }, tokens);
        assert.deepEqual(Object.fromEntries(tokens.map((t, i) => [t, got[i]])),
          Object.fromEntries(tokens.map((t, i) => [t, want[theme][i]])));
      });
    });
  }

  test('a night surface stays dark in the light theme', async () => {
    await withPage({ storage: { 'norv-suite.theme': 'light' } }, async ({ page }) => {
      await page.evaluate(specimen);
      const got = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('.stage-night'));
        return [s.getPropertyValue('--surface').trim(), s.color, getComputedStyle(document.querySelector('.stage-title')).color];
      });
      assert.deepEqual(got, ['#171a21', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)']);
    });
  });

  // Layout by window width: sidebar width, whether labels show, wordmark or mark, gutter, toolbar, grid columns.
  const layouts = [
    { w: 1280, h: 800, side: 212, labels: true, word: true, toolbar: 72, cols: 3 },
    { w: 1120, h: 760, side: 212, labels: true, word: true, toolbar: 72, cols: 3 },
    { w: 1030, h: 760, side: 188, labels: true, word: true, toolbar: 72, cols: 3 },
    { w: 900, h: 760, side: 66, labels: false, word: false, toolbar: 60, cols: 3 },
    { w: 795, h: 700, side: 66, labels: false, word: false, toolbar: 60, cols: 2 },
    { w: 690, h: 700, side: 57, labels: false, word: false, toolbar: 60, cols: 2 },
    { w: 565, h: 700, side: 57, labels: false, word: false, toolbar: 60, cols: 1 },
    { w: 393, h: 520, side: 57, labels: false, word: false, toolbar: 60, cols: 1 },
  ];
  for (const l of layouts) {
    test(`layout at ${l.w} × ${l.h}`, async () => {
      await withPage({ viewport: { width: l.w, height: l.h } }, async ({ page }) => {
        await page.evaluate(specimen);
        const got = await page.evaluate(() => {
          const r = (sel) => document.querySelector(sel).getBoundingClientRect();
          const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== 'none';
          const cards = Array.from(document.querySelectorAll('.app-grid .card')).map((c) => Math.round(c.getBoundingClientRect().top));
          return {
            side: Math.round(r('aside.side').width),
            labels: shown('.s-nav .nav-label') && shown('.nav-group'),
            word: shown('.brand-word') && !shown('.brand-mark'),
            mark: shown('.brand-mark'),
            toolbar: Math.round(r('header.toolbar').height),
            cols: cards.filter((t) => t === cards[0]).length,
            // The body never scrolls and nothing sticks out sideways.
            page: [document.documentElement.scrollHeight <= innerHeight, document.documentElement.scrollWidth <= innerWidth,
              document.getElementById('scroller').scrollWidth <= document.getElementById('scroller').clientWidth],
            foot: r('.side-foot').bottom <= innerHeight + 0.5,
          };
        });
        assert.deepEqual(got, { side: l.side, labels: l.labels, word: l.word, mark: !l.word, toolbar: l.toolbar,
          cols: l.cols, page: [true, true, true], foot: true });
      });
    });
  }

  test('navigation names live in tooltips on the icon rail', async () => {
    await withPage({ viewport: { width: 800, height: 700 } }, async ({ page }) => {
      const got = await page.evaluate(() => Array.from(document.querySelectorAll('.s-nav:not([hidden])'))
        .map((b) => [b.title !== '', b.getAttribute('aria-label') !== '', b.getBoundingClientRect().width <= 44]));
      assert.ok(got.length > 0 && got.every((g) => g.every(Boolean)), JSON.stringify(got));
    });
  });

  const shots = [
    { name: '1120x760', viewport: { width: 1120, height: 760 } },
    { name: '900x760', viewport: { width: 900, height: 760 } },
    { name: '690x760', viewport: { width: 690, height: 760 } },
    { name: '393x520', viewport: { width: 393, height: 520 } },
    { name: '1120x760-light', viewport: { width: 1120, height: 760 }, theme: 'light' },
  ];
  for (const s of shots) {
    test(`screenshot at ${s.name}`, async () => {
      const storage = s.theme ? { 'norv-suite.theme': s.theme } : undefined;
      await withPage({ viewport: s.viewport, storage }, async ({ page }) => {
        await page.evaluate(specimen);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
        await page.waitForFunction(() => { const v = document.querySelector('video.ambient-film'); return v && v.classList.contains('ready') && v.currentTime > 0.5; }, null, { timeout: 15000 });
        const file = path.join(shotDir, `page-${s.name}.png`);
        await page.screenshot({ path: file });
        console.log(`screenshot: ${file}`);
      });
    });
  }
});
