// The page shell in chromium: served with the real policy, it starts without
// a console error or policy violation, lays out its chrome and dialogs,
// applies the stored theme before the first paint and defines the product
// table and the flavour as fixed, frozen objects.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { missing, pageSuite, pageDir } from './harness.mjs';

const why = await missing();

describe('page shell', { skip: why || false }, () => {
  const { withPage, newPage } = pageSuite();

  test('the page is served with the policy and one hash per script file', async () => {
    await withPage({}, async ({ response }) => {
      const policy = response.headers()['content-security-policy'];
      const scripts = readdirSync(pageDir).filter((n) => n.endsWith('.js'));
      const hashes = scripts.map((n) => `'sha256-${createHash('sha256').update(readFileSync(path.join(pageDir, n))).digest('base64')}'`);
      const m = /script-src 'self'((?: '[^']+')*);/.exec(policy);
      assert.ok(m, policy);
      assert.deepEqual(m[1].trim().split(' ').sort(), hashes.sort());
      assert.match(policy, /^default-src 'self'; img-src 'self' https:\/\/apps\.norv\.digital; style-src 'self'; script-src /);
      assert.match(policy, /; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'$/);
      assert.equal(response.headers()['content-type'], 'text/html');
    });
  });

  test('no inline script, style or style attribute anywhere in the document', async () => {
    await withPage({}, async ({ page }) => {
      const inline = await page.evaluate(() => ({
        scripts: Array.from(document.scripts).filter((s) => !s.src).length,
        styles: document.querySelectorAll('style').length,
        styleAttributes: document.querySelectorAll('[style]').length,
        handlers: Array.from(document.querySelectorAll('*')).filter((el) =>
          Array.from(el.attributes).some((a) => a.name.startsWith('on'))).length,
      }));
      assert.deepEqual(inline, { scripts: 0, styles: 0, styleAttributes: 0, handlers: 0 });
    });
  });

  test('styles and scripts load in their fixed order, theme.js among the styles', async () => {
    await withPage({}, async ({ page }) => {
      const head = await page.evaluate(() => Array.from(document.head.querySelectorAll('link[rel=stylesheet], script'))
        .map((n) => (n.href || n.src).split('/').pop()));
      assert.deepEqual(head, ['tokens.css', 'app.css', 'suite.css', 'lumeth.css', 'workspace.css', 'theme.js',
        'experience.css', 'ambient.css', 'update-center.css']);
      const body = await page.evaluate(() => Array.from(document.body.querySelectorAll('script'))
        .map((s) => [s.src.split('/').pop(), s.async, s.defer]));
      assert.deepEqual(body, ['products.js', 'ambient.js', 'experience.js', 'update-center.js', 'release-inbox.js',
        'flavour.js', 'app.js', 'suite-ui.js', 'lumeth-face.js', 'lumeth.js'].map((n) => [n, false, false]));
    });
  });

  test('the chrome holds every hook the later scripts bind to', async () => {
    await withPage({}, async ({ page, response }) => {
      const got = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        const root = document.documentElement;
        const nav = Array.from(document.querySelectorAll('.nav > *')).map((n) => n.matches('p.nav-group')
          ? ['group', n.textContent, n.hidden]
          : [n.dataset.filter || n.id, n.querySelector('.nav-label').textContent, n.hidden, n.title,
              n.getAttribute('aria-label'), !!n.querySelector('svg.ic'), n.type]);
        return {
          lang: root.lang,
          rootClass: root.className,
          title: document.title,
          shell: document.querySelector('body > :not(#sx-defs)').className,
          side: [document.querySelector('aside.rail.side').getAttribute('aria-label'),
            !!document.querySelector('.brand svg [id^="norv-mark-"]'),
            document.querySelector('.brand img').getAttribute('alt')],
          nav,
          home: [document.querySelector('[data-filter=all]').classList.contains('is-on'),
            document.querySelector('[data-filter=all]').getAttribute('aria-current')],
          counts: Array.from(document.querySelectorAll('.nav-count')).map((c) => c.dataset.count + ':' + c.className),
          appearance: Array.from(document.querySelectorAll('.appearance [role=radio]')).map((b) => b.dataset.themeChoice + ':' + b.title),
          subtitle: $('subtitle').textContent,
          version: $('version').textContent,
          toolbar: ['back', 'view-title', 'search', 'open-palette', 'rescan', 'open-guide'].map((id) => $(id) && $(id).closest('header.topbar.toolbar') ? id : null),
          viewTitle: $('view-title').textContent,
          grid: [$('grid').tagName, $('grid').getAttribute('aria-live')],
          hiddenAtStart: ['back', 'notice', 'detail', 'sheet', 'guard', 'lightbox'].filter((id) => !$(id).hidden),
          sheet: [$('sheet-title').textContent, $('sheet-go').textContent, $('sheet-cancel').textContent,
            $('sheet').querySelector('[role=dialog]').getAttribute('aria-labelledby')],
          guard: [$('guard-title').textContent, $('guard-force').textContent],
          lightbox: ['lb-close', 'lb-prev', 'lb-next'].map((id) => $(id).getAttribute('aria-label')),
          overlayRoot: $('overlay-root').childElementCount,
          palette: [$('open-palette').title, $('open-palette').getAttribute('aria-keyshortcuts'), $('open-palette').querySelector('kbd').textContent],
        };
      });
      assert.equal(got.lang, 'en');
      assert.match(got.rootClass, /\bflavour-suite\b/);
      assert.equal(got.title, 'Norv Suite');
      assert.equal(got.shell, 'shell suite-shell');
      assert.deepEqual(got.side, ['Norv Suite', true, 'Norv Digital']);
      assert.deepEqual(got.nav, [
        ['group', 'Discover', false],
        ['all', 'Home', false, 'Home', 'Home', true, 'button'],
        ['ask-lumeth', 'Ask Lumeth', false, 'Ask Lumeth · ⌥⇧Space', 'Ask Lumeth', true, 'button'],
        ['featured', 'Featured', false, 'Featured', 'Featured', true, 'button'],
        ['more', 'All apps', false, 'All apps', 'All apps', true, 'button'],
        ['group', 'Your work', false],
        ['connections', 'Connections', false, 'Connections', 'Connections', true, 'button'],
        ['approvals', 'Approvals', false, 'Approvals', 'Approvals', true, 'button'],
        ['updates', 'Updates', false, 'Updates', 'Updates', true, 'button'],
        ['group', 'Account', true],
        ['account', 'AI allowance', true, 'AI allowance', 'AI allowance', true, 'button'],
      ]);
      assert.deepEqual(got.home, [true, 'page']);
      assert.deepEqual(got.counts, ['featured:nav-count', 'more:nav-count', 'updates:nav-count hot']);
      assert.deepEqual(got.appearance, ['light:Light', 'dark:Dark', 'system:Match system']);
      assert.equal(got.subtitle, 'Loading…');
      assert.equal(got.version, '');
      assert.deepEqual(got.toolbar, ['back', 'view-title', 'search', 'open-palette', 'rescan', 'open-guide']);
      assert.equal(got.viewTitle, 'Home');
      assert.deepEqual(got.grid, ['MAIN', 'polite']);
      // The content area starts busy in the document itself.
      assert.match(await response.text(), /<main class="view" id="grid" aria-busy="true" aria-live="polite">/);
      assert.deepEqual(got.hiddenAtStart, []);
      assert.deepEqual(got.sheet, ['Install', 'Install', 'Cancel', 'sheet-title']);
      assert.deepEqual(got.guard, ['Save data problem', 'Launch anyway']);
      assert.deepEqual(got.lightbox, ['Close', 'Previous screenshot', 'Next screenshot']);
      assert.equal(got.overlayRoot, 0);
      // The markup carries the Mac wording; the running page, on Windows, its own.
      assert.match(await response.text(), /title="Search apps and actions \(⌘K\)" aria-keyshortcuts="Meta\+K"/);
      assert.deepEqual(got.palette, ['Search apps and actions (Ctrl K)', 'Control+K', 'Ctrl K']);
    });
  });

  test('an unknown picture path is answered with the page', async () => {
    await withPage({ allowConsole: [/Failed to load resource/] }, async ({ page }) => {
      const r = await page.evaluate(async () => {
        const res = await fetch('suite-brand/nothing-here.png');
        return [res.status, res.headers.get('content-type'), (await res.text()).startsWith('<!doctype html>')];
      });
      assert.deepEqual(r, [200, 'text/html', true]);
    });
  });

  // Theme: what is stored before the page loads decides the first paint.
  const themes = [
    { name: 'nothing stored', storage: null, scheme: 'light', want: ['dark', 'dark', 'rgb(12, 15, 23)'] },
    { name: 'light stored', storage: 'light', scheme: 'dark', want: ['light', 'light', 'rgb(244, 246, 250)'] },
    { name: 'dark stored', storage: 'dark', scheme: 'light', want: ['dark', 'dark', 'rgb(12, 15, 23)'] },
    { name: 'system while the system is dark', storage: 'system', scheme: 'dark', want: ['dark', 'system', 'rgb(12, 15, 23)'] },
    { name: 'system while the system is light', storage: 'system', scheme: 'light', want: ['light', 'system', 'rgb(244, 246, 250)'] },
    { name: 'an unknown stored value', storage: 'sepia', scheme: 'light', want: ['dark', 'dark', 'rgb(12, 15, 23)'] },
  ];
  for (const t of themes) {
    test(`theme at start: ${t.name}`, async () => {
      const storage = t.storage === null ? undefined : { 'norv-suite.theme': t.storage };
      await withPage({ storage, colorScheme: t.scheme }, async ({ page }) => {
        // Read at the first script after the head: the theme is in force before the body paints.
        const got = await page.evaluate(() => [document.documentElement.dataset.theme,
          document.documentElement.dataset.themeChoice, getComputedStyle(document.body).backgroundColor]);
        assert.deepEqual(got, t.want);
      });
    });
  }

  test('the theme is set on the root before the body exists', async () => {
    const p = await newPage({ storage: { 'norv-suite.theme': 'light' } });
    try {
      // A second load, observed from the first element of the body on.
      await p.page.addInitScript(() => {
        new MutationObserver((records, obs) => {
          if (document.body) {
            window.__atBody = document.documentElement.getAttribute('data-theme');
            obs.disconnect();
          }
        }).observe(document, { childList: true, subtree: true });
      });
      await p.page.reload();
      assert.equal(await p.page.evaluate(() => window.__atBody), 'light');
      await p.check();
    } finally {
      await p.close();
    }
  });

  test('NORV_THEME.set stores and applies, any unknown value meaning light', async () => {
    await withPage({ colorScheme: 'dark' }, async ({ page }) => {
      const steps = await page.evaluate(() => {
        const out = [];
        for (const v of ['light', 'system', 'dark', 'purple', undefined]) {
          window.NORV_THEME.set(v);
          out.push([window.NORV_THEME.get(), document.documentElement.dataset.theme,
            document.documentElement.dataset.themeChoice, localStorage.getItem('norv-suite.theme')]);
        }
        return out;
      });
      assert.deepEqual(steps, [
        ['light', 'light', 'light', 'light'],
        ['system', 'dark', 'system', 'system'],
        ['dark', 'dark', 'dark', 'dark'],
        ['light', 'light', 'light', 'light'],
        ['light', 'light', 'light', 'light'],
      ]);
      assert.equal(await page.evaluate(() => Object.isFrozen(window.NORV_THEME)), true);
    });
  });

  test('with the choice "system" the page follows the system at once', async () => {
    await withPage({ storage: { 'norv-suite.theme': 'system' }, colorScheme: 'dark' }, async ({ page }) => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: 5000 });
      // An explicit choice no longer follows the system.
      await page.evaluate(() => window.NORV_THEME.set('dark'));
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    });
  });

  test('without local storage the theme is dark and a new choice still applies', async () => {
    const p = await newPage({});
    try {
      await p.page.addInitScript(() => {
        const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
        Object.defineProperty(window, 'localStorage', { get() { return broken; } });
      });
      await p.page.reload();
      const got = await p.page.evaluate(() => {
        const first = document.documentElement.dataset.theme;
        window.NORV_THEME.set('light');
        return [first, document.documentElement.dataset.theme, window.NORV_THEME.get()];
      });
      assert.deepEqual(got, ['dark', 'light', 'light']);
      await p.check();
    } finally {
      await p.close();
    }
  });

  test('the product table: six suite products with art on disk, five others', async () => {
    await withPage({}, async ({ page }) => {
      const t = await page.evaluate(() => {
        const P = window.NorvProducts;
        const rows = Object.values(P);
        return {
          frozen: Object.isFrozen(P) && rows.every((r) => Object.isFrozen(r) && Object.isFrozen(r.pairs)),
          keys: Object.entries(P).every(([k, r]) => k === r.id),
          suite: rows.filter((r) => r.suite).map((r) => [r.id, r.name, r.purpose, r.pairs.join(',')]),
          suiteFields: rows.filter((r) => r.suite).every((r) => r.site && r.browser && r.purpose && r.about),
          docs: rows.filter((r) => r.suite && r.docs).length,
          ios: rows.filter((r) => r.suite && r.ios).length,
          others: rows.filter((r) => !r.suite).map((r) => [!!r.site, !!r.browser, !!r.docs, r.listing === true,
            r.pairs.length, 'purpose' in r || 'about' in r]),
        };
      });
      assert.equal(t.frozen, true);
      assert.equal(t.keys, true);
      assert.deepEqual(t.suite, [
        ['dravi', 'Dravi', 'Book a meeting', 'vossik,tavro'],
        ['vossik', 'Vossik', 'Capture decisions', 'dravi'],
        ['tavro', 'Tavro', 'Run an event', 'dravi'],
        ['quillary', 'Quillary', 'Collect documents', 'dravi'],
        ['brenic', 'Norv Brenic', 'Protect focus time', 'dravi,vossik'],
        ['kemto', 'Kemto', 'Manage WhatsApp', 'tavro,dravi'],
      ]);
      assert.equal(t.suiteFields, true);
      assert.equal(t.docs, 4);
      assert.equal(t.ios, 1);
      assert.deepEqual(t.others.map((o) => o.slice(0, 4)).sort(), [
        [true, false, false, true], [true, false, true, false], [true, true, false, false], [true, true, false, false],
        [true, true, false, false],
      ]);
      assert.ok(t.others.every((o) => o[4] === 0 && o[5] === false));

      // Every suite product's cover and icon are in the page set and decode.
      const art = await page.evaluate(async () => Promise.all(Object.values(window.NorvProducts).filter((r) => r.suite)
        .flatMap((r) => [`suite-brand/${r.id}-cover.jpg`, `suite-brand/${r.id}-icon.png`]).map((src) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve([src, img.naturalWidth, img.naturalHeight]);
          img.onerror = () => resolve([src, 0, 0]);
          img.src = src;
        }))));
      for (const [src, w, h] of art) {
        assert.deepEqual([w, h], src.endsWith('cover.jpg') ? [800, 450] : [256, 256], src);
      }
    });
  });

  test('the flavour: name, labels, crumbs and the sections in order', async () => {
    await withPage({}, async ({ page }) => {
      const f = await page.evaluate(() => {
        const F = window.NORV_FLAVOUR;
        const shelves = F.shelves('this PC');
        const game = { id: 'g', kind: 'game', featured: true };
        const app = { id: 'a', kind: 'app', featured: true };
        const plain = { id: 'p', kind: 'app' };
        const upd = { id: 'a', status: 'update-available' };
        return {
          frozen: Object.isFrozen(F),
          basics: [F.id, F.name, F.webAction, F.webState, F.unreachable],
          crumbs: [F.crumb(app), F.crumb(plain), F.crumb({ featured: 'yes' })],
          ids: shelves.map((s) => s.id),
          rows: shelves.map((s) => [s.title, s.sub, s.homeOnlyIfAny, s.empty.title, s.empty.text]),
          lists: shelves.map((s) => [s.test(app, upd), s.test(plain, { status: 'installed' }), s.test(game, upd)]),
          filterShelf: F.filterShelf,
          filterTitle: F.filterTitle,
        };
      });
      assert.equal(f.frozen, true);
      assert.deepEqual(f.basics, ['suite', 'Norv Suite', 'Open in browser', 'Opens in your browser',
        'Norv Suite could not reach suite.norv.digital']);
      assert.deepEqual(f.crumbs, ['Suite › Featured', 'Suite › All apps', 'Suite › All apps']);
      assert.deepEqual(f.ids, ['updates', 'featured', 'more', 'learning', 'connections', 'approvals', 'account']);
      const approvals = 'AI changes waiting for your OK across Norv apps. You approve them in Norv ID, with an email code.';
      assert.deepEqual(f.rows, [
        ['Updates available', 'A newer version is out for an app already on this PC.', true, 'Everything is up to date',
          'No app installed from the Suite has a newer version out.'],
        ['Featured', 'The Norv apps most teams start with. Each one also runs on its own, with or without the Suite.', false,
          'No featured apps', 'The catalogue loaded, but it features no apps.'],
        ['All apps', 'Open a tool, install it or pin it to Home.', false, 'No apps available', 'Refresh the catalogue to check again.'],
        ['Learning', 'What you are expected to learn this quarter, and why.', true, 'Nothing to learn yet',
          'Your assigned and suggested Norv LMS courses will show here.'],
        ['Connections', 'Which of your Norv apps talk to each other.', true, 'No connections yet',
          'Connect your Norv apps to each other in one click, with no API keys to paste.'],
        ['Approvals', approvals, true, 'Approvals', approvals],
        ['AI allowance', 'One allowance for every Norv app.', true, 'AI allowance', 'One allowance for every Norv app.'],
      ]);
      // A game is listed nowhere; service sections list nothing.
      assert.deepEqual(f.lists, [
        [true, false, false], [true, false, false], [true, true, false],
        [false, false, false], [false, false, false], [false, false, false], [false, false, false],
      ]);
      assert.deepEqual(f.filterShelf, { featured: 'featured', more: 'more', connections: 'connections',
        approvals: 'approvals', updates: 'updates', account: 'account' });
      assert.deepEqual(f.filterTitle, { all: 'Home', featured: 'Featured', more: 'All apps', connections: 'Connections',
        approvals: 'Approvals', updates: 'Updates', account: 'AI allowance' });
    });
  });

  test('the four Open Sans faces load from the page set', async () => {
    await withPage({}, async ({ page }) => {
      const faces = await page.evaluate(async () => {
        await document.fonts.ready;
        await Promise.all(['400 16px OpenSans', '700 16px OpenSans', '800 16px OpenSans', 'italic 700 16px OpenSans']
          .map((f) => document.fonts.load(f)));
        return Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'OpenSans')
          .map((f) => `${f.style} ${f.weight} ${f.status}`).sort();
      });
      assert.deepEqual(faces, ['italic 700 loaded', 'normal 400 loaded', 'normal 700 loaded', 'normal 800 loaded']);
      const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(family, /^"?OpenSans"?,/);
    });
  });
});
