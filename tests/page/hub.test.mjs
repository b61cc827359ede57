// The hub pages, the AI allowance with its voucher box and the account box in
// chromium with the stub bridge: each answer state's banner, the customer
// filter, late answers after an account change, the voucher flow, and
// service texts landing as plain text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite, noMarkupRan } from './harness.mjs';

const why = await missing();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };
const signedOut = { signed_in: false, client_id: 'norv-suite' };
const base = (extra = {}) => ({
  app_version: { ok: true, value: '0.11.6' },
  shelf_load: { ok: false, value: 'offline' },
  auth_status_cmd: { ok: true, value: signedIn },
  allowance_cmd: { ok: true, value: { state: 'hidden' } },
  ...extra,
});
const learningData = {
  enrolments: [
    { title: 'Rocks 101 ' + EVIL, status: 'completed', progress_pct: 100, linked: true, org_name: 'Acme ' + EVIL, url: 'https://lms.norv.digital/c/1' },
    { title: 'Focus', status: 'in_progress', progress_pct: 'lots', linked: false, org_name: null, url: 'https://lms.norv.digital/c/2' },
    { title: 'Odd', status: 'weird', progress_pct: 41.6, linked: false, url: 'https://lms.norv.digital/c/3' },
  ],
  suggestions: [{ chip: 'Rock', title: 'Next ' + EVIL, reason: 'Because ' + EVIL, org_name: 'Acme', url: 'https://lms.norv.digital/c/4' }],
};

// Draws one service section into the content area, as the renderer does.
function mount(page, kind) {
  return page.evaluate((k) => {
    const s = window.NORV_FLAVOUR.shelves('this PC').find((x) => x.id === k);
    document.getElementById('grid').replaceChildren(s.render());
  }, kind);
}

