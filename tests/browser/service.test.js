// The built page in Chromium as a browser page of the service: commands over
// POST /api/invoke and events over the WebSocket /api/events, answered here.
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import { SHOTS, UI_ON, assert, assertEqual, installFakeBridge, startServer, waitFor } from './harness.js';

function serviceApi({ me = { loginRequired: false, authed: true, local: true, needsPassword: false }, password = null } = {}) {
  const state = { me: { ...me }, commands: [], refuse: false };
  return {
    state,
    invoke(cmd, args) {
      state.commands.push({ cmd, args });
      switch (cmd) {
        case 'get_ui_settings':
          return { body: { ok: true, value: UI_ON } };
        case 'load_settings':
          return { body: { ok: true, value: {} } };
        case 'app_version':
          return { body: { ok: true, value: '35.1204' } };
        default:
          return { body: { ok: false, error: `${cmd}: not served here` } };
      }
    },
    http(method, path, body) {
      if (path === '/api/me' && method === 'GET') return { body: state.me };
      if (path === '/api/login' && method === 'POST') {
        if (JSON.parse(body).password === password) {
          state.me.authed = true;
          return { status: 204 };
        }
        return { status: 401, body: { error: 'Wrong password' } };
      }
      return undefined;
    },
    refuseEvents: () => state.refuse,
  };
}

export function serviceTests(ctx) {
  async function open(api, init = {}) {
    const server = await startServer(api);
    ctx.servers.push(server);
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    if (init.bridge) await installFakeBridge(page, {}, { shell: 'service' });
    await page.goto(server.url);
    return { page, server };
  }
  const ready = (page) => page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });

  return [
    [
      'runs the start-up over HTTP and listens on the event stream',
      async () => {
        const api = serviceApi();
        const { page, server } = await open(api);
        await ready(page);
        const cmds = api.state.commands.map((c) => c.cmd);
        assert(cmds.includes('get_ui_settings') && cmds.includes('load_settings'), `commands: ${cmds}`);
        assert(!cmds.includes('check_update') && !cmds.includes('show_main_window'), `no desktop-only commands: ${cmds}`);
        assertEqual(await page.$$eval('footer .left > *', (e) => e.length), 0, 'no update control in a browser');
        await waitFor(() => server.sockets.size === 1, { message: 'event stream' });
        server.emit('ui', { ...UI_ON, show_mixer: false });
        await page.waitForSelector('[data-testid=mixer-toggle]', { state: 'detached' });
        server.emit('ui', UI_ON);
        await page.waitForSelector('[data-testid=mixer-toggle]');
      },
    ],
    [
      'a lost event stream shows offline, comes back and re-reads the switches',
      async () => {
        const api = serviceApi();
        const { page, server } = await open(api);
        await ready(page);
        await waitFor(() => server.sockets.size === 1, { message: 'event stream' });
        const reads = () => api.state.commands.filter((c) => c.cmd === 'get_ui_settings').length;
        assertEqual(reads(), 1, 'one read at start-up');
        api.state.refuse = true;
        for (const ws of server.sockets) ws.terminate();
        await page.waitForSelector('footer :text("Server not responding")');
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'service-offline.png') });
        api.state.refuse = false;
        await waitFor(() => server.sockets.size === 1, { timeout: 15000, message: 'reconnect' });
        await page.waitForSelector('footer :text("Server not responding")', { state: 'detached' });
        await waitFor(() => reads() === 2, { message: 'switches read again' });
      },
    ],
    [
      'the sign-in gate refuses a wrong password and lets the right one in',
      async () => {
        const api = serviceApi({ me: { loginRequired: true, authed: false, local: false, needsPassword: false }, password: 'Secret123' });
        const { page } = await open(api);
        await ready(page);
        await page.waitForSelector('[data-testid=login-gate]');
        const early = api.state.commands.map((c) => c.cmd).filter((c) => c !== 'app_version');
        assertEqual(early, [], 'no start-up command before sign-in');
        await mkdir(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, 'service-login.png') });
        assertEqual(await page.evaluate(() => document.activeElement?.type), 'password', 'field focused');
        assertEqual(await page.evaluate(() => getComputedStyle(document.activeElement).userSelect), 'text', 'field text selectable');
        assert(await page.isDisabled('[data-testid=login-gate] button[type=submit]'), 'empty field disables the button');
        await page.fill('input[type=password]', 'wrong');
        await page.press('input[type=password]', 'Enter');
        await page.waitForSelector('[data-testid=login-gate] [role=alert]:has-text("Wrong password")');
        await page.fill('input[type=password]', 'Secret123');
        await page.click('[data-testid=login-gate] button[type=submit]');
        await page.waitForSelector('[data-testid=login-gate]', { state: 'detached' });
        await waitFor(() => api.state.commands.some((c) => c.cmd === 'get_ui_settings'), { message: 'main steps after sign-in' });
        await page.click('[data-testid=menu-button]');
        const entries = await page.$$eval('[role=menu] [role=menuitem]', (b) => b.map((x) => x.textContent.trim()));
        assertEqual(entries[0], 'Log Out', 'log-out entry for a remote browser');
        assert(!api.state.commands.some((c) => c.cmd === 'check_update'), 'no update check in a browser');
      },
    ],
    [
      'a service that wants a password set first says so instead of a form',
      async () => {
        const api = serviceApi({ me: { loginRequired: true, authed: false, local: false, needsPassword: true } });
        const { page } = await open(api);
        await ready(page);
        await page.waitForSelector('[data-testid=login-gate] [role=alert]');
        assertEqual(await page.$$eval('[data-testid=login-gate] input', (i) => i.length), 0, 'no password field');
      },
    ],
    [
      'with the service shell named, a present bridge is left alone',
      async () => {
        const api = serviceApi();
        const { page } = await open(api, { bridge: true });
        await ready(page);
        assert(api.state.commands.some((c) => c.cmd === 'get_ui_settings'), 'commands went over HTTP');
        assertEqual(await page.evaluate(() => window.__calls.length), 0, 'bridge unused');
      },
    ],
  ];
}
