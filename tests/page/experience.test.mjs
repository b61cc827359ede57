// The interaction helpers in chromium: notices, dialogs, the quick preview,
// the card menu, website and destination links, scroll memory and motion.
// A small shared core (artUrl, artImg, statusOf, actionsFor) stands in for
// the one the page gets later, so the helpers' own behaviour shows.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageSuite } from './harness.mjs';

const why = await missing();

// Runs in the page: a stand-in shared core and a few cards.
function setUpCards() {
  const MIRROR = 'https://apps.norv.digital';
  window.NORV_APP = {
    artUrl(src) {
      try {
        const u = new URL(src, MIRROR + '/');
        return u.origin === MIRROR ? u.href : null;
      } catch {
        return null;
      }
    },
    // Images stay on the page's own origin in the tests; the address is kept as data.
    artImg(entry, image, cls, alt) {
      const img = document.createElement('img');
      img.className = cls;
      img.alt = alt;
      img.dataset.src = image.src;
      return img;
    },
    statusOf(id) {
      return { id, status: 'not-installed' };
    },
    actionsFor(entry, status, big) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn' + (big ? ' btn-lg btn-block' : '');
      b.textContent = 'Install';
      b.addEventListener('click', () => { window.__installed = entry.id; });
      return [b];
    },
  };
  const grid = document.getElementById('grid');
  const entries = {
    dravi: { id: 'dravi', name: 'Dravi', kind: 'app', mode: 'download', release: { version: '2.4.0' }, made_with: 'Rust',
      tagline: 'Book a meeting <b>now</b>', art: { hero: { src: '/art/dravi-hero.png' },
        screenshots: [{ src: '/art/s1.png' }, { src: 'https://elsewhere.example/s2.png' }, { src: '/art/s3.png' }] } },
    quarro: { id: 'quarro', name: 'Quarro Games', kind: 'app', mode: 'web', blurb: 'A listing.' },
    soonish: { id: 'tavro', name: 'Tavro', kind: 'app', soon: true, mode: 'manual' },
    stranger: { id: 'stranger', name: 'Stranger', kind: 'app', mode: 'web' },
  };
  window.__entries = entries;
  window.__opened = [];
  for (const [key, entry] of Object.entries(entries)) {
    const card = document.createElement('article');
    card.className = 'card';
    card.tabIndex = 0;
    card.id = 'card-' + key;
    const name = document.createElement('h3');
    name.textContent = entry.name;
    card.appendChild(name);
    grid.appendChild(card);
    window.NorvUX.bindCard(card, entry, () => window.__opened.push(entry.id));
  }
}

