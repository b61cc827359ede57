// Shared set-up of the browser tests: the page server (the real asset table
// and policy header on 127.0.0.1), Debian's chromium through playwright-core,
// and a stub bridge of the same shape as the window's. Every page opened
// here fails its test on a policy violation, a console error or an uncaught
// exception.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const pageDir = path.join(repo, 'dist-suite');
export const chromiumPath = process.env.NORV_CHROMIUM || '/usr/bin/chromium';
export const serverPath = process.env.PAGE_SERVER || path.join(repo, 'build/tests/page/page_server');
export const shotDir = process.env.SHOT_DIR || path.join(repo, 'build/tests/page');

// Why the browser tests cannot run here, or null.
export async function missing() {
  if (!existsSync(chromiumPath)) return `${chromiumPath} is not installed (scripts/install-deps installs chromium)`;
  if (!existsSync(serverPath)) return `${serverPath} is not built`;
  try {
    await import('playwright-core');
  } catch {
    return 'playwright-core is not installed (npm ci)';
  }
  return null;
}

export async function startServer() {
  const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the page server did not start')), 15000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const m = /^listening (\d+)$/.exec(line);
      if (m) resolve(Number(m[1])); else reject(new Error(`unexpected server line: ${line}`));
    });
    child.once('exit', (code) => reject(new Error(`the page server ended with ${code}`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        child.once('exit', () => { clearTimeout(t); resolve(); });
      });
    },
  };
}

export async function launch() {
  const { chromium } = await import('playwright-core');
  const args = ['--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--mute-audio'];
  // The sandbox cannot start as root; only test machines run that way.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

// Runs in the page before any of its scripts: the bridge the window injects,
// with answers from `answers` (command -> {ok, value} or a list of them,
// taken in turn; `delay` ms later, or with `held` once released), every call
// recorded, and every policy violation kept.
function stubBridge(answers) {
  const calls = [];
  const listeners = new Map();
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile}:${e.lineNumber}`);
  });
  const queue = {};
  const held = {};
  for (const [k, v] of Object.entries(answers || {})) queue[k] = Array.isArray(v) ? v.slice() : [v];
  function invoke(cmd, args) {
    const name = String(cmd);
    calls.push({ cmd: name, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
    const take = (list) => (list && list.length ? (list.length > 1 ? list.shift() : list[0]) : null);
    let answer = take(queue[name]);
    // {byArg, cases}: the answer chosen by one argument's value (lumeth_cmd's action).
    if (answer && answer.byArg) {
      const key = args && typeof args === 'object' ? String(args[answer.byArg]) : '';
      const c = answer.cases[key];
      if (c && !Array.isArray(c)) answer.cases[key] = [c];
      answer = take(answer.cases[key]) || answer.otherwise || null;
    }
    if (!answer) return Promise.reject(`Command ${name} not found`);
    return new Promise((resolve, reject) => {
      const settle = () => (answer.ok ? resolve(answer.value) : reject(answer.value));
      // {held: true}: answered when the test says so, however slow the machine.
      if (answer.held) (held[name] = held[name] || []).push(settle);
      else setTimeout(settle, answer.delay || 0);
    });
  }
  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen needs a function');
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return Promise.resolve(() => listeners.get(name).delete(handler));
  }
  const api = {};
  Object.defineProperty(api, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(api, 'listen', { value: listen, enumerable: true });
  Object.freeze(api);
  Object.defineProperty(window, '__NORV__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__stub', {
    value: Object.freeze({
      calls,
      violations,
      // Replaces the answers of one command from here on.
      set(cmd, value) {
        queue[cmd] = Array.isArray(value) ? value.slice() : [value];
      },
      // Answers the held calls of one command.
      release(cmd) {
        for (const settle of (held[cmd] || []).splice(0)) settle();
      },
      emit(event, payload) {
        for (const h of Array.from(listeners.get(event) || [])) h({ event, payload });
      },
    }),
  });
}

// A page of the suite in a fresh context. `problems` collects everything
// that must not happen; check() asserts it stayed empty.
export async function openPage(browser, origin, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1120, height: 760 },
    colorScheme: opts.colorScheme || 'dark',
    reducedMotion: opts.reducedMotion || 'no-preference',
    ...(opts.timezoneId ? { timezoneId: opts.timezoneId } : {}),
  });
  if (opts.storage) {
    await context.addInitScript((items) => {
      if (window.top !== window || sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  await context.addInitScript(stubBridge, opts.answers || {});
  // A test's own script, run before the page's in every document.
  if (opts.init) await context.addInitScript(opts.init);
  // A fake clock from this time on (it runs on by itself; page.clock moves it).
  if (opts.clock) await context.clock.install({ time: opts.clock });
  const page = await context.newPage();
  const problems = [];
  const allowed = opts.allowConsole || [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error' && msg.type() !== 'warning') return;
    const text = msg.text();
    if (allowed.some((re) => re.test(text))) return;
    if (msg.type() === 'error') problems.push(`console error: ${text}`);
    else if (/Content Security Policy|Refused/i.test(text)) problems.push(`console warning: ${text}`);
  });
  page.on('pageerror', (err) => problems.push(`uncaught: ${err.message}`));
  const response = await page.goto(origin + (opts.path || '/'), { waitUntil: 'load', ...(opts.navigationTimeout ? { timeout: opts.navigationTimeout } : {}) });
  return {
    page,
    context,
    response,
    problems,
    async calls() {
      return page.evaluate(() => window.__stub.calls.slice());
    },
    async check() {
      const violations = await page.evaluate(() => window.__stub.violations.slice()).catch(() => []);
      assert.deepEqual([...problems, ...violations.map((v) => `policy violation: ${v}`)], []);
    },
    async close() {
      await context.close();
    },
  };
}

// The page server and browser of one test file, started before its tests
// and stopped after them; call it inside describe(). newPage(opts) opens a
// page with `defaults` under opts. withPage(opts, body) opens one, runs
// ready(p, opts) before the body and verify(p) after it, then checks that
// the page stayed clean, and always closes it.
export function pageSuite({ defaults = {}, ready, verify } = {}) {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
  const newPage = (opts = {}) => openPage(browser, server.origin, { ...defaults, ...opts });
  async function withPage(opts, body) {
    const p = await newPage(opts);
    try {
      if (ready) await ready(p, opts);
      await body(p);
      if (verify) await verify(p);
      await p.check();
    } finally {
      await p.close();
    }
  }
  return { newPage, withPage };
}

// The hostile names of the fixtures set window.__pwned if they ever run.
export async function noMarkupRan(page) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no outside text ran as markup');
}
