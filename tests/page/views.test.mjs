// The real renderer's views as a user meets them, in chromium with the stub
// bridge: axe-core over every main view in both themes and the look of the
// main buttons (colour, contrast, type). Layout and screenshots:
// views_layout.test.mjs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { missing } from './harness.mjs';
import { signedIn, signedOut, answers, walk, viewSuite } from './views_fixture.mjs';

const why = await missing();
let axeSource = null;
try {
  axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch { /* reported below */ }
const skip = why || (axeSource ? false : 'axe-core is not installed (npm ci)');

describe('views as users meet them', { skip }, () => {
  const withPage = viewSuite();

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
  // axe-core and the buttons' look on every main view, signed in, then on
  // Home signed out and on the error view, in one walk per theme.
  const axeFindings = async (page, where) => {
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    const found = [];
    for (const v of result.violations) {
      if (v.impact !== 'serious' && v.impact !== 'critical') { console.log(`axe (${v.impact}): ${where}: ${v.id} (${v.nodes.length})`); continue; }
      found.push(`${where}: ${v.id} (${v.nodes.length}) ${v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').replace(/\s+/g, ' ').slice(0, 160)).join(' | ')}`);
    }
    return found;
  };
  for (const theme of ['dark', 'light']) {
    test(`axe-core finds nothing serious, and the main buttons keep their colours and type (${theme})`, async () => {
      const found = [];
      const seen = [];
      const look = async (page, where) => {
        found.push(...await axeFindings(page, where));
        for (const b of await buttonLooks(page)) seen.push({ where, ...b });
      };
      await withPage({ theme }, async ({ page }) => {
        await page.evaluate(axeSource);
        await walk(page, (view) => look(page, view.name));
      });
      await withPage({ theme, account: signedOut }, async ({ page }) => {
        await page.waitForSelector('.account-out');
        await page.evaluate(axeSource);
        await look(page, 'Home, signed out');
      });
      await withPage({ theme, answers: { ...answers(signedIn), shelf_load: { ok: false, value: 'offline' } } }, async ({ page }) => {
        await page.waitForSelector('.error-view .btn-primary');
        await page.evaluate(axeSource);
        await look(page, 'error view');
      }, '.error-view');
      assert.deepEqual(found, []);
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

});
