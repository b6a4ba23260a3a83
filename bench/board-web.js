// The board screen under load, in Chromium: a board of 16 lists and 9999
// carts. Measures the first render (from the board's answer to a painted,
// usable board), one search keystroke (to the next painted frame), and the
// frame times while 16 carts play with their meters fed every 75 ms.
// Run after `npm run build`:  node bench/board-web.js
import { UI_ON, installNativeBridge, launchBrowser, startServer } from '../tests/browser/harness.js';
import { createNative, makeBoard } from '../tests/browser/boardNative.js';

const LISTS = 16;
const CARTS = 9999;

function board() {
  const b = makeBoard(LISTS, Math.ceil(CARTS / LISTS));
  b.cards = b.cards.slice(0, CARTS);
  return b;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] };
};
const ms = (v) => `${v.toFixed(1)} ms`;

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  const page = await context.newPage();
  await installNativeBridge(page, createNative.toString(), { board: board(), selection: {}, ui: UI_ON });
  // Frame intervals over a time, measured in the page.
  await page.addInitScript(() => {
    window.__sampleFrames = async (forMs) => {
      const gaps = [];
      let last = performance.now();
      const end = last + forMs;
      await new Promise((resolve) => {
        const f = (now) => {
          gaps.push(now - last);
          last = now;
          if (now < end) requestAnimationFrame(f);
          else resolve();
        };
        requestAnimationFrame(f);
      });
      return gaps;
    };
  });
  // When the layout (and with it the board screen) is put on the page.
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (document.querySelector('[data-testid=board-shell]')) {
        window.__shellAt = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  // Answers come back a task later, as they do over the shell's bridge, and
  // the moment the board's answer arrives is noted.
  await page.addInitScript(() => {
    const bridge = window.__PLENKO_BRIDGE__;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (cmd, args) => {
      await new Promise((r) => setTimeout(r, 0));
      const r = await invoke(cmd, args);
      if (cmd === 'board_load') window.__boardAnsweredAt = performance.now();
      return r;
    };
  });
  await page.goto(server.url);
  await page.waitForFunction(
    (n) => document.querySelector('[data-testid=board-count]')?.textContent === `${n} carts` && document.querySelector('[data-testid=cart-tile]'),
    CARTS,
    { timeout: 120_000, polling: 20 },
  );
  const [firstRender, screenRender] = await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const now = performance.now();
            resolve([now - window.__boardAnsweredAt, now - window.__shellAt]);
          }),
        ),
      ),
  );
  // The page is usable when a click on a tile arms it.
  const usable = await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('[data-kanban-card-id=":l5c3"]').click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector('[data-card-id="l5c3"][data-armed=true]')) return performance.now() - t0;
    }
  });

  const searches = [];
  for (const text of ['c', 'ca', 'cart 12', 'list 9 cart 3', '']) {
    searches.push(
      await page.evaluate(async (text) => {
        const input = document.querySelector('[data-testid=board-search]');
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - t0;
      }, text),
    );
  }

  // The page's own frame rate with nothing playing, for comparison on a busy machine.
  const idleFrames = await page.evaluate(() => window.__sampleFrames(2000));

  // Sixteen carts on air, one per list, statuses every 75 ms with moving levels.
  const frames = await page.evaluate(async (lists) => {
    for (let i = 1; i <= lists; i++) {
      await window.__PLENKO_BRIDGE__.invoke('cart_play', { cellId: `l${i}c1`, columnId: `l${i}`, filePath: `/music/l${i}c1.mp3`, durationMs: 30_000 });
    }
    let pos = 0;
    const feed = setInterval(() => {
      pos += 75;
      window.__deliver(window.__native.tick(pos, -30 + 25 * Math.abs(Math.sin(pos / 400))));
    }, 75);
    const gaps = await window.__sampleFrames(4000);
    clearInterval(feed);
    return gaps;
  }, LISTS);

  console.log(`board of ${LISTS} lists and ${CARTS} carts, Chromium headless`);
  console.log(`board answer to painted board (with the rest of start-up and the splash): ${ms(firstRender)}`);
  console.log(`board screen put on the page to painted board: ${ms(screenRender)}`);
  console.log(`click to armed frame: ${ms(usable)}`);
  const s = stats(searches);
  console.log(`search keystroke to painted frame: mean ${ms(s.mean)}, max ${ms(s.max)} over ${s.n}`);
  const idle = stats(idleFrames.slice(2));
  console.log(`frame interval with nothing playing: mean ${ms(idle.mean)}, p95 ${ms(idle.p95)} over ${idle.n} frames`);
  const f = stats(frames.slice(5));
  console.log(`frame interval while 16 carts play: mean ${ms(f.mean)}, p50 ${ms(f.p50)}, p95 ${ms(f.p95)}, max ${ms(f.max)} over ${f.n} frames`);
  const loop = await page.evaluate(() => document.querySelectorAll('canvas[width]:not([width="1"])').length);
  console.log(`meters drawn: ${loop} canvases (of ${CARTS * 2})`);
} finally {
  await browser.close();
  await server.close();
}
