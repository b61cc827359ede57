// The suite renderer in chromium with the stub bridge: Home (stage, shelf
// filters and pins, the status line), the catalogue sections with Coming
// soon, app pages, Updates, the loading and error views, and a catalogue
// whose every text holds markup and script. Screenshots land in SHOT_DIR.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { missing, pageSuite, shotDir } from './harness.mjs';

const why = await missing();

const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const win = (extra = {}) => ({ platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 4404019, signing: 'unsigned', ...extra });
const app = (id, name, extra = {}) => ({ id, name, kind: 'app', mode: 'download', order: null, blurb: `${name} blurb`, tagline: null,
  about: null, url: null, release: { version: '1.0.0', pub_date: '2026-03-03T10:00:00Z', notes: null, build: null, channel: null },
  targets: [win()], links: null, features: null, goes_well_with: null, art: null, whats_new: null, featured: false, soon: false, ...extra });

const entries = [
  app('tavro', 'Tavro', { featured: true, order: 2, tagline: 'Events, start to finish',
    about: 'Tavro runs events.\n\nFrom invitation to the last scan.', features: ['Guest lists', 'Ticket scans'],
    goes_well_with: ['dravi', 'kemto'], links: [{ label: 'Website', url: 'https://tavro.norv.digital' }, { label: 'Privacy', url: 'https://tavro.norv.digital/privacy' }],
    release: { version: '3.2.0', pub_date: '2026-03-03T10:00:00Z', notes: 'Faster scans.', build: null, channel: null },
    whats_new: { version: '3.1.0', items: ['Old item'] } }),
  app('dravi', 'Dravi', { featured: true, order: 1, release: { version: '2.0.0', pub_date: null, notes: null, build: null, channel: null },
    whats_new: { version: '2.0.0', items: ['Time zones on every invite'] } }),
  app('vossik', 'Vossik', { order: 3 }),
  app('kemto', 'Kemto', { soon: true, mode: 'manual', targets: [], release: null, order: 4, goes_well_with: ['tavro'] }),
  app('quillary', 'Quillary', { mode: 'web', url: 'https://app.norv.digital/quillary', targets: [], order: 5 }),
];
const statuses = [
  { id: 'tavro', status: 'update-available', installed_version: '3.1.0', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', update_channel: 'library', latest_version: '3.2.0', build_unverified: false },
  { id: 'dravi', status: 'installed', installed_version: '2.0.0', installed_path: 'C:\\Apps\\Dravi\\Dravi.exe', update_channel: 'library', latest_version: '2.0.0', build_unverified: true },
  { id: 'vossik', status: 'not-installed', installed_path: null },
  { id: 'kemto', status: 'no-build', installed_path: null },
  { id: 'quillary', status: 'web', installed_path: null },
];
const shelf = (over = {}) => ({ catalog: { entries, release_history: [] }, source: 'network', note: null, statuses, ...over });
const base = (s = shelf()) => ({ app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: s } });

