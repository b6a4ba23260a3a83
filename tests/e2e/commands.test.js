// The page's commands through the real window: the board, a cart on the private sound server,
// the settings file and a refused web address.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, assertEqual } from './harness.js';

export const commandTests = [
  {
    name: 'the page loads the board, plays a cart and stops it, with the events in between',
    async run(ctx) {
      const dir = mkdtempSync(join(tmpdir(), 'plenko-e2e-'));
      ctx.cleanups.push(async () => rmSync(dir, { recursive: true, force: true }));
      const file = join(dir, 'tone.wav');
      execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=20', file]);
      const { session } = await ctx.driven();

      const loaded = await session.value('board_load', {});
      assertEqual(Object.keys(loaded).sort(), ['board', 'error', 'loadFailed', 'locked', 'selection'], 'board_load keys');
      const list = loaded.board.columns[0].id;

      const result = await session.run(
        async (list, file) => {
          const bridge = window.__PLENKO_BRIDGE__;
          const states = [];
          let resolvePlaying;
          let resolveStopped;
          const playing = new Promise((r) => (resolvePlaying = r));
          const stopped = new Promise((r) => (resolveStopped = r));
          const unlisten = await bridge.listen('cart-status', (e) => {
            if (e.payload.cellId !== 'e2e-cart') return;
            states.push(e.payload.state);
            if (e.payload.state === 'playing') resolvePlaying();
            if (e.payload.state === 'stopped') resolveStopped();
          });
          const played = await bridge.invoke('cart_play', { cellId: 'e2e-cart', columnId: list, filePath: file, durationMs: 20000 });
          await playing;
          const stop = await bridge.invoke('cart_stop', { cellId: 'e2e-cart' });
          await stopped;
          unlisten();
          return { played, stop, first: states[0], last: states[states.length - 1] };
        },
        list,
        file,
      );
      assert(result.ok, result.error);
      assertEqual(result.value, { played: null, stop: null, first: 'playing', last: 'stopped' }, 'play and stop');

      assertEqual(await session.invoke('save_settings', { settings: { theme: 'e2e' } }), { ok: true, value: null }, 'save');
      assertEqual((await session.value('load_settings', {})).theme, 'e2e', 'settings read back');
      assertEqual(
        await session.invoke('open_url', { url: 'file:///etc/passwd' }),
        { ok: false, error: 'only http(s) URLs are allowed', type: 'string' },
        'refused address',
      );
      assertEqual(
        await session.invoke('cart_play', { cellId: 'x', columnId: list, filePath: file, durationMs: -1 }),
        { ok: false, error: 'invalid args `durationMs` for command `cart_play`: invalid value: integer `-1`, expected u64', type: 'string' },
        'argument error',
      );
    },
  },
];
