// Shared by the views tests: a catalogue with every kind of entry, the
// answers of a signed-in or signed-out user, a page on one of the views,
// and the walk over the main views.
import { pageSuite } from './harness.mjs';

export const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };
export const signedOut = { signed_in: false, client_id: 'norv-suite' };
export const win = { platform: 'windows-x86_64', kind: 'zip', url: 'https://apps.norv.digital/t.zip', size: 4404019, signing: 'unsigned' };
export const app = (id, name, extra = {}) => ({ id, name, kind: 'app', mode: 'download', order: null, blurb: `${name} keeps the week on track.`,
  tagline: null, about: `${name} does one thing well.`, url: null, release: { version: '2.0.0', pub_date: '2026-03-03T10:00:00Z', notes: 'Faster.', build: null, channel: null },
  targets: [win], links: [{ label: 'Website', url: `https://${id}.norv.digital` }], features: ['Plain lists', 'Shared views'], goes_well_with: null,
  art: null, whats_new: { version: '2.0.0', items: ['Time zones on every invite'] }, featured: false, soon: false, ...extra });
export const entries = [
  app('tavro', 'Tavro', { featured: true, order: 1, tagline: 'Events, start to finish', goes_well_with: ['dravi'] }),
  app('dravi', 'Dravi', { featured: true, order: 2 }),
  app('vossik', 'Vossik', { order: 3 }),
  app('kemto', 'Kemto', { soon: true, mode: 'manual', targets: [], release: null, order: 4 }),
  app('quillary', 'Quillary', { mode: 'web', url: 'https://app.norv.digital/quillary', targets: [], order: 5 }),
];
export const statuses = [
  { id: 'tavro', status: 'update-available', installed_version: '1.9.0', installed_path: 'C:\\Apps\\Tavro\\Tavro.exe', latest_version: '2.0.0' },
  { id: 'dravi', status: 'installed', installed_version: '2.0.0', installed_path: 'C:\\Apps\\Dravi\\Dravi.exe', latest_version: '2.0.0' },
  { id: 'vossik', status: 'not-installed', installed_path: null },
  { id: 'kemto', status: 'no-build', installed_path: null },
  { id: 'quillary', status: 'web', installed_path: null },
];
export const connections = { state: 'ok', data: {
  apps: [{ id: 'tavro', name: 'Tavro' }, { id: 'dravi', name: 'Dravi' }, { id: 'vossik', name: 'Vossik' }],
  cells: [
    { consumer: 'tavro', provider: 'dravi', state: 'connected', what: 'Meetings', connect_url: null, note: null },
    { consumer: 'dravi', provider: 'tavro', state: 'connect', what: 'Guest lists', connect_url: 'https://dravi.norv.digital/settings', note: null },
    { consumer: 'vossik', provider: 'dravi', state: 'unknown', what: null, connect_url: null, note: null },
  ], notes: [] } };
export const allowance = { state: 'ok', data: { percentLeft: 40, resetsAt: '2026-11-30T22:00:00Z', balanceText: 'R10.00',
  perApp: [{ name: 'Dravi', share: '60%', text: 'R1.00', credits: 100 }], appBalances: [] } };
export const answers = (account) => ({
  app_version: { ok: true, value: '0.11.6' },
  shelf_load: { ok: true, value: { catalog: { entries, release_history: [] }, source: 'network', note: null, statuses } },
  auth_status_cmd: { ok: true, value: account },
  allowance_cmd: { ok: true, value: account.signed_in ? allowance : { state: 'signed_out' } },
  connections_cmd: { ok: true, value: connections },
  learning_cmd: { ok: true, value: { state: 'ok', data: { enrolments: [], suggestions: [] } } },
  preflight_cmd: { ok: true, value: { ok: true, download_bytes: 4404019, required_bytes: 9000000, free_bytes: 90000000000, volume: 'C:\\' } },
  lumeth_cmd: { byArg: 'action', cases: { recall: { ok: true, value: '' } }, otherwise: { ok: true, value: null } },
  suite_metric: { ok: true, value: null },
});

// The main views, visited in turn in one page: how to reach each from the
// one before, what shows it is drawn, and how to leave it.

// The main views, visited in turn in one page: how to reach each from the
// one before, what shows it is drawn, and how to leave it.
export const nav = (f) => (page) => page.click(`.s-nav[data-filter="${f}"]`);
export const esc = (page) => page.keyboard.press('Escape');
export const views = [
  { name: 'Home', go: nav('all'), ready: '.stage' },
  { name: 'Featured', go: nav('featured'), ready: '#grid .card' },
  { name: 'All apps', go: nav('more'), ready: '#grid .card-soon' },
  { name: 'Connections', go: nav('connections'), ready: '.hub-pair' },
  { name: 'Approvals', go: nav('approvals'), ready: '[data-shelf=approvals] .btn' },
  { name: 'Updates', go: nav('updates'), ready: '#grid .upd-row .btn' },
  { name: 'AI allowance', go: nav('account'), ready: '[data-shelf=account] .btn-primary' },
  { name: 'app page', go: (page) => page.evaluate(() => window.NORV_APP.openItem('vossik')), ready: '.detail-page .btn-primary', leave: nav('all') },
  { name: 'palette', go: (page) => page.click('#open-palette'), ready: '.palette .pal-row', leave: esc },
  { name: 'guide', go: (page) => page.click('#open-guide'), ready: '.guide .btn-primary', leave: esc },
  { name: 'Get more AI', go: (page) => page.evaluate(() => window.NORV_SUITE_UI.openGetMore({ billing: false })), ready: '.get-more .btn-primary', leave: esc },
  { name: 'install sheet', go: (page) => page.click('.card[data-app=vossik] [data-action=install]'), ready: '#sheet-go:not(:disabled)', leave: esc },
  { name: 'assistant panel', go: (page) => page.click('#ask-lumeth'), ready: '.l-panel:not([hidden])', leave: (page) => page.click('#ask-lumeth') },
];

// The page server and browser of a views test file (call inside describe()),
// and withPage(opts, body, first): a page on one of the views, clean at the end.
export function viewSuite() {
  const { newPage } = pageSuite();
  return async function withPage(opts, body, first = '#grid > *') {
    const p = await newPage({ reducedMotion: 'reduce', answers: answers(opts.account || signedIn),
      storage: { 'norv-suite.theme': opts.theme || 'dark', 'norv-suite.guide': 'true' }, ...opts });
    try {
      p.page.setDefaultTimeout(15000);
      await p.page.waitForFunction((sel) => window.NORV_ACCOUNT.state().known && document.querySelector(sel), first);
      await body(p);
      await p.check();
    } finally {
      await p.close();
    }
  };
}

// Runs `look` on every main view in turn.
export async function walk(page, look) {
  for (const view of views) {
    await view.go(page);
    await page.waitForSelector(view.ready);
    await look(view);
    if (view.leave) {
      await view.leave(page);
      await page.waitForFunction(() => !document.querySelector('#overlay-root > *') && document.getElementById('sheet').hidden
        && !document.querySelector('.l-panel:not([hidden])'));
    }
  }
}