describe('hub, allowance and account views', { skip: why || false }, () => {
  const { withPage } = pageSuite({ verify: (p) => noMarkupRan(p.page) });

  test('every answer state draws its banner, button, as-of line and body', async () => {
    const cases = [
      // state, cached, button, body expected
      ['ok', false, null, true],
      ['signed_out', true, 'Sign in again', true],
      ['stale', true, 'Sign in again', false],
      ['unauthorized', false, 'Sign in again', false],
      ['link_required', false, 'Open Norv LMS sign-in', false],
      ['changed', true, null, true],
      ['offline', true, null, true],
      ['ambiguous_account', false, null, false],
      ['error', false, null, false],
      ['teapot', false, null, false],
      [undefined, false, null, false],
    ];
    for (const [state, cached, buttonText, withData] of cases) {
      const answer = { state, message: state === 'ok' ? null : `Why ${EVIL}`, cached, as_of: cached ? 1766361600 : null, data: withData ? learningData : null };
      await withPage({ answers: base({ learning_cmd: { ok: true, value: answer }, open_hub_url_cmd: { ok: true, value: null } }) }, async ({ page, calls }) => {
        await mount(page, 'learning');
        await page.waitForSelector('[data-shelf=learning] .hub-head');
        await page.waitForFunction(() => !document.querySelector('[data-shelf=learning] .hub-status'));
        const seen = await page.evaluate(() => {
          const b = document.querySelector('.hub-banner');
          return {
            cls: b ? b.className : null,
            msg: b ? b.querySelector('.hub-msg').textContent : null,
            asOf: b && b.querySelector('.hub-asof') ? b.querySelector('.hub-asof').textContent : null,
            btn: b && b.querySelector('button') ? b.querySelector('button').textContent : null,
            body: !!document.querySelector('.hub-body'),
            imgs: document.querySelectorAll('#grid img').length,
          };
        });
        const label = String(state);
        if (state === 'ok') {
          assert.equal(seen.cls, null, label);
        } else {
          assert.equal(seen.cls, `hub-banner hub-${state || 'error'}`, label);
          assert.equal(seen.msg, `Why ${EVIL}`, label);
          if (cached) assert.equal(seen.asOf, `Showing the last result, as of ${await page.evaluate(() => new Date(1766361600000).toLocaleString())}.`, label);
          else assert.equal(seen.asOf, null, label);
        }
        assert.equal(seen.btn, buttonText, label);
        assert.equal(seen.body, withData, label);
        assert.equal(seen.imgs, 0, label);
        if (state === 'link_required') {
          await page.click('.hub-banner button');
          await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub_url_cmd'));
          assert.deepEqual((await calls()).find((c) => c.cmd === 'open_hub_url_cmd').args, { url: 'https://lms.norv.digital/login' });
        }
      });
    }
  });

  test('the as-of line: whole seconds, milliseconds, a time it cannot show, and none unless cached', async () => {
    await withPage({ answers: base(), timezoneId: 'UTC' }, async ({ page }) => {
      const shown = await page.evaluate(() => [
        [1766361600, true], [1766361600000, true], ['soon', true], [null, true], [1766361600, false],
      ].map(([asOf, cached]) => {
        const [b] = window.NORV_HUB.banner({ state: 'offline', message: 'Offline', cached, as_of: asOf });
        const line = b.querySelector('.hub-asof');
        return line ? line.textContent : null;
      }));
      const day = 'Showing the last result, as of ' + new Date(1766361600000).toLocaleString('en-US', { timeZone: 'UTC' }) + '.';
      assert.deepEqual(shown, [day, day, 'Showing the last result, as of earlier.', null, null]);
    });
  });

  test('the learning body: figures, statuses, progress and Open', async () => {
    const answers = base({ learning_cmd: { ok: true, value: { state: 'ok', data: learningData } }, open_hub_url_cmd: { ok: true, value: null } });
    await withPage({ answers }, async ({ page, calls }) => {
      await mount(page, 'learning');
      await page.waitForSelector('.hub-body');
      const seen = await page.evaluate(() => ({
        figures: [...document.querySelectorAll('.hub-figure')].map((f) => f.textContent),
        heads: [...document.querySelectorAll('.hub-h')].map((h) => h.textContent),
        states: [...document.querySelectorAll('.hub-state')].map((s) => s.textContent),
        pct: [...document.querySelectorAll('.hub-bar')].map((b) => b.textContent),
        chips: [...document.querySelectorAll('.hub-row .pill')].map((p) => p.textContent),
        first: document.querySelector('.hub-title').textContent,
      }));
      assert.deepEqual(seen.figures, ['1 of 3courses complete', '1linked to a Rock', '1suggested for you']);
      assert.deepEqual(seen.heads, ['Enrolled (3)', 'Suggested for you (1)']);
      assert.deepEqual(seen.states, ['Completed', 'In progress', 'Not started']);
      assert.deepEqual(seen.pct, [' 100%', ' 0%', ' 42%']);
      assert.deepEqual(seen.chips, ['Linked to a Rock', 'Rock']);
      assert.equal(seen.first, 'Rocks 101 ' + EVIL);
      await (await page.$$('.hub-row button'))[1].click();
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub_url_cmd'));
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'open_hub_url_cmd').map((c) => c.args.url), ['https://lms.norv.digital/c/2']);
    });
  });

  test('failed and odd hub answers become error banners', async () => {
    for (const [answer, msg] of [[{ ok: false, value: 'boom' }, 'Could not load: boom'], [{ ok: true, value: 'text' }, 'Unexpected answer.'], [{ ok: true, value: [1] }, 'Unexpected answer.']]) {
      await withPage({ answers: base({ learning_cmd: answer }) }, async ({ page }) => {
        await mount(page, 'learning');
        await page.waitForSelector('.hub-banner');
        assert.equal(await page.textContent('.hub-banner .hub-msg'), msg);
      });
    }
  });

  test('connections: the customer filter, the order of pairs and Connect with the focus reload', async () => {
    const cells = [
      { consumer: 'vossik', provider: 'corvel', state: 'connected', what: 'Rocks', connect_url: null, note: null },
      { consumer: 'dravi', provider: 'vossik', state: 'unknown', what: null, connect_url: null, note: 'Ask later ' + EVIL },
      { consumer: 'vossik', provider: 'dravi', state: 'connect', what: 'Meetings ' + EVIL, connect_url: 'https://dravi.norv.digital/settings', note: null },
      { consumer: 'tavro', provider: 'dravi', state: 'connected', what: null, connect_url: null, note: null },
      { consumer: 'dravi', provider: 'tavro', state: 'na', what: null, connect_url: null, note: null },
      { consumer: 'lms', provider: 'dravi', state: 'connected', what: null, connect_url: null, note: null },
    ];
    const data = { apps: [{ id: 'vossik', name: 'Vossik' }, { id: 'dravi', name: 'Dravi' }, { id: 'lms', name: 'Norv LMS' }, { id: 'tavro', name: 'Tavro' }], cells, notes: ['Norv LMS said no', 'Plain note ' + EVIL] };
    const answers = base({
      connections_cmd: [{ ok: true, value: { state: 'offline', message: 'Norv LMS is down', cached: false, data } }, { ok: true, value: { state: 'ok', data } }],
      open_hub_url_cmd: { ok: true, value: null },
    });
    await withPage({ answers }, async ({ page, calls }) => {
      await mount(page, 'connections');
      await page.waitForSelector('.hub-body');
      const seen = await page.evaluate(() => ({
        msg: document.querySelector('.hub-banner .hub-msg').textContent,
        pairs: [...document.querySelectorAll('.hub-pair')].map((p) => [p.querySelector('.hub-title').textContent,
          (p.querySelector('.pill') || p.querySelector('button')).textContent]),
        tip: document.querySelector('.hub-pair .pill:not(.pill-ok)') && document.querySelector('.hub-pair .pill:not(.pill-ok)').title,
        notes: [...document.querySelectorAll('.hub-body > .hub-note')].map((n) => n.textContent),
        data: window.NORV_HUB.data('connections').data.apps.map((a) => a.id),
      }));
      assert.equal(seen.msg, "Couldn't check your connections right now.");
      assert.deepEqual(seen.pairs, [['Tavro → Dravi', 'Connected'], ['Vossik → Dravi', 'Connect'], ['Dravi → Vossik', 'Unknown']]);
      assert.equal(seen.tip, 'Ask later ' + EVIL);
      assert.deepEqual(seen.notes, ['Plain note ' + EVIL]);
      assert.deepEqual(seen.data, ['vossik', 'dravi', 'tavro']);
      await page.click('.hub-pair button');
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub_url_cmd'));
      assert.equal((await calls()).filter((c) => c.cmd === 'connections_cmd').length, 1);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction(() => !document.querySelector('.hub-banner'));
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal((await calls()).filter((c) => c.cmd === 'connections_cmd').length, 2, 'the consent mark reloads once');
    });
  });

  test('a hub answer that lands after an account change is dropped; the new one shows', async () => {
    const answers = base({
      learning_cmd: [{ ok: true, value: { state: 'ok', data: { enrolments: [{ title: 'Old person', status: 'planned' }], suggestions: [] } }, held: true },
        { ok: true, value: { state: 'ok', data: { enrolments: [{ title: 'New person', status: 'planned' }], suggestions: [] } }, delay: 50 }],
    });
    await withPage({ answers }, async ({ page }) => {
      await mount(page, 'learning');
      await page.evaluate(() => window.dispatchEvent(new Event('norv-auth-changed')));
      await page.waitForSelector('.hub-title');
      // Now the old answer lands.
      await page.evaluate(() => { window.__stub.release('learning_cmd'); return new Promise((r) => setTimeout(r, 200)); });
      assert.deepEqual(await page.$$eval('.hub-title', (n) => n.map((x) => x.textContent)), ['New person']);
    });
  });

  test('"Sign in again" tells every panel, also when the sign-in failed', async () => {
    const answers = base({ learning_cmd: { ok: true, value: { state: 'stale', message: 'Sign in again to see this.' } }, sign_in_cmd: { ok: false, value: 'cancelled' } });
    await withPage({ answers }, async ({ page, calls }) => {
      await mount(page, 'learning');
      await page.click('.hub-banner button');
      await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'auth_status_cmd').length === 2);
      await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'learning_cmd').length === 2);
      assert.ok((await calls()).some((c) => c.cmd === 'sign_in_cmd'));
    });
  });

  const allowance = (extra = {}) => ({ state: 'ok', data: {
    percentLeft: '62.7', resetsAt: '2026-11-30T22:00:00Z', balanceText: 'R10.00 ' + EVIL,
    perApp: [{ name: 'Dravi ' + EVIL, share: '60%', text: 'R1.00', credits: 100 }, { name: 'Tavro', share: null, text: 'R0.10', credits: 10 }],
    appBalances: [{ name: 'Kemto', text: 'R5.00', credits: 500 }], ...extra } });

  test('the allowance page: empty when signed out or without data, the card with percent, reset date and extras', async () => {
    for (const value of [{ state: 'signed_out' }, { state: 'ok' }, { state: 'hidden' }, 'odd']) {
      await withPage({ answers: base({ allowance_cmd: { ok: true, value } }) }, async ({ page }) => {
        await mount(page, 'account');
        await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'allowance_cmd'));
        await page.waitForFunction(() => !document.querySelector('[data-shelf=account]').textContent.includes('Loading'));
        assert.equal(await page.textContent('[data-shelf=account]'), '', JSON.stringify(value));
        assert.equal(await page.evaluate(() => window.NORV_ALLOWANCE.available()), false);
      });
    }
    await withPage({ answers: base({ allowance_cmd: { ok: false, value: 'down' } }) }, async ({ page }) => {
      await mount(page, 'account');
      await page.waitForFunction(() => document.querySelector('[data-shelf=account]').textContent === '');
    });
    // A computer far from Johannesburg still reads the reset day there.
    await withPage({ timezoneId: 'America/Los_Angeles', answers: base({ allowance_cmd: { ok: true, value: allowance() } }) }, async ({ page }) => {
      await mount(page, 'account');
      await page.waitForSelector('.allow-card');
      const seen = await page.evaluate(() => ({
        head: document.querySelector('.allow-box-head').textContent,
        summary: document.querySelector('.allow-summary').textContent,
        meter: [String(document.querySelector('.allow-meter').value), document.querySelector('.allow-meter').getAttribute('aria-label')],
        apps: [...document.querySelectorAll('.allow-apps li')].map((l) => l.textContent),
        extras: document.querySelector('.allow-extras').textContent,
        more: document.querySelector('[data-action=get-more-ai]').textContent,
        line: window.NORV_ALLOWANCE.summaryLine(window.NORV_ALLOWANCE.data()),
      }));
      assert.equal(seen.head, 'This month62% left');
      assert.equal(seen.summary, 'AI this month · 62% left · shared across your Norv apps · resets 1 December');
      assert.deepEqual(seen.meter, ['62', "62% of this month's free AI left"]);
      assert.deepEqual(seen.apps, ['Dravi ' + EVIL + '60%', 'Tavro']);
      assert.equal(seen.extras, 'Top-up balance: R10.00 ' + EVIL + ' · R5.00 for Kemto');
      assert.equal(seen.more, 'Get more AI');
    });
    for (const [pct, shown] of [[150, 100], [-3, 0], [null, 0], ['x', 0], [99.99, 99]]) {
      await withPage({ answers: base({ allowance_cmd: { ok: true, value: allowance({ percentLeft: pct, resetsAt: 'never', perApp: [], appBalances: [], balanceText: null }) } }) }, async ({ page }) => {
        await mount(page, 'account');
        await page.waitForSelector('.allow-card');
        assert.equal(await page.textContent('.allow-summary'), `AI this month · ${shown}% left · shared across your Norv apps`);
        assert.equal(await page.textContent('.allow-extras'), 'No extras yet');
        assert.ok((await page.textContent('.allow-card')).includes('No AI used yet this month.'));
      });
    }
  });

  test('the allowance is read again on coming back: once a minute off screen, every 5 seconds on it, never while an ok answer waits off screen', async () => {
    const steps = [
      // clock moves (ms), what happens, further reads
      [0, 'focus', 1],
      [30000, 'focus', 0],
      [31000, 'focus', 1],
      [0, 'mount', 0],
      [2500, 'mount', 1],
      [0, 'focus', 0],
      [3000, 'focus', 1],
      [0, 'focus', 0],
    ];
    for (const [answer, plan] of [[{ ok: false, value: 'down' }, steps], [{ ok: true, value: allowance() }, [[120000, 'focus', 0], [0, 'focus', 0]]]]) {
      await withPage({ answers: base({ allowance_cmd: answer }), clock: Date.parse('2026-06-01T10:00:00Z') }, async ({ page }) => {
        const reads = () => page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'allowance_cmd').length);
        await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'allowance_cmd'));
        await page.waitForFunction(() => !document.querySelector('.s-nav[data-filter=account]').hidden === window.NORV_ALLOWANCE.available());
        let want = await reads();
        const got = [];
        const expected = [];
        for (const [ms, what, more] of plan) {
          if (ms) await page.clock.runFor(ms);
          if (what === 'focus') await page.evaluate(() => window.dispatchEvent(new Event('focus')));
          else await mount(page, 'account');
          want += more;
          if (more) await page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'allowance_cmd').length >= n, want);
          await page.clock.runFor(50);
          got.push(await reads());
          expected.push(want);
        }
        assert.deepEqual(got, expected);
      });
    }
  });

  test('the voucher flow: blank codes, success, refusal, failure and late answers', async () => {
    const answers = base({
      allowance_cmd: { ok: true, value: allowance() },
      redeem_voucher_cmd: [
        { ok: true, value: { ok: true, message: 'Added R50.00 ' + EVIL, newBalanceCredits: 6000 } },
        { ok: true, value: { ok: false, message: 'That code was already used.' } },
        { ok: false, value: 'network' },
        { ok: true, value: { ok: true, message: 'Late' }, held: true },
        { ok: true, value: { ok: true, message: 'After a reload' }, held: true },
      ],
    });
    await withPage({ answers }, async ({ page, calls }) => {
      await mount(page, 'account');
      await page.waitForSelector('.allow-input');
      const redeems = async () => (await calls()).filter((c) => c.cmd === 'redeem_voucher_cmd').map((c) => c.args);
      const loads = async () => (await calls()).filter((c) => c.cmd === 'allowance_cmd').length;
      await page.fill('.allow-input', '   ');
      await page.press('.allow-input', 'Enter');
      await page.waitForTimeout(100);
      assert.deepEqual(await redeems(), []);
      assert.equal(await page.textContent('.allow-status'), '');

      const before = await loads();
      await page.fill('.allow-input', '  NORV-50  ');
      await page.press('.allow-input', 'Enter');
      await page.waitForSelector('.allow-status.is-ok');
      assert.deepEqual(await redeems(), [{ code: 'NORV-50' }]);
      assert.equal(await page.textContent('.allow-status'), 'Added R50.00 ' + EVIL);
      assert.equal(await page.inputValue('.allow-input'), '');
      await page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'allowance_cmd').length > n, before);

      for (const msg of ['That code was already used.', "Couldn't redeem that voucher right now. Try again later."]) {
        await page.fill('.allow-input', 'AGAIN');
        await page.click('.allow-voucher button');
        await page.waitForFunction((m) => document.querySelector('.allow-status.is-error')?.textContent === m, msg);
        assert.equal(await page.inputValue('.allow-input'), 'AGAIN');
      }

      // Signed out and in again while it ran: the answer is dropped.
      await page.fill('.allow-input', 'LATE');
      await page.press('.allow-input', 'Enter');
      await page.evaluate(() => window.dispatchEvent(new Event('norv-auth-changed')));
      await page.evaluate(() => { window.__stub.release('redeem_voucher_cmd'); return new Promise((r) => setTimeout(r, 200)); });
      assert.equal(await page.textContent('.allow-status'), '');
      assert.equal(await page.inputValue('.allow-input'), '');

      // A mere reload of the allowance keeps the redemption's message.
      await page.fill('.allow-input', 'RELOAD');
      await page.press('.allow-input', 'Enter');
      await mount(page, 'account');
      await page.evaluate(() => window.__stub.release('redeem_voucher_cmd'));
      await page.waitForSelector('.allow-status.is-ok');
      assert.equal(await page.textContent('.allow-status'), 'After a reload');
    });
  });

  test('the account box: signed in, signed out, sign-in and a failed sign-out', async () => {
    const cases = [
      [signedIn, ['A', 'Ada Lovelace', 'ada@example.org', 'Sign out', false]],
      [{ signed_in: true, email: 'bo@example.org', name: null }, ['B', 'bo@example.org', 'Signed in with Norv ID', 'Sign out', false]],
      [{ signed_in: true }, ['A', 'an Norv ID user', 'Signed in with Norv ID', 'Sign out', false]],
      [signedOut, ['', 'Not signed in', 'Save your connections', 'Sign in with Norv ID', true]],
      // A name that starts outside the Basic Multilingual Plane keeps its whole first character.
      [{ signed_in: true, email: 'z@example.org', name: '\u{1D4D0}da' }, ['\u{1D4D0}', '\u{1D4D0}da', 'z@example.org', 'Sign out', false]],
      [{ signed_in: true, email: 'e@example.org', name: '  \u00e9mile' }, ['\u00c9', '\u00e9mile', 'e@example.org', 'Sign out', false]],
    ];
    const box = (page) => page.evaluate(() => {
      const b = document.querySelector('.rail-foot > .account');
      return [b.querySelector('.account-avatar').textContent, b.querySelector('.account-name').textContent,
        b.querySelector('.account-sub').textContent, b.querySelector('button').textContent, b.classList.contains('account-out')];
    });
    for (const [status, expected] of cases) {
      await withPage({ answers: base({ auth_status_cmd: { ok: true, value: status } }) }, async ({ page }) => {
        await page.waitForFunction(() => window.NORV_ACCOUNT.state().known);
        assert.deepEqual(await box(page), expected);
      });
    }
    const answers = base({
      auth_status_cmd: [{ ok: true, value: signedOut }, { ok: true, value: { ...signedIn, name: 'Eve ' + EVIL } }],
      sign_in_cmd: { ok: true, value: { ...signedIn, name: 'Eve ' + EVIL }, held: true },
      sign_out_cmd: { ok: false, value: 'the store is locked' },
    });
    await withPage({ answers }, async ({ page, calls }) => {
      await page.waitForFunction(() => window.NORV_ACCOUNT.state().known);
      await page.evaluate(() => { window.__changes = 0; window.addEventListener('norv-auth-changed', () => window.__changes++); });
      await page.click('.account button');
      assert.equal(await page.textContent('.account-name'), 'Finish signing in in your browser…');
      await page.evaluate(() => window.__stub.release('sign_in_cmd'));
      await page.waitForFunction(() => window.__changes === 1);
      await page.waitForFunction(() => window.NORV_ACCOUNT.state().signed_in);
      assert.equal(await page.textContent('.account-name'), 'Eve ' + EVIL);
      await page.click('.account button');
      await page.waitForFunction(() => document.querySelector('.account-name').textContent.startsWith('Sign-in did not finish'));
      // The failure changed no session: the note stays, the account is kept.
      await page.waitForTimeout(300);
      assert.equal(await page.textContent('.account-name'), 'Sign-in did not finish: the store is locked');
      assert.equal(await page.textContent('.account-sub'), 'Signed in with Norv ID');
      assert.equal(await page.evaluate(() => [window.__changes, window.NORV_ACCOUNT.state().email].join()), '1,ada@example.org');
      assert.equal(await page.isDisabled('.account button'), false);
      assert.ok((await calls()).some((c) => c.cmd === 'sign_out_cmd'));
    });
  });

  test('approvals: fixed copy and the two browser hand-offs', async () => {
    const answers = base({ open_approvals_cmd: { ok: false, value: 'no browser', held: true }, open_connect_assistant_cmd: { ok: true, value: null } });
    await withPage({ answers }, async ({ page, calls }) => {
      await mount(page, 'approvals');
      assert.equal(await page.textContent('.hub-hero h3'), 'You stay in charge of every AI change.');
      await page.click('text=Open approvals');
      assert.equal(await page.isDisabled('text=Open approvals'), true);
      await page.evaluate(() => window.__stub.release('open_approvals_cmd'));
      await page.waitForFunction(() => !document.querySelector('.hub-actions .btn-primary').disabled);
      await page.click('text=Connect an AI assistant');
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_connect_assistant_cmd'));
      assert.deepEqual((await calls()).filter((c) => c.cmd.startsWith('open_')).map((c) => c.cmd), ['open_approvals_cmd', 'open_connect_assistant_cmd']);
    });
  });
});
