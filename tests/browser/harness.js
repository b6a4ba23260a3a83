// A small harness for the browser suites: a static server for the built page
// on 127.0.0.1 that can also play the browser service (HTTP and WebSocket),
// Debian's Chromium through playwright-core, and a minimal test runner.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { WebSocketServer } from 'ws';

export const ROOT = resolve(import.meta.dirname, '../..');
export const DIST = join(ROOT, 'dist');
export const SHOTS = join(ROOT, 'test-results', 'screenshots');

/** Every UI switch on (as the native side reports them by default, but for board_always_locked). */
export const UI_ON = {
  show_configuration: true,
  allow_add_track: true,
  allow_dragndrop: true,
  allow_drop: true,
  allow_modifying_lists: true,
  board_always_locked: false,
  allow_import: true,
  show_mixer: true,
  allow_auto_next: true,
};

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.json': 'application/json',
};

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/**
 * Serves dist/ and, when `api` is given, the service endpoints:
 * api.invoke(cmd, args) → { status?, body } or a plain result value,
 * api.http(method, path, bodyText) → { status, body } or undefined,
 * and a WebSocket at /api/events whose clients are in `server.sockets`.
 */
export async function startServer(api = null) {
  const sockets = new Set();
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const bodyText = Buffer.concat(chunks).toString('utf8');
    if (url.pathname.startsWith('/api/')) {
      requests.push({ method: req.method, path: url.pathname, body: bodyText });
      let answer;
      if (api && url.pathname === '/api/invoke' && req.method === 'POST') {
        const { cmd, args } = JSON.parse(bodyText);
        answer = await api.invoke(cmd, args);
      } else if (api?.http) {
        answer = await api.http(req.method, url.pathname, bodyText);
      }
      if (!answer) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json' });
      res.end(answer.body === undefined ? '' : JSON.stringify(answer.body));
      return;
    }
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '') || 'index.html';
    const file = join(DIST, rel);
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const data = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (!api || new URL(req.url, 'http://127.0.0.1').pathname !== '/api/events' || api.refuseEvents?.()) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on('close', () => sockets.delete(ws));
      api.onSocket?.(ws);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    sockets,
    requests,
    emit(event, payload) {
      const text = JSON.stringify({ event, payload });
      for (const ws of sockets) ws.send(text);
    },
    async close() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

/** A fake desktop bridge, installed before the page's own scripts run. */
export function installFakeBridge(page, answers = {}, init = {}) {
  return page.addInitScript(
    ({ answers, init }) => {
      window.__calls = [];
      window.__answers = answers;
      const listeners = new Map();
      for (const [k, v] of Object.entries(init.localStorage ?? {})) localStorage.setItem(k, v);
      if (init.shell) window.__PLENKO_SHELL__ = init.shell;
      window.__emit = (event, payload) => {
        for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload });
      };
      window.__PLENKO_BRIDGE__ = {
        invoke(cmd, args) {
          window.__calls.push({ cmd, args });
          const a = window.__answers[cmd];
          if (typeof a === 'function') {
            try {
              return Promise.resolve(a(args));
            } catch (err) {
              return Promise.reject(err);
            }
          }
          if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
          if (a && typeof a === 'object' && 'pending' in a) return new Promise(() => {});
          if (a && typeof a === 'object' && 'delay' in a) return new Promise((r) => setTimeout(() => r(a.value), a.delay));
          return Promise.resolve(a === undefined ? null : a);
        },
        listen(event, cb) {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event).add(cb);
          return Promise.resolve(() => listeners.get(event).delete(cb));
        },
      };
    },
    { answers, init },
  );
}

export async function waitFor(fn, { timeout = 10000, interval = 25, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

/** Runs the named tests one after another and gives { passed, failed }. */
export async function runTests(suite, tests) {
  let passed = 0;
  let failed = 0;
  for (const [name, fn] of tests) {
    const started = Date.now();
    try {
      await fn();
      passed++;
      console.log(`  ✓ ${suite}: ${name} (${Date.now() - started} ms)`);
    } catch (err) {
      failed++;
      console.log(`  ✗ ${suite}: ${name}\n    ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n    ')}`);
    }
  }
  return { passed, failed };
}

/**
 * A desktop bridge in front of the fake native side of fakeNative.js, running
 * in the page: commands are answered by it, the events it raises are
 * delivered before the answer, and `window.__native` lets a test drive it.
 */
export function installNativeBridge(page, createNativeSource, initial, init = {}) {
  return page.addInitScript(
    ({ source, initial, init }) => {
      // eslint-disable-next-line no-new-func
      const createNative = new Function(`return (${source})`)();
      const native = createNative(initial);
      window.__native = native;
      window.__calls = [];
      window.__hold = {};
      // init.hold = { cmd: path }: that command for that file waits for window.__release[cmd]().
      window.__release = {};
      const held = {};
      for (const [cmd, path] of Object.entries(init.hold ?? {})) {
        held[cmd] = { path, gate: new Promise((r) => (window.__release[cmd] = r)) };
      }
      for (const [k, v] of Object.entries(init.localStorage ?? {})) localStorage.setItem(k, v);
      const listeners = new Map();
      const deliver = (event, payload) => {
        for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload });
      };
      window.__emit = deliver;
      window.__deliver = (events) => events.forEach((e) => deliver(e.event, e.payload));
      window.__PLENKO_BRIDGE__ = {
        async invoke(cmd, args) {
          window.__calls.push({ cmd, args });
          if (window.__hold[cmd]) await window.__hold[cmd];
          if (held[cmd] && args?.path === held[cmd].path) await held[cmd].gate;
          const r = native.invoke(cmd, args);
          for (const e of r.events) deliver(e.event, e.payload);
          if ('error' in r) throw r.error;
          return r.value;
        },
        listen(event, cb) {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event).add(cb);
          return Promise.resolve(() => listeners.get(event).delete(cb));
        },
      };
    },
    { source: createNativeSource, initial, init },
  );
}
