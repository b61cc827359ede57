// The shared page core in chromium with the stub bridge: start-up calls,
// the refresh race, app states and actions, the install sheet with live
// progress, the launch failure feedback and the focus refresh.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite } from './harness.mjs';

const why = await missing();

const win = (extra = {}) => ({ platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 2048, ...extra });
const shelfOf = (entries, statuses, extra = {}) => ({ catalog: { entries, release_history: [] }, source: 'network', note: null, statuses, ...extra });

const tavro = { id: 'tavro', name: 'Tavro <img src=x onerror=window.__pwned=1>', kind: 'app', mode: 'download',
  release: { version: '3.1.0' }, featured: true, targets: [win()] };
// The core's own commands; the account box, the allowance and the
// assistant ask for their own data alongside.
const CORE_CALLS = new Set(['app_version', 'shelf_load', 'preflight_cmd', 'install_cmd', 'launch_cmd', 'check_cmd', 'update_cmd', 'open_url_cmd']);
const baseShelf = shelfOf([tavro], [{ id: 'tavro', status: 'not-installed' }]);

// Runs in the page: a renderer that records what it is asked to draw.
function recordingRenderer() {
  window.__drawn = [];
  window.NORV_APP.useRenderer({
    render() { window.__drawn.push(['render', window.NORV_APP.shelf().catalog.entries.map((e) => e.id).join(',')]); },
    loading() { window.__drawn.push(['loading']); },
    error(e) { window.__drawn.push(['error', e]); },
  });
}

