// The assistant panel's settings and side roads in chromium with the stub
// bridge: read-aloud voices, the Oskarn hand-off, Clear chat and Disconnect,
// the usage-count gates, an account answer that changes nobody, and the
// portrait's stillness. (The requests themselves: lumeth.test.mjs.)
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite } from './harness.mjs';
import { lumethAnswers, lumethCalls, ask, idle, connectRead } from './lumeth_fixture.mjs';

const why = await missing();
const shelf = {
  catalog: { entries: [{ id: 'tavro', name: 'Tavro', kind: 'app', mode: 'download', blurb: 'Events', release: { version: '3.1.0' },
    targets: [{ platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 2048 }] }], release_history: [] },
  source: 'network', note: null, statuses: [{ id: 'tavro', status: 'not-installed' }],
};
const answers = (cases, extra) => lumethAnswers(shelf, cases, extra);

describe('assistant settings and side roads', { skip: why || false }, () => {
  const { newPage } = pageSuite();

  async function withPanel(opts, body) {
    const p = await newPage(opts);
    try {
      await p.page.waitForFunction(() => window.NORV_APP.shelf() && window.NORV_ACCOUNT.state().known);
      await p.page.click('#ask-lumeth');
      await p.page.waitForSelector('.l-panel:not([hidden])');
      await body(p);
      await p.check();
    } finally {
      await p.close();
    }
  }

  // An answer from the model in the feed, with its row of buttons.
  async function modelAnswer(page, text = 'add task') {
    await ask(page, text);
    await page.waitForSelector('.l-answer');
    await idle(page);
  }

  test('read aloud keeps to on-device English voices', async () => {
    const voice = (name, lang, localService) => ({ name, lang, localService });
    const cases = [
      // voices the system offers, what the panel says
      [[voice('Net Tessa', 'en-ZA', false), voice('Tessa', 'en_za', true)], 'South African English · TessaStop', 'Tessa'],
      [[voice('Net Tessa', 'en-ZA', false), voice('Daniel', 'en-GB', true)], 'Local English fallback · DanielStop', 'Daniel'],
      [[voice('Net Aria', 'en-US', false), voice('Amelie', 'fr-FR', true)], 'Install a local English voice. Choose Tessa for South African English.', null],
      [null, 'Voice playback is unavailable on this device.', null],
    ];
    for (const [voices, line, spoke] of cases) {
      await withPanel({ answers: answers({ ollama: { ok: true, value: 'Read this [1] aloud' } }), storage: { 'lumeth.voice': 'yes' } }, async ({ page }) => {
        await page.evaluate((list) => {
          window.__spoken = [];
          if (!list) {
            Object.defineProperty(window, 'speechSynthesis', { value: undefined, configurable: true });
            return;
          }
          window.SpeechSynthesisUtterance = function (t) { this.text = t; };
          Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
            getVoices: () => list, cancel() {}, speak: (u) => window.__spoken.push([u.voice.name, u.text]) } });
        }, voices);
        await modelAnswer(page);
        await page.click('.l-answer >> text=Read aloud');
        const said = await page.evaluate(() => [...document.querySelectorAll('.l-feed .l-fine')].pop().textContent);
        assert.equal(said, line);
        assert.deepEqual(await page.evaluate(() => window.__spoken), spoke ? [[spoke, 'Read this  aloud']] : []);
      });
    }
  });

  test('a Sign in again that changed nobody keeps the conversation, the typed text and the connection', async () => {
    const extra = { sign_in_cmd: { ok: false, value: 'cancelled' } };
    await withPanel({ answers: answers({ ollama: { ok: true, value: 'Kept answer' } }, extra) }, async (p) => {
      const { page } = p;
      await connectRead(page);
      await modelAnswer(page);
      await page.fill('.l-input', 'half a thought');
      const reads = (await p.calls()).filter((c) => c.cmd === 'auth_status_cmd').length;
      // The hub's own banner for an expired sign-in, and its button.
      await page.evaluate(() => {
        const [banner] = window.NORV_HUB.banner({ state: 'stale', message: 'Sign in again to see this.' });
        banner.querySelector('.btn-primary').click();
      });
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'sign_in_cmd'));
      await page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'auth_status_cmd').length > n, reads);
      await page.waitForFunction(() => window.NORV_ACCOUNT.state().known);
      await page.waitForTimeout(200);
      assert.deepEqual(await page.evaluate(() => [document.querySelector('.l-answer-text') && document.querySelector('.l-answer-text').textContent,
        document.querySelector('.l-input').value, document.querySelector('.l-status').textContent, document.querySelector('.l-panel').hidden]),
      ['Kept answer', 'half a thought', 'Work apps connected for this session', false]);
      assert.deepEqual(await lumethCalls(p, 'disconnect'), []);
    });
  });

  test('the hand-off to Oskarn copies the reviewed draft as an import payload', async () => {
    const long = 'Decision: ship. ' + 'z'.repeat(5000);
    for (const works of [true, false]) {
      await withPanel({ answers: answers({ ollama: { ok: true, value: long } }) }, async ({ page }) => {
        await page.evaluate((ok) => {
          window.__copied = [];
          Object.defineProperty(navigator, 'clipboard', { configurable: true, value: {
            writeText: (v) => { window.__copied.push(v); return ok ? Promise.resolve() : Promise.reject(new Error('denied')); } } });
        }, works);
        await modelAnswer(page);
        await page.click('.l-answer >> text=Oskarn');
        const area = page.locator('.l-draft').last();
        assert.equal((await area.inputValue()).length, 4000);
        await area.fill('  Edited draft  ');
        const before = Date.now();
        await page.click('text=Copy for Oskarn');
        await page.waitForFunction(() => window.__copied.length === 1);
        const payload = JSON.parse(await page.evaluate(() => window.__copied[0]));
        assert.deepEqual([payload.format, payload.text], ['norv.lumeth.draft/1', 'Edited draft']);
        assert.ok(payload.expires >= before + 300000 - 5000 && payload.expires <= Date.now() + 300000 + 5000, String(payload.expires));
        await page.waitForFunction(() => !/^Copy for/.test([...document.querySelectorAll('.l-gold')].pop().textContent));
        assert.equal(await page.evaluate(() => [...document.querySelectorAll('.l-review .l-gold')].pop().textContent),
          works ? 'Copied · import within 5 min' : 'Copy the text manually');
        if (!works) assert.equal(await page.evaluate(() => document.activeElement.className), 'l-draft');
        await page.click('.l-review >> text=Discard');
        assert.equal(await page.locator('.l-draft').count(), 0);
      });
    }
  });

  test('settings: Clear chat & notes keeps the connection; Disconnect work apps drops it', async () => {
    await withPanel({ answers: answers({ ollama: { ok: true, value: 'An answer' } }) }, async (p) => {
      const { page } = p;
      await connectRead(page);
      await modelAnswer(page);
      await page.fill('.l-input', 'unsent');
      await page.click('.l-settings');
      await page.click('.l-options >> text=Clear chat & notes');
      assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('.l-answer').length, document.querySelector('.l-input').value,
        !!document.querySelector('.l-welcome'), document.querySelector('.l-status').textContent]), [0, '', true, 'Work apps connected for this session']);
      assert.deepEqual(await lumethCalls(p, 'disconnect'), []);
      await modelAnswer(page);
      await page.click('.l-settings');
      await page.click('.l-options >> text=Disconnect work apps');
      assert.equal((await lumethCalls(p, 'disconnect')).length, 1);
      assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('.l-answer').length, !!document.querySelector('.l-welcome')]), [0, true]);
      assert.notEqual(await page.textContent('.l-status'), 'Work apps connected for this session');
      // The next read asks for a connection again.
      await ask(page, 'My day');
      assert.match(await page.evaluate(() => [...document.querySelectorAll('.l-feed .l-msg')].pop().textContent), /^This needs read access to /);
    });
  });

  test('usage counts: off by default, held back by Global Privacy Control and Do Not Track, first open counted once', async () => {
    const cases = [
      // switch turned on, privacy signal, counts sent
      [false, null, []],
      [true, null, ['first_open', 'sign_in', 'assistant_helpful', 'sign_in']],
      [true, 'gpc', []],
      [true, 'dnt', []],
    ];
    for (const [on, signal, sent] of cases) {
      await withPanel({ answers: answers({ ollama: { ok: true, value: 'Counted answer' } }) }, async (p) => {
        const { page } = p;
        await page.evaluate((sig) => {
          if (sig === 'gpc') Object.defineProperty(Navigator.prototype, 'globalPrivacyControl', { configurable: true, get: () => true });
          if (sig === 'dnt') Object.defineProperty(Navigator.prototype, 'doNotTrack', { configurable: true, get: () => '1' });
        }, signal);
        const sw = page.locator('.l-options label:has-text("Share anonymous usage counts") input');
        if (on) {
          await page.click('.l-settings');
          await sw.check();
          await page.click('.l-options >> text=Done');
        }
        await modelAnswer(page);
        await page.click('.l-answer >> text=Helpful');
        if (on) {
          // Off and on again: the first open is not counted twice.
          await page.click('.l-settings');
          await sw.uncheck();
          await sw.check();
        }
        await page.waitForTimeout(100);
        assert.deepEqual((await p.calls()).filter((c) => c.cmd === 'suite_metric').map((c) => c.args.event), sent, `${on} ${signal}`);
      });
    }
  });

  test('the portrait holds still under reduced motion and costs no frames while hidden', async () => {
    // Runs in the page: mounts a portrait and reports whether it kept painting.
    const probe = (step) => (async (how) => {
      const frames = { n: 0 };
      const host = document.createElement('div');
      // Every frame the portrait paints takes its canvas's context.
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (...a) { if (this.parentNode === host) frames.n++; return get.apply(this, a); };
      document.body.appendChild(host);
      if (how.hidden) host.hidden = true;
      const face = window.LumethPortrait.mount(host);
      face.enable(true);
      face.pose('search');
      const quiet = document.createElement('canvas');
      quiet.width = quiet.height = host.querySelector('canvas').width;
      window.LumethPortrait.draw(quiet, 'welcome', 0);
      const wait = () => new Promise((r) => setTimeout(r, 300));
      const looked = [];
      frames.n = 0;
      await wait();
      looked.push([frames.n > 0, host.querySelector('canvas').toDataURL() === quiet.toDataURL()]);
      if (how.then === 'show') { host.hidden = false; face.refresh(); }
      if (how.then === 'reduce') document.documentElement.setAttribute('data-motion', 'reduce');
      await wait();
      frames.n = 0;
      await wait();
      looked.push([frames.n > 0, host.querySelector('canvas').toDataURL() === quiet.toDataURL()]);
      return looked;
    })(step);
    const cases = [
      // motion preference, how the portrait starts and what happens next, [frames?, still welcome face?] before and after
      ['reduce', { then: 'show' }, [[false, true], [false, true]]],
      ['no-preference', { hidden: true, then: 'show' }, [[false, false], [true, false]]],
      ['no-preference', { then: 'reduce' }, [[true, false], [false, true]]],
    ];
    for (const [reducedMotion, how, want] of cases) {
      const p = await newPage({ answers: answers(), reducedMotion });
      try {
        await p.page.waitForFunction(() => window.LumethPortrait);
        assert.deepEqual(await p.page.evaluate(probe, how), want, `${reducedMotion} ${JSON.stringify(how)}`);
        await p.check();
      } finally {
        await p.close();
      }
    }
  });
});