describe('interaction helpers', { skip: why || false }, () => {
  const { withPage } = pageSuite({ ready: (p) => p.page.evaluate(setUpCards) });

  test('NorvUX is frozen with its members in order', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => [Object.isFrozen(window.NorvUX), Object.keys(window.NorvUX),
        window.NorvUX.destinations.map((d) => d.label)]);
      assert.deepEqual(got, [true, ['quiet', 'animate', 'dialog', 'quick', 'website', 'bindCard', 'transition', 'remember',
        'reveal', 'restore', 'notice', 'visit', 'destinations', 'blocked'], ['Creator Quarro', 'Norv Lab', 'Motion experiments']]);
    });
  });

  test('notices: plain text stays text, at most three, the oldest goes first', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const X = window.NorvUX;
        X.notice('<img src=x onerror="window.__pwned=1">first');
        X.notice('second', true);
        X.notice('third');
        X.notice('fourth');
        const notes = Array.from(document.querySelectorAll('aside.ux-stack > .ux-note'));
        return {
          texts: notes.map((n) => n.querySelector('span').textContent),
          roles: notes.map((n) => n.getAttribute('role')),
          classes: notes.map((n) => n.className),
          images: document.querySelectorAll('.ux-stack img').length,
          dismiss: notes.map((n) => n.querySelector('button').getAttribute('aria-label')),
        };
      });
      assert.deepEqual(got.texts, ['second', 'third', 'fourth']);
      assert.deepEqual(got.roles, ['alert', 'status', 'status']);
      assert.deepEqual(got.classes, ['ux-note ux-error', 'ux-note', 'ux-note']);
      assert.equal(got.images, 0);
      assert.deepEqual(got.dismiss, ['Dismiss notification', 'Dismiss notification', 'Dismiss notification']);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      // The markup of the first stayed text until it was displaced.
      const escaped = await page.evaluate(() => {
        window.NorvUX.notice('<b>bold</b>');
        const last = document.querySelector('.ux-stack').lastElementChild;
        return [last.querySelector('span').textContent, last.querySelectorAll('b').length];
      });
      assert.deepEqual(escaped, ['<b>bold</b>', 0]);
    });
  });

  test('an error notice outlives a plain one shown after it; dismissing removes at once', async () => {
    await withPage({}, async ({ page }) => {
      await page.clock.install();
      const texts = () => page.evaluate(() => Array.from(document.querySelectorAll('.ux-note span')).map((s) => s.textContent));
      await page.evaluate(() => {
        window.NorvUX.notice('failed', true);
        window.NorvUX.notice('plain');
        window.NorvUX.notice('gone soon');
      });
      await page.evaluate(() => document.querySelectorAll('.ux-note')[2].querySelector('button').click());
      assert.deepEqual(await texts(), ['failed', 'plain']);
      await page.clock.runFor(4001);
      assert.deepEqual(await texts(), ['failed']);
      await page.clock.runFor(4000);
      assert.deepEqual(await texts(), []);
    });
  });

  test('an award notice raises norv-award and carries the medal clip host', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        let awarded = 0;
        document.addEventListener('norv-award', () => { awarded += 1; });
        const note = window.NorvUX.notice('You connected two apps', false, true);
        const medal = note.querySelector('.ux-medal');
        return [awarded, note.className, medal.textContent, medal.dataset.ambient, note.getAttribute('role')];
      });
      assert.deepEqual(got, [1, 'ux-note ux-award', '✦', 'victory', 'status']);
    });
  });

  test('an element notice is put in as it is', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const box = document.createElement('strong');
        box.textContent = 'Installed';
        const note = window.NorvUX.notice(box);
        return [note.firstElementChild === box, note.querySelectorAll('span').length];
      });
      assert.deepEqual(got, [true, 0]);
    });
  });

  test('the quick preview: state line, text as text, wrap-around images from the mirror only', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => window.NorvUX.quick(window.__entries.dravi, () => window.__opened.push('details')));
      const read = () => page.evaluate(() => {
        const d = document.querySelector('dialog.ux-dialog.ux-preview');
        return {
          open: !!d && d.open,
          label: d && d.getAttribute('aria-label'),
          kicker: d && d.querySelector('.ux-kicker').textContent,
          title: d && d.querySelector('h2').textContent,
          say: d && d.querySelector('.ux-say').textContent,
          bold: d ? d.querySelectorAll('.ux-say b').length : -1,
          image: d && [d.querySelector('.ux-image').dataset.src, d.querySelector('.ux-image').alt],
          count: d && d.querySelector('.ux-count').textContent,
          tools: d && Array.from(d.querySelectorAll('.ux-tools button')).map((b) => b.textContent),
          focus: document.activeElement && document.activeElement.textContent,
        };
      });
      let v = await read();
      assert.equal(v.open, true);
      assert.equal(v.label, 'Dravi preview');
      assert.equal(v.kicker, 'v2.4.0  ·  Rust');
      assert.equal(v.title, 'Dravi');
      assert.equal(v.say, 'Book a meeting <b>now</b>');
      assert.equal(v.bold, 0);
      assert.deepEqual(v.image, ['/art/dravi-hero.png', 'Dravi · 1 of 3']);
      assert.equal(v.count, '1 / 3');
      assert.deepEqual(v.tools, ['Full details', 'Explore website ↗', 'Install']);
      assert.equal(v.focus, 'Full details');
      await page.keyboard.press('ArrowLeft');
      v = await read();
      assert.deepEqual([v.image, v.count], [['/art/s3.png', 'Dravi · 3 of 3'], '3 / 3']);
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      v = await read();
      assert.deepEqual([v.image, v.count], [['/art/s1.png', 'Dravi · 2 of 3'], '2 / 3']);
      // An action closes the preview.
      await page.click('dialog.ux-preview .ux-tools >> text=Install');
      assert.equal(await page.evaluate(() => window.__installed), 'dravi');
      await page.waitForFunction(() => !document.querySelector('dialog.ux-preview'));
    });
  });

  test('a preview without usable images has no image area and no stepping', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        window.NorvUX.quick({ id: 'x', name: 'X', kind: 'app', mode: 'web', art: { cover: { src: 'https://other.example/c.png' } } });
        const d = document.querySelector('dialog.ux-preview');
        return [d.querySelectorAll('.ux-stage, .ux-prev, .ux-next, .ux-count').length, d.querySelector('.ux-kicker').textContent,
          Array.from(d.querySelectorAll('.ux-tools button')).map((b) => b.textContent)];
      });
      assert.deepEqual(got, [0, 'Browser', ['Full details', 'Install']]);
    });
  });

  test('a coming-soon preview offers no actions', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        window.NorvUX.quick(window.__entries.soonish, () => {});
        const d = document.querySelector('dialog.ux-preview');
        return [d.querySelector('.ux-kicker').textContent, Array.from(d.querySelectorAll('.ux-tools button')).map((b) => b.textContent)];
      });
      assert.deepEqual(got, ['Coming soon', ['Full details']]);
    });
  });

  test('Full details closes the preview and opens the app page', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => window.NorvUX.quick(window.__entries.dravi, () => window.__opened.push('details')));
      await page.click('dialog.ux-preview >> text=Full details');
      await page.waitForFunction(() => !document.querySelector('dialog'));
      assert.deepEqual(await page.evaluate(() => window.__opened), ['details']);
    });
  });

  test('clicking the backdrop closes the preview and gives the focus back to the preview button', async () => {
    await withPage({}, async ({ page }) => {
      await page.hover('#card-dravi');
      await page.click('#card-dravi .ux-peek');
      await page.waitForSelector('dialog.ux-preview[open]');
      await page.mouse.click(8, 8);
      await page.waitForFunction(() => !document.querySelector('dialog'));
      const focus = await page.evaluate(() => [document.activeElement.className, document.activeElement.closest('.card').id]);
      assert.deepEqual(focus, ['ux-peek', 'card-dravi']);
    });
  });

  test('Space on a card opens its preview; the preview button is labelled for the app', async () => {
    await withPage({}, async ({ page }) => {
      const peek = await page.evaluate(() => {
        const b = document.querySelector('#card-dravi .ux-peek');
        return [b.textContent, b.getAttribute('aria-label'), b.title, document.querySelector('#card-dravi').dataset.motionId];
      });
      assert.deepEqual(peek, ['Preview', 'Quick preview of Dravi', 'Quick preview · Space', 'dravi']);
      await page.focus('#card-dravi');
      await page.keyboard.press('Space');
      await page.waitForSelector('dialog.ux-preview[open]');
      assert.equal(await page.evaluate(() => document.querySelector('dialog.ux-preview h2').textContent), 'Dravi');
    });
  });

  test('nothing opens over the install sheet, the save-data dialog, the lightbox or another dialog', async () => {
    await withPage({}, async ({ page }) => {
      for (const id of ['sheet', 'guard', 'lightbox']) {
        const got = await page.evaluate((id) => {
          document.getElementById(id).hidden = false;
          const blocked = window.NorvUX.blocked();
          window.NorvUX.quick(window.__entries.dravi, () => {});
          const dialogs = document.querySelectorAll('dialog').length;
          document.getElementById(id).hidden = true;
          return [blocked && blocked.id, dialogs];
        }, id);
        assert.deepEqual(got, [id, 0]);
      }
      const stacked = await page.evaluate(() => {
        window.NorvUX.quick(window.__entries.dravi, () => {});
        window.NorvUX.quick(window.__entries.quarro, () => {});
        return [document.querySelectorAll('dialog').length, window.NorvUX.blocked().getAttribute('aria-label')];
      });
      assert.deepEqual(stacked, [1, 'Dravi preview']);
      await page.evaluate(() => document.querySelector('dialog').close());
      await page.waitForFunction(() => !document.querySelector('dialog'));
      assert.equal(await page.evaluate(() => window.NorvUX.blocked()), null);
    });
  });

  // The card menu and the website button, by product row.
  const menus = [
    { card: 'dravi', menu: ['Full details', 'Explore website ↗', 'Documentation ↗', 'Close'], website: true },
    { card: 'quarro', menu: ['Full details', 'Close'], website: false },
    { card: 'soonish', menu: null, website: false },
    { card: 'stranger', menu: null, website: false },
  ];
  for (const m of menus) {
    test(`right-click on the ${m.card} card`, async () => {
      await withPage({}, async ({ page }) => {
        const prevented = await page.evaluate((key) => {
          const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
          document.getElementById('card-' + key).dispatchEvent(e);
          return e.defaultPrevented;
        }, m.card);
        const got = await page.evaluate(() => {
          const d = document.querySelector('dialog.ux-body');
          return d ? [d.getAttribute('aria-label'), Array.from(d.querySelectorAll('button')).map((b) => b.textContent)] : null;
        });
        if (m.menu) {
          assert.equal(prevented, true);
          assert.deepEqual(got[1], m.menu);
          assert.match(got[0], /^Actions for /);
        } else {
          // The webview's own menu stays.
          assert.equal(prevented, false);
          assert.equal(got, null);
        }
        const site = await page.evaluate((key) => !!window.NorvUX.website(window.__entries[key]), m.card);
        assert.equal(site, m.website);
      });
    });
  }

  test('website opens the product site through the bridge and reports the visit', async () => {
    const answers = { open_url_cmd: { ok: true, value: null } };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.evaluate(() => {
        window.Lumeth = { metric: (event, product) => { window.__metric = [event, product]; } };
        document.body.appendChild(window.NorvUX.website(window.__entries.dravi)).click();
      });
      await page.waitForFunction(() => window.__metric);
      assert.deepEqual(await page.evaluate(() => window.__metric), ['explore', 'dravi']);
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'open_url_cmd'), [{ cmd: 'open_url_cmd', args: { url: 'https://dravi.norv.digital' } }]);
    });
  });

  test('a website that cannot open shows the error notice', async () => {
    const answers = { open_url_cmd: { ok: false, value: 'refusing to open a non-http(s) URL' } };
    await withPage({ answers }, async ({ page }) => {
      await page.evaluate(() => document.body.appendChild(window.NorvUX.website(window.__entries.dravi)).click());
      await page.waitForSelector('.ux-note.ux-error');
      assert.equal(await page.evaluate(() => document.querySelector('.ux-note.ux-error span').textContent), 'Could not open the website.');
    });
  });

  const visits = [
    { label: 'Creator Quarro', url: 'https://library.norv.digital/team/quarro' },
    { label: 'Norv Lab', url: 'https://lab.norv.digital/' },
    { label: 'Motion experiments', url: 'https://lab.norv.digital/kit#motion' },
  ];
  test('visit opens each destination, and does nothing for any other label', async () => {
    const answers = { open_url_cmd: { ok: true, value: null } };
    await withPage({ answers }, async ({ page, calls }) => {
      await page.evaluate((labels) => {
        for (const l of labels) window.NorvUX.visit(l);
        window.NorvUX.visit('norv lab');
        window.NorvUX.visit('https://evil.example');
        window.NorvUX.visit(undefined);
      }, visits.map((v) => v.label));
      assert.deepEqual((await calls()).filter((c) => c.cmd === 'open_url_cmd'), visits.map((v) => ({ cmd: 'open_url_cmd', args: { url: v.url } })));
    });
  });

  test('a destination that cannot open names itself in the error notice', async () => {
    const answers = { open_url_cmd: { ok: false, value: 'no browser' } };
    await withPage({ answers }, async ({ page }) => {
      await page.evaluate(() => window.NorvUX.visit('Norv Lab'));
      await page.waitForSelector('.ux-note.ux-error');
      assert.equal(await page.evaluate(() => document.querySelector('.ux-note.ux-error span').textContent),
        'Could not open Norv Lab. Check your browser settings.');
    });
  });

  test('remember and restore put the scroll and the focus back on the same card', async () => {
    await withPage({ viewport: { width: 1120, height: 500 } }, async ({ page }) => {
      const got = await page.evaluate(() => {
        const grid = document.getElementById('grid');
        const spacer = document.createElement('div');
        spacer.className = 'spacer';
        spacer.setAttribute('aria-hidden', 'true');
        spacer.appendChild(document.createElement('br'));
        grid.insertBefore(spacer, grid.firstChild);
        // Tall content from the sheet-free way: many cards of another app.
        for (let i = 0; i < 30; i++) {
          const c = document.createElement('article');
          c.className = 'card';
          c.tabIndex = 0;
          c.textContent = 'filler ' + i;
          grid.insertBefore(c, grid.firstChild);
        }
        const scroller = document.getElementById('scroller');
        const card = document.getElementById('card-dravi');
        card.scrollIntoView();
        const top = scroller.scrollTop;
        card.focus();
        window.NorvUX.remember('dravi');
        scroller.scrollTop = 0;
        document.body.focus();
        card.blur();
        window.NorvUX.restore();
        const after = [scroller.scrollTop === top, document.activeElement === card];
        // A second restore has nothing left to do.
        scroller.scrollTop = 0;
        window.NorvUX.restore();
        return [top > 0, ...after, scroller.scrollTop];
      });
      assert.deepEqual(got, [true, true, true, 0]);
    });
  });

  test('transition repaints and slides the cards that moved; reduced motion only repaints', async () => {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      await withPage({ reducedMotion }, async ({ page }) => {
        const got = await page.evaluate(() => {
          let painted = 0;
          const grid = document.getElementById('grid');
          window.NorvUX.transition(() => {
            painted += 1;
            grid.insertBefore(document.getElementById('card-stranger'), grid.firstChild);
          });
          return [painted, document.getAnimations().length, window.NorvUX.quiet()];
        });
        assert.equal(got[0], 1);
        if (reducedMotion === 'reduce') assert.deepEqual(got.slice(1), [0, true]);
        else assert.ok(got[1] >= 1 && got[2] === false, JSON.stringify(got));
      });
    }
  });

  test('with reduced motion previews and notices appear without animation', async () => {
    await withPage({ reducedMotion: 'reduce' }, async ({ page }) => {
      const got = await page.evaluate(() => {
        window.NorvUX.notice('hello', false, true);
        window.NorvUX.quick(window.__entries.dravi, () => {});
        return [document.getAnimations().length, window.NorvUX.animate(document.body, [{ opacity: 0 }, { opacity: 1 }]) === undefined];
      });
      assert.deepEqual(got, [0, true]);
    });
  });

  test('dialog: a labelled modal that removes itself and hands the focus back', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const opener = document.getElementById('rescan');
        opener.focus();
        const d = window.NorvUX.dialog('Things', 'extra');
        const before = [d.tagName, d.className, d.getAttribute('aria-label'), d.parentNode === document.body, d.open];
        d.showModal();
        d.close();
        await new Promise((r) => setTimeout(r, 50));
        return [...before, document.contains(d), document.activeElement === opener];
      });
      assert.deepEqual(got, ['DIALOG', 'ux-dialog extra', 'Things', true, false, false, true]);
    });
  });
});
