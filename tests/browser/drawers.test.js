// The mixer, the configuration drawer and the import drawer in Chromium, in
// the desktop shell (a fake bridge over a fake native side) and as a browser
// page of the service (the same fake native side answering over HTTP).
import { UI_ON, assert, assertEqual, installFakeBridge, startServer, waitFor } from './harness.js';
import { BOARD, DEVICES, fakeNative } from './fakeNative.js';

const NO_UPDATE = { current: '35.1204', latest: '35.1204', available: false, url: '', sha256: '' };
const clone = (v) => JSON.parse(JSON.stringify(v));

const ready = (page) => page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
const toasts = (page) => page.$$eval('[data-testid=toaster] .toast', (t) => t.map((x) => [x.dataset.kind, x.querySelector('.msg').textContent]));
const sent = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

async function openConfig(page, tab) {
  await page.click('[data-testid=menu-button]');
  await page.click('[role=menu] [role=menuitem]:has-text("Configuration")');
  await page.waitForSelector('[data-testid=config-drawer]');
  if (tab) await page.click(`[role=tab][data-tab=${tab}]`);
}

export function drawerTests(ctx) {
  async function open(init = {}, { ui = UI_ON, answers = {} } = {}) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await installFakeBridge(page, { get_ui_settings: ui, load_settings: {}, check_update: NO_UPDATE, app_version: '35.1204', ...answers });
    await page.addInitScript(
      ({ src, init }) => {
        const make = (0, eval)(`(${src})`);
        const native = make(init, (event, payload) => window.__emit(event, payload));
        window.__native = native;
        const own = window.__answers;
        window.__answers = new Proxy(own, {
          get: (t, cmd) => (cmd in t ? t[cmd] : native.handles(cmd) ? (args) => native.invoke(cmd, args) : undefined),
        });
      },
      { src: fakeNative.toString(), init: { board: clone(BOARD), devices: DEVICES, ...init } },
    );
    await page.goto(ctx.server.url);
    await ready(page);
    return { page, problems };
  }

  return [
    [
      'a fader moves by keyboard, mouse and double-click; a level from elsewhere moves it',
      async () => {
        const { page, problems } = await open({ volumes: { c1: 0.5 } });
        await page.click('[data-testid=mixer-toggle]');
        await waitFor(async () => (await page.evaluate(() => document.querySelector('[data-testid=mixer]').getBoundingClientRect().height)) === 240, {
          message: 'panel open at 240 px',
        });
        const names = await page.$$eval('[data-testid=mixer] .name', (n) => n.map((x) => [x.textContent, x.title]));
        assertEqual(names, [['1 · Jingles', 'Jingles'], ['2 · Beds', 'Beds'], ['3 · Music', 'Music']], 'strips');
        const fader = '[role=slider][data-list-id=c1]';
        assertEqual(await page.getAttribute(fader, 'aria-valuetext'), '-6 dB', 'stored level read at start');
        assertEqual(await page.getAttribute(fader, 'aria-label'), 'Jingles', 'slider label');
        assertEqual(await page.getAttribute(fader, 'aria-valuemax'), '3.16', 'slider range');

        await page.focus(fader);
        await page.keyboard.down('ArrowUp');
        await page.keyboard.up('ArrowUp');
        await page.keyboard.down('Shift');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.up('Shift');
        await waitFor(async () => (await sent(page, 'set_list_volume')).some((a) => a.persist), { message: 'stored on key up' });
        assertEqual(await page.getAttribute(fader, 'aria-valuetext'), '+5 dB', 'two key steps');
        const keyCalls = await sent(page, 'set_list_volume');
        assert(keyCalls[0].persist === false && keyCalls[0].listId === 'c1', `a key move first: ${JSON.stringify(keyCalls)}`);
        await waitFor(async () => (await page.evaluate(() => window.__native.state.audio.listVolumes.c1)) > 1.7, { message: 'stored gain' });

        // A press low on the body jumps there; the release stores the level.
        const box = await page.locator(fader).boundingBox();
        await page.evaluate(() => (window.__calls.length = 0));
        await page.mouse.move(box.x + box.width / 2, box.y + 10);
        await page.mouse.down();
        // -20 dB sits at 39.4 % of the travel; the pointer holds the cap's centre.
        await page.mouse.move(box.x + box.width / 2, box.y + 10 + (1 - 0.3945) * (box.height - 20), { steps: 8 });
        await page.mouse.up();
        await waitFor(async () => (await sent(page, 'set_list_volume')).some((a) => a.persist), { message: 'release stored' });
        assertEqual(await page.getAttribute(fader, 'aria-valuetext'), '-20 dB', 'dragged near -20 dB');
        const moves = await sent(page, 'set_list_volume');
        assert(moves.length >= 2 && moves.length <= 10, `moves are paced: ${moves.length}`);
        assertEqual(moves[moves.length - 1].persist, true, 'release persists last');

        await page.dblclick(fader);
        await waitFor(async () => (await page.evaluate(() => window.__native.state.audio.listVolumes.c1)) === 1, { message: 'double-click stores 0 dB' });
        assertEqual(await page.getAttribute(fader, 'aria-valuetext'), '0 dB', 'double-click reads 0 dB');

        // A control surface moves list 3; an old event changes nothing.
        await page.evaluate(() => window.__emit('volume', { listId: 'c3', seq: 1000, volume: 0.1 }));
        await page.waitForSelector('[role=slider][data-list-id=c3][aria-valuetext="-20 dB"]');
        await page.evaluate(() => window.__emit('volume', { listId: 'c3', seq: 999, volume: 1 }));
        await page.waitForTimeout(50);
        assertEqual(await page.getAttribute('[role=slider][data-list-id=c3]', 'aria-valuetext'), '-20 dB', 'stale event ignored');
        assertEqual(problems, [], 'page errors');
      },
    ],
    [
      'the meters light with the carts of their list and fall back when they stop',
      async () => {
        const { page } = await open();
        await page.click('[data-testid=mixer-toggle]');
        await page.waitForSelector('[data-testid=mixer] .strip');
        const lit = () =>
          page.$$eval('[data-testid=mixer] .strip', (s) => s.map((x) => [...x.querySelectorAll('.col')].map((c) => Number(c.dataset.lit))));
        await page.evaluate(() => {
          window.__emit('cart-status', { cellId: 'k2', state: 'playing', positionMs: 10, durationMs: 60000, levelL: -20, levelR: -40 });
          window.__emit('cart-status', { cellId: 'k3', state: 'playing', positionMs: 10, durationMs: 60000, levelL: -30, levelR: -1 });
        });
        await waitFor(async () => JSON.stringify(await lit()) === '[[0,0],[0,0],[8,12]]', { message: 'louder cart per channel' });
        assert(await page.$eval('[data-list-id=c3].strip', (s) => s.hasAttribute('data-on-air')), 'on-air bars lit');
        const top = await page.$eval('[data-list-id=c3].strip [data-channel=R] .seg:nth-child(12)', (s) => getComputedStyle(s).backgroundColor);
        await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-list-id=c3].strip [data-channel=R] .seg:nth-child(12)')).backgroundColor === 'rgb(255, 32, 32)');
        assert(top, 'top segment has a colour');
        await page.evaluate(() => {
          window.__emit('cart-status', { cellId: 'k2', state: 'stopped', positionMs: 0, durationMs: 0, levelL: -125, levelR: -125 });
          window.__emit('cart-status', { cellId: 'k3', state: 'stopped', positionMs: 0, durationMs: 0, levelL: -125, levelR: -125 });
        });
        await page.waitForTimeout(400);
        const falling = (await lit())[2];
        assert(falling[1] < 12 && falling[1] >= 10, `falls at about 11.7 dB/s: ${falling}`);
        await page.click('[data-testid=mixer-toggle]');
        assertEqual(await page.getAttribute('[data-testid=mixer]', 'aria-hidden'), 'true', 'closed panel hidden from assistive technology');
      },
    ],
    [
      'the lists tab changes the count, names, colours and sound cards',
      async () => {
        const { page } = await open({ routes: { c2: 'pa:gone', c3: 'Desk' }, board: { ...clone(BOARD), columns: [...clone(BOARD.columns), { id: 'c4', name: 'Spare' }] } });
        await page.click('[data-testid=mixer-toggle]');
        await openConfig(page, 'lists');
        await page.waitForSelector('select[aria-label="Sound card for list 1"]:not([disabled])');
        // Removing list 4 moves nothing; then to 2 lists: list 3's carts go to list 2.
        await page.click('button[aria-label="One list fewer"]');
        await waitFor(async () => (await page.$$('.list-entry')).length === 3, { message: 'three lists' });
        await page.fill('input[type=number][aria-labelledby=pn-count-label]', '2');
        await page.press('input[type=number][aria-labelledby=pn-count-label]', 'Enter');
        await page.waitForSelector('[data-testid=toaster] .toast:has-text("2 cart(s) moved to \\"Beds\\"")');
        await page.fill('input[type=number][aria-labelledby=pn-count-label]', '17');
        await page.press('input[type=number][aria-labelledby=pn-count-label]', 'Enter');
        assertEqual(await page.inputValue('input[type=number][aria-labelledby=pn-count-label]'), '2', 'invalid count put back');

        // Every keystroke renames; a blank name comes back as the default.
        const name = 'input[aria-label="List 1"]';
        await page.fill(name, '');
        await page.type(name, 'Ads');
        await waitFor(async () => (await page.evaluate(() => window.__native.state.board.columns[0].name)) === 'Ads', { message: 'renamed' });
        const renames = (await sent(page, 'board_apply')).filter((a) => a.op.op === 'renameColumn').map((a) => a.op.name);
        assertEqual(renames.slice(-3), ['A', 'Ad', 'Ads'], 'one rename per keystroke');
        assertEqual(await page.textContent('[data-testid=mixer] [data-list-id=c1] .name'), '1 · Ads', 'mixer follows the name');
        await page.fill(name, '   ');
        await page.click('h3:has-text("List names")');
        await waitFor(async () => (await page.inputValue(name)) === 'List 1', { message: 'default name written back' });

        // A colour chosen is previewed at once and committed as one op.
        await page.$eval('input[type=color][aria-label="Colour of list 1"]', (el) => {
          el.value = '#00aa00';
          el.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await waitFor(async () => (await page.$eval('[data-testid=mixer] [data-list-id=c1].strip', (s) => s.style.getPropertyValue('--list'))) === '#00aa00', { message: 'preview' });
        await page.$eval('input[type=color][aria-label="Colour of list 1"]', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
        await waitFor(async () => (await sent(page, 'board_apply')).some((a) => a.op.op === 'setColumnColor' && a.op.color === '#00aa00'), { message: 'colour op' });

        // Routes: a missing device warns; a name shared by nobody else resolves; a failed choice goes back.
        const entries = await page.$$eval('.list-entry', (e) => e.map((x) => [x.querySelector('select').value, !!x.querySelector('.pn-warn')]));
        assertEqual(entries, [['', false], ['', true]], 'list 2 routed to a missing device');
        await page.selectOption('select[aria-label="Sound card for list 1"]', 'pa:desk');
        await page.selectOption('select[aria-label="Sound card for list 2"]', 'pa:broken');
        await page.waitForSelector('[data-testid=toaster] [data-kind=error]:has-text("pa:broken: the sound card could not be opened")');
        const device = await sent(page, 'set_list_audio_device');
        assertEqual(device, [{ listId: 'c1', deviceId: 'pa:desk' }, { listId: 'c2', deviceId: 'pa:broken' }], 'device calls');
        assertEqual(await page.inputValue('select[aria-label="Sound card for list 2"]'), '', 'failed choice reverted');
        assert(await page.isVisible('.list-entry[data-list-id=c2] .pn-warn'), 'old route still missing');
        const label = await page.$eval('select[aria-label="Sound card for list 1"] option[value="pa:studio"]', (o) => o.textContent);
        assertEqual(label, 'Studio Out (System Default)', 'default device marked');

        // Lists locked remotely: count, names and colours cannot be used, sound cards can.
        await page.evaluate((ui) => window.__emit('ui', { ...ui, allow_modifying_lists: false }), UI_ON);
        await page.waitForSelector('text=The number, names and colours of the lists have been locked by remote control.');
        assert(await page.isDisabled('button[aria-label="One list more"]'), 'plus disabled');
        assert(await page.isDisabled('input[type=color][aria-label="Colour of list 1"]'), 'colour disabled');
        assertEqual(await page.getAttribute(name, 'readonly'), '', 'name read-only');
        assert(!(await page.isDisabled('select[aria-label="Sound card for list 1"]')), 'sound card still free');
        assertEqual(await page.$$eval('button:has-text("Reset list names")', (b) => b.length), 0, 'no reset buttons');
      },
    ],
    [
      'closing the drawer commits a colour being chosen; Escape closes it',
      async () => {
        const { page } = await open();
        await openConfig(page, 'lists');
        await page.$eval('input[type=color][aria-label="Colour of list 3"]', (el) => {
          el.value = '#123456';
          el.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=config-drawer]', { state: 'detached' });
        await waitFor(async () => (await page.evaluate(() => window.__native.state.board.columns[2].color)) === '#123456', { message: 'committed on close' });
        // Reopening keeps the tab.
        await openConfig(page);
        assertEqual(await page.getAttribute('[role=tab][data-tab=lists]', 'aria-selected'), 'true', 'tab kept');
        await page.click('[data-testid=config-drawer] button[aria-label=Close]');
        await page.waitForSelector('[data-testid=config-drawer]', { state: 'detached' });
      },
    ],
    [
      'the remote tab stores the allowed senders, ports and token, and shows the API status',
      async () => {
        const { page } = await open();
        await openConfig(page, 'remote');
        await page.waitForSelector('#pn-allow');
        assertEqual(await page.inputValue('#pn-allow'), '10.0.0.7', 'rules read');
        await page.fill('#pn-allow', ' 10.0.0.8 \n\n192.168.1.*\n');
        await page.click('[data-testid=udp-section] h3');
        await waitFor(async () => (await page.inputValue('#pn-allow')) === '10.0.0.8\n192.168.1.*', { message: 'cleaned rules shown' });
        await page.fill('#pn-allow', '10.0.0.8\nstudio pc');
        await page.click('[data-testid=udp-section] h3');
        await page.waitForSelector('[data-testid=toaster] [data-kind=error]:has-text("is not an IPv4 address or pattern")');
        await waitFor(async () => (await page.inputValue('#pn-allow')) === '10.0.0.8\n192.168.1.*', { message: 'rules in force back' });

        const udpPort = '[data-testid=udp-section] input[type=number]';
        for (const bad of ['0', '65536', '80.5']) {
          await page.fill(udpPort, bad);
          await page.press(udpPort, 'Tab');
          assertEqual(await page.inputValue(udpPort), '9251', `port ${bad} put back`);
        }
        const portToasts = (await toasts(page)).filter(([, m]) => m === 'Port must be between 1 and 65535.');
        assertEqual(portToasts.length, 3, 'one toast per bad port');
        await page.fill(udpPort, '65535');
        await page.press(udpPort, 'Tab');
        await page.click('[data-testid=udp-section] [role=switch]', { force: true });
        await waitFor(async () => (await sent(page, 'set_udp_settings')).length === 2, { message: 'udp saved twice' });
        assertEqual((await sent(page, 'set_udp_settings')).map((a) => a.settings), [
          { port: 65535, enabled: true },
          { port: 65535, enabled: false },
        ], 'udp settings');

        // The Control API: off, then on without a token on a busy port.
        assertEqual((await page.textContent('[data-testid=wsapi-status]')).trim(), 'Off', 'status off');
        const token = '[data-testid=wsapi-section] input[type=password]';
        assertEqual(await page.getAttribute(token, 'autocomplete'), 'new-password', 'no saved password offered for the token');
        await page.fill('[data-testid=wsapi-section] input[type=number]', '80');
        await page.press('[data-testid=wsapi-section] input[type=number]', 'Tab');
        await page.click('[data-testid=wsapi-section] [role=switch]', { force: true });
        await page.waitForSelector('[data-testid=wsapi-status]:has-text("Not running")');
        await page.waitForSelector('text=port 80 is in use by another program');
        await page.waitForSelector('text=No token set — the API is read-only');
        await page.fill(token, '  s3cret  ');
        await page.press(token, 'Tab');
        await waitFor(async () => (await sent(page, 'set_ws_api_settings')).some((a) => a.settings.token === 's3cret'), { message: 'token trimmed and saved' });
        await page.fill('[data-testid=wsapi-section] input[type=number]', '9300');
        await page.press('[data-testid=wsapi-section] input[type=number]', 'Tab');
        await page.waitForSelector('[data-testid=wsapi-status]:has-text("Running")');
        assert(!(await page.isVisible('text=No token set')), 'no read-only warning with a token');
        const shown = (await toasts(page)).map(([, m]) => m).join('\n');
        assert(!shown.includes('s3cret'), 'the token never shows in a toast');
      },
    ],
    [
      'the system tab saves autocue, exports, and imports a checked library with its problem list',
      async () => {
        const { page } = await open({
          checkReport: { columns: 3, cards: 12, mergedColumns: 1, newColumns: 2, appendAllowed: false },
          importError: 'library.json has 2 problems:\ncards[0]: missing field `id`\n<b>cards[3]</b>: bad colour',
        });
        await openConfig(page);
        await page.waitForSelector('[data-testid=autocue-section] input[type=range]');
        assertEqual(await page.inputValue('[data-testid=autocue-section] input[type=range]'), '-55', 'level read');
        await page.$eval('[data-testid=autocue-section] input[type=range]', (el) => {
          el.value = '-48';
          el.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await page.waitForSelector('[data-testid=autocue-section] :text("-48 dB")');
        assertEqual((await sent(page, 'set_autocue_settings')).length, 0, 'nothing saved while dragged');
        await page.$eval('[data-testid=autocue-section] input[type=range]', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
        await waitFor(async () => (await sent(page, 'set_autocue_settings')).length === 1, { message: 'saved on release' });
        assertEqual((await sent(page, 'set_autocue_settings'))[0].settings, { enabled: true, thresholdDb: -48 }, 'autocue settings');

        await page.click('[data-testid=library-section] button:has-text("Export")');
        await page.waitForSelector('[data-testid=library-result]:has-text("Library exported: plenko-library-2026-12-17.json")');

        await page.click('[data-testid=library-section] button:has-text("Import")');
        await page.waitForSelector('[data-testid=library-question]');
        const q = await page.textContent('[data-testid=library-question]');
        assert(q.includes('evening.json') && q.includes('Lists: 3 · Carts: 12'), `question: ${q}`);
        assert(q.includes('The library could not be read at startup'), 'append locked warning');
        assert(await page.isDisabled('[data-testid=library-question] button:has-text("Append")'), 'append disabled');
        await page.click('[data-testid=library-question] button:has-text("Overwrite")');
        const alert = page.locator('[data-testid=library-section] [role=alert]');
        await alert.waitFor();
        assertEqual(await alert.innerText(), 'library.json has 2 problems:\ncards[0]: missing field `id`\n<b>cards[3]</b>: bad colour', 'problems one per line, as text');
        assertEqual(await page.$$eval('[data-testid=library-section] [role=alert] b', (b) => b.length), 0, 'no markup from the text');
        assert(await page.isVisible('[data-testid=library-question]'), 'question kept after a failure');
        await page.click('[data-testid=library-question] button:has-text("Cancel")');
        assertEqual(await page.$$eval('[data-testid=library-section] [role=alert]', (a) => a.length), 0, 'cancel resets');

        // Importing switched off remotely takes a pending question away.
        await page.click('[data-testid=library-section] button:has-text("Import")');
        await page.waitForSelector('[data-testid=library-question]');
        await page.evaluate((ui) => window.__emit('ui', { ...ui, allow_import: false }), UI_ON);
        await page.waitForSelector('text=Importing has been switched off by remote control.');
        assertEqual(await page.$$eval('[data-testid=library-question]', (q) => q.length), 0, 'question removed');
      },
    ],
    [
      'an overwrite that skips carts shows them; one that skips none reports in a toast',
      async () => {
        const skipped = Array.from({ length: 11 }, (_, i) => ({ filePath: `/media/missing-${i + 1}.mp3` }));
        const { page } = await open({ importReport: { columns: 2, cards: 9, skipped } });
        await openConfig(page);
        await page.click('[data-testid=library-section] button:has-text("Import")');
        await page.click('[data-testid=library-question] button:has-text("Overwrite")');
        await page.waitForSelector('[data-testid=library-result]:has-text("Library replaced — lists: 2 · carts: 9")');
        const items = await page.$$eval('[data-testid=skipped] li', (l) => l.map((x) => x.textContent));
        assertEqual(items.length, 9, 'eight paths and the rest counted');
        assertEqual(items[8], '… +3', 'count of the others');
        await page.waitForSelector('[data-testid=toaster] [data-kind=success]:has-text("Library replaced")');
        assertEqual((await sent(page, 'library_import')).map((a) => a.mode), ['check', 'overwrite'], 'modes');
      },
    ],
    [
      'the import folder is chosen and cleared; the import drawer lists, checks and imports by name',
      async () => {
        const files = [
          { name: 'Morning.JSON', size: 1536, modified: Date.UTC(2026, 11, 1, 8, 30) },
          { name: 'evening.json', size: 1023 },
        ];
        const { page } = await open({ pickedFolder: '/srv/libraries', files, importReport: { columns: 2, cards: 4, skipped: [] } });
        assertEqual(await page.$$eval('[data-testid=import-button]', (b) => b.length), 0, 'no import button without a folder');
        await openConfig(page);
        assertEqual(await page.textContent('[data-testid=folder-path]'), 'None chosen', 'no folder');
        await page.click('button:has-text("Choose…")');
        await page.waitForSelector('[data-testid=folder-path]:has-text("/srv/libraries")');
        assertEqual(await sent(page, 'set_library_settings'), [{ settings: { importPath: '/srv/libraries' } }], 'folder stored');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=config-drawer]', { state: 'detached' });

        await page.click('[data-testid=import-button]');
        await page.waitForSelector('[data-testid=import-drawer] .file-row');
        assertEqual(await page.textContent('[data-testid=import-path]'), '/srv/libraries', 'folder shown');
        const rows = await page.$$eval('.file-row', (r) => r.map((x) => [x.querySelector('.name').textContent, x.querySelector('.detail').textContent]));
        assertEqual(rows[1], ['evening', '1023 B'], 'no date, bytes');
        assert(rows[0][0] === 'Morning' && /Dec 1, 2026.* · 1\.5 KB$/.test(rows[0][1]), `row 1: ${rows[0]}`);
        const height = await page.$eval('.file-row', (r) => r.getBoundingClientRect().height);
        assert(height >= 64, `rows for a touch screen: ${height}`);

        // Escape in the question goes back to the list; in the list it closes.
        await page.click('.file-row:has-text("evening")');
        await page.waitForSelector('[data-testid=import-drawer] [data-testid=library-question]');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=import-drawer] .file-row');
        await page.click('.file-row:has-text("Morning")');
        await page.click('[data-testid=import-drawer] button:has-text("Overwrite")');
        await page.waitForSelector('[data-testid=import-drawer]', { state: 'detached' });
        await page.waitForSelector('[data-testid=toaster] [data-kind=success]:has-text("Library replaced — lists: 2 · carts: 4")');
        assertEqual((await sent(page, 'library_import_file')).map((a) => [a.name, a.mode]), [
          ['evening.json', 'check'],
          ['Morning.JSON', 'check'],
          ['Morning.JSON', 'overwrite'],
        ], 'imports by name');

        // Clearing the folder while the drawer is open closes it and takes the button away.
        await page.click('[data-testid=import-button]');
        await page.waitForSelector('[data-testid=import-drawer]');
        await page.evaluate(() => window.__emit('library-settings', { importPath: null }));
        await page.waitForSelector('[data-testid=import-drawer]', { state: 'detached' });
        await page.waitForSelector('[data-testid=import-button]', { state: 'detached' });
      },
    ],
    [
      'the import drawer shows a failed check, a failed listing and a truncated folder',
      async () => {
        const files = Array.from({ length: 500 }, (_, i) => ({ name: `lib-${String(i).padStart(3, '0')}.json`, size: 2048 }));
        const { page } = await open({ importPath: '/srv/libraries', files, truncated: true });
        await page.evaluate(() => {
          window.__answers.library_import_file = () => {
            throw 'lib-001.json: not a JSON file: expected value at line 1 column 1';
          };
        });
        await page.click('[data-testid=import-button]');
        await page.waitForSelector('text=Only the first 500 files are listed.');
        await page.click('.file-row:has-text("lib-001")');
        const alert = await page.waitForSelector('[data-testid=import-drawer] [role=alert]');
        assert((await alert.textContent()).includes('lib-001') && (await alert.textContent()).includes('not a JSON file'), 'failure with the file');
        await page.evaluate(() => (window.__native.state.importPath = '/srv/gone'));
        await page.evaluate(() => {
          window.__answers.list_import_files = () => {
            throw '/srv/gone: No such file or directory';
          };
        });
        await page.click('[data-testid=import-drawer] button[aria-label=Refresh]');
        await page.waitForSelector('[data-testid=import-drawer] :text("/srv/gone: No such file or directory")');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=import-drawer]', { state: 'detached' });
      },
    ],
  ];
}

// The browser page of the service: the same screens, over HTTP and the event stream.
export function serviceDrawerTests(ctx) {
  async function open(init = {}, me = { loginRequired: true, authed: true, local: true, needsPassword: false }) {
    let server;
    const native = fakeNative({ board: clone(BOARD), devices: DEVICES, ...init }, (event, payload) => server.emit(event, payload));
    const commands = [];
    const passwords = [];
    server = await startServer({
      invoke(cmd, args) {
        commands.push({ cmd, args });
        if (cmd === 'get_ui_settings') return { body: { ok: true, value: UI_ON } };
        if (cmd === 'load_settings') return { body: { ok: true, value: {} } };
        if (!native.handles(cmd)) return { body: { ok: true, value: null } };
        try {
          return { body: { ok: true, value: native.invoke(cmd, args) ?? null } };
        } catch (err) {
          return { body: { ok: false, error: String(err) } };
        }
      },
      http(method, path, body) {
        if (path === '/api/me') return { body: me };
        if (path === '/api/password' && method === 'POST') {
          const { password } = JSON.parse(body);
          passwords.push(password);
          me.loginRequired = password !== '';
          return { status: 204 };
        }
        return undefined;
      },
    });
    ctx.servers.push(server);
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    await page.goto(server.url);
    await ready(page);
    await waitFor(() => server.sockets.size === 1, { message: 'event stream' });
    return { page, native, commands, passwords };
  }
  const calls = (commands, cmd) => commands.filter((c) => c.cmd === cmd).map((c) => c.args);

  return [
    [
      'in a browser: removing the access password sends the empty password and says so',
      async () => {
        const { page, passwords } = await open();
        await openConfig(page);
        await page.click('[data-testid=password-section] button:has-text("Remove password")');
        await page.waitForSelector('[data-testid=toaster] :text("Access password removed.")');
        assertEqual(passwords, [''], 'empty password sent');
        await page.waitForSelector('[data-testid=password-section] button:has-text("Remove password")', { state: 'detached' });
      },
    ],
    [
      'in a browser: a fader over HTTP, the folder typed by path, and the access password',
      async () => {
        const { page, native, commands, passwords } = await open({ importPath: '/srv/libraries' });
        await page.click('[data-testid=mixer-toggle]');
        await page.focus('[role=slider][data-list-id=c2]');
        await page.keyboard.press('End');
        await waitFor(() => native.state.audio.listVolumes.c2 === 0, { message: 'off stored' });
        assertEqual(await page.getAttribute('[role=slider][data-list-id=c2]', 'aria-valuetext'), '−∞ dB', 'off');
        assertEqual(calls(commands, 'set_list_volume').map((a) => a.persist), [false, true], 'move then store');

        await openConfig(page);
        const section = await page.$$eval('[data-testid=config-drawer] .content > section', (s) => s.map((x) => x.dataset.testid ?? ''));
        assertEqual(section[0], 'password-section', 'password first in a browser');
        await page.waitForSelector('[data-testid=password-section] :text("set")');
        const newField = '[data-testid=password-section] input[aria-label="New password"]';
        assertEqual(await page.getAttribute(newField, 'autocomplete'), 'new-password', 'no saved password filled in');
        await page.fill(newField, 'Longenough1');
        await page.fill('[data-testid=password-section] input[aria-label="Repeat password"]', 'Longenough2');
        await page.waitForSelector('text=The two entries do not match.');
        assert(await page.isDisabled('button:has-text("Change password")'), 'mismatch keeps the button off');
        await page.fill('[data-testid=password-section] input[aria-label="Repeat password"]', 'Longenough1');
        await page.click('button:has-text("Change password")');
        await page.waitForSelector('[data-testid=toaster] [data-kind=success]:has-text("Access password updated.")');
        assertEqual(passwords, ['Longenough1'], 'password sent');
        assertEqual(await page.inputValue(newField), '', 'fields emptied');
        const shown = (await toasts(page)).map(([, m]) => m).join('\n');
        assert(!shown.includes('Longenough1'), 'the password never shows in a toast');

        const folder = '[data-testid=library-section] input[aria-label="Import folder"]';
        assertEqual(await page.inputValue(folder), '/srv/libraries', 'folder field holds the path');
        await page.fill(folder, 'libraries');
        await page.press(folder, 'Tab');
        await page.waitForSelector('[data-testid=library-section] [role=alert]:has-text("libraries: not a full path")');
        assertEqual(native.state.importPath, '/srv/libraries', 'stored folder kept');
        const before = calls(commands, 'set_library_settings').length;
        await page.fill(folder, ' /srv/libraries ');
        await page.press(folder, 'Tab');
        await page.waitForTimeout(100);
        assertEqual(calls(commands, 'set_library_settings').length, before, 'the stored path again sends nothing');
        assertEqual(await page.$$eval('button:has-text("Choose…")', (b) => b.length), 0, 'no folder dialog in a browser');
        await page.click('[data-testid=library-section] button:has-text("Clear")');
        await waitFor(() => native.state.importPath === null, { message: 'folder cleared' });
        await page.waitForFunction((sel) => document.querySelector(sel)?.value === '', folder);
      },
    ],
    [
      'in a browser: the import drawer imports by name and the lists follow the board events',
      async () => {
        const { page, commands } = await open({
          importPath: '/srv/libraries',
          files: [{ name: 'show.json', size: 5242880, modified: Date.UTC(2026, 0, 2) }],
          importReport: { added: 3, newColumns: 1, skipped: [{ filePath: '/m/a.mp3' }] },
        });
        await page.click('[data-testid=import-button]');
        await page.waitForSelector('.file-row:has-text("5 MB")');
        await page.click('.file-row:has-text("show")');
        await page.click('[data-testid=import-drawer] button:has-text("Append")');
        await page.waitForSelector('[data-testid=import-result]:has-text("Library appended — carts added: 3 · new lists: 1")');
        assertEqual(await page.$$eval('[data-testid=import-result] li', (l) => l.map((x) => x.textContent)), ['/m/a.mp3'], 'skipped cart');
        await page.click('[data-testid=import-result] button:has-text("Close")');
        await page.waitForSelector('[data-testid=import-drawer]', { state: 'detached' });
        assertEqual(calls(commands, 'library_import_file').map((a) => a.mode), ['check', 'append'], 'check then append');

        await openConfig(page, 'lists');
        await page.click('button[aria-label="One list more"]');
        await page.waitForSelector('input[aria-label="List 4"]');
      },
    ],
  ];
}
