// Start, second start, close, no display and the start-up watchdog of the real program.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { assert, assertEqual, exitOf, holdChildren, startProgram, waitFor } from './harness.js';

const configDir = () => join(process.env.HOME, 'Library/Application Support/Korvane/Velunda/Plenko');

export const lifecycleTests = [
  {
    name: 'a second start shows the running window and exits 0',
    async run(ctx) {
      const { session } = await ctx.driven();
      await waitFor('the window', async () => (await session.value('automation_window', {})).visible);
      await session.value('automation_hide', {});
      assertEqual((await session.value('automation_window', {})).visible, false, 'hidden');
      const second = startProgram();
      ctx.cleanups.push(second.stop);
      const { code } = await exitOf(second);
      assertEqual(code, 0, `exit code of the second start (${second.stderr})`);
      const win = await waitFor('the first window to come back', async () => {
        const w = await session.value('automation_window', {});
        return w.visible ? w : null;
      });
      assert(win.visible, 'the first window is shown again');
    },
  },
  {
    name: 'closing the window keeps its size and exits 0; the next start restores it hidden, with local storage',
    async run(ctx) {
      const first = await ctx.driven();
      await waitFor('the window', async () => (await first.session.value('automation_window', {})).visible);
      await first.session.value('automation_resize', { width: 1400, height: 900 });
      await waitFor('the new size', async () => {
        const w = await first.session.value('automation_window', {});
        return w.width === 1400 && w.height === 900;
      });
      await first.session.run(() => localStorage.setItem('kel.mode', 'light'));
      await first.session.request('DELETE', '/window').catch(() => {});
      const { code } = await exitOf(first.run);
      assertEqual(code, 0, 'exit code after the close');
      const kept = JSON.parse(await readFile(join(configDir(), 'window-state.json'), 'utf8'));
      assertEqual([kept.width, kept.height, kept.maximized, kept.fullscreen], [1400, 900, false, false], 'kept state');
      assert(!('visible' in kept), 'visibility is not kept');

      const again = await ctx.driven();
      const win = await waitFor('the window', async () => {
        const w = await again.session.value('automation_window', {});
        return w.visible ? w : null;
      });
      assertEqual([win.width, win.height, win.shownBeforePage], [1400, 900, false], 'restored size, shown by the page');
      const stored = await again.session.run(() => localStorage.getItem('kel.mode'));
      assertEqual(stored, { ok: true, value: 'light' }, 'local storage across starts');
    },
  },
  {
    name: 'a close stops every service in reverse order and leaves none of their threads, 50 times over',
    async run(ctx) {
      // The services in the order they start; a close stops them the other way round.
      const services = ['settings store', 'start-up watchdog', 'library writer', 'playout reporter', 'list outputs', 'remote control', 'command workers'];
      // The lists' engines among them: their decoding threads and their sound-server connections.
      const ours = ['settings-writer', 'startup-watchdo', 'library-writer', 'playout-report', 'list-watch', 'list-output', 'list-decode', 'threaded-ml', 'udp-remote', 'control-api', 'command-worker'];
      for (let round = 1; round <= 50; round += 1) {
        const { run, session } = await ctx.driven();
        // A command on the workers, so that they have a thread to stop.
        assertEqual(await session.value('automation_echo', { value: round }), round, 'echo');
        // In the first round the lists' outputs are open before the close, so their threads are seen to end.
        if (round === 1) await waitFor("the lists' outputs open", () => /list \S+: output open on /.test(run.stdout + run.stderr), 20000);
        await session.request('DELETE', '/window').catch(() => {});
        const { code } = await exitOf(run);
        const log = run.stdout + run.stderr;
        assertEqual(code, 0, `exit code of round ${round} (${log.slice(-400)})`);
        const stopped = [...log.matchAll(/velunda_plenko_lib::services: (.+) stopped$/gm)].map((m) => m[1]);
        assertEqual(stopped, [...services].reverse(), `services stopped in round ${round}`);
        const left = log.match(/threads left at the end: (.*)$/m);
        assert(left, `no list of the threads left in round ${round}`);
        const kept = left[1].split(', ').filter((name) => ours.includes(name));
        assertEqual(kept, [], `threads of ours still there in round ${round}`);
      }
    },
  },
  {
    name: 'without a display the program exits 101',
    async run(ctx) {
      const run = startProgram({ unset: ['DISPLAY', 'WAYLAND_DISPLAY'] });
      ctx.cleanups.push(run.stop);
      const { code } = await exitOf(run);
      assertEqual(code, 101, 'exit code');
      assert(run.stderr.includes('cannot open display'), `standard error: ${run.stderr}`);
    },
  },
  {
    name: 'a window the page never shows ends the program after 45 s with exit code 5',
    async run(ctx) {
      // Its web view's processes are held stopped, so the page never runs.
      const run = startProgram();
      ctx.cleanups.push(run.stop);
      ctx.cleanups.push(async () => release());
      // Held until shortly before the deadline: a slow start on a loaded machine may spawn them late.
      const release = holdChildren(run.child.pid, 40000);
      const { code } = await exitOf(run, 70000);
      assertEqual(code, 5, `exit code (${run.stderr})`);
      assert(
        run.stderr.includes(
          'Velunda Plenko could not bring up its window within 45 seconds and will close.\n\nPlease start it again. If this keeps happening, check that WebKitGTK is installed and working.\n',
        ),
        `standard error: ${run.stderr}`,
      );
    },
  },
];