describe('suite renderer', { skip: why || false }, () => {
  const { withPage, newPage } = pageSuite({
    defaults: { reducedMotion: 'reduce' },
    ready: (p) => p.page.waitForFunction(() => window.NORV_APP && window.NORV_APP.shelf() && document.querySelector('#grid > *')),
  });
  const nav = (page, f) => page.click(`.s-nav[data-filter="${f}"]`);

  test('Home: the stage, the shelf, the status line and the chrome', async () => {
    await withPage({ answers: base(shelf({ source: 'cache', note: 'Offline: using the saved copy' })) }, async ({ page }) => {
      const got = await page.evaluate(() => ({
        status: [document.getElementById('subtitle').textContent, document.getElementById('subtitle').title,
          document.getElementById('subtitle').classList.contains('has-note')],
        title: document.getElementById('view-title').textContent,
        stage: [document.querySelector('.stage').getAttribute('data-ambient'), document.querySelector('.stage-title').textContent,
          Array.from(document.querySelectorAll('.stage-stats .stat')).map((b) => b.textContent)],
        nodes: Array.from(document.querySelectorAll('.constellation .node')).map((n) => [n.dataset.app, n.classList.contains('is-off')]),
        spokes: document.querySelectorAll('.constellation .spoke').length,
        shelf: Array.from(document.querySelectorAll('.app-shelf .card')).map((c) => c.dataset.app),
        soonOnHome: !!document.querySelector('.app-shelf .card-soon'),
        updateRibbon: Array.from(document.querySelectorAll('.app-shelf .card')).filter((c) => c.querySelector('.pill-gold')).map((c) => c.dataset.app),
        mini: [document.querySelector('.upd-mini h2').textContent, document.querySelector('.upd-mini .upd-label').textContent],
        webCard: (() => { const b = document.querySelector('.card[data-app=quillary] [data-action=web]'); return [b.textContent, b.title, b.getAttribute('aria-label')]; })(),
        counts: ['featured', 'more', 'updates'].map((k) => document.querySelector(`[data-count=${k}]`).textContent),
        readout: document.querySelector('.map-readout').textContent,
      }));
      assert.deepEqual(got.status, ['4 apps · 2 on this PC · saved copy', 'Offline: using the saved copy', true]);
      assert.equal(got.title, 'Home');
      assert.deepEqual(got.stage, ['orbit', 'Norv Suite', ['2 installed', '1 update']]);
      assert.deepEqual(got.nodes, [['dravi', false], ['tavro', false], ['vossik', true], ['quillary', true]]);
      assert.equal(got.spokes, 2);
      assert.deepEqual(got.shelf, ['dravi', 'tavro', 'vossik', 'quillary']);
      assert.equal(got.soonOnHome, false);
      assert.deepEqual(got.updateRibbon, ['tavro']);
      assert.deepEqual(got.mini, ['1 update', '3.1.0 → 3.2.0']);
      assert.deepEqual(got.webCard, ['Open', 'Open in browser', 'Open Quillary in browser']);
      // All apps counts the coming-soon app too.
      assert.deepEqual(got.counts, ['2', '5', '1']);
      assert.equal(got.readout, 'Select an app for details  ·  Space to preview');
      await page.hover('.constellation .node[data-app=tavro]');
      assert.match(await page.textContent('.map-readout'), /^TavroSign in to check connections\.$/);
    });
  });

  test('Home filters: pinning and unpinning under "Pinned" returns the focus to the filter', async () => {
    await withPage({ answers: base() }, async ({ page }) => {
      await page.click('.card[data-app=vossik] .pin');
      const pinned = await page.evaluate(() => [JSON.parse(localStorage.getItem('norv-suite.pins')),
        Array.from(document.querySelectorAll('.app-shelf .card')).map((c) => c.dataset.app),
        document.activeElement.closest('.card') && document.activeElement.closest('.card').dataset.app]);
      assert.deepEqual(pinned, [['vossik'], ['vossik', 'dravi', 'tavro', 'quillary'], 'vossik']);
      await page.click('[data-home-filter=pinned]');
      assert.deepEqual(await page.$$eval('.app-shelf .card', (cs) => cs.map((c) => c.dataset.app)), ['vossik']);
      await page.click('.card[data-app=vossik] .pin');
      const after = await page.evaluate(() => [document.querySelectorAll('.app-shelf .card').length,
        document.querySelector('.shelf-empty').textContent, document.activeElement.dataset.homeFilter,
        document.activeElement.getAttribute('aria-pressed')]);
      assert.deepEqual(after, [0, 'Pin an app using the pin on its cover. It will appear first on Home.', 'pinned', 'true']);
      await page.click('.app-shelf button:text("Show all apps")');
      assert.equal(await page.$$eval('.app-shelf .card', (cs) => cs.length), 4);
    });
  });

  test('Recent: how long ago each app was opened, newest first', async () => {
    const now = Date.now();
    const opened = { dravi: now - 60e3, tavro: now - 90e3, vossik: now - 30 * 3600e3, quillary: now - 36 * 3600e3 };
    await withPage({ answers: base(), storage: { 'norv-suite.opened': JSON.stringify(opened) } }, async ({ page }) => {
      await page.click('[data-home-filter=recent]');
      const rows = await page.$$eval('.app-shelf .card', (cs) => cs.map((c) => [c.dataset.app, c.querySelector('.card-line').textContent]));
      assert.deepEqual(rows, [['dravi', 'Just now'], ['tavro', '2 min ago'], ['vossik', 'Yesterday'], ['quillary', '2 days ago']]);
      await page.click('.shelf-note button');
      assert.equal(await page.textContent('.shelf-empty'), 'Apps you open from Suite will appear here.');
    });
  });

  test('Open from a card lands the app under Recent; a failed open does not', async () => {
    const answers = { ...base(), launch_cmd: [{ ok: false, value: 'no such file' }, { ok: true, value: null }], check_cmd: { ok: true, value: { level: 'ok' } },
      open_url_cmd: { ok: true, value: null } };
    await withPage({ answers }, async ({ page }) => {
      await page.click('[data-home-filter=recent]');
      assert.equal(await page.textContent('.shelf-empty'), 'Apps you open from Suite will appear here.');
      await page.click('[data-home-filter=all]');
      await page.click('.card[data-app=dravi] [data-action=open]');
      await page.waitForFunction(() => document.querySelector('.card[data-app=dravi] [data-action=open]').classList.contains('err'));
      assert.equal(await page.evaluate(() => localStorage.getItem('norv-suite.opened')), null);
      await page.waitForFunction(() => !document.querySelector('.card[data-app=dravi] [data-action=open]').disabled);
      await page.click('.card[data-app=dravi] [data-action=open]');
      await page.click('.card[data-app=quillary] [data-action=web]');
      await page.waitForFunction(() => Object.keys(JSON.parse(localStorage.getItem('norv-suite.opened') || '{}')).length === 2);
      await page.click('[data-home-filter=recent]');
      const rows = await page.$$eval('.app-shelf .card', (cs) => cs.map((c) => [c.dataset.app, c.querySelector('.card-line').textContent]));
      assert.deepEqual(rows.map((r) => r[0]).sort(), ['dravi', 'quillary']);
      assert.deepEqual(rows.map((r) => r[1]), ['Just now', 'Just now']);
    });
  });

  // What the entry motion runs on the given elements: name and duration.
  const motion = (page, sel) => page.evaluate((q) => Array.from(document.querySelectorAll(q)).flatMap((n) => n.getAnimations()
    .filter((a) => a.animationName).map((a) => `${a.animationName} ${a.effect.getTiming().duration}`)), sel);
  test('entry motion: once per navigation, not on a repaint, overlays only when they open, and none with less motion', async () => {
    // While loading (the catalogue never comes here) the star breathes, and pauses with the window hidden.
    const loading = await newPage({ answers: { ...base(), shelf_load: { ok: true, value: shelf(), delay: 120000 } }, reducedMotion: 'no-preference' });
    try {
      await loading.page.waitForSelector('.loading-stage .star');
      assert.deepEqual(await motion(loading.page, '.loading-stage .star'), ['sx-breathe 1600']);
      await loading.page.evaluate(() => document.documentElement.classList.add('is-hidden'));
      assert.deepEqual(await loading.page.evaluate(() => document.querySelector('.loading-stage .star').getAnimations().map((a) => a.playState)), ['paused']);
      await loading.check();
    } finally {
      await loading.close();
    }
    const p = await newPage({ answers: base(), reducedMotion: 'no-preference' });
    try {
      const { page } = p;
      await page.waitForSelector('#grid .stage .constellation .node');
      // Once the start-up answers have repainted Home, a navigation to it.
      await page.waitForFunction(() => window.NORV_ACCOUNT.state().known && window.__stub.calls.some((c) => c.cmd === 'allowance_cmd'));
      await nav(page, 'featured');
      await nav(page, 'all');
      await page.waitForFunction(() => document.documentElement.classList.contains('entered'));
      const nodes = await motion(page, '.stage .constellation .node');
      assert.ok(nodes.length > 0 && nodes.every((m) => m === 'sx-rise 640'), nodes.join());
      assert.deepEqual(await motion(page, '.stage .map-star .star'), ['sx-flare 1400']);
      // Nothing loops once the catalogue is in.
      assert.deepEqual(await page.evaluate(() => document.getAnimations().filter((a) => a.animationName && a.effect.getTiming().iterations === Infinity).length), 0);
      // A data refresh repaints the same view still.
      const first = await page.evaluate(() => document.querySelector('.stage'));
      await page.evaluate(() => window.dispatchEvent(new Event('norv-auth-changed')));
      await page.waitForFunction((old) => document.querySelector('.stage') !== old, first);
      assert.deepEqual(await motion(page, '.stage .constellation .node, .stage .map-star .star'), []);
      // Going somewhere and back runs it again.
      await nav(page, 'featured');
      await nav(page, 'all');
      await page.waitForFunction(() => document.documentElement.classList.contains('entered'));
      assert.deepEqual(await motion(page, '.stage .map-star .star'), ['sx-flare 1400']);
      // An overlay fades and pops in when it opens, not when it is redrawn.
      await page.click('#open-guide');
      assert.deepEqual([await motion(page, '#overlay-root > .scrim'), await motion(page, '#overlay-root .modal')], [['sx-appear 200'], ['sx-pop 320']]);
      await page.click('#overlay-root >> text=Continue');
      assert.deepEqual([await motion(page, '#overlay-root > .scrim'), await motion(page, '#overlay-root .modal')], [[], []]);
      await p.check();
    } finally {
      await p.close();
    }
    // Less motion: nothing moves at all.
    await withPage({ answers: base() }, async ({ page }) => {
      await page.waitForFunction(() => document.documentElement.classList.contains('entered'));
      await page.click('#open-palette');
      assert.deepEqual(await page.evaluate(() => document.getAnimations().filter((a) => a.animationName).map((a) => a.animationName)), []);
    });
  });

  // Home is kept and changed in place; whatever the change, the page shows
  // what a page opened afresh on the new state draws, and the parts that
  // did not change (the stage, the shelf, an unchanged app's card) are the
  // very same elements.
  const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };
  const signedOut = { signed_in: false, client_id: 'norv-suite' };
  const connections = { state: 'ok', data: { apps: [{ id: 'tavro' }, { id: 'dravi' }], notes: [], cells: [
    { consumer: 'tavro', provider: 'dravi', state: 'connected', what: 'Guest lists' },
    { consumer: 'vossik', provider: 'tavro', state: 'connect', connect_url: 'https://id.norv.digital/connect', what: 'Scans' }] } };
  const vossikIn = statuses.map((s) => (s.id === 'vossik' ? { id: 'vossik', status: 'installed', installed_version: '1.0.0',
    installed_path: 'C:\\Apps\\Vossik\\Vossik.exe', update_channel: 'library', latest_version: '1.0.0', build_unverified: false } : s));
  const refreshed = () => window.NORV_APP.shelf() !== window.__before;
  const inPlace = [
    { name: 'the connections answer lands', kept: ['shelf', 'card'],
      answers: { ...base(), auth_status_cmd: { ok: true, value: signedIn }, connections_cmd: { ok: true, value: connections, held: true } },
      change: (page) => page.evaluate(() => window.__stub.release('connections_cmd')),
      fresh: { ...base(), auth_status_cmd: { ok: true, value: signedIn }, connections_cmd: { ok: true, value: connections } },
      settled: () => /2 installed1 connection/.test(document.querySelector('.stage-stats').textContent) },
    { name: 'signing out', kept: ['shelf', 'card'],
      answers: { ...base(), auth_status_cmd: [{ ok: true, value: signedIn }, { ok: true, value: signedOut }], connections_cmd: { ok: true, value: connections },
        sign_out_cmd: { ok: true, value: signedOut } },
      ready: () => /connection/.test(document.querySelector('.stage-stats').textContent),
      change: (page) => page.evaluate(() => window.NORV_ACCOUNT.signOut()),
      fresh: base(),
      settled: () => !window.NORV_ACCOUNT.state().signed_in && !document.querySelector('#grid .setup-bar') },
    { name: 'back from All apps', kept: ['stage', 'shelf', 'card'], answers: base(),
      change: async (page) => { await nav(page, 'more'); await nav(page, 'all'); }, fresh: base() },
    { name: 'a refresh that changed nothing', kept: ['stage', 'shelf', 'card'],
      answers: { ...base(), shelf_load: [{ ok: true, value: shelf() }, { ok: true, value: shelf() }] },
      change: (page) => page.evaluate(() => window.NORV_APP.refresh(false)), fresh: base(), settled: refreshed },
    { name: 'a refresh with one more app installed', kept: ['card'],
      answers: { ...base(), shelf_load: [{ ok: true, value: shelf() }, { ok: true, value: shelf({ statuses: vossikIn }) }] },
      change: (page) => page.evaluate(() => window.NORV_APP.refresh(false)), fresh: base(shelf({ statuses: vossikIn })), settled: refreshed },
    { name: 'a pin set under All apps', kept: ['stage', 'card'], answers: base(),
      change: async (page) => { await nav(page, 'more'); await page.click('.card[data-app=vossik] .pin'); await nav(page, 'all'); },
      fresh: base(), storage: { 'norv-suite.pins': '["vossik"]' } },
  ];
  const settle = async (page, c) => {
    await page.waitForFunction(() => window.NORV_ACCOUNT.state().known && window.__stub.calls.some((x) => x.cmd === 'allowance_cmd'));
    if (c) await page.waitForFunction(c);
  };
  // The view as markup; a repaint in place marks Home "no-entry" as a redraw does.
  const markup = (page) => page.evaluate(() => document.getElementById('grid').innerHTML.replace(/ no-entry/g, ''));
  for (const c of inPlace) {
    test(`Home changed in place is the Home a fresh page draws: ${c.name}`, async () => {
      await withPage({ answers: c.answers }, async ({ page }) => {
        await settle(page, c.ready);
        await page.evaluate(() => {
          window.__before = window.NORV_APP.shelf();
          document.querySelector('#grid .stage').dataset.mark = 'stage';
          document.querySelector('#grid .app-shelf').dataset.mark = 'shelf';
          document.querySelector('#grid .app-shelf .card[data-app=dravi]').dataset.mark = 'card';
        });
        await c.change(page);
        await settle(page, c.settled);
        const kept = await page.evaluate(() => Array.from(document.querySelectorAll('#grid [data-mark]')).map((n) => n.dataset.mark));
        assert.deepEqual(kept, c.kept);
        const now = (await markup(page)).replace(/ data-mark="\w+"/g, '');
        const fresh = await newPage({ answers: c.fresh, storage: c.storage });
        try {
          await fresh.page.waitForSelector('#grid .app-shelf');
          await settle(fresh.page, c.settled);
          assert.equal(now, await markup(fresh.page));
          await fresh.check();
        } finally {
          await fresh.close();
        }
      });
    });
  }

  test('All apps: the live apps in the grid, the coming-soon ones only under Coming soon', async () => {
    await withPage({ answers: base() }, async ({ page }) => {
      await nav(page, 'more');
      const got = await page.evaluate(() => ({
        head: document.querySelector('.page-head h2').textContent,
        grid: Array.from(document.querySelectorAll('.section-page > .cards .card')).map((c) => c.dataset.app),
        soon: Array.from(document.querySelectorAll('.shelf-soon .card')).map((c) => [c.dataset.app, c.getAttribute('aria-label'),
          !!c.querySelector('.pin'), c.querySelectorAll('button[data-action]').length, c.querySelector('.card-friends').textContent]),
        lit: document.querySelector('.s-nav.is-on').dataset.filter,
        sub: document.querySelector('.toolbar').classList.contains('subpage'),
      }));
      assert.deepEqual(got, { head: 'All apps', grid: ['dravi', 'tavro', 'vossik', 'quillary'],
        soon: [['kemto', 'Kemto, coming soon', false, 0, 'Goes well with Tavro']], lit: 'more', sub: true });
      await nav(page, 'featured');
      assert.deepEqual(await page.$$eval('.section-page .card', (cs) => cs.map((c) => c.dataset.app)), ['dravi', 'tavro']);
      assert.equal(await page.$('.shelf-soon'), null);
    });
  });

  test('app pages: actions, notes, what’s new and the Information card', async () => {
    await withPage({ answers: base() }, async ({ page }) => {
      const open = (id) => page.evaluate((x) => window.NORV_APP.openItem(x), id);
      const read = () => page.evaluate(() => ({
        title: document.getElementById('view-title').textContent,
        back: document.getElementById('back').hidden,
        eyebrow: document.querySelector('.d-hero .eyebrow') && document.querySelector('.d-hero .eyebrow').textContent,
        actions: Array.from(document.querySelectorAll('.d-actions button')).map((b) => b.textContent),
        notes: Array.from(document.querySelectorAll('.d-actions p')).map((p) => p.textContent),
        news: document.querySelector('.d-new') && document.querySelector('.d-new').textContent,
        facts: Array.from(document.querySelectorAll('.d-side .facts dt')).map((d) => d.textContent + '=' + d.nextElementSibling.textContent),
        links: Array.from(document.querySelectorAll('.d-links button')).map((b) => b.textContent),
        reach: Array.from(document.querySelectorAll('.reach li')).map((l) => l.textContent),
        shots: document.querySelector('.d-shots').textContent,
        lit: document.querySelector('.s-nav.is-on').dataset.filter,
      }));
      await open('tavro');
      let got = await read();
      assert.equal(got.title, 'Tavro');
      assert.equal(got.back, false);
      assert.equal(got.eyebrow, 'Featured app');
      assert.deepEqual(got.actions, ['Update', 'Open', 'Explore website ↗', 'Ask Lumeth']);
      assert.deepEqual(got.notes, ['Also opens independently of Suite.']);
      // whats_new is for an older version: the release notes stand in.
      assert.equal(got.news, 'What’s new in 3.2.0 · 3 Mar 2026Faster scans.');
      assert.deepEqual(got.facts, ['Version=3.2.0', 'Released=3 Mar 2026', 'On this PC=3.1.0', 'Location=C:\\Apps\\Tavro\\Tavro.exe', 'Download=4.2 MB · .zip']);
      // The product's own website is left out while the website button shows.
      assert.deepEqual(got.links, ['Privacy']);
      assert.deepEqual(got.reach, ['Runs on this PC.', 'Signs in with your Norv ID. The Suite never sees your password.', 'Sign in to see connected apps.']);
      assert.equal(got.shots, 'No screenshots yet. Nothing here has been captured from a running build.');
      assert.equal(got.lit, 'all');

      await open('kemto');
      got = await read();
      assert.deepEqual([got.eyebrow, got.actions, got.notes], ['Coming soon', [], ['Coming soon to the Suite. There is nothing to install yet.']]);
      assert.equal(await page.$('.d-hero .pill'), null);

      await open('vossik');
      got = await read();
      assert.deepEqual([got.eyebrow, got.actions, got.notes, got.news], ['Norv Digital app', ['Install', 'Explore website ↗', 'Ask Lumeth'], ['Free with your Norv ID.'], null]);

      await open('dravi');
      assert.equal((await read()).news, 'What’s new in 2.0.0Time zones on every invite');

      await open('quillary');
      got = await read();
      assert.deepEqual([got.actions[0], got.notes, got.reach[0]], ['Open in browser', ['Runs in your browser. Sign in with your Norv ID.'], 'Opens in your default browser. No installation required.']);

      // An id that is not in the catalogue draws Home, from any section, without Back.
      await nav(page, 'featured');
      await open('nothing-here');
      assert.deepEqual(await page.evaluate(() => [!!document.querySelector('#grid .stage'), document.getElementById('view-title').textContent,
        document.getElementById('back').hidden, document.querySelector('.s-nav.is-on').dataset.filter]), [true, 'Home', true, 'all']);
    });
  });

  test('an app page link that cannot be opened shows its error on the button', async () => {
    const answers = { ...base(), open_url_cmd: { ok: false, value: 'refusing to open a non-http(s) URL' } };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.evaluate(() => window.NORV_APP.openItem('tavro'));
      await page.click('.d-links button');
      await page.waitForFunction(() => document.querySelector('.d-links button').classList.contains('err'));
      assert.equal(await page.textContent('.d-links button'), 'refusing to open a non-http(s) URL');
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'open_url_cmd').map((c) => c.args), [{ url: 'https://tavro.norv.digital/privacy' }]);
      // Afterwards the button is itself again, its icon included.
      await page.waitForFunction(() => !document.querySelector('.d-links button').classList.contains('err'));
      assert.deepEqual(await page.evaluate(() => { const b = document.querySelector('.d-links button');
        return [b.textContent, !!b.querySelector('svg.ic'), b.disabled]; }), ['Privacy', true, false]);
    });
  });

  test('a web app that also has a Windows build offers the browser and the install', async () => {
    const both = entries.map((e) => (e.id === 'quillary' ? { ...e, targets: [win()] } : e));
    const answers = { ...base(shelf({ catalog: { entries: both, release_history: [] } })), preflight_cmd: { ok: false, value: 'later' } };
    await withPage({ answers }, async ({ page }) => {
      await page.evaluate(() => window.NORV_APP.openItem('quillary'));
      assert.deepEqual(await page.$$eval('.d-actions button[data-action]', (bs) => bs.map((b) => [b.dataset.action, b.textContent])),
        [['web', 'Open in browser'], ['install', 'Install']]);
      await page.click('.d-actions [data-action=install]');
      await page.waitForFunction(() => !document.getElementById('sheet').hidden);
      assert.equal(await page.textContent('#sheet-title'), 'Install Quillary');
    });
  });

  test('Updates: the list of updates, and "Up to date" with an unverified build', async () => {
    await withPage({ answers: base() }, async ({ page }) => {
      await nav(page, 'updates');
      const got = await page.evaluate(() => ({
        sub: document.querySelector('.page-head .page-sub').textContent,
        list: Array.from(document.querySelectorAll('.upd-list:not(.upd-quiet) > li')).map((l) => [l.dataset.app,
          l.querySelector('.upd-label').textContent, Array.from(l.querySelectorAll('.upd-actions button')).map((b) => b.textContent)]),
        quiet: Array.from(document.querySelectorAll('.upd-quiet > li')).map((l) => [l.dataset.app, l.querySelector('.pill').textContent, l.querySelector('.pill').title]),
        heads: Array.from(document.querySelectorAll('.page-head h2')).map((h) => h.textContent),
        notes: !!document.querySelector('.updates-page details.nv-center'),
      }));
      assert.deepEqual(got, {
        sub: 'One app has a newer version. Each update is signed by Norv Digital.',
        list: [['tavro', 'Update 3.1.0 → 3.2.0', ['Update', 'Open']]],
        quiet: [['dravi', 'Build unverified', 'Installed from this release, but the app\'s build number does not confirm it.']],
        heads: ['Updates', 'Up to date'], notes: true,
      });
    });
  });

  const emptyUpdates = [
    ['nothing installed', statuses.map((s) => ({ id: s.id, status: 'not-installed', installed_path: null })), 'Nothing installed yet', 'Browse the apps'],
    ['all current', statuses.map((s) => (s.id === 'tavro' ? { ...s, status: 'installed' } : s)), 'Everything is up to date', 'Check now'],
  ];
  for (const [name, rows, heading, label] of emptyUpdates) {
    test(`Updates with no update (${name}): "${heading}" and "${label}"`, async () => {
      const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: shelf({ statuses: rows }) } };
      await withPage({ answers }, async ({ page, calls }) => {
        await nav(page, 'updates');
        assert.deepEqual(await page.evaluate(() => [document.querySelector('.empty h2').textContent, document.querySelector('.empty .btn-primary').textContent]), [heading, label]);
        const loads = (await calls()).filter((c) => c.cmd === 'shelf_load').length;
        await page.click('.empty .btn-primary');
        if (label === 'Browse the apps') {
          assert.deepEqual(await page.evaluate(() => [window.NORV_APP.filter(), document.querySelector('.page-head h2').textContent]), ['featured', 'Featured']);
        } else {
          await page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'shelf_load').length === n + 1, loads);
          assert.deepEqual((await calls()).at(-1), { cmd: 'shelf_load', args: { refresh: true } });
        }
      });
    });
  }

  test('the error view before any catalogue, and "Try again" loading it', async () => {
    const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: [{ ok: false, value: 'catalog fetch failed: <b>timeout</b>' }, { ok: true, value: shelf() }] };
    const p = await newPage({ answers });
    try {
      await p.page.waitForSelector('#grid .error-view');
      const got = await p.page.evaluate(() => [document.querySelector('.error-view h2').textContent,
        document.querySelector('.error-view .empty-line').textContent, document.querySelector('.error-view code').textContent,
        document.querySelectorAll('.error-view code b').length]);
      assert.deepEqual(got, ['Could not reach the catalogue',
        'Norv Suite could not reach suite.norv.digital and has no saved copy yet. Anything already installed still opens as usual.',
        'catalog fetch failed: <b>timeout</b>', 0]);
      await p.page.click('.error-view .btn-primary');
      await p.page.waitForSelector('#grid .stage');
      await p.check();
    } finally {
      await p.close();
    }
  });

  // Markup and script in every outside text: names, blurbs, notes, what's
  // new, links, paths, versions and the load's note.
  test('a hostile catalogue lands as plain text in every view', async () => {
    const bad = (s) => `${s}${HOSTILE}`;
    const evil = entries.map((e) => ({ ...e, name: bad(e.name), blurb: bad('b'), tagline: bad('t'), about: bad('a'), made_with: bad('m'),
      features: [bad('f')], links: [{ label: bad('l'), url: 'https://example.com/' }],
      whats_new: e.release ? { version: e.release.version, items: [bad('w')] } : null,
      release: e.release ? { ...e.release, notes: bad('n') } : null,
      targets: (e.targets || []).map((t) => ({ ...t, label: bad('L'), signing: bad('s'), signing_label: bad('sl') })) }));
    const rows = statuses.map((s) => ({ ...s, installed_version: s.installed_path ? bad('1') : null, installed_path: s.installed_path ? bad('C:') : null }));
    const answers = { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: shelf({ catalog: { entries: evil, release_history: [] }, statuses: rows, note: bad('note') }) } };
    await withPage({ answers }, async ({ page }) => {
      const look = () => page.evaluate((hostile) => ({
        pwned: window.__pwned,
        made: document.querySelectorAll('#grid img[src="x"], #grid script, #grid [onerror]').length,
        literal: document.getElementById('grid').textContent.includes(hostile),
      }), HOSTILE);
      const views = [
        ['Home', () => nav(page, 'all')],
        ['All apps', () => nav(page, 'more')],
        ['Featured', () => nav(page, 'featured')],
        ['Updates', () => nav(page, 'updates')],
        ['app page', () => page.evaluate(() => window.NORV_APP.openItem('tavro'))],
        ['coming-soon page', () => page.evaluate(() => window.NORV_APP.openItem('kemto'))],
      ];
      for (const [name, go] of views) {
        await go();
        await page.waitForTimeout(50);
        assert.deepEqual(await look(), { pwned: undefined, made: 0, literal: true }, name);
      }
      assert.equal(await page.evaluate(() => document.getElementById('view-title').textContent), `Kemto${HOSTILE}`);
      assert.equal(await page.evaluate(() => document.getElementById('subtitle').title), `note${HOSTILE}`);
    });
  });

  // Pictures to look at: Home, an app page, All apps and Updates, wide and narrow.
  const shots = [[1120, 760], [393, 520]];
  for (const [w, hgt] of shots) {
    test(`screenshots at ${w}×${hgt}`, async () => {
      await withPage({ answers: base(), viewport: { width: w, height: hgt }, reducedMotion: 'reduce' }, async ({ page }) => {
        const snap = async (name) => {
          await page.waitForTimeout(150);
          await page.screenshot({ path: path.join(shotDir, `suite-${name}-${w}x${hgt}.png`) });
        };
        await snap('home');
        await page.evaluate(() => window.NORV_APP.openItem('tavro'));
        await snap('app');
        await nav(page, 'more');
        await snap('all-apps');
        await nav(page, 'updates');
        await snap('updates');
      });
    });
  }
});
