// Whether the board page keeps memory per event: 16 carts on air, statuses fed
// at the reporter's rate (or faster), JS heap, DOM nodes and listeners read
// through the DevTools protocol after a forced collection, at start and end.
// Run after `npm run build`:  node bench/page-growth.js [ticks] [tickMs]
import { UI_ON, installNativeBridge, launchBrowser, startServer } from '../tests/browser/harness.js';
import { createNative, makeBoard } from '../tests/browser/boardNative.js';

const LISTS = 16;
const TICKS = Number(process.argv[2] ?? 20000);
const TICK_MS = Number(process.argv[3] ?? 5);

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  const page = await context.newPage();
  await installNativeBridge(page, createNative.toString(), { board: makeBoard(LISTS, 20), selection: {}, ui: UI_ON });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid=cart-tile]', { timeout: 60_000 });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const sample = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { heapKiB: Math.round(m.JSHeapUsedSize / 1024), nodes: m.Nodes, listeners: m.JSEventListeners, docs: m.Documents };
  };
  await page.evaluate(async (lists) => {
    for (let i = 1; i <= lists; i++) {
      await window.__PLENKO_BRIDGE__.invoke('cart_play', { cellId: `l${i}c1`, columnId: `l${i}`, filePath: `/music/l${i}c1.mp3`, durationMs: 3_600_000 });
    }
  }, LISTS);
  const run = (ticks) =>
    page.evaluate(
      ({ ticks, tickMs }) =>
        new Promise((resolve) => {
          let n = 0;
          window.__pos ??= 0;
          const feed = setInterval(() => {
            window.__pos += 75;
            const pos = window.__pos;
            window.__deliver(window.__native.tick(pos, -30 + 25 * Math.abs(Math.sin(pos / 400))));
            if (++n >= ticks) {
              clearInterval(feed);
              resolve();
            }
          }, tickMs);
        }),
      { ticks, tickMs: TICK_MS },
    );
  await run(200);
  const rows = [{ events: 0, ...(await sample()) }];
  const steps = 4;
  for (let s = 1; s <= steps; s++) {
    await run(TICKS / steps);
    rows.push({ events: (s * TICKS * LISTS) / steps, ...(await sample()) });
  }
  console.table(rows);
  const first = rows[0];
  const last = rows[rows.length - 1];
  console.log(`JS heap change over ${last.events} statuses: ${last.heapKiB - first.heapKiB} KiB (${((last.heapKiB - first.heapKiB) * 1024 / last.events).toFixed(2)} B/event); nodes ${first.nodes} -> ${last.nodes}; listeners ${first.listeners} -> ${last.listeners}`);
} finally {
  await browser.close();
  await server.close();
}
