// The palette, the first-run guide and "Get more AI" in chromium with the
// stub bridge: keys, filtering, selection, stacking under the core's
// dialogs, the guide's steps, and outside names landing as plain text.
// Also draws the new views at the two window sizes for a look.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { missing, pageSuite, noMarkupRan, shotDir } from './harness.mjs';

const why = await missing();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };
const win = { platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 2048 };
const app = (id, name, extra = {}) => ({ id, name, kind: 'app', mode: 'download', release: { version: '2.0.0' }, targets: [win], tagline: name + ' tagline', ...extra });
const shelf = (installed) => ({
  catalog: { entries: [app('tavro', 'Tavro ' + EVIL), app('dravi', 'Dravi'), app('vossik', 'Vossik'), app('brenic', 'Norv Brenic', { soon: true, mode: 'manual' })], release_history: [] },
  source: 'network', note: null,
  statuses: ['tavro', 'dravi', 'vossik', 'brenic'].map((id) => installed.includes(id)
    ? { id, status: 'installed', installed_path: `C:\\Apps\\${id}.exe`, installed_version: '2.0.0' } : { id, status: 'not-installed' }),
});
const allowanceOk = { state: 'ok', data: { percentLeft: 40, resetsAt: '2026-11-30T22:00:00Z', perApp: [], appBalances: [] } };
function answers(extra = {}) {
  return {
    app_version: { ok: true, value: '0.11.6' },
    shelf_load: { ok: true, value: shelf(['tavro', 'dravi']) },
    auth_status_cmd: { ok: true, value: signedIn },
    allowance_cmd: { ok: true, value: { state: 'hidden' } },
    lumeth_cmd: { ok: true, value: '' },
    ...extra,
  };
}