describe('shared page core', { skip: why || false }, () => {
  const { withPage } = pageSuite();

  test('start-up: the version, then the first load with refresh true', async () => {
    const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: baseShelf, held: true } };
    await withPage({ answers }, async ({ page, calls }) => {
      // Before the answer the renderer, registered in the same start-up run,
      // shows its loading view in place of the core's placeholder.
      const early = await page.evaluate(() => [document.documentElement.classList.contains('os-win'),
        document.querySelector('#grid .is-loading .loading-title') && document.querySelector('#grid .is-loading .loading-title').textContent,
        document.querySelectorAll('#grid .skeleton-card').length, window.NORV_APP.HOST, window.NORV_APP.IS_WIN]);
      assert.deepEqual(early, [true, 'Fetching the catalogue…', 4, 'this PC', true]);
      assert.deepEqual((await calls()).filter((c) => CORE_CALLS.has(c.cmd)).map((c) => [c.cmd, c.args]), [['app_version', {}], ['shelf_load', { refresh: true }]]);
      await page.evaluate(() => window.__stub.release('shelf_load'));
      await page.waitForFunction(() => window.NORV_APP.shelf());
      const after = await page.evaluate(() => [document.getElementById('version').textContent,
        document.querySelector('[data-count=featured]').textContent, document.querySelector('[data-count=more]').textContent,
        document.querySelector('[data-count=updates]').textContent, document.getElementById('notice').hidden,
        document.getElementById('grid').getAttribute('aria-busy')]);
      assert.deepEqual(after, ['Norv Suite 0.11.6', '1', '1', '', true, 'false']);
    });
  });

  test('two loads back to back: only the newer one applies, whichever answers last', async () => {
    const a = shelfOf([{ ...tavro, id: 'first' }], []);
    const b = shelfOf([{ ...tavro, id: 'second' }], []);
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      shelf_load: [{ ok: true, value: baseShelf }, { ok: true, value: a, held: true }, { ok: true, value: b, delay: 50 }],
    };
    await withPage({ answers }, async ({ page }) => {
      await page.waitForFunction(() => window.NORV_APP.shelf());
      await page.evaluate(recordingRenderer);
      await page.evaluate(() => { window.__older = window.NORV_APP.refresh(true); return window.NORV_APP.refresh(false); });
      // The newer answer has been drawn; then the older one comes and goes.
      await page.waitForFunction(() => window.__drawn.length >= 2);
      await page.evaluate(() => { window.__stub.release('shelf_load'); return window.__older; });
      const got = await page.evaluate(() => [window.NORV_APP.shelf().catalog.entries[0].id, window.__drawn]);
      assert.deepEqual(got, ['second', [['render', 'tavro'], ['render', 'second']]]);
    });
  });

  test('a failed first load shows the error view; a later failure keeps the shelf with a notice', async () => {
    const answers = {
      app_version: { ok: false, value: 'no' },
      shelf_load: [{ ok: false, value: 'offline' }, { ok: true, value: baseShelf }, { ok: false, value: 'timed out' }],
    };
    await withPage({ answers }, async ({ page }) => {
      await page.evaluate(recordingRenderer);
      await page.evaluate(() => window.NORV_APP.refresh(true));
      await page.evaluate(() => window.NORV_APP.refresh(true));
      const got = await page.evaluate(() => [window.__drawn, document.getElementById('notice').textContent,
        document.getElementById('notice').hidden, document.getElementById('version').textContent]);
      assert.deepEqual(got, [[['error', 'offline'], ['loading'], ['render', 'tavro']],
        'Could not refresh the shelf: timed out. Showing what was loaded before.', false, '']);
    });
  });

  test('entry states, first matching row deciding', async () => {
    await withPage({}, async ({ page }) => {
      const cases = [
        [{ release: { version: '2.0.0' } }, { status: 'update-available', installed_version: '2.0.0', installed_build: '41', latest_build: '57' }, 'update', 'Update build 41 → 57'],
        [{ release: { version: '2.0.0' } }, { status: 'update-available', installed_version: '2.0.0', latest_build: '57' }, 'update', 'Update build ? → 57'],
        [{ release: { version: '2.0.0' } }, { status: 'update-available', installed_version: '1.0.0' }, 'update', 'Update 1.0.0 → 2.0.0'],
        [{}, { status: 'update-available', installed_version: '1.0.0', latest_version: '1.1.0' }, 'update', 'Update 1.0.0 → 1.1.0'],
        [{}, { status: 'update-available' }, 'update', 'Update → new'],
        [{}, { status: 'installed', installed_path: 'C:\\a.exe', installed_version: '1.0', installed_build: '9' }, 'installed', 'Installed 1.0 (build 9)'],
        [{}, { status: 'installed', installed_path: 'C:\\a.exe', installed_version: '1.0', build_unverified: true }, 'installed', 'Installed 1.0 (build unverified)'],
        [{}, { status: 'installed', installed_path: 'C:\\a.exe' }, 'installed', 'Installed'],
        [{ mode: 'web' }, { status: 'no-build' }, 'web', 'Opens in your browser'],
        [{ targets: [win()] }, { status: 'not-installed' }, 'available', 'Not installed'],
        [{ targets: [win({ kind: 'msi' })] }, { status: 'not-installed' }, 'none', 'Not packaged yet'],
        [{ targets: [win({ url: null })] }, { status: 'not-installed' }, 'none', 'Not packaged yet'],
        [{ targets: [win({ platform: 'macos-arm64' })] }, { status: 'not-installed' }, 'none', 'Not packaged yet'],
      ];
      const got = await page.evaluate((cases) => cases.map(([entry, status]) => {
        const s = window.NORV_APP.stateOf({ id: 'x', name: 'X', ...entry }, { id: 'x', ...status });
        return [s.key, s.label];
      }), cases);
      assert.deepEqual(got, cases.map((c) => [c[2], c[3]]));
    });
  });

  test('sizes, version labels and art addresses', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const A = window.NORV_APP;
        return {
          human: [0, 1023, 1024, 1536, 1048576, 5.5 * 1073741824, 2 ** 50].map(A.human),
          labels: [['1.0', '9'], ['1.0', '1.0'], ['', '9'], ['', '']].map(([v, b]) => A.versionLabel(v, b)),
          art: ['/art/x.png', 'art/y.png', 'https://apps.norv.digital/z.png', 'https://evil.example/z.png', '', 'http://apps.norv.digital/a.png',
            '//evil.example/x.png'].map(A.artUrl),
        };
      });
      assert.deepEqual(got.human, ['0 B', '1023 B', '1.0 KB', '1.5 KB', '1.0 MB', '5.5 GB', '1024.0 TB']);
      assert.deepEqual(got.labels, ['1.0 (build 9)', '1.0', 'build 9', '']);
      assert.deepEqual(got.art, ['https://apps.norv.digital/art/x.png', 'https://apps.norv.digital/art/y.png',
        'https://apps.norv.digital/z.png', null, null, null, null]);
    });
  });

  test('actions per state, and a web entry without an address offers none', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const A = window.NORV_APP;
        const labels = (entry, status, big) => A.actionsFor({ id: 'x', name: 'X', ...entry }, { id: 'x', ...status }, big)
          .map((b) => [b.textContent, b.className, b.dataset.action, b.dataset.channel || '']);
        const win = { platform: 'windows-x86_64', kind: 'exe', url: 'https://apps.norv.digital/x.exe' };
        return [
          labels({ targets: [win] }, { status: 'not-installed' }, false),
          labels({ targets: [win], release: { version: '2' } }, { status: 'update-available', installed_path: 'C:\\x.exe', installed_version: '1', update_channel: 'self' }, true),
          labels({ targets: [win] }, { status: 'update-available', installed_path: 'C:\\x.exe', installed_version: '1', update_channel: 'library' }, false),
          labels({ mode: 'web', url: 'https://x.norv.digital' }, { status: 'web' }, false),
          labels({ mode: 'web' }, { status: 'web' }, false),
        ];
      });
      assert.deepEqual(got, [
        [['Install', 'btn btn-primary', 'install', '']],
        [['Update', 'btn btn-update btn-lg btn-block', 'update', 'self'], ['Open', 'btn btn-lg btn-block', 'open', '']],
        [['Update', 'btn btn-update', 'update', 'library'], ['Open', 'btn', 'open', '']],
        [['Open in browser', 'btn btn-primary', 'web', '']],
        [],
      ]);
    });
  });

  test('the install sheet: pre-flight facts, live progress, the outcome and a reload', async () => {
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      shelf_load: { ok: true, value: baseShelf },
      preflight_cmd: { ok: true, value: { download_bytes: 4096, required_bytes: 67117056, free_bytes: 1073741824, volume: 'C:\\Apps', ok: true, reason: null } },
      install_cmd: { ok: true, held: true, value: { slug: 'tavro', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', version: '3.1.0',
        warning: 'this Windows build is unsigned (no publisher signature). Its sha256 matched the published checksum.' } },
    };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.waitForFunction(() => window.NORV_APP.shelf());
      await page.evaluate(() => {
        const e = window.NORV_APP.shelf().catalog.entries[0];
        document.getElementById('grid').append(...window.NORV_APP.actionsFor(e, window.NORV_APP.statusOf(e.id), false));
      });
      await page.click('#grid [data-action=install]');
      await page.waitForFunction(() => !document.getElementById('sheet-go').disabled);
      const sheet = await page.evaluate(() => ({
        title: document.getElementById('sheet-title').textContent,
        images: document.querySelectorAll('#sheet img[src="x"]').length,
        facts: Array.from(document.querySelectorAll('#sheet-body dt')).map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
        blurb: document.querySelector('#sheet-body .blurb') && document.querySelector('#sheet-body .blurb').textContent.slice(0, 33),
        go: document.getElementById('sheet-go').textContent,
        phase: document.getElementById('sheet-phase').textContent,
      }));
      assert.deepEqual(sheet, {
        title: 'Install Tavro <img src=x onerror=window.__pwned=1>', images: 0,
        facts: [['Version', '3.1.0'], ['Download', '4.0 KB'], ['Needs on disk', '64.0 MB'], ['Free on this volume', '1.0 GB'],
          ['Goes to', 'C:\\Apps'], ['Signing', 'Unsigned']],
        blurb: 'This Windows build is unsigned. T', go: 'Install', phase: '',
      });
      await page.click('#sheet-go');
      const phases = [];
      for (const ev of [{ phase: 'preflight', done: 0, total: 0 }, { phase: 'download', done: 0, total: 2048 },
        { phase: 'download', done: 1024, total: 2048 }, { phase: 'verify', done: 0, total: 0 }]) {
        phases.push(await page.evaluate((p) => {
          window.__stub.emit('install-progress', { slug: 'tavro', ...p });
          return [document.getElementById('sheet-phase').textContent, document.getElementById('sheet-bar').style.width];
        }, ev));
      }
      assert.deepEqual(phases, [['preflight', '100%'], ['download — 0 B of 2.0 KB', '0%'], ['download — 1.0 KB of 2.0 KB', '50%'], ['verify', '100%']]);
      // Escape and Cancel do nothing while the install runs.
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('sheet').hidden, document.getElementById('sheet-cancel').disabled,
        window.NORV_APP.isBusy()]), [false, true, true]);
      await page.evaluate(() => window.__stub.release('install_cmd'));
      await page.waitForFunction(() => !window.NORV_APP.isBusy());
      const done = await page.evaluate(() => [document.getElementById('sheet-phase').textContent,
        document.getElementById('sheet-cancel').textContent, document.getElementById('sheet-go').disabled]);
      assert.deepEqual(done, ['Installed to C:\\Apps\\Tavro\\Tavro.exe. This Windows build is unsigned (no publisher signature). Its sha256 matched the published checksum.',
        'Close', true]);
      await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'shelf_load').length === 2);
      assert.deepEqual((await calls()).filter((c) => c.cmd !== 'app_version' && CORE_CALLS.has(c.cmd)).map((c) => [c.cmd, c.args]), [
        ['shelf_load', { refresh: true }], ['preflight_cmd', { slug: 'tavro' }], ['install_cmd', { slug: 'tavro', overwrite: false }],
        ['shelf_load', { refresh: true }]]);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('the install sheet in replace mode: Update, Replace, the warning and an overwriting install', async () => {
    const installed = shelfOf([tavro], [{ id: 'tavro', status: 'update-available', installed_version: '3.0.0', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe',
      latest_version: '3.1.0', update_channel: 'library' }]);
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      shelf_load: { ok: true, value: installed },
      preflight_cmd: { ok: true, held: true, value: { download_bytes: 4096, required_bytes: 8192, free_bytes: 1073741824, volume: 'C:\\Apps', ok: true, reason: null } },
      install_cmd: { ok: true, value: { slug: 'tavro', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', version: '3.1.0', warning: '' } },
    };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.waitForFunction(() => window.NORV_APP.shelf());
      await page.evaluate(() => {
        const e = window.NORV_APP.shelf().catalog.entries[0];
        document.getElementById('grid').append(...window.NORV_APP.actionsFor(e, window.NORV_APP.statusOf(e.id), false));
      });
      await page.click('#grid [data-action=update]');
      // Before the pre-flight answers: the update's own words, nothing to press.
      assert.deepEqual(await page.evaluate(() => [document.getElementById('sheet-title').textContent.startsWith('Update Tavro'),
        document.getElementById('sheet-go').textContent, document.getElementById('sheet-go').disabled]), [true, 'Update', true]);
      await page.evaluate(() => window.__stub.release('preflight_cmd'));
      await page.waitForFunction(() => !document.getElementById('sheet-go').disabled);
      assert.deepEqual(await page.evaluate(() => ({
        go: document.getElementById('sheet-go').textContent,
        version: Array.from(document.querySelectorAll('#sheet-body dt')).filter((d) => d.textContent === 'Version').map((d) => d.nextElementSibling.textContent),
        warning: Array.from(document.querySelectorAll('#sheet-body p.err')).map((p) => p.textContent),
      })), { go: 'Replace', version: ['3.0.0 → 3.1.0'], warning: ['A copy is already installed. Installing replaces it.'] });
      await page.click('#sheet-go');
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'install_cmd'));
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'install_cmd').map((c) => c.args), [{ slug: 'tavro', overwrite: true }]);
    });
  });

  const blocked = [
    { name: 'not enough space, no reason', answer: { ok: true, value: { download_bytes: 1, required_bytes: 2, free_bytes: 0, volume: 'C:\\', ok: false, reason: null } }, phase: 'Not enough free space.' },
    { name: 'not enough space with a reason', answer: { ok: true, value: { download_bytes: 1, required_bytes: 2, free_bytes: 0, volume: 'C:\\', ok: false, reason: 'needs 2 B free on C:\\, only 0 B available' } }, phase: 'needs 2 B free on C:\\, only 0 B available' },
    { name: 'pre-flight fails', answer: { ok: false, value: 'neither the feed nor the server states a size for this download' }, phase: 'neither the feed nor the server states a size for this download' },
  ];
  for (const b of blocked) {
    test(`the install sheet stays blocked: ${b.name}`, async () => {
      const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: baseShelf }, preflight_cmd: b.answer };
      await withPage({ answers }, async ({ page }) => {
        await page.waitForFunction(() => window.NORV_APP.shelf());
        await page.evaluate(() => {
          const e = window.NORV_APP.shelf().catalog.entries[0];
          window.NORV_APP.actionsFor(e, window.NORV_APP.statusOf(e.id), false)[0].click();
        });
        await page.waitForFunction((p) => document.getElementById('sheet-phase').textContent === p, b.phase);
        assert.equal(await page.evaluate(() => document.getElementById('sheet-go').disabled), true);
        await page.click('#sheet-go', { force: true });
        assert.equal(await page.evaluate(() => window.__stub.calls.some((c) => c.cmd === 'install_cmd')), false);
      });
    });
  }

  test('a failed launch shows its error on the button, then the label comes back', async () => {
    const installed = shelfOf([tavro], [{ id: 'tavro', status: 'installed', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', installed_version: '3.1.0' }]);
    const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: installed },
      launch_cmd: { ok: false, value: 'could not start C:\\Apps\\Tavro\\Tavro.exe: permission denied' } };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.clock.install();
      await page.waitForFunction(() => window.NORV_APP.shelf());
      await page.evaluate(() => {
        const e = window.NORV_APP.shelf().catalog.entries[0];
        document.getElementById('grid').append(...window.NORV_APP.actionsFor(e, window.NORV_APP.statusOf(e.id), false));
      });
      await page.click('#grid [data-action=open]');
      await page.waitForFunction(() => document.querySelector('#grid [data-action=open]').classList.contains('err'));
      assert.deepEqual(await page.evaluate(() => { const b = document.querySelector('#grid [data-action=open]'); return [b.textContent, b.disabled]; }),
        ['could not start C:\\Apps\\Tavro\\Tavro.exe: permission denied', true]);
      await page.clock.runFor(2600);
      assert.deepEqual(await page.evaluate(() => { const b = document.querySelector('#grid [data-action=open]'); return [b.textContent, b.disabled, b.className]; }),
        ['Open', false, 'btn btn-primary']);
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'launch_cmd' || c.cmd === 'check_cmd').map((c) => [c.cmd, c.args]),
        [['launch_cmd', { slug: 'tavro', force: false }], ['check_cmd', { slug: 'tavro' }]]);
      assert.equal(await page.evaluate(() => document.getElementById('guard').hidden), true);
    });
  });

  test('window focus twice within five seconds starts one load', async () => {
    const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: baseShelf } };
    await withPage({ answers }, async ({ page }) => {
      await page.waitForFunction(() => window.NORV_APP.shelf());
      const loads = () => page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'shelf_load').map((c) => c.args.refresh));
      await page.evaluate(() => { window.dispatchEvent(new Event('focus')); window.dispatchEvent(new Event('focus')); });
      assert.deepEqual(await loads(), [true, false]);
    });
  });

  test('the lightbox steps with wrap-around and closes on Escape', async () => {
    // The mirror is not reachable from the tests; only the addresses matter.
    await withPage({ allowConsole: [/Failed to load resource/] }, async ({ page }) => {
      await page.evaluate(() => window.NORV_APP.openLightbox(['/s/1.png', '/s/2.png', 'https://evil.example/3.png'], 0));
      const read = () => page.evaluate(() => [document.getElementById('lightbox').hidden, document.getElementById('lb-count').textContent,
        document.getElementById('lb-img').getAttribute('src')]);
      assert.deepEqual(await read(), [false, '1 / 2', 'https://apps.norv.digital/s/1.png']);
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await read(), [false, '2 / 2', 'https://apps.norv.digital/s/2.png']);
      await page.keyboard.press('Escape');
      assert.equal((await read())[0], true);
    });
  });
});
