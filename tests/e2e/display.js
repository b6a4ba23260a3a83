// The operator's hands and eyes on the virtual display: the real pointer and keyboard (XTEST,
// through xdotool), the program's own windows such as its file dialog, what their native
// widgets show (through the accessibility bus), and other programs' windows.
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from './harness.js';

export const xdotool = (...args) =>
  execFileSync('xdotool', args.map(String), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 }).trim();

/** The visible windows of a process, as X window ids. */
export function windowsOf(pid) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when none is found
  }
}

/**
 * The labels and buttons that the program's native widgets show on screen, as the accessibility
 * bus reports them: { texts: [...], buttons: [{ name, x, y, width, height }] }. The program must
 * run with the accessibility bridge on (NO_AT_BRIDGE unset).
 */
export function windowTexts(pid) {
  const script = fileURLToPath(new URL('./window_texts.py', import.meta.url));
  const out = execFileSync('/usr/bin/python3', [script, String(pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 20000 });
  return JSON.parse(out);
}

/** A real click with the pointer in the middle of a box on the screen. */
export function clickAt({ x, y, width, height }) {
  xdotool('mousemove', Math.round(x + width / 2), Math.round(y + height / 2));
  xdotool('click', 1);
}

/** { X, Y, WIDTH, HEIGHT } of a window on the screen. */
export function geometry(window) {
  const lines = xdotool('getwindowgeometry', '--shell', window).split('\n');
  return Object.fromEntries(lines.map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

/**
 * Learns where the page lies on the screen by moving the real pointer over the program's
 * window and reading where the page saw it. Answers { window, at(css) → [x, y] on the screen }.
 */
export async function pageOnScreen(session, pid) {
  const main = await waitFor('the program window', () => {
    const all = windowsOf(pid).map((w) => ({ w, g: geometry(w) }));
    all.sort((p, q) => q.g.WIDTH * q.g.HEIGHT - p.g.WIDTH * p.g.HEIGHT);
    return all[0];
  });
  await session.page(() => window.addEventListener('mousemove', (e) => (window.__pointer = [e.clientX, e.clientY]), true));
  const offsets = [];
  for (const [dx, dy] of [
    [main.g.WIDTH >> 1, main.g.HEIGHT >> 1],
    [(main.g.WIDTH >> 1) + 17, (main.g.HEIGHT >> 1) + 11],
  ]) {
    const [x, y] = [main.g.X + dx, main.g.Y + dy];
    await session.page(() => (window.__pointer = null));
    xdotool('mousemove', x, y);
    const seen = await waitFor('the pointer seen by the page', () => session.page(() => window.__pointer));
    offsets.push([x - seen[0], y - seen[1]]);
  }
  const [[ox, oy], [ox2, oy2]] = offsets;
  if (ox !== ox2 || oy !== oy2) throw new Error(`the page moved on the screen: ${JSON.stringify(offsets)}`);
  const at = async (css) => {
    const r = await waitFor(`${css} on the page`, () =>
      session.page((sel) => {
        const b = document.querySelector(sel)?.getBoundingClientRect();
        return b && b.width > 0 ? [b.left + b.width / 2, b.top + b.height / 2] : null;
      }, css),
    );
    return [Math.round(r[0] + ox), Math.round(r[1] + oy)];
  };
  return { window: main.w, at };
}

/**
 * Drags with the real pointer: presses at `from`, moves in small steps to `to`, rests there and
 * lets go, as a hand does.
 */
export async function drag(from, to, { steps = 20 } = {}) {
  xdotool('mousemove', from[0], from[1]);
  await sleep(100);
  xdotool('mousedown', 1);
  await sleep(150);
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from[0] + ((to[0] - from[0]) * i) / steps);
    const y = Math.round(from[1] + ((to[1] - from[1]) * i) / steps);
    xdotool('mousemove', x, y);
    await sleep(40);
  }
  // A last small move over the target, then a rest, so that the target has seen the pointer there.
  xdotool('mousemove', to[0] + 2, to[1] + 2);
  await sleep(400);
  xdotool('mouseup', 1);
}

/**
 * Answers the program's file dialog as the operator does: types the path into its location
 * field and presses Enter. `before` are the program's windows from before the dialog opened.
 */
export async function answerFileDialog(pid, before, path) {
  const dialog = await waitFor('the file dialog', () => windowsOf(pid).find((w) => !before.includes(w)), 20000);
  const gone = () => !windowsOf(pid).includes(dialog);
  // Keys pressed while the dialog is still being built are lost; then it is typed again.
  for (let attempt = 1; ; attempt++) {
    xdotool('windowfocus', '--sync', dialog);
    await sleep(300 * attempt);
    xdotool('key', '--clearmodifiers', 'ctrl+l');
    await sleep(200);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 20, path);
    await sleep(300);
    xdotool('key', 'Return');
    try {
      await waitFor('the file dialog closed', gone, 5000 * attempt);
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

/** Shows a window at x,y on the screen that offers `files` to drag; answers { lines, stop }. */
export async function dragSource(x, y, files) {
  const script = fileURLToPath(new URL('./drag_source.py', import.meta.url));
  // Debian's own interpreter, which python3-gi belongs to.
  const child = spawn('/usr/bin/python3', [script, x, y, ...files], { stdio: ['ignore', 'pipe', 'pipe'] });
  const source = { lines: [], err: '', stop: async () => child.kill('SIGKILL') };
  child.stdout.on('data', (d) => source.lines.push(...String(d).split('\n').filter(Boolean)));
  child.stderr.on('data', (d) => (source.err += d));
  await waitFor('the drag source shown', () => {
    if (child.exitCode !== null) throw new Error(`the drag source ended: ${source.err}`);
    return source.lines.includes('ready');
  });
  return source;
}
