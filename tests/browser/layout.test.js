// Every drawer and centre window at the smallest window the program allows, in
// every language: nothing sticks out of its frame and nothing scrolls sideways.
import { UI_ON, assert, installFakeBridge } from './harness.js';
import { BOARD, DEVICES, fakeNative } from './fakeNative.js';

const NO_UPDATE = { current: '35.1204', latest: '35.1204', available: false, url: '', sha256: '' };
const LOCALES = ['en', 'de', 'fr', 'es', 'it', 'nl', 'pt'];
const clone = (v) => JSON.parse(JSON.stringify(v));

async function fromMenu(page, index) {
  await page.click('[data-testid=menu-button]');
  await page.click(`[role=menu] [role=menuitem] >> nth=${index}`);
}

/**
 * What sticks out of a dialog frame: visible elements reaching past its left or
 * right edge, boxes that scroll sideways, and labelled controls whose own text
 * is wider than they are.
 */
function overflowIn(frameSelector) {
  const frame = document.querySelector(frameSelector);
  if (!frame) return [`${frameSelector} missing`];
  const outer = frame.getBoundingClientRect();
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/)[0]}` : ''} "${(el.textContent ?? '').trim().slice(0, 30)}"`;
  const out = [];
  for (const el of [frame, ...frame.querySelectorAll('*')]) {
    const s = getComputedStyle(el);
    if (s.display === 'none' || s.visibility === 'hidden' || el.closest('[inert]')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.left < outer.left - 0.5 || r.right > outer.right + 0.5) {
      out.push(`${name(el)} spans ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(outer.left)}..${Math.round(outer.right)}`);
    }
    if (el.scrollWidth > el.clientWidth + 1 && ['auto', 'scroll'].includes(s.overflowX)) {
      out.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (el.matches('button, label, h2, h3, [role=tab]') && el.scrollWidth > el.clientWidth + 1 && s.overflowX !== 'visible') {
      out.push(`${name(el)} cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (el.matches('h2, h3')) {
      // A squeezed heading breaks into a column of single words.
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size;
      if (lines > 2) out.push(`${name(el)} wraps onto ${lines} lines`);
    }
  }
  return out;
}

export function layoutTests(ctx) {
  async function open(locale) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    await context.route('https://**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>n</title>' }));
    await installFakeBridge(
      page,
      { get_ui_settings: UI_ON, load_settings: {}, check_update: NO_UPDATE, app_version: '35.1204', machine_serial: 'PLNK0123456789ABCDEF01234567', probe_url: false },
      { localStorage: { 'kel.locale': locale } },
    );
    await page.addInitScript(
      ({ src, init }) => {
        const make = (0, eval)(`(${src})`);
        const native = make(init, (event, payload) => window.__emit(event, payload));
        const own = window.__answers;
        window.__answers = new Proxy(own, {
          get: (t, cmd) => (cmd in t ? t[cmd] : native.handles(cmd) ? (args) => native.invoke(cmd, args) : undefined),
        });
      },
      { src: fakeNative.toString(), init: { board: clone(BOARD), devices: DEVICES, importPath: '/srv/libraries' } },
    );
    await page.goto(ctx.server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    await page.waitForSelector('[data-testid=cart-tile]');
    return page;
  }

  /** Opens a dialog, waits for its slide to end and collects what sticks out. */
  async function check(page, problems, what, frame, openIt, close = () => page.keyboard.press('Escape')) {
    await openIt();
    await page.waitForSelector(frame);
    await page.waitForFunction((f) => document.querySelector(f)?.getAnimations({ subtree: true }).every((a) => a.playState !== 'running') ?? false, frame);
    await page.waitForTimeout(50);
    for (const p of await page.evaluate(overflowIn, frame)) problems.push(`${what}: ${p}`);
    await close();
    await page.waitForSelector(frame, { state: 'detached' });
  }

  return LOCALES.map((locale) => [
    `every drawer and window fits at 1280×800 in ${locale}`,
    async () => {
      const page = await open(locale);
      const problems = [];
      const config = '[data-testid=config-drawer]';
      await fromMenu(page, 4);
      await page.waitForSelector(config);
      for (const tab of await page.$$eval(`${config} [role=tab]`, (ts) => ts.map((t) => t.dataset.tab))) {
        await page.click(`${config} [role=tab][data-tab=${tab}]`);
        await page.waitForTimeout(100);
        await page.waitForFunction((f) => document.querySelector(f)?.getAnimations({ subtree: true }).every((a) => a.playState !== 'running') ?? false, config);
        for (const p of await page.evaluate(overflowIn, config)) problems.push(`configuration ${tab}: ${p}`);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector(config, { state: 'detached' });
      await check(page, problems, 'about', '[data-testid=about-drawer]', () => fromMenu(page, 0));
      await check(page, problems, 'credits', '[data-testid=credits-drawer]', async () => {
        await fromMenu(page, 0);
        await page.click('[data-testid=about-credits]');
      }, async () => {
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
      });
      await check(page, problems, 'licence', '[data-testid=eula-drawer]', async () => {
        await fromMenu(page, 0);
        await page.click('[data-testid=about-eula]');
      }, async () => {
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
      });
      await check(page, problems, 'news', '[data-testid=news-window]', () => fromMenu(page, 1));
      await check(page, problems, 'manual', '[data-testid=manual-window]', () => fromMenu(page, 2));
      await check(page, problems, 'feedback', '[data-testid=feedback-drawer]', () => fromMenu(page, 3));
      await check(page, problems, 'import', '[data-testid=import-drawer]', () => page.click('[data-testid=import-button]'));
      await check(page, problems, 'cart editor', '[data-testid=cart-edit-drawer]', () =>
        page.click('[data-testid=cart-tile][data-card-id=k1] [data-testid=cart-edit]'),
      );
      await check(page, problems, 'remove question', '[data-testid=remove-cart-drawer]', () =>
        page.click('[data-testid=cart-tile][data-card-id=k1] [data-testid=cart-remove]'),
      );
      assert(problems.length === 0, `${problems.length} problem(s):\n      ${problems.join('\n      ')}`);
    },
  ]);
}
