// The page and the native side through the real window: showing it, commands both ways,
// events in order, and what another origin can reach.
import { createServer } from 'node:http';
import { assert, assertEqual, waitFor } from './harness.js';
import { countInMemory } from './memory.js';

export const bridgeTests = [
  {
    name: 'the window starts hidden and is shown by the page at 1280 x 800',
    async run(ctx) {
      const { session } = await ctx.driven();
      const win = await waitFor('the window to be shown', async () => {
        const w = await session.value('automation_window', {});
        return w.visible ? w : null;
      });
      assertEqual(
        { shownByPage: win.shownByPage, shownBeforePage: win.shownBeforePage },
        { shownByPage: true, shownBeforePage: false },
        'who showed the window',
      );
      assert(win.width >= 1280 && win.height >= 800, `window size ${win.width} x ${win.height}`);
      // Showing again is harmless.
      assertEqual(await session.invoke('show_main_window', {}), { ok: true, value: null }, 'show again');
    },
  },
  {
    name: 'a command answers with its value, also later from another thread, and fails with a plain string',
    async run(ctx) {
      const { session } = await ctx.driven();
      const value = { text: 'Grüße "quoted" </script>', list: [1, 2.5, null, true], nested: { a: {} } };
      assertEqual(await session.invoke('automation_echo', { value }), { ok: true, value }, 'echo');
      assertEqual(await session.invoke('automation_echo', { value: 7, delayMs: 300 }), { ok: true, value: 7 }, 'late echo');
      assertEqual(await session.invoke('automation_echo', undefined), { ok: true, value: null }, 'no arguments');
      assertEqual(
        await session.invoke('automation_fail', { error: 'the file is gone' }),
        { ok: false, error: 'the file is gone', type: 'string' },
        'error text',
      );
      assertEqual(
        await session.invoke('no_such_command', {}),
        { ok: false, error: 'unknown command: no_such_command', type: 'string' },
        'unknown command',
      );
      // Several calls at once each get their own answer.
      const many = await session.run(() =>
        Promise.all([300, 0, 150, 50].map((delayMs, i) => window.__PLENKO_BRIDGE__.invoke('automation_echo', { value: i, delayMs }))),
      );
      assertEqual(many, { ok: true, value: [0, 1, 2, 3] }, 'concurrent calls');
    },
  },
  {
    name: 'native events reach the listeners in order, before the answer given after them',
    async run(ctx) {
      const { session } = await ctx.driven();
      const result = await session.run(async () => {
        const bridge = window.__PLENKO_BRIDGE__;
        const seen = [];
        await bridge.listen('volume', (e) => seen.push(['first', e.event, e.payload]));
        await bridge.listen('volume', (e) => seen.push(['second', e.event, e.payload]));
        const stopBoard = await bridge.listen('board', (e) => seen.push(['board', e.event, e.payload]));
        await bridge.listen('library-repaired', (e) => seen.push(['repaired', e.event, e.payload]));
        const events = [
          { name: 'volume', payload: { listId: 'a', seq: 1, volume: 0.5 } },
          { name: 'board', payload: { columns: [], cards: [] } },
          { name: 'library-repaired', payload: null },
          { name: 'volume', payload: { listId: 'a', seq: 2, volume: 1.0 } },
          { name: 'Bad Name', payload: 'dropped' },
          { name: 'board', payload: "'); alert(1); ('" },
        ];
        const answer = await bridge.invoke('automation_emit', { events });
        const atAnswer = seen.slice();
        stopBoard();
        stopBoard();
        await bridge.invoke('automation_emit', { events: [{ name: 'board', payload: 'after unlisten' }] });
        return { answer, atAnswer, after: seen.length - atAnswer.length };
      });
      assert(result.ok, result.error);
      const { answer, atAnswer, after } = result.value;
      assertEqual(answer, 'done', 'answer');
      assertEqual(
        atAnswer,
        [
          ['first', 'volume', { listId: 'a', seq: 1, volume: 0.5 }],
          ['second', 'volume', { listId: 'a', seq: 1, volume: 0.5 }],
          ['board', 'board', { columns: [], cards: [] }],
          ['repaired', 'library-repaired', null],
          ['first', 'volume', { listId: 'a', seq: 2, volume: 1 }],
          ['second', 'volume', { listId: 'a', seq: 2, volume: 1 }],
          ['board', 'board', "'); alert(1); ('"],
        ],
        'deliveries before the answer',
      );
      assertEqual(after, 0, 'deliveries after unlisten');
    },
  },
  {
    name: 'events handed to the page arrive in order and leave none of their payloads on the program\'s heap',
    async run(ctx) {
      // Freed blocks are wiped, so only payloads still held are found.
      const { run, session } = await ctx.driven({
        env: { ASAN_OPTIONS: 'detect_leaks=0:max_free_fill_size=1048576:free_fill_byte=0' },
      });
      const total = 10000;
      // The native side writes object keys in order, the page does not: the needle is only in
      // the payload text the program made, never in the command that asked for the events.
      const needle = '{"a":1,"z":"payload-kept-';
      const delivered = await session.run(async (count) => {
        const bridge = window.__PLENKO_BRIDGE__;
        let seen = 0;
        let outOfOrder = 0;
        await bridge.listen('leak-probe', (e) => {
          if (e.payload.z !== `payload-kept-${seen}`) outOfOrder += 1;
          seen += 1;
        });
        for (let start = 0; start < count; start += 1000) {
          const events = [];
          for (let i = start; i < start + 1000; i += 1) events.push({ name: 'leak-probe', payload: { z: `payload-kept-${i}`, a: 1 } });
          await bridge.invoke('automation_emit', { events });
        }
        const until = Date.now() + 20000;
        while (seen < count && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
        return { seen, outOfOrder };
      }, total);
      assert(delivered.ok, delivered.error);
      assertEqual(delivered.value, { seen: total, outOfOrder: 0 }, 'events delivered, in order');
      const kept = countInMemory(run.child.pid, needle);
      // A handful may sit in buffers the web view reuses; a leak keeps every one.
      assert(kept < total / 100, `${kept} of ${total} event payloads are still on the heap`);
    },
  },
  {
    name: 'a frame of another origin gets no commands',
    async run(ctx) {
      const server = createServer((req, res) => {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end(`<!doctype html><script>
          const report = (what) => parent.postMessage(what, '*');
          const tries = [];
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plenko;
          const attempt = (label, message) => {
            if (!handler) return Promise.resolve(label + ': no handler');
            return Promise.resolve()
              .then(() => handler.postMessage(message))
              .then((v) => label + ': answered ' + v, (e) => label + ': refused');
          };
          const emit = { cmd: 'automation_emit', args: { events: [{ name: 'board', payload: 'from the frame' }] } };
          let bridge = 'none';
          try { bridge = typeof parent.__PLENKO_BRIDGE__; } catch (e) { bridge = 'blocked'; }
          Promise.all([
            attempt('no token', emit),
            attempt('guessed token', Object.assign({ token: '${'0'.repeat(64)}' }, emit)),
          ]).then((r) => report({ own: typeof window.__PLENKO_BRIDGE__, parent: bridge, tries: r }));
        </script>`);
      });
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      ctx.cleanups.push(() => new Promise((r) => server.close(r)));
      const url = `http://127.0.0.1:${server.address().port}/frame.html`;
      const { session } = await ctx.driven();
      const result = await session.run(async (src) => {
        const events = [];
        await window.__PLENKO_BRIDGE__.listen('board', (e) => events.push(e.payload));
        const report = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
        const frame = document.createElement('iframe');
        frame.src = src;
        document.body.appendChild(frame);
        const got = await Promise.race([report, new Promise((r) => setTimeout(() => r('no report'), 8000))]);
        // Anything the frame had made the native side emit would have arrived by now.
        await window.__PLENKO_BRIDGE__.invoke('automation_echo', { value: 0, delayMs: 300 });
        return { got, events };
      }, url);
      assert(result.ok, result.error);
      const { got, events } = result.value;
      assert(typeof got === 'object', `the frame did not load or report: ${JSON.stringify(got)}`);
      assertEqual(got.own, 'undefined', "the frame's own bridge");
      assert(got.parent !== 'object', `the frame reached the page's bridge: ${got.parent}`);
      for (const t of got.tries) assert(!t.includes('answered'), `the frame got an answer: ${t}`);
      assertEqual(events, [], 'events the frame caused');
      // The page itself still reaches its commands.
      assertEqual(await session.invoke('automation_echo', { value: 'still ours' }), { ok: true, value: 'still ours' }, 'page after the frame');
    },
  },
];

