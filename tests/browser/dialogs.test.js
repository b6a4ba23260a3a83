// The menu's dialogs in Chromium: About, Credits, the licence, News, the
// manual and Feedback, with a fake desktop bridge and against a service.
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import { SHOTS, UI_ON, assert, assertEqual, installFakeBridge, startServer, waitFor } from './harness.js';

const NO_UPDATE = { current: '35.1204', latest: '35.1204', available: false, url: '', sha256: '' };
const NEWS = 'https://www.korvane.com/plenko/news/';
const SITE = 'https://www.korvane.com/';
const SERIAL = 'PLNK0123456789ABCDEF01234567';

const menuEntry = (name) => `[role=menu] [role=menuitem]:has-text("${name}")`;
const focusedTestId = (page) => page.evaluate(() => document.activeElement?.dataset.testid ?? null);
const focusInside = (page, sel) => page.evaluate((s) => !!document.querySelector(s)?.contains(document.activeElement), sel);

/** The body background of a frame or page as sRGB bytes, whatever colour space the theme uses. */
function bodyRgb(target) {
  return target.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = c.height = 1;
    const g = c.getContext('2d');
    g.fillStyle = getComputedStyle(document.body).backgroundColor;
    g.fillRect(0, 0, 1, 1);
    return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
  });
}

async function fromMenu(page, entry) {
  await page.click('[data-testid=menu-button]');
  await page.click(menuEntry(entry));
}

/** Tab and Shift+Tab never leave the dialog. */
async function assertTrapped(page, sel, presses = 12) {
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    assert(await focusInside(page, sel), `focus left ${sel} after ${i + 1} presses`);
  }
}

/** News pages are answered here, so no test reaches the network. */
async function routeNews(context) {
  const seen = [];
  await context.route('https://www.korvane.com/**', (route) => {
    seen.push({ url: route.request().url(), referer: route.request().headers().referer ?? null });
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>n</title><h1 id="n">Plenko news</h1>' });
  });
  return seen;
}

