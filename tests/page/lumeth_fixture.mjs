// Shared by the assistant's page tests: a signed-in user, the answers the
// panel needs around a shelf, the assistant calls the page made, and the
// panel's own steps.
export const signedIn = { signed_in: true, email: 'ada@example.org', name: 'Ada Lovelace', client_id: 'norv-suite' };

export function lumethAnswers(shelf, cases = {}, extra = {}) {
  return {
    app_version: { ok: true, value: '0.11.6' },
    shelf_load: { ok: true, value: shelf },
    auth_status_cmd: { ok: true, value: signedIn },
    allowance_cmd: { ok: true, value: { state: 'hidden' } },
    suite_metric: { ok: true, value: null },
    lumeth_cmd: { byArg: 'action', cases: { recall: { ok: true, value: '' }, connect: { ok: true, value: { write: false } }, ...cases }, otherwise: { ok: true, value: null } },
    ...extra,
  };
}

export const lumethCalls = async (p, action) => (await p.calls()).filter((c) => c.cmd === 'lumeth_cmd' && (!action || c.args.action === action)).map((c) => c.args);

export async function ask(page, text) {
  await page.fill('.l-input', text);
  await page.press('.l-input', 'Enter');
}

export const idle = (page) => page.waitForFunction(() => !document.querySelector('.l-panel').classList.contains('l-working'));

export async function connectRead(page) {
  await page.click('.l-settings');
  await page.click('.l-options >> text=Connect work apps');
  await page.waitForFunction(() => document.querySelector('.l-status').textContent === 'Work apps connected for this session');
}