describe('palette, guide and overlays', { skip: why || false }, () => {
  const { withPage } = pageSuite({
    ready: (p) => p.page.waitForFunction(() => window.NORV_APP.shelf() && window.NORV_ACCOUNT.state().known),
    verify: (p) => noMarkupRan(p.page),
  });
  const rows = (page) => page.$$eval('.pal-row', (rs) => rs.map((r) => r.querySelector('.pal-label').textContent));
  const selected = (page) => page.$eval('.pal-row.is-sel .pal-label', (n) => n.textContent);

  test('the palette: Ctrl K, the Windows key hint, groups, filtering, selection and Escape', async () => {
    await withPage({ answers: answers() }, async ({ page }) => {
      assert.deepEqual(await page.evaluate(() => { const b = document.getElementById('open-palette');
        return [b.title, b.getAttribute('aria-keyshortcuts'), b.querySelector('kbd').textContent]; }),
      ['Search apps and actions (Ctrl K)', 'Control+K', 'Ctrl K']);
      await page.focus('#rescan');
      await page.keyboard.press('Control+k');
      await page.waitForSelector('.modal.palette');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'pal-input');
      assert.equal(await page.evaluate(() => document.querySelector('.suite-shell').inert), true);
      const seen = await page.evaluate(() => ({
        groups: [...document.querySelectorAll('.pal-group')].map((g) => g.textContent),
        apps: [...document.querySelectorAll('.pal-row')].slice(0, 4).map((r) => [r.querySelector('.pal-label').textContent, r.querySelector('kbd').textContent]),
      }));
      assert.deepEqual(seen.groups, ['Apps', 'Go to', 'Actions', 'Create', 'Appearance']);
      assert.deepEqual(seen.apps, [['Tavro ' + EVIL, 'Open'], ['Dravi', 'Open'], ['Vossik', 'Install'], ['Norv Brenic', 'Soon']]);
      const all = await rows(page);
      assert.ok(!all.includes('AI allowance') && !all.includes('Get more AI'), 'no allowance entries without an allowance');
      assert.ok(all.includes('Sign out of Norv ID'));
      assert.deepEqual(all.slice(-3), ['Appearance: Light', 'Appearance: Dark', 'Appearance: Match system']);

      await page.fill('.pal-input', 'conn');
      assert.deepEqual(await rows(page), ['Connections', 'Connect an AI assistant']);
      assert.equal(await selected(page), 'Connections');
      await page.keyboard.press('ArrowUp');
      assert.equal(await selected(page), 'Connections', 'no wrap at the top');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(page), 'Connect an AI assistant', 'no wrap at the bottom');
      // The input names the row it moves over, for a screen reader.
      assert.deepEqual(await page.evaluate(() => {
        const input = document.querySelector('.pal-input');
        const row = document.getElementById(input.getAttribute('aria-activedescendant'));
        const list = document.getElementById(input.getAttribute('aria-controls'));
        return [input.getAttribute('role'), input.getAttribute('aria-expanded'), row && row.querySelector('.pal-label').textContent,
          row && row.getAttribute('aria-selected'), list && list.getAttribute('role'), list && list.getAttribute('aria-label')];
      }), ['combobox', 'true', 'Connect an AI assistant', 'true', 'listbox', 'Apps, sections and actions']);
      await page.fill('.pal-input', 'zzzz');
      assert.equal(await page.textContent('.pal-empty'), 'No matchesTry an app name, a section like “Updates”, or an action like “connect”.');
      assert.equal(await page.getAttribute('.pal-input', 'aria-activedescendant'), null, 'no row to name');
      await page.fill('.pal-input', '  UPDATES ');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#overlay-root:empty', { state: 'attached' });
      assert.equal(await page.evaluate(() => window.NORV_APP.filter()), 'updates');

      await page.focus('#rescan');
      await page.click('#open-palette');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#overlay-root:empty', { state: 'attached' });
      assert.equal(await page.evaluate(() => [document.activeElement.id, document.querySelector('.suite-shell').inert].join()), 'open-palette,false');
    });
  });

  test('under the core dialogs: Ctrl K does nothing, Escape closes the sheet first and the focus comes back', async () => {
    await withPage({ answers: answers() }, async ({ page }) => {
      await page.evaluate(() => { document.getElementById('sheet').hidden = false; });
      await page.keyboard.press('Control+K');
      assert.equal(await page.locator('#overlay-root > *').count(), 0);
      await page.evaluate(() => { document.getElementById('sheet').hidden = true; });
      await page.click('#open-guide');
      await page.waitForSelector('.modal.guide');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Continue');
      await page.evaluate(() => { document.getElementById('sheet').hidden = false; });
      await page.waitForFunction(() => document.getElementById('overlay-root').inert);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sheet-cancel');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('sheet').hidden);
      assert.equal(await page.locator('.modal.guide').count(), 1, 'the guide stays under the sheet');
      await page.waitForFunction(() => !document.getElementById('overlay-root').inert);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Continue');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#overlay-root > *').count(), 0);
    });
  });

  test('Escape on an app page with the palette open closes only the palette; the next Escape closes the page', async () => {
    await withPage({ answers: answers() }, async ({ page }) => {
      await page.evaluate(() => window.NORV_APP.openItem('dravi'));
      await page.waitForFunction(() => window.NORV_APP.view().kind === 'item');
      await page.keyboard.press('Control+K');
      await page.waitForSelector('.modal.palette');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#overlay-root:empty', { state: 'attached' });
      assert.deepEqual(await page.evaluate(() => window.NORV_APP.view()), { kind: 'item', id: 'dravi' });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.NORV_APP.view().kind === 'home');
    });
  });

  test('the guide: which steps apply, the step asked for, and what each shows', async () => {
    const cases = [
      // installed apps, allowance, connections answer, steps
      [['tavro', 'dravi'], false, null, ['signin', 'apps', 'connect']],
      [['tavro', 'dravi'], true, null, ['signin', 'apps', 'connect', 'allowance']],
      [['tavro'], true, null, ['signin', 'apps', 'allowance']],
      [['tavro', 'dravi'], false, { state: 'ok', data: { apps: [], cells: [{ consumer: 'tavro', provider: 'dravi', state: 'na' }], notes: [] } }, ['signin', 'apps']],
    ];
    for (const [inst, allow, conn, steps] of cases) {
      const extra = { shelf_load: { ok: true, value: shelf(inst) }, allowance_cmd: { ok: true, value: allow ? allowanceOk : { state: 'hidden' } } };
      // Without an answer yet the step asks for one; it stays pending here.
      extra.connections_cmd = conn ? { ok: true, value: conn } : { ok: true, value: { state: 'ok', data: { apps: [], cells: [], notes: [] } }, held: true };
      await withPage({ answers: answers(extra) }, async ({ page }) => {
        if (allow) await page.waitForFunction(() => window.NORV_ALLOWANCE.available());
        if (conn) {
          await page.evaluate(() => window.NORV_HUB.ensure('connections'));
          await page.waitForFunction(() => window.NORV_HUB.data('connections'));
        }
        await page.evaluate(() => window.NORV_SUITE_UI.openGuide(9));
        const last = steps[steps.length - 1];
        assert.equal(await page.getAttribute('.modal.guide', 'data-step'), last, inst.join() + allow);
        assert.equal(await page.textContent('.g-count'), `Step ${steps.length} of ${steps.length}`);
        assert.equal(await page.locator('.g-list li').count(), steps.length);
        assert.equal(await page.locator('.g-btns .btn-primary').textContent(), 'Done');
      });
    }
  });

  test('guide steps: the account, the apps, connections and the allowance; Skip stores the flag', async () => {
    const cells = [{ consumer: 'tavro', provider: 'dravi', state: 'connect', what: 'Rooms ' + EVIL, connect_url: 'https://tavro.norv.digital/c' }];
    const extra = {
      allowance_cmd: { ok: true, value: allowanceOk },
      // Home asks for the connections as soon as it draws: held, the step stays pending until released.
      connections_cmd: { ok: true, value: { state: 'offline', message: 'Offline ' + EVIL, cached: true, as_of: 1766361600, data: { apps: [], cells, notes: [] } }, held: true },
      auth_status_cmd: { ok: true, value: { ...signedIn, name: 'Ada ' + EVIL } },
    };
    await withPage({ answers: answers(extra) }, async ({ page }) => {
      await page.waitForFunction(() => window.NORV_ALLOWANCE.available());
      await page.click('#open-guide');
      await page.waitForSelector('.g-account');
      assert.equal(await page.textContent('.g-account strong'), 'Ada ' + EVIL);
      await page.click('#overlay-root >> text=Continue');
      assert.equal(await page.textContent('.g-title'), "Welcome, Ada. Here's what you use.");
      assert.deepEqual(await page.$$eval('.g-tile', (ts) => ts.map((t) => t.textContent)), ['Tavro ' + EVIL + 'On this PC · 2.0.0Open', 'DraviOn this PC · 2.0.0Open']);
      assert.equal(await page.locator('.g-body [data-action=install]').count(), 0);
      await page.click('#overlay-root >> text=Continue');
      assert.equal(await page.textContent('.g-body .g-fine'), 'Checking which of your apps are connected…');
      // The answer arrives and the open guide redraws itself at its step.
      await page.evaluate(() => window.__stub.release('connections_cmd'));
      await page.waitForSelector('.g-body .hub-banner');
      assert.equal(await page.textContent('.g-body .hub-msg'), 'Offline ' + EVIL);
      assert.equal(await page.textContent('.g-body .g-pair .hub-title'), 'tavro → dravi');
      assert.equal(await page.textContent('.g-body .g-pair button'), 'Connect');
      await page.click('#overlay-root >> text=Continue');
      assert.equal(await page.getAttribute('.modal.guide', 'data-step'), 'allowance');
      assert.ok((await page.textContent('.g-summary')).startsWith('AI this month · 40% left'));
      assert.equal(await page.evaluate(() => localStorage.getItem('norv-suite.allowance-seen')), 'true');
      await page.click('text=Back');
      assert.equal(await page.getAttribute('.modal.guide', 'data-step'), 'connect');
      await page.click('text=Skip for now');
      assert.equal(await page.locator('#overlay-root > *').count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem('norv-suite.guide')), 'true');
    });
  });

  test('signing in from the guide redraws its first step with the account', async () => {
    const extra = {
      auth_status_cmd: [{ ok: true, value: { signed_in: false } }, { ok: true, value: signedIn }],
      sign_in_cmd: { ok: true, value: signedIn, delay: 200 },
    };
    await withPage({ answers: answers(extra) }, async ({ page }) => {
      await page.click('#open-guide');
      await page.click('.g-body >> text=Sign in with Norv ID');
      await page.waitForSelector('.g-account');
      assert.equal(await page.textContent('.g-account strong'), 'Ada Lovelace');
    });
  });

  test('Get more AI from the palette: plans, Coming soon, and Redeem it opens the allowance', async () => {
    await withPage({ answers: answers({ allowance_cmd: { ok: true, value: allowanceOk } }) }, async ({ page }) => {
      await page.waitForFunction(() => window.NORV_ALLOWANCE.available());
      await page.keyboard.press('Control+K');
      await page.fill('.pal-input', 'get more');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.modal.get-more');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close');
      const plans = await page.$$eval('.gm-opt', (os) => os.map((o) => [o.dataset.plan, o.querySelector('h3').textContent,
        o.querySelector('.gm-price').textContent, o.querySelector('button').dataset.action, o.querySelector('button').disabled]));
      assert.deepEqual(plans, [['plus', 'Norv AI Plus', 'R490 / month', 'buy-plus', true], ['topup', 'One-off top-up', 'R290', 'buy-topup', true],
        ['team', 'Buy for your team', 'Plus for all your staff', 'buy-team', true]]);
      assert.equal(await page.textContent('.gm-foot'), 'Buying is coming soon. Have a voucher? Redeem it');
      await page.click('text=Redeem it');
      assert.equal(await page.locator('#overlay-root > *').count(), 0);
      assert.equal(await page.evaluate(() => window.NORV_APP.filter()), 'account');
      // A press on the scrim closes the sheet.
      await page.evaluate(() => window.NORV_SUITE_UI.openGetMore({ billing: false, redeem() {} }));
      await page.mouse.click(5, 5);
      assert.equal(await page.locator('#overlay-root > *').count(), 0);
    });
  });

  test('the appearance buttons and palette items set the theme and mark the current one', async () => {
    await withPage({ answers: answers() }, async ({ page }) => {
      await page.click('[data-theme-choice=light]');
      assert.deepEqual(await page.$$eval('.appearance [role=radio]', (bs) => bs.map((b) => b.getAttribute('aria-checked'))), ['true', 'false', 'false']);
      await page.keyboard.press('Control+K');
      await page.fill('.pal-input', 'appearance');
      assert.equal(await page.textContent('.pal-row:first-of-type .pal-sub'), 'Current');
      await page.fill('.pal-input', 'match system');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => window.NORV_THEME.get()), 'system');
      assert.deepEqual(await page.$$eval('.appearance [role=radio]', (bs) => bs.map((b) => b.getAttribute('aria-checked'))), ['false', 'false', 'true']);
    });
  });

  test('the install sheet takes the focus, holds it while it shows and gives it back', async () => {
    const extra = { preflight_cmd: { ok: true, value: { ok: true, download_bytes: 2048, required_bytes: 4096, free_bytes: 1 << 30, volume: 'C:\\' } } };
    await withPage({ answers: answers(extra) }, async ({ page }) => {
      await page.focus('.card[data-app=vossik] [data-action=install]');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.getElementById('sheet').hidden && document.getElementById('sheet').contains(document.activeElement));
      await page.waitForFunction(() => !document.getElementById('sheet-go').disabled);
      const landed = [];
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press('Tab');
        landed.push(await page.evaluate(() => {
          const a = document.activeElement;
          return !a || a === document.body ? 'nowhere' : document.getElementById('sheet').contains(a) ? 'sheet' : 'behind: ' + (a.id || a.className);
        }));
      }
      assert.deepEqual(landed.filter((l) => l.startsWith('behind')), []);
      assert.ok(landed.includes('sheet'));
      assert.equal(await page.evaluate(() => document.querySelector('.suite-shell').inert), true);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('sheet').hidden);
      await page.waitForFunction(() => document.activeElement.matches('.card[data-app=vossik] [data-action=install]'));
      assert.deepEqual(await page.evaluate(() => [...document.body.children].filter((n) => n.inert).map((n) => n.id || n.className)), []);
    });
  });

  test('a quiet guide repaint leaves the focus where the user put it and keeps the guide at its place', async () => {
    const cells = [{ consumer: 'tavro', provider: 'dravi', state: 'connect', what: 'Rooms', connect_url: null, note: null }];
    const none = [{ consumer: 'tavro', provider: 'dravi', state: 'na', what: null, connect_url: null, note: null }];
    const extra = { connections_cmd: { ok: true, value: { state: 'ok', data: { apps: [], cells, notes: [] } } } };
    await withPage({ answers: answers(extra) }, async ({ page }) => {
      await page.evaluate(() => window.NORV_HUB.ensure('connections'));
      await page.waitForFunction(() => window.NORV_HUB.data('connections'));
      await page.evaluate(() => window.NORV_SUITE_UI.openGuide('connect'));
      // A connectable pair without an address is not yet known to work.
      assert.equal(await page.textContent('.g-body .g-pair .pill'), 'Unknown');
      // The user types into the assistant while the guide is open.
      await page.evaluate(() => window.Lumeth.open());
      await page.fill('.l-input', 'My day');
      await page.focus('.l-input');
      const calls = () => page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'auth_status_cmd').length);
      const before = await calls();
      // An account answer that changes nobody repaints the guide.
      await page.evaluate(() => window.dispatchEvent(new Event('norv-auth-changed')));
      await page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'auth_status_cmd').length > n, before);
      await page.waitForFunction(() => window.NORV_ACCOUNT.state().known);
      await page.waitForTimeout(200);
      assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.querySelector('.l-input').value,
        document.querySelector('.modal.guide').getAttribute('data-step')]), ['l-input', 'My day', 'connect']);
      // From nowhere, the repaint hands the focus to the guide.
      await page.evaluate(() => document.activeElement.blur());
      await page.evaluate(() => window.NORV_SUITE_UI.openGuide('connect', true));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Done');
      // The connect step stops applying: the guide keeps its place, clamped.
      await page.evaluate((c) => window.__stub.set('connections_cmd', { ok: true, value: { state: 'ok', data: { apps: [], cells: c, notes: [] } } }), none);
      await page.click('.g-body >> text=Check again');
      await page.waitForFunction(() => document.querySelector('.modal.guide').getAttribute('data-step') !== 'connect');
      assert.deepEqual(await page.evaluate(() => [document.querySelector('.modal.guide').getAttribute('data-step'), document.querySelector('.g-count').textContent]),
        ['apps', 'Step 2 of 2']);
    });
  });

  test('screenshots of the new views at both window sizes', async () => {
    mkdirSync(shotDir, { recursive: true });
    const learning = { state: 'ok', data: { enrolments: [{ title: 'Running great meetings', status: 'in_progress', progress_pct: 45, linked: true, org_name: 'Acme', url: 'https://lms.norv.digital/c/1' }],
      suggestions: [{ chip: 'Rock', title: 'Focus time', reason: 'You book many meetings', url: 'https://lms.norv.digital/c/2' }] } };
    const connections = { state: 'stale', message: 'Sign in again to refresh your connections.', cached: true, as_of: 1766361600,
      data: { apps: [{ id: 'tavro', name: 'Tavro' }, { id: 'dravi', name: 'Dravi' }], cells: [{ consumer: 'tavro', provider: 'dravi', state: 'connected', what: 'Event rooms' },
        { consumer: 'dravi', provider: 'vossik', state: 'connect', what: 'Meeting notes', connect_url: 'https://dravi.norv.digital/c' }], notes: [] } };
    const allowance = { state: 'ok', data: { percentLeft: 62, resetsAt: '2026-11-30T22:00:00Z', balanceText: 'R40.00',
      perApp: [{ name: 'Dravi', share: '60%' }, { name: 'Tavro', share: '40%' }], appBalances: [] } };
    const lumeth = { byArg: 'action', cases: { connect: { ok: true, value: { write: false } }, schedule: { ok: true, value: 'Standup 09:00 with the team' },
      today: { ok: true, value: 'Ship the release notes' }, tasks: { ok: true, value: 'Review budget' },
      ollama: { ok: true, value: 'You have standup at 09:00 [1] and the release notes are due [2]. Budget review waits [3].' } }, otherwise: { ok: true, value: '' } };
    for (const viewport of [{ width: 1120, height: 760 }, { width: 393, height: 520 }]) {
      const tag = `${viewport.width}x${viewport.height}`;
      await withPage({ viewport, answers: answers({ learning_cmd: { ok: true, value: learning }, connections_cmd: { ok: true, value: connections },
        allowance_cmd: { ok: true, value: allowance }, lumeth_cmd: lumeth }) }, async ({ page }) => {
        const shot = (name) => page.screenshot({ path: path.join(shotDir, `new-${name}-${tag}.png`) });
        for (const kind of ['learning', 'connections', 'approvals', 'account']) {
          await page.evaluate((k) => {
            const s = window.NORV_FLAVOUR.shelves('this PC').find((x) => x.id === k);
            document.getElementById('grid').removeAttribute('aria-busy');
            document.getElementById('grid').replaceChildren(s.render());
          }, kind);
          await page.waitForFunction(() => !document.querySelector('#grid .hub-status'));
          await page.waitForTimeout(100);
          await shot(kind);
        }
        await page.keyboard.press('Control+K');
        await shot('palette');
        await page.keyboard.press('Escape');
        await page.click('#open-guide');
        await page.click('#overlay-root >> text=Continue');
        await shot('guide');
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.NORV_SUITE_UI.openGetMore({ billing: false, redeem() {} }));
        await shot('get-more');
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.Lumeth.open());
        await page.fill('.l-input', 'Meeting prep');
        await page.press('.l-input', 'Enter');
        await page.click('.l-review >> text=Connect work apps');
        await page.click('.l-review button:text("Continue")');
        await page.waitForSelector('.l-answer');
        await page.waitForTimeout(200);
        await shot('lumeth');
      });
    }
  });
});