export function dialogTests(ctx) {
  async function open(answers = {}, init = {}) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const news = await routeNews(context);
    const page = await context.newPage();
    const warnings = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    page.on('pageerror', (e) => warnings.push(`pageerror: ${e.message}`));
    await installFakeBridge(
      page,
      {
        get_ui_settings: UI_ON,
        load_settings: {},
        check_update: NO_UPDATE,
        app_version: '35.1204',
        machine_serial: SERIAL,
        probe_url: false,
        ...answers,
      },
      init,
    );
    await page.goto(ctx.server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    return { page, warnings, news, context };
  }
  const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

  return [
    [
      'About shows version and grouped serial, traps the focus and gives it back to the menu button',
      async () => {
        const { page } = await open({ app_version: '35.1300' });
        await fromMenu(page, 'About');
        const drawer = '[data-testid=about-drawer]';
        await page.waitForSelector(drawer);
        assertEqual(await page.getAttribute(drawer, 'role'), 'dialog', 'role');
        assertEqual(await page.getAttribute(drawer, 'aria-modal'), 'true', 'modal');
        assertEqual(await page.getAttribute(drawer, 'aria-label'), 'About', 'label');
        assertEqual(await page.textContent('[data-testid=about-version]'), '35.1300', 'version');
        assertEqual(await page.textContent('[data-testid=about-serial]'), 'PLNK-0123-4567-89AB-CDEF-0123-4567', 'serial');
        assert(await focusInside(page, drawer), 'focus moved into the drawer');
        await assertTrapped(page, drawer);
        await page.keyboard.press('Escape');
        await page.waitForSelector(drawer, { state: 'detached' });
        assertEqual(await focusedTestId(page), 'menu-button', 'focus back on the menu button');
        // Fetched once per page, not per opening.
        await fromMenu(page, 'About');
        await page.waitForSelector(drawer);
        await page.click(`${drawer} header button[aria-label=Close]`);
        await page.waitForSelector(drawer, { state: 'detached' });
        assertEqual((await calls(page, 'machine_serial')).length, 1, 'one serial read');
      },
    ],
    [
      'About keeps the dash and the built-in version when the native side fails; the logo opens the site',
      async () => {
        const { page, warnings } = await open({
          machine_serial: { reject: 'no serial' },
          app_version: { reject: 'x' },
          open_url: { reject: 'no browser' },
        });
        await fromMenu(page, 'About');
        await page.waitForSelector('[data-testid=about-drawer]');
        assertEqual(await page.textContent('[data-testid=about-serial]'), '—', 'serial placeholder');
        assertEqual(await page.textContent('[data-testid=about-version]'), '35.1204', 'built-in version');
        const logo = 'button:has(img.partner-kr)';
        assertEqual(await page.getAttribute(logo, 'title'), SITE, 'logo tooltip');
        await page.click(logo);
        await waitFor(async () => (await calls(page, 'open_url')).length === 1, { message: 'open_url' });
        assertEqual(await calls(page, 'open_url'), [{ url: SITE }], 'open_url argument');
        await waitFor(() => warnings.some((w) => w.startsWith('open url failed')), { message: 'console warning' });
        assert(await page.isVisible('[data-testid=about-drawer]'), 'About stays open');
      },
    ],
    [
      'Credits and the licence open from About and return to it; then the focus returns to the menu',
      async () => {
        const { page } = await open();
        await fromMenu(page, 'About');
        await page.click('[data-testid=about-credits]');
        const credits = '[data-testid=credits-drawer]';
        await page.waitForSelector(credits);
        await page.waitForSelector('[data-testid=about-drawer]', { state: 'detached' });
        const autofocus = await page.evaluate(() => document.activeElement?.matches('[data-testid=credits-drawer] header button[data-autofocus]'));
        assert(autofocus, 'focus on the Credits close button');
        const names = await page.$$eval(`${credits} .name`, (n) => n.map((x) => x.textContent));
        assertEqual(names[0], 'Inter', 'first entry');
        assertEqual(await page.textContent(`${credits} .badge`), 'SIL OFL 1.1', 'font badge');
        await assertTrapped(page, credits, 6);
        // Each way of closing leads back to About.
        for (const close of ['escape', 'overlay', 'button']) {
          if (close === 'escape') await page.keyboard.press('Escape');
          else if (close === 'overlay') await page.mouse.click(100, 400);
          else await page.click(`${credits} header button[aria-label=Close]`);
          await page.waitForSelector('[data-testid=about-drawer]');
          await page.waitForSelector(credits, { state: 'detached' });
          assert(await focusInside(page, '[data-testid=about-drawer]'), `focus in About after ${close}`);
          if (close !== 'button') await page.click('[data-testid=about-credits]');
        }
        await page.click('[data-testid=about-eula]');
        await page.waitForSelector('[data-testid=eula-drawer]');
        assertEqual(await page.getAttribute('[data-testid=eula-drawer]', 'aria-label'), 'EULA', 'licence label');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=about-drawer]');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=about-drawer]', { state: 'detached' });
        await page.waitForSelector('[data-testid=eula-drawer]', { state: 'detached' });
        assertEqual(await focusedTestId(page), 'menu-button', 'focus back on the menu button');
      },
    ],
    [
      'the licence is in the current language and on the theme colours',
      async () => {
        const { page } = await open({}, { localStorage: { 'kel.locale': 'de', 'kel.theme': 'palmanova', 'kel.mode': 'light' } });
        await fromMenu(page, 'Über');
        await page.click('[data-testid=about-eula]');
        const eula = '[data-testid=eula-drawer]';
        await page.waitForSelector(eula);
        const titles = await page.$$eval(`${eula} h3`, (h) => h.map((x) => x.textContent));
        assertEqual(titles[0], 'Lizenz', 'German section title');
        assert((await page.textContent(`${eula} .copyright`)).includes('Alle Rechte vorbehalten'), 'German copyright line');
        const [bg, card] = await page.evaluate((s) => [
          getComputedStyle(document.querySelector(s)).backgroundColor,
          (() => {
            const probe = document.createElement('div');
            probe.style.background = 'var(--bg-card)';
            document.body.append(probe);
            const c = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return c;
          })(),
        ], eula);
        assertEqual(bg, card, 'drawer on the card background');
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'dialogs-eula-de-light.png') });
      },
    ],
    [
      'News without a connection says so, never makes a frame, and probes again on the next opening',
      async () => {
        const { page, news } = await open({ probe_url: { delay: 1500, value: false } });
        await fromMenu(page, 'News');
        const win = '[data-testid=news-window]';
        await page.waitForSelector(win);
        assertEqual(await page.getAttribute(win, 'aria-label'), 'News', 'label');
        assertEqual(await page.$$eval(`${win} iframe, ${win} [data-testid=news-offline]`, (e) => e.length), 0, 'only the close button while probing');
        await page.waitForSelector(`${win} [data-testid=news-offline]:has-text("No Internet connection.")`);
        assertEqual(await page.$$eval(`${win} iframe`, (f) => f.length), 0, 'no frame');
        await assertTrapped(page, win, 4);
        await page.keyboard.press('Escape');
        await page.waitForSelector(win, { state: 'detached' });
        assertEqual(await focusedTestId(page), 'menu-button', 'focus back');
        await page.evaluate(() => (window.__answers.probe_url = { reject: 'probe failed' }));
        await fromMenu(page, 'News');
        await page.waitForSelector(`${win} [data-testid=news-offline]`);
        assertEqual(await calls(page, 'probe_url'), [{ url: NEWS }, { url: NEWS }], 'a probe per opening');
        assertEqual(news.length, 0, 'the news page was never requested');
      },
    ],
    [
      'News with a connection shows the page in a sandboxed frame without a referrer',
      async () => {
        const { page, news } = await open({ probe_url: true });
        await fromMenu(page, 'News');
        const frame = '[data-testid=news-window] iframe';
        await page.waitForSelector(frame);
        const attrs = await page.$eval(frame, (f) => [f.getAttribute('src'), f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'), f.title]);
        assertEqual(attrs, [NEWS, 'allow-scripts allow-same-origin', 'no-referrer', 'News'], 'frame attributes');
        await waitFor(() => news.length > 0, { message: 'news page requested' });
        assertEqual(news[0].referer, null, 'no referrer sent');
        const heading = await page.frameLocator(frame).locator('#n').textContent();
        assertEqual(heading, 'Plenko news', 'news page shown');
        // A click on the backdrop outside the box closes; inside the box it does not.
        await page.mouse.click(640, 12);
        await page.waitForSelector('[data-testid=news-window]', { state: 'detached' });
      },
    ],
    [
      'a probe answer that comes after the window closed is not shown in the next opening',
      async () => {
        const { page } = await open({ probe_url: { delay: 600, value: true } });
        await fromMenu(page, 'News');
        await page.waitForSelector('[data-testid=news-window]');
        await page.keyboard.press('Escape');
        await page.evaluate(() => (window.__answers.probe_url = { pending: true }));
        await fromMenu(page, 'News');
        await page.waitForTimeout(900);
        assertEqual(await page.$$eval('[data-testid=news-window] iframe', (f) => f.length), 0, 'stale answer ignored');
      },
    ],
    [
      'the manual loads the page of the current language and wears the live theme',
      async () => {
        const { page } = await open({}, { localStorage: { 'kel.locale': 'nl', 'kel.theme': 'palmanova', 'kel.mode': 'light' } });
        await fromMenu(page, 'Handleiding');
        const frame = '[data-testid=manual-window] iframe';
        await page.waitForSelector(frame);
        assertEqual(await page.getAttribute(frame, 'src'), './manual/user_manual_nl.html', 'Dutch page');
        assertEqual(await page.getAttribute(frame, 'sandbox'), null, 'no sandbox');
        const inner = page.frameLocator(frame);
        assertEqual(await inner.locator('html').getAttribute('lang'), 'nl', 'page language');
        const app = await page.evaluate(() => {
          const s = getComputedStyle(document.documentElement);
          return { accent: s.getPropertyValue('--accent').trim(), bg: s.getPropertyValue('--bg').trim() };
        });
        const f = page.frames().find((x) => x.url().endsWith('user_manual_nl.html'));
        await waitFor(async () => (await f.evaluate(() => !!document.getElementById('vl-manual-theme'))), { message: 'theme style' });
        const dressed = await f.evaluate(() => {
          const s = getComputedStyle(document.documentElement);
          return {
            accent: s.getPropertyValue('--accent').trim(),
            bg: s.getPropertyValue('--bg').trim(),
          };
        });
        assertEqual([dressed.accent, dressed.bg], [app.accent, app.bg], 'theme variables in the page');
        const light = await bodyRgb(f);
        assert(light.every((c) => c > 200), `light page background, got ${light}`);
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'dialogs-manual-nl-light.png') });
        await assertTrapped(page, '[data-testid=manual-window]', 4);
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=manual-window]', { state: 'detached' });
        assertEqual(await focusedTestId(page), 'menu-button', 'focus back');
        // After a switch to dark the next opening is dark too.
        await page.click('[data-testid=mode-toggle]');
        await fromMenu(page, 'Handleiding');
        await page.waitForSelector(frame);
        const f2 = page.frames().find((x) => x.url().endsWith('user_manual_nl.html'));
        await waitFor(async () => (await f2.evaluate(() => !!document.getElementById('vl-manual-theme'))), { message: 'theme style' });
        const dark = await bodyRgb(f2);
        assert(dark.every((c) => c < 60), `dark page background, got ${dark}`);
      },
    ],
    [
      'every manual page opened alone is dark with the default accent',
      async () => {
        const { page } = await open();
        for (const id of ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt']) {
          await page.goto(`${ctx.server.url}manual/user_manual_${id}.html`);
          const look = await page.evaluate(() => ({
            lang: document.documentElement.lang,
            accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
          }));
          assertEqual([look.lang, look.accent], [id, '#4f7cff'], `${id}: language and accent`);
          const body = await bodyRgb(page);
          assert(body.every((c) => c < 60), `${id}: dark, got ${body}`);
        }
      },
    ],
    [
      'feedback refuses an empty message and a bad address, then sends the exact payload',
      async () => {
        const { page } = await open({ send_feedback: { delay: 400, value: null } }, { localStorage: { 'kel.locale': 'de' } });
        await fromMenu(page, 'Feedback');
        const d = '[data-testid=feedback-drawer]';
        await page.waitForSelector(d);
        assert(await focusInside(page, d), 'focus moved into the drawer');
        await assertTrapped(page, d);
        await page.click('[data-testid=feedback-send]');
        await page.waitForSelector(`${d} [data-testid=feedback-status]:has-text("Bitte")`);
        await page.fill(`${d} textarea`, '  Play lags on list C\n');
        await page.waitForSelector(`${d} [data-testid=feedback-status]`, { state: 'detached' });
        await page.fill(`${d} input[name=email]`, 'op@studio');
        await page.click('[data-testid=feedback-send]');
        await page.waitForSelector(`${d} [data-testid=feedback-status]`);
        assertEqual((await calls(page, 'send_feedback')).length, 0, 'nothing sent yet');
        await page.fill(`${d} input[name=email]`, ' op@studio.fm ');
        await page.fill(`${d} input[name=name]`, ' Ana ');
        await page.fill(`${d} input[name=company]`, 'Radio 7');
        await page.selectOption(`${d} select`, 'feature');
        // Pressed twice quickly: one message.
        await page.click('[data-testid=feedback-send]');
        await page.click('[data-testid=feedback-send]', { force: true }).catch(() => {});
        await page.waitForSelector(`${d} [data-testid=feedback-send][disabled]`);
        await page.waitForSelector(`${d} [data-testid=feedback-status]:has-text("Danke")`);
        assertEqual(
          await calls(page, 'send_feedback'),
          [{ payload: { name: 'Ana', company: 'Radio 7', email: 'op@studio.fm', subject: 'Velunda Plenko: Funktionswunsch', message: '  Play lags on list C\n' } }],
          'one exact payload',
        );
        await waitFor(async () => (await page.inputValue(`${d} textarea`)) === '', { timeout: 5000, message: 'form cleared after 3 s' });
        assertEqual(await page.inputValue(`${d} select`), 'general', 'subject back to general');
      },
    ],
    [
      'a failed send shows the native text as text and keeps the form; the form survives closing',
      async () => {
        const { page } = await open({ send_feedback: { reject: 'SMTP login refused <b>535</b>' } });
        await fromMenu(page, 'Feedback');
        const d = '[data-testid=feedback-drawer]';
        await page.fill(`${d} textarea`, 'Hello');
        await page.click('[data-testid=feedback-send]');
        const status = `${d} [data-testid=feedback-status]`;
        await page.waitForSelector(status);
        assertEqual((await page.textContent(status)).trim(), 'Send failed: SMTP login refused <b>535</b>', 'error text');
        assertEqual(await page.$$eval(`${status} b`, (b) => b.length), 0, 'no markup from the error');
        const colour = await page.$eval(status, (e) => getComputedStyle(e).color);
        assertEqual(colour, 'rgb(239, 68, 68)', 'error red');
        await page.keyboard.press('Escape');
        await page.waitForSelector(d, { state: 'detached' });
        await fromMenu(page, 'Feedback');
        assertEqual(await page.inputValue(`${d} textarea`), 'Hello', 'message kept');
        await page.click(`${d} button:has-text("Clear")`);
        assertEqual(await page.inputValue(`${d} textarea`), '', 'cleared');
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'dialogs-feedback.png') });
      },
    ],
    [
      'screenshots: About, Credits and the manual in dark and light',
      async () => {
        await mkdir(SHOTS, { recursive: true });
        for (const [mode, theme] of [
          ['dark', 'illetes'],
          ['light', 'alcudia'],
        ]) {
          const { page } = await open({}, { localStorage: { 'kel.theme': theme, 'kel.mode': mode } });
          await fromMenu(page, 'About');
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(SHOTS, `dialogs-about-${theme}-${mode}.png`) });
          await page.click('[data-testid=about-credits]');
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(SHOTS, `dialogs-credits-${theme}-${mode}.png`) });
          await page.keyboard.press('Escape');
          await page.keyboard.press('Escape');
          await fromMenu(page, 'User Manual');
          await page.waitForSelector('[data-testid=manual-window] iframe');
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(SHOTS, `dialogs-manual-${theme}-${mode}.png`) });
        }
      },
    ],
  ];
}

