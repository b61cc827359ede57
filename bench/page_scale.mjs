// The page with 50, 500 and 5,000 catalogue entries in chromium: Home drawn
// from the shelf, then All apps, then back to Home. In the same run, and
// interleaved, a plain page with the same style sheets inserts the very
// markup the page drew for each view (taken from it) and nothing else: the
// cost of the cards themselves. Both are timed on the page's own clock, each
// step from its click (or the start of navigation) to two frames after its
// cards are in. A figure is printed only when every view showed all its
// cards.
//   node bench/page_scale.mjs      ENTRIES="50 500 5000" RUNS=3
import { missing, startServer, launch, openPage } from '../tests/page/harness.mjs';

const why = await missing();
if (why) {
  console.error(`page_scale: ${why}`);
  process.exit(1);
}
const sizes = (process.env.ENTRIES || '50 500 5000').split(/\s+/).filter(Boolean).map(Number);
const runs = Number(process.env.RUNS || 3);

const win = { platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 4404019, signing: 'unsigned' };
function shelf(n) {
  const entries = [];
  const statuses = [];
  for (let i = 0; i < n; i++) {
    const id = `app-${String(i).padStart(5, '0')}`;
    entries.push({ id, name: `App ${i}`, kind: 'app', mode: 'download', order: n - i, blurb: `Generated app number ${i}.`,
      tagline: `Tagline ${i}`, about: null, url: null, featured: i % 40 === 0, soon: false,
      release: { version: `1.${i}.0`, pub_date: '2026-03-03T10:00:00Z', notes: null, build: null, channel: null },
      targets: [win], links: null, features: null, goes_well_with: i > 0 ? [`app-${String(i - 1).padStart(5, '0')}`] : null,
      art: null, whats_new: null });
    statuses.push(i % 3 === 0
      ? { id, status: 'installed', installed_version: `1.${i}.0`, installed_path: `C:\\Apps\\App ${i}\\App.exe`, update_channel: 'library', latest_version: `1.${i}.0`, build_unverified: false }
      : { id, status: 'not-installed', installed_path: null });
  }
  return { catalog: { entries, release_history: [] }, source: 'network', note: null, statuses };
}

const cardCount = () => document.querySelectorAll('#grid .card').length;

// Suite: time of each step until its cards are on the page and a frame was drawn.
async function suiteRun(browser, origin, n) {
  const p = await openPage(browser, origin, {
    reducedMotion: 'no-preference',
    navigationTimeout: 300000,
    answers: { app_version: { ok: true, value: '0.11.6' }, shelf_load: { ok: true, value: shelf(n) } },
  });
  const { page } = p;
  // From the start of navigation: the page's own clock starts there.
  const home = await page.evaluate(() => new Promise((resolve) => {
    const tick = () => (window.NORV_APP && window.NORV_APP.shelf() && document.querySelector('#grid .card')
      ? requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))) : requestAnimationFrame(tick));
    tick();
  }));
  // As a navigation draws it: a repaint in place since marks Home "no-entry",
  // which would spare the plain page the entry motion the page runs.
  const drawn = () => page.evaluate(() => document.getElementById('grid').innerHTML.replace(/ no-entry/g, ''));
  const homeMarkup = await drawn();
  // The document as drawn, without its scripts, clips or cards: the plain page.
  const frameMarkup = await page.evaluate(() => {
    const d = document.documentElement.cloneNode(true);
    d.querySelectorAll('script, video').forEach((x) => x.remove());
    d.querySelector('#grid').innerHTML = '<!--cards-->';
    return `<!doctype html>${d.outerHTML}`;
  });
  const homeCards = await page.evaluate(cardCount);

  // A click on a section, until it is lit and shows at least `least` cards.
  const step = (filter, least) => page.evaluate(([f, k]) => new Promise((resolve) => {
    const b = document.querySelector(`.s-nav[data-filter="${f}"]`);
    const s = performance.now();
    b.click();
    const tick = () => (b.getAttribute('aria-current') === 'page' && document.querySelectorAll('#grid .card').length >= k
      ? requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - s))) : requestAnimationFrame(tick));
    tick();
  }), [filter, least]);
  const all = await step('more', n);
  const allMarkup = await drawn();
  const allCards = await page.evaluate(cardCount);
  const back = await step('all', 1);
  const backCards = await page.evaluate(cardCount);
  await p.check();
  await p.close();
  return { home, all, back, homeMarkup, allMarkup, frameMarkup, complete: allCards >= n && homeCards > 0 && backCards === homeCards };
}

// Plain: the same sheets and markup, inserted with innerHTML.
async function plainRun(browser, origin, frameMarkup, homeMarkup, allMarkup) {
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 }, colorScheme: 'dark' });
  // Home: the same document, loaded and then given Home's cards, timed like
  // the page from the start of navigation to two frames after the cards. (A
  // document holding thousands of cards from the start is slower: the parser
  // lays out and paints it again and again as it grows.)
  await context.route(`${origin}/plain.html`, (route) => route.fulfill({ contentType: 'text/html', body: frameMarkup }));
  const page = await context.newPage();
  await page.goto(`${origin}/plain.html`, { waitUntil: 'load', timeout: 300000 });
  const home = await page.evaluate((m) => new Promise((resolve) => {
    const grid = document.getElementById('grid');
    grid.innerHTML = m;
    grid.getBoundingClientRect();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
  }), homeMarkup);
  const time = (markup) => page.evaluate((m) => new Promise((resolve) => {
    const s = performance.now();
    const grid = document.getElementById('grid');
    grid.innerHTML = m;
    grid.getBoundingClientRect();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - s)));
  }), markup);
  const all = await time(allMarkup);
  const back = await time(homeMarkup);
  await context.close();
  return { home, all, back };
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

const server = await startServer();
const browser = await launch();
try {
  console.log(`page scale in chromium, ${runs} runs each, medians (ms): Home, All apps, back to Home, total`);
  const totals = {};
  for (const n of sizes) {
    const suite = [], plain = [];
    let complete = true;
    for (let r = 0; r < runs; r++) {
      const s = await suiteRun(browser, server.origin, n);
      complete = complete && s.complete;
      suite.push(s);
      plain.push(await plainRun(browser, server.origin, s.frameMarkup, s.homeMarkup, s.allMarkup));
    }
    if (!complete) {
      console.log(`${String(n).padStart(5)} entries: incomplete (a view lacked cards), no figure`);
      continue;
    }
    const row = (list) => ['home', 'all', 'back'].map((k) => median(list.map((x) => x[k])));
    const sr = row(suite), pr = row(plain);
    const st = median(suite.map((x) => x.home + x.all + x.back)), pt = median(plain.map((x) => x.home + x.all + x.back));
    totals[n] = st;
    const f = (xs) => xs.map((x) => x.toFixed(0).padStart(6)).join(' ');
    console.log(`${String(n).padStart(5)} entries  page  ${f(sr)} ${st.toFixed(0).padStart(7)}`);
    console.log(`${String(n).padStart(5)} entries  plain ${f(pr)} ${pt.toFixed(0).padStart(7)}   page/plain ${(st / pt).toFixed(2)}`);
  }
  const ns = Object.keys(totals).map(Number).sort((a, b) => a - b);
  if (ns.length > 1) {
    const a = ns[0], b = ns[ns.length - 1];
    console.log(`growth ${a} -> ${b} entries: ${(totals[b] / totals[a]).toFixed(1)} x time for ${(b / a).toFixed(0)} x entries`);
  }
} finally {
  await browser.close();
  await server.stop();
}
