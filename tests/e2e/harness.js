// Drives the real program under the virtual display: starts it, attaches WebKit's WebDriver
// to its window and speaks the WebDriver protocol over plain HTTP.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';

export const PROGRAM = process.env.PLENKO_PROGRAM;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, check, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(100);
  }
}

/** One run of the program; `exited` settles with { code, signal } and the captured output. */
export function startProgram({ args = [], env = {}, unset = [] } = {}) {
  const childEnv = { ...process.env, ...env };
  for (const name of unset) delete childEnv[name];
  const child = spawn(PROGRAM, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  run.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await run.exited;
  };
  return run;
}

export async function exitOf(run, timeoutMs = 15000) {
  return Promise.race([
    run.exited,
    sleep(timeoutMs).then(() => {
      throw new Error(`the program did not end within ${timeoutMs} ms`);
    }),
  ]);
}

/** The process and every process it started, at this moment, found by their parent links. */
export function processFamily(pid) {
  const parentOf = (p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return -1;
    }
  };
  const family = new Set([pid]);
  const all = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!family.has(p) && family.has(parentOf(p))) {
        family.add(p);
        grew = true;
      }
    }
  }
  return family;
}

/**
 * Stops every process the program starts during `ms` (its web view's processes), so that its
 * page never runs. Answers a function that kills them.
 */
export function holdChildren(pid, ms) {
  const held = new Set();
  const started = Date.now();
  const until = started + ms;
  const tick = () => {
    for (const p of processFamily(pid)) {
      if (p === pid || held.has(p)) continue;
      try {
        process.kill(p, 'SIGSTOP');
        held.add(p);
      } catch {}
    }
    // Fine-grained while the program starts its helpers, coarser once it usually has.
    if (Date.now() < until) setTimeout(tick, Date.now() < started + 8000 ? 2 : 10);
  };
  tick();
  return () => {
    for (const p of held) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {}
    }
  };
}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  /** Runs `fn(...args)` in the page; `fn` may return a promise. */
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) , type: typeof error }));`;
    return this.request('POST', '/execute/async', { script, args });
  }

  /** Calls a command through the page's bridge: { ok, value } or { ok: false, error, type }. */
  async invoke(cmd, args) {
    return this.run((c, a) => window.__PLENKO_BRIDGE__.invoke(c, a), cmd, args);
  }

  async value(cmd, args) {
    const r = await this.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
    return r.value;
  }

  /** The WebDriver reference of the first element matching `css` (or an XPath from "/"). */
  async find(css) {
    const using = css.startsWith('/') ? 'xpath' : 'css selector';
    const found = await this.request('POST', '/element', { using, value: css });
    return Object.values(found)[0];
  }

  /** A real click on the element, as the operator's pointer makes it. */
  async click(css) {
    // An element still moving in (a drawer sliding open) refuses the click for a moment.
    await waitFor(`${css} to take a click`, async () => {
      await this.request('POST', `/element/${await this.find(css)}/click`, {});
      return true;
    });
  }

  /** Runs one pointer action sequence of the mouse. */
  async pointer(actions) {
    await this.request('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.request('DELETE', '/actions');
  }

  /** A right-click on the middle of the element. */
  async contextClick(css) {
    const el = await waitFor(`${css} on the page`, () => this.find(css));
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': el };
    await this.pointer([
      { type: 'pointerMove', origin, x: 0, y: 0, duration: 0 },
      { type: 'pointerDown', button: 2 },
      { type: 'pointerUp', button: 2 },
    ]);
  }

  /** Types into the element as the keyboard does; `clear` empties a text field first. */
  async type(css, text, { clear = false } = {}) {
    const el = await waitFor(`${css} on the page`, () => this.find(css));
    if (clear) await this.request('POST', `/element/${el}/clear`, {});
    await this.request('POST', `/element/${el}/value`, { text });
  }

  /** Focuses the element and presses and releases each key in turn on the real keyboard. */
  async keys(css, keys) {
    await waitFor(`${css} focused`, async () => (await this.page((sel) => {
      const el = document.querySelector(sel);
      el?.focus();
      return !!el && document.activeElement === el;
    }, css)));
    await this.press(keys);
  }

  /** Presses and releases each key in turn on the real keyboard, wherever the focus is. */
  async press(keys) {
    const actions = [...keys].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** Answers what `fn(...args)` gives in the page, or throws the page's error. */
  async page(fn, ...args) {
    const r = await this.run(fn, ...args);
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }
}

/** Thrown by a test that cannot run here; the runner reports it as skipped. */
export class Skip extends Error {}

/**
 * Skips the calling test unless the program has every named command. Each is called with an
 * argument it cannot read, so no command runs; only an unregistered one answers "unknown command".
 */
export async function requireCommands(session, names) {
  const missing = [];
  for (const name of names) {
    const r = await session.invoke(name, { __unreadable: true, op: 7, settings: 7, path: 7, cellId: 7, listId: 7, text: 7 });
    if (!r.ok && r.error === `unknown command: ${name}`) missing.push(name);
  }
  if (missing.length) throw new Skip(`not in this build: ${missing.join(', ')}`);
}

/** A new WebDriver session on the driver at `base`, once the page has its bridge again. */
export async function attachSession(base, run) {
  const created = await waitFor('a WebDriver session', async () => {
    if (run.child.exitCode !== null) throw new Error(`the program ended: ${run.stderr}`);
    const r = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }),
    });
    const json = await r.json();
    return r.ok && json.value.sessionId ? json.value : null;
  });
  const session = new Session(base, created.sessionId);
  await waitFor('the bridge in the page', async () => (await session.run(() => typeof window.__PLENKO_BRIDGE__)).value === 'object');
  return session;
}

/**
 * Starts the program for automation and attaches a WebDriver session to it (`env` added to its
 * environment, `unset` taken out). Returns { run, session, close } where close ends the driver
 * and the program.
 */
export async function startDriven({ env = {}, unset = [] } = {}) {
  const inspector = await freePort();
  const driverPort = await freePort();
  const run = startProgram({ args: ['--automation'], env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, unset });
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const close = async () => {
    driver.kill('SIGKILL');
    await run.stop();
  };
  try {
    await waitFor('the WebDriver', async () => (await fetch(`${base}/status`)).ok);
    const session = await attachSession(base, run);
    return { run, session, close };
  } catch (e) {
    await close();
    throw new Error(`${e.message}\n--- program output ---\n${run.stdout}\n${run.stderr}`);
  }
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Object members compare without regard to their order.
const canonical = (v) =>
  Array.isArray(v)
    ? v.map(canonical)
    : v && typeof v === 'object'
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
      : v;

export function assertEqual(actual, expected, what) {
  const a = JSON.stringify(canonical(actual));
  const e = JSON.stringify(canonical(expected));
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}