/** The same dialogs in a browser page of the service: commands over HTTP. */
export function serviceDialogTests(ctx) {
  function api(answers, me = { loginRequired: false, authed: true, local: true, needsPassword: false }) {
    const commands = [];
    return {
      commands,
      me,
      invoke(cmd, args) {
        commands.push({ cmd, args });
        const base = { get_ui_settings: UI_ON, load_settings: {}, app_version: '35.1204', ...answers };
        if (cmd in base) {
          const a = base[cmd];
          return a && typeof a === 'object' && 'error' in a ? { body: { ok: false, error: a.error } } : { body: { ok: true, value: a } };
        }
        return { body: { ok: false, error: `${cmd}: not served here` } };
      },
      http(method, path) {
        if (path === '/api/me' && method === 'GET') return { body: me };
        if (path === '/api/login' && method === 'POST') {
          me.authed = true;
          return { status: 204 };
        }
        return undefined;
      },
    };
  }
  async function open(answers, me) {
    const service = api(answers, me);
    const server = await startServer(service);
    ctx.servers.push(server);
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    await routeNews(context);
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    return { page, service, context };
  }

  return [
    [
      'About reads the serial over HTTP and the logo opens the site in a new tab',
      async () => {
        const { page, service, context } = await open({ machine_serial: 'ABCDEFGHIJ' });
        await fromMenu(page, 'About');
        await page.waitForSelector('[data-testid=about-serial]:has-text("ABCD-EFGH-IJ")');
        const tab = context.waitForEvent('page');
        await page.click('button:has(img.partner-kr)');
        const opened = await tab;
        await opened.waitForLoadState('domcontentloaded').catch(() => {});
        assertEqual(opened.url(), SITE, 'new tab address');
        assert(!service.commands.some((c) => c.cmd === 'open_url'), 'no open_url command in a browser');
      },
    ],
    [
      'a browser that has to sign in reads the serial once signed in, not before',
      async () => {
        const { page, service } = await open({ machine_serial: 'WXYZ' }, { loginRequired: true, authed: false, local: false, needsPassword: false });
        await page.waitForSelector('[data-testid=login-gate]');
        assert(!service.commands.some((c) => c.cmd === 'machine_serial'), 'no serial read before sign-in');
        await page.fill('input[type=password]', 'Secret123');
        await page.press('input[type=password]', 'Enter');
        await page.waitForSelector('[data-testid=login-gate]', { state: 'detached' });
        await fromMenu(page, 'About');
        await page.waitForSelector('[data-testid=about-serial]:has-text("WXYZ")');
        assertEqual(service.commands.filter((c) => c.cmd === 'machine_serial').length, 1, 'one serial read');
      },
    ],
    [
      'news and feedback go through the service and show its error text',
      async () => {
        const { page, service } = await open({ probe_url: true, send_feedback: { error: 'mail server unreachable' } });
        await fromMenu(page, 'News');
        await page.waitForSelector('[data-testid=news-window] iframe[sandbox="allow-scripts allow-same-origin"]');
        await page.keyboard.press('Escape');
        await fromMenu(page, 'Feedback');
        await page.fill('[data-testid=feedback-drawer] textarea', 'From the browser');
        await page.click('[data-testid=feedback-send]');
        await page.waitForSelector('[data-testid=feedback-status]:has-text("Send failed: mail server unreachable")');
        const sent = service.commands.filter((c) => c.cmd === 'send_feedback').map((c) => c.args);
        assertEqual(
          sent,
          [{ payload: { name: '', company: '', email: '', subject: 'Velunda Plenko: General', message: 'From the browser' } }],
          'payload over HTTP',
        );
      },
    ],
  ];
}
