// Release rows, the release-notes browser and the release inbox in
// chromium, over a catalogue given to a stand-in shared core, with the
// statistics command answered by the stub bridge.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite } from './harness.mjs';

const why = await missing();

const catalog = {
  entries: [
    { id: 'dravi', name: 'Dravi', kind: 'app', release: { version: '2.4.0', pub_date: '2026-11-02T10:00:00Z', notes: 'Faster <b>booking</b>.' } },
    { id: 'vossik', name: 'Vossik', kind: 'app', release: { version: '1.2.0', pub_date: '2026-10-01T00:00:00Z', notes: 'See the CHANGELOG for details' } },
    { id: 'tavro', name: 'Tavro', kind: 'app', release: { version: '3.0.0', build: '77', channel: 'beta' } },
    { id: 'kemto', name: 'Kemto', kind: 'app', soon: true, release: null },
    { id: 'quillary', name: 'Quillary', kind: 'app', release: { version: '1.0.0.0.1' } },
    { id: 'brenic', name: 'Norv Brenic', kind: 'app', release: { version: '1.0a' } },
  ],
  release_history: [
    { id: 'norv-suite', version: '0.11.6', pub_date: '2026-12-01T00:00:00Z', notes: 'Suite release.' },
    { id: 'dravi', version: '2.4.0', pub_date: null, notes: 'History notes for 2.4.0' },
    { id: 'dravi', version: '2.3.1', pub_date: '2026-09-12T00:00:00Z', notes: 'Line one\nLine two' },
    { id: 'kemto', version: '0.9.0', pub_date: '2026-08-01T00:00:00Z' },
    { id: 'Bad_Id', version: '1.0.0', pub_date: '2026-07-01T00:00:00Z' },
    { id: 'nobody', version: '1.0.0', pub_date: '2026-07-01T00:00:00Z' },
    { id: 'vossik', version: '1.1.0', channel: 'stable', notes: 'No date.' },
  ],
};

// Runs in the page: a stand-in core holding the shelf.
function setUpCore({ catalog, statuses }) {
  window.__filters = [];
  window.NORV_APP = {
    shelf: () => ({ catalog, statuses }),
    statusOf: (id) => statuses.find((s) => s.id === id) || { id, status: 'no-build' },
    setFilter: (f) => window.__filters.push(f),
  };
}

