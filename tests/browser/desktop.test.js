// The built page in Chromium with a fake desktop bridge injected before load.
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import { SHOTS, UI_ON, assert, assertEqual, installFakeBridge, waitFor } from './harness.js';

const NO_UPDATE = { current: '35.1204', latest: '35.1204', available: false, url: '', sha256: '' };
const UPDATE = { current: '35.1204', latest: '35.1301', available: true, url: 'https://updates.example/p.dmg', sha256: 'ab12' };

export function desktopTests(ctx) {
  async function open(answers = {}, init = {}) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    const warnings = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    page.on('pageerror', (e) => warnings.push(`pageerror: ${e.message}`));
    await installFakeBridge(
      page,
      { get_ui_settings: UI_ON, load_settings: {}, check_update: NO_UPDATE, app_version: '35.1204', ...answers },
      init,
    );
    await page.goto(ctx.server.url);
    return { page, warnings };
  }
  const ready = (page) => page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
  const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd));

  return [
    [
      'starts behind the splash and sends its commands in order',
      async () => {
        const { page, warnings } = await open({ app_version: '35.1300' });
        await ready(page);
        const cmds = await calls(page);
        assertEqual(cmds[0], 'show_main_window', 'first command');
        const order = [
          'get_ui_settings',
          'load_settings',
          'board_load',
          'adopt_legacy_playout_default',
          'get_library_settings',
          'check_update',
        ].map((c) => cmds.indexOf(c));
        assert(order.every((i, k) => i > 0 && (k === 0 || i > order[k - 1])), `start-up order: ${cmds.join(', ')}`);
        await page.waitForSelector('#pn-topbar');
        await waitFor(async () => (await page.textContent('[data-testid=version]')) === '35.1300', { message: 'version text' });
        assertEqual(warnings, [], 'console warnings');
      },
    ],
    [
      'the splash waits for a slow update check, its bar as wide as the logo',
      async () => {
        const { page } = await open({ check_update: { delay: 1500, value: NO_UPDATE } });
        // The last step before the update check has ended; the bar waits there.
        await page.waitForFunction(() => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === '85');
        const widths = await page.evaluate(() => [
          document.querySelector('[data-testid=splash] img').getBoundingClientRect().width,
          document.querySelector('[role=progressbar]').getBoundingClientRect().width,
        ]);
        assert(widths[0] > 50 && Math.abs(widths[0] - widths[1]) < 1, `logo and track widths ${widths}`);
        await page.waitForTimeout(800);
        assert(await page.isVisible('[data-testid=splash]'), 'splash still up while the check runs');
        await ready(page);
        await page.waitForSelector('footer button:has-text("Check for Update")');
      },
    ],
    [
      'the layout is made beneath the splash once the last step has ended, never before',
      async () => {
        const { page } = await open({ check_update: { delay: 800, value: NO_UPDATE } });
        await page.waitForFunction(() => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === '85');
        assert(!(await page.$('[data-testid=content]')), 'no layout while the update check runs');
        // The layout is in place while the splash still covers it, in its closing pause.
        const covered = await page.waitForFunction(
          () => {
            const splash = document.querySelector('[data-testid=splash]');
            if (!splash || !document.querySelector('[data-testid=content]') || getComputedStyle(splash).opacity !== '1') return null;
            const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
            const timing = splash.getAnimations().map((a) => a.effect.getTiming());
            return { onTop: splash.contains(top), topbar: !!document.querySelector('#pn-topbar'), timing: timing.map((t) => [t.delay, t.duration]) };
          },
          null,
          { polling: 'raf', timeout: 15000 },
        );
        assertEqual(await covered.jsonValue(), { onTop: true, topbar: true, timing: [[280, 350]] }, 'layout beneath the splash');
        await ready(page);
        const cmds = await calls(page);
        const layoutCall = cmds.indexOf('app_version');
        assert(layoutCall > cmds.indexOf('check_update'), `the layout's calls follow the start-up: ${cmds.join(', ')}`);
      },
    ],
    [
      'the theme colours reach the page as the OKLCH values the themes define',
      async () => {
        const { page } = await open();
        await ready(page);
        const accent = await page.evaluate(() =>
          getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
        );
        assert(/^oklch\(/.test(accent), `computed --accent: ${accent}`);
      },
    ],
    [
      'a failing step is logged by name and the start goes on',
      async () => {
        const { page, warnings } = await open({ get_ui_settings: { reject: 'x' }, check_update: { reject: 'offline' } });
        await ready(page);
        assert(await page.isVisible('#pn-topbar'), 'top bar shown');
        assert(warnings.some((w) => w.startsWith('update check failed')), `warnings: ${warnings}`);
        // The check failed quietly: the operator can run it again.
        await page.waitForSelector('footer button:has-text("Check for Update")');
      },
    ],
    [
      'the pre-paint applies stored appearance and language; unknown mode words mean dark',
      async () => {
        const { page } = await open({}, { localStorage: { 'kel.theme': 'palmanova', 'kel.mode': 'light', 'kel.locale': 'de' } });
        // The splash is the first picture: it already wears the stored look.
        const attrs = await page.evaluate(() => ['data-theme', 'data-mode', 'lang'].map((a) => document.documentElement.getAttribute(a)));
        assertEqual(attrs, ['palmanova', 'light', 'de'], 'root attributes');
        const { page: p2 } = await open({}, { localStorage: { 'kel.mode': 'LIGHT' } });
        assertEqual(await p2.evaluate(() => document.documentElement.dataset.mode), 'dark', 'mode for LIGHT');
      },
    ],
    [
      'right click opens no menu and board text cannot be selected',
      async () => {
        const { page } = await open();
        await ready(page);
        const prevented = await page.evaluate(() => {
          const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
          document.querySelector('#pn-topbar').dispatchEvent(ev);
          return ev.defaultPrevented;
        });
        assert(prevented, 'context menu prevented');
        const select = await page.evaluate(() => getComputedStyle(document.querySelector('#pn-topbar')).userSelect);
        assertEqual(select, 'none', 'user-select in the app');
        // The macOS web view reads only the prefixed rule: it must survive the build.
        const html = await (await fetch(ctx.server.url)).text();
        assert(/#app\{-webkit-user-select:none/.test(html.replace(/\s+/g, '')), 'prefixed rule in the entry document');
      },
    ],
    [
      'theme, mode and language change at once and are saved together',
      async () => {
        const { page } = await open();
        await ready(page);
        await page.click('[data-testid=theme-picker]');
        const options = await page.$$('[role=listbox] [role=option]');
        assert(options.length === 17, `17 themes, got ${options.length}`);
        await page.click('[role=listbox] [data-value=palmanova]');
        await page.click('[data-testid=theme-picker]');
        await page.click('[role=listbox] [data-value=alcudia]');
        await page.click('[data-testid=mode-toggle]');
        assertEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'alcudia', 'theme attribute');
        assertEqual(await page.evaluate(() => document.documentElement.dataset.mode), 'light', 'mode attribute');
        const bg = await page.evaluate(() => getComputedStyle(document.querySelector('#pn-topbar')).backgroundColor);
        await page.click('[data-testid=language-picker]');
        await page.click('[role=listbox] [data-value=fr]');
        await page.click('[data-testid=menu-button]');
        const about = await page.textContent('[role=menu] [role=menuitem]:first-child');
        assert(about.trim() !== 'About', `menu translated, got ${about}`);
        await waitFor(async () => (await calls(page)).includes('save_settings'), { message: 'save_settings' });
        await page.waitForTimeout(500);
        const saves = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings));
        assertEqual(saves, [{ theme: 'alcudia', mode: 'light', language: 'fr' }], 'one appearance save');
        const stored = await page.evaluate(() => [localStorage.getItem('kel.theme'), localStorage.getItem('kel.mode'), localStorage.getItem('kel.locale')]);
        assertEqual(stored, ['alcudia', 'light', 'fr'], 'local storage mirror');
        assert(bg && bg !== 'rgba(0, 0, 0, 0)', `top bar has a background, got ${bg}`);
      },
    ],
    [
      'the lists open one at a time and close on a press outside the top bar',
      async () => {
        const { page } = await open();
        await ready(page);
        await page.click('[data-testid=theme-picker]');
        await page.click('[data-testid=language-picker]');
        assertEqual(await page.$$eval('[role=listbox]', (l) => l.length), 1, 'one list open');
        assertEqual(await page.getAttribute('[data-testid=language-picker]', 'aria-expanded'), 'true', 'language expanded');
        await page.mouse.click(600, 400);
        assertEqual(await page.$$eval('[role=listbox]', (l) => l.length), 0, 'lists closed');
        await page.click('[data-testid=menu-button]');
        await page.click('[data-testid=menu-button]');
        assertEqual(await page.$$eval('[role=menu]', (l) => l.length), 0, 'menu toggled shut');
      },
    ],
    [
      'the menu follows the configuration switch and hands focus to its button',
      async () => {
        const { page } = await open();
        await ready(page);
        await page.click('[data-testid=menu-button]');
        const entries = async () => page.$$eval('[role=menu] [role=menuitem]', (b) => b.map((x) => x.textContent.trim()));
        assertEqual(await entries(), ['About', 'News', 'User Manual', 'Feedback', 'Configuration'], 'menu entries');
        await page.evaluate((ui) => window.__emit('ui', { ...ui, show_configuration: false }), UI_ON);
        await waitFor(async () => (await entries()).length === 4, { message: 'configuration entry removed' });
        assertEqual(await page.$$eval('[role=menu] hr', (h) => h.length), 0, 'no separator');
        await page.click('[role=menu] [role=menuitem]:has-text("About")');
        assertEqual(await page.$$eval('[role=menu]', (l) => l.length), 0, 'menu closed');
        // The dialog takes the focus and, closed, gives it back to the menu button.
        await page.waitForSelector('[role=dialog][aria-label=About]');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[role=dialog][aria-label=About]', { state: 'detached' });
        assertEqual(await page.evaluate(() => document.activeElement?.dataset.testid), 'menu-button', 'focus on menu button');
      },
    ],
    [
      'the mixer toggle follows the panel and the switch',
      async () => {
        const { page } = await open();
        await ready(page);
        const toggle = '[data-testid=mixer-toggle]';
        assertEqual(await page.getAttribute(toggle, 'title'), 'Show Mixer', 'closed tooltip');
        await page.click(toggle);
        assertEqual(await page.getAttribute(toggle, 'aria-expanded'), 'true', 'expanded');
        assertEqual(await page.getAttribute(toggle, 'title'), 'Hide Mixer', 'open tooltip');
        await page.evaluate((ui) => window.__emit('ui', { ...ui, show_mixer: false }), UI_ON);
        await page.waitForSelector(toggle, { state: 'detached' });
        await page.evaluate((ui) => window.__emit('ui', ui), UI_ON);
        await page.waitForSelector(toggle);
        assertEqual(await page.getAttribute(toggle, 'aria-expanded'), 'false', 'panel closed by the switch');
      },
    ],
    [
      'an available update downloads from the bottom bar, a failure comes back with a toast',
      async () => {
        const { page } = await open({ check_update: UPDATE, run_update: { reject: 'sha256 mismatch' } });
        await ready(page);
        const button = 'footer button:has-text("Update available")';
        await page.waitForSelector(button);
        assertEqual(await page.getAttribute(button, 'title'), '35.1204 → 35.1301', 'tooltip');
        await page.click(button);
        await page.waitForSelector('[data-testid=toaster] [data-kind=error]');
        const texts = await page.$$eval('[data-testid=toaster] .msg', (m) => m.map((x) => x.textContent));
        assertEqual(texts, ['Downloading update …', 'Update download failed - please try again later.'], 'toasts');
        await page.waitForSelector(button);
        const run = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'run_update').args);
        assertEqual(run, { url: UPDATE.url, sha256: 'ab12' }, 'run_update arguments');
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'desktop-toasts.png') });
      },
    ],
    [
      'while downloading the bottom bar shows text, not a button',
      async () => {
        const { page } = await open({ check_update: UPDATE, run_update: { pending: true } });
        await ready(page);
        await page.click('footer button:has-text("Update available")');
        await page.waitForSelector('footer :text("Downloading …")');
        assertEqual(await page.$$eval('footer .left button', (b) => b.length), 0, 'no button while downloading');
      },
    ],
    [
      'check for update with nothing new says so',
      async () => {
        const { page } = await open();
        await ready(page);
        await page.click('footer button:has-text("Check for Update")');
        await page.waitForSelector('[data-testid=toaster] [data-kind=success]');
        assertEqual(await page.textContent('[data-testid=toaster] .msg'), 'You are up to date', 'toast text');
        assertEqual(await page.getAttribute('[data-testid=toaster]', 'aria-live'), 'polite', 'live region');
      },
    ],
    [
      'operator text is shown as text, never as markup',
      async () => {
        const { page } = await open({ check_update: { ...UPDATE, latest: '<img src=x onerror="window.__owned=1">' } });
        await ready(page);
        const title = await page.getAttribute('footer button:has-text("Update available")', 'title');
        assert(title.includes('<img'), 'raw text in tooltip');
        assertEqual(await page.evaluate(() => window.__owned ?? null), null, 'no script ran');
      },
    ],
    [
      'screenshots: light and dark, English and German',
      async () => {
        await mkdir(SHOTS, { recursive: true });
        for (const [mode, locale, theme] of [
          ['dark', 'en', 'illetes'],
          ['light', 'en', 'palmanova'],
          ['light', 'de', 'alcudia'],
          ['dark', 'de', 'dragonera'],
        ]) {
          const { page } = await open({}, { localStorage: { 'kel.theme': theme, 'kel.mode': mode, 'kel.locale': locale } });
          await page.waitForTimeout(120);
          await page.screenshot({ path: join(SHOTS, `splash-${theme}-${mode}-${locale}.png`) });
          await ready(page);
          await page.click('[data-testid=menu-button]');
          await page.screenshot({ path: join(SHOTS, `desktop-${theme}-${mode}-${locale}-menu.png`) });
          await page.click('[data-testid=theme-picker]');
          await page.screenshot({ path: join(SHOTS, `desktop-${theme}-${mode}-${locale}-themes.png`) });
        }
      },
    ],
  ];
}