describe('releases and the release inbox', { skip: why || false }, () => {
  const { withPage } = pageSuite({
    ready: (p, opts) => p.page.evaluate(setUpCore, { catalog: opts.catalog || catalog, statuses: opts.statuses || [] }),
  });

  test('release rows: stable, well-formed versions of known apps, merged, newest first', async () => {
    await withPage({}, async ({ page }) => {
      const rows = await page.evaluate(() => window.NorvReleases.releases().map((r) => [r.id, r.version, r.notes, r.date !== undefined]));
      assert.deepEqual(rows, [
        ['norv-suite', '0.11.6', 'Suite release.', true],
        // The current release keeps the history row's place in time and its own notes.
        ['dravi', '2.4.0', 'Faster <b>booking</b>.', true],
        ['vossik', '1.2.0', '', true],
        ['dravi', '2.3.1', 'Line one\nLine two', true],
        ['vossik', '1.1.0', 'No date.', false],
      ]);
    });
  });

  test('a card shows notes as text, or says there are none', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const rows = window.NorvReleases.releases();
        const full = window.NorvReleases.card(rows[1], false);
        const none = window.NorvReleases.card(rows[2], true);
        return [full.className, full.querySelector('.rh-name').textContent, full.querySelector('.rh-ver').textContent,
          full.querySelector('time').dateTime, full.querySelector('.rh-notes').textContent, full.querySelectorAll('b').length,
          none.querySelectorAll('.rh-name').length, none.querySelector('.rh-notes').textContent];
      });
      assert.deepEqual(got, ['rh-entry', 'Dravi', 'v2.4.0', '2026-11-02T10:00:00.000Z', 'Faster <b>booking</b>.', 0, 0,
        'No notes were published for this version.']);
    });
  });

  test('the browser filters by product and text, ten at a time', async () => {
    const many = { entries: [{ id: 'dravi', name: 'Dravi', kind: 'app' }], release_history: [] };
    for (let i = 0; i < 23; i++) many.release_history.push({ id: 'dravi', version: `1.${i}.0`, pub_date: `2026-01-${String(i + 1).padStart(2, '0')}T00:00:00Z` });
    await withPage({ catalog: many }, async ({ page }) => {
      await page.evaluate(() => document.getElementById('grid').appendChild(window.NorvReleases.browser()));
      const read = () => page.evaluate(() => [document.querySelector('.rh-count').textContent,
        document.querySelectorAll('.rh-list .rh-entry').length, document.querySelector('.rh-browser > .nv-btn').hidden]);
      assert.deepEqual(await read(), ['23 releases', 10, false]);
      await page.click('.rh-browser > .nv-btn');
      assert.deepEqual(await read(), ['23 releases', 20, false]);
      await page.click('.rh-browser > .nv-btn');
      assert.deepEqual(await read(), ['23 releases', 23, true]);
      await page.fill('.rh-search', 'v1.2');
      assert.deepEqual(await read(), ['4 releases', 4, true]);
      await page.fill('.rh-search', 'V1.22.0');
      assert.deepEqual(await read(), ['1 release', 1, true]);
      await page.fill('.rh-search', 'nothing like it');
      assert.equal(await page.evaluate(() => document.querySelector('.rh-list').textContent), 'No matches. Try a different version or product.');
      const products = await page.evaluate(() => Array.from(document.querySelectorAll('.rh-product option')).map((o) => o.textContent));
      assert.deepEqual(products, ['All products', 'Dravi']);
    });
  });

  test('previous releases of an app leave out its current one', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const box = document.createElement('div');
        window.NorvReleases.appendHistory(box, { id: 'dravi', release: { version: '2.4.0' } });
        const none = document.createElement('div');
        window.NorvReleases.appendHistory(none, { id: 'norv-suite', release: { version: '0.11.6' } });
        return [box.querySelector('summary').textContent, Array.from(box.querySelectorAll('.rh-ver')).map((v) => v.textContent),
          none.childElementCount, window.NorvReleases.currentNotes({ id: 'vossik', release: { version: '1.2.0', notes: 'see changelog for x' } }),
          window.NorvReleases.currentNotes({ id: 'dravi', release: { version: '2.4.0' } })];
      });
      assert.deepEqual(got, ['Previous releases · 1', ['v2.3.1'], 0, '', 'History notes for 2.4.0']);
    });
  });

  const owner = (o) => ({ ready: true, owner: o, favourites: ['dravi'], installed: ['vossik'], recent: [] });

  test('a new owner starts with everything seen and nothing unread', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate((opts) => {
        window.ReleaseInbox.sync(opts);
        const box = document.createElement('div');
        window.ReleaseInbox.home(box);
        const stored = JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.ann@norv.digital'));
        return [window.ReleaseInbox.count(), box.childElementCount, document.querySelectorAll('.ri-alert').length,
          stored.seen.length, stored.pending, stored.alerts, stored.share, typeof stored.started];
      }, owner('ann@norv.digital'));
      assert.deepEqual(got, [0, 0, 0, 5, [], true, false, 'number']);
    });
  });

  test('new releases become unread; pinned, installed and suite ones raise one alert, once', async () => {
    await withPage({}, async ({ page }) => {
      // A profile that had seen nothing of dravi, vossik and kemto.
      await page.evaluate(() => {
        const rows = window.NorvReleases.releases();
        const seen = rows.filter((r) => r.id === 'vossik' && r.version === '1.1.0').map((r) => r.key);
        localStorage.setItem('norv-suite.releaseInbox.1.guest', JSON.stringify({ seen, pending: [], alerts: true, share: false, sent: [] }));
      });
      const first = await page.evaluate((opts) => {
        window.ReleaseInbox.sync(opts);
        const a = document.querySelector('.ri-alert');
        const box = document.createElement('div');
        window.ReleaseInbox.home(box);
        return [window.ReleaseInbox.count(), a && a.getAttribute('role'), a && a.querySelector('p').textContent,
          box.querySelector('h2').textContent, box.querySelector('.ri-names').textContent];
      }, { ...owner(undefined), owner: 'guest' });
      // norv-suite (2), dravi ×2 (pinned, 4), vossik 1.2.0 (installed, 3) alert; none is of a plain app here.
      assert.deepEqual(first, [4, 'status', '4 releases for your titles', 'What’s new since your last visit · 4', 'Dravi · Vossik · Norv Suite']);
      await page.click('.ri-alert >> text=See changes');
      assert.deepEqual(await page.evaluate(() => [window.__filters, window.norvUpdates.openInbox, !!document.querySelector('.ri-alert')]),
        [['updates'], true, false]);
      // Another sync, and a reload: the same releases never alert again.
      await page.evaluate((opts) => window.ReleaseInbox.sync(opts), { ...owner(undefined), owner: 'guest' });
      assert.equal(await page.evaluate(() => !!document.querySelector('.ri-alert')), false);
    });
  });

  test('a release of an app that is neither pinned, installed nor the suite raises no alert', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        localStorage.setItem('norv-suite.releaseInbox.1.guest', JSON.stringify({
          seen: window.NorvReleases.releases().filter((r) => r.id !== 'vossik').map((r) => r.key), pending: [], alerts: true, share: false, sent: [] }));
      });
      const got = await page.evaluate(() => {
        window.ReleaseInbox.sync({ ready: true, owner: 'guest', favourites: [], installed: [], recent: [] });
        return [window.ReleaseInbox.count(), !!document.querySelector('.ri-alert')];
      });
      assert.deepEqual(got, [2, false]);
    });
  });

  test('the highlights view marks read and keeps switches in storage', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        localStorage.setItem('norv-suite.releaseInbox.1.guest', JSON.stringify({ seen: [], pending: [], alerts: true, share: false, sent: [] }));
        window.ReleaseInbox.sync({ ready: true, owner: 'guest', favourites: [], installed: [], recent: [] });
        document.getElementById('grid').appendChild(window.ReleaseInbox.render());
      });
      const view = () => page.evaluate(() => [document.querySelector('.ri-view h3').textContent,
        document.querySelectorAll('.ri-view .rh-entry').length, Array.from(document.querySelectorAll('.ri-label')).map((l) => l.textContent)]);
      assert.deepEqual(await view(), ['What’s new since your last visit', 5, ['Suite', 'New release', 'New release', 'New release', 'New release']]);
      await page.click('.ri-line >> nth=0 >> text=Mark as read');
      assert.equal((await view())[1], 4);
      await page.click('text=Mark all as read');
      assert.deepEqual(await view(), ['You’re caught up', 0, []]);
      await page.click('text=Alert me in Suite about pinned and installed apps');
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')).alerts), false);
    });
  });

  test('counts are reported only after opting in, in batches of 40, skipping what the service would refuse', async () => {
    // 45 installed apps at their published version, and one whose id the service would refuse.
    const big = { entries: [], release_history: [] };
    const statuses = [];
    for (let i = 0; i < 45; i++) {
      big.entries.push({ id: `app-${i}`, name: `App ${i}`, kind: 'app', release: { version: '1.0.0' } });
      statuses.push({ id: `app-${i}`, status: 'installed', installed_version: '1.0.0' });
    }
    big.entries.push({ id: 'Odd.App', name: 'Odd', kind: 'app', release: { version: '1.0.0' } });
    statuses.push({ id: 'Odd.App', status: 'installed', installed_version: '1.0.0' });
    const accepted = [...Array(40).keys()];
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      release_counts: [{ ok: true, value: accepted }, { ok: true, value: [0, 1, 2, 3, 4] }],
    };
    await withPage({ catalog: big, statuses, answers }, async ({ page, calls }) => {
      await page.clock.install();
      const opts = { ready: true, owner: 'guest', favourites: [], installed: [], recent: [] };
      await page.evaluate((o) => window.ReleaseInbox.sync(o), opts);
      await page.evaluate(() => window.ReleaseInbox.report());
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'release_counts'), [], 'nothing is sent before the person opts in');

      await page.evaluate(() => document.getElementById('grid').appendChild(window.ReleaseInbox.render()));
      await page.click('text=Share anonymous version and update counts');
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')).sent.length === 40);
      // Within a minute nothing more goes out.
      await page.evaluate((o) => window.ReleaseInbox.sync(o), opts);
      await page.clock.runFor(61000);
      await page.evaluate((o) => window.ReleaseInbox.sync(o), opts);
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')).sent.length === 45);

      const sent = (await calls()).filter((c) => c.cmd === 'release_counts').map((c) => c.args.events);
      assert.deepEqual(sent.map((b) => b.length), [40, 5]);
      for (const e of sent.flat()) {
        assert.deepEqual(Object.keys(e), ['id', 'version', 'outcome', 'bucket']);
        assert.match(e.id, /^app-\d+$/);
        assert.ok(Number.isInteger(e.bucket) && e.bucket >= 0 && e.bucket <= 65535);
      }
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')));
      assert.deepEqual(stored.buckets, {});
      assert.equal(stored.share, true);
      assert.equal(typeof stored.since, 'number');
    });
  });

  test('a refused batch keeps its buckets for the retry', async () => {
    const statuses = [{ id: 'dravi', status: 'installed', installed_version: '2.4.0' }];
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      release_counts: [{ ok: false, value: 'Invalid release counts' }, { ok: true, value: [0, 1] }],
    };
    await withPage({ statuses, answers }, async ({ page, calls }) => {
      await page.clock.install();
      await page.evaluate(() => localStorage.setItem('norv-suite.releaseInbox.1.guest',
        JSON.stringify({ seen: [], pending: [], alerts: false, share: true, sent: [] })));
      const opts = { ready: true, owner: 'guest', favourites: [], installed: ['dravi'], recent: [] };
      await page.evaluate((o) => window.ReleaseInbox.sync(o), opts);
      await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'release_counts').length === 1);
      await page.clock.runFor(61000);
      await page.evaluate((o) => window.ReleaseInbox.sync(o), opts);
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')).sent.length === 2);
      const batches = (await calls()).filter((c) => c.cmd === 'release_counts').map((c) => c.args.events);
      assert.deepEqual(batches[0], batches[1], 'the retry counts in the same buckets');
      assert.deepEqual(batches[0].map((e) => [e.id, e.version, e.outcome]), [['norv-suite', '0.11.6', 'installed'], ['dravi', '2.4.0', 'installed']]);
    });
  });

  test('switching sharing off during a report leaves the answer unrecorded', async () => {
    const statuses = [{ id: 'dravi', status: 'installed', installed_version: '2.4.0' }];
    const answers = {
      app_version: { ok: true, value: '0.11.6' },
      // Held until the click has landed.
      release_counts: { ok: true, value: [0, 1], held: true },
    };
    await withPage({ statuses, answers }, async ({ page }) => {
      await page.evaluate(() => localStorage.setItem('norv-suite.releaseInbox.1.guest',
        JSON.stringify({ seen: [], pending: [], alerts: false, share: true, sent: [] })));
      await page.evaluate(() => {
        window.ReleaseInbox.sync({ ready: true, owner: 'guest', favourites: [], installed: [], recent: [] });
        document.getElementById('grid').appendChild(window.ReleaseInbox.render());
      });
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'release_counts'));
      await page.click('text=Share anonymous version and update counts');
      await page.evaluate(() => { window.__stub.release('release_counts'); return new Promise((r) => setTimeout(r, 500)); });
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('norv-suite.releaseInbox.1.guest')));
      assert.deepEqual([stored.share, stored.sent], [false, []]);
    });
  });
});
