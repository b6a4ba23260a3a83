// The board screen as an operator uses it, in the desktop shell (a bridge in
// front of a fake native side) and in a browser against the service.
import { UI_ON, assert, assertEqual, installNativeBridge, startServer, waitFor } from './harness.js';
import { createNative, makeBoard } from './boardNative.js';

const SOURCE = createNative.toString();
const tile = (id) => `[data-testid=cart-tile][data-card-id="${id}"]`;
const area = (list) => `[data-kanban-column-cards=":${list}"]`;

function smallBoard() {
  return { board: makeBoard(3, 3, { missing: ['l3c2'] }), selection: {}, ui: UI_ON };
}

/**
 * The picture of a tile's left meter as the screen shows it: for each pixel row from the top,
 * the colour in the middle column (clear of the tick marks at both edges).
 */
async function meterColumn(page, id) {
  const meter = page.locator(`${tile(id)} .ppm`).first();
  const png = (await meter.screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const x = Math.floor(img.width / 2);
    return Array.from({ length: img.height }, (_, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, png);
}

/** Which zone colour a pixel is: bright or dim green, yellow or red, or something else. */
function zoneOf([r, g, b]) {
  const near = (want) => Math.abs(r - want[0]) + Math.abs(g - want[1]) + Math.abs(b - want[2]) <= 24;
  const zones = { green: [34, 197, 94], yellow: [250, 204, 21], red: [239, 68, 68] };
  for (const [name, rgb] of Object.entries(zones)) {
    if (near(rgb)) return name;
    if (near(rgb.map((v) => Math.round(v * 0.2)))) return `dim ${name}`;
  }
  return 'other';
}

/** What both modes share: opening a page on a board and reading what the native side was asked. */
function boardTests(open) {
  return [
    [
      'arms with a click, fires with Play, counts with the statuses and stops everything',
      async () => {
        const { page, calls, tick } = await open(smallBoard());
        await page.click(tile('l1c2'));
        await page.waitForSelector(`${tile('l1c2')}[data-armed=true]`);
        assert(await page.isVisible(`${tile('l1c2')} [data-testid=cart-play]`), 'Play shown on the armed cart');
        await page.click(`${tile('l1c2')} [data-testid=cart-play]`);
        await page.waitForSelector(`${tile('l1c2')}[data-state=playing]`);
        await tick(12_300, -3);
        await waitFor(async () => (await page.textContent(`${tile('l1c2')} [data-testid=elapsed]`)) === '00:12.3', {
          message: 'elapsed clock',
        });
        assertEqual(await page.textContent(`${tile('l1c2')} [data-testid=countdown]`), '00:18.7', 'countdown');
        // The meter animates while the cart plays: its canvas is sized for drawing.
        await waitFor(() => page.evaluate((sel) => document.querySelector(`${sel} canvas`).width > 1, tile('l1c2')), {
          message: 'meter drawn',
        });
        await page.click('[data-testid=stop-all]');
        await page.waitForSelector(`${tile('l1c2')}[data-state=idle]`);
        assert(await page.isDisabled('[data-testid=stop-all]'), 'Stop All disabled with nothing playing');
        const cmds = (await calls()).map((c) => c.cmd);
        assert(cmds.includes('board_arm') && cmds.includes('cart_play') && cmds.includes('cart_stop_all'), cmds.join());
        const arm = (await calls()).find((c) => c.cmd === 'board_arm');
        assertEqual(arm.args, { columnId: 'l1', cardId: 'l1c2', force: false }, 'arm arguments');
      },
    ],
    [
      'drags a cart into another list, before the cart it was dropped on',
      async () => {
        const { page, calls } = await open(smallBoard());
        const from = await page.locator(tile('l1c1')).boundingBox();
        const to = await page.locator(tile('l2c2')).boundingBox();
        await page.mouse.move(from.x + 60, from.y + 60);
        await page.mouse.down();
        await page.mouse.move(from.x + 70, from.y + 70, { steps: 4 });
        await page.mouse.move(to.x + 60, to.y + 20, { steps: 20 });
        await page.waitForTimeout(250);
        await page.mouse.up();
        const move = await waitFor(async () => (await calls()).find((c) => c.cmd === 'board_apply' && c.args.op.op === 'moveCard'), {
          message: 'moveCard',
        });
        assertEqual(move.args.op, { op: 'moveCard', id: 'l1c1', column: 'l2', before: 'l2c2' }, 'move op');
        const order = () => page.$$eval(`${area('l2')} [data-testid=cart-tile]`, (ts) => ts.map((t) => t.dataset.cardId));
        await waitFor(async () => JSON.stringify(await order()) === JSON.stringify(['l2c1', 'l1c1', 'l2c2', 'l2c3']), {
          message: 'new order of list 2',
        }).catch(async (err) => {
          throw new Error(`${err.message}: ${JSON.stringify(await order())}`);
        });
      },
    ],
    [
      'a cart moved while on air keeps its meter and on-air mark on the list that plays it, until it stops',
      async () => {
        const initial = { board: makeBoard(3, 2), selection: {}, ui: UI_ON };
        const { page, emit, tick } = await open(initial);
        await page.click('[data-testid=mixer-toggle]');
        await page.waitForSelector('[data-testid=mixer] .strip');
        await page.click(`${tile('l1c1')} [data-testid=cart-play]`);
        await page.waitForSelector(`${tile('l1c1')}[data-state=playing]`);
        const onAir = () =>
          page.$$eval('[data-testid=mixer] .strip', (s) => s.filter((x) => x.hasAttribute('data-on-air')).map((x) => x.dataset.listId));
        // Moved to list 2 (as a drop or a remote edit would): the board answers with the new layout.
        const moved = {
          ...initial.board,
          cards: initial.board.cards.map((c) => (c.id === 'l1c1' ? { ...c, column: 'l2', position: 500 } : c)),
        };
        await emit('board', moved);
        await page.waitForSelector(`${area('l2')} ${tile('l1c1')}[data-state=playing]`);
        await tick(5_000, -3);
        await waitFor(async () => JSON.stringify(await onAir()) === '["l1"]', { message: 'list 1 on air' }).catch(async (err) => {
          throw new Error(`${err.message}: ${JSON.stringify(await onAir())}`);
        });
        await page.waitForTimeout(200);
        assertEqual(await onAir(), ['l1'], 'only the list that plays it is on air');
        // The lists are cut to one other list while the cart plays: no strip claims it.
        await emit('board', { columns: moved.columns.filter((c) => c.id === 'l2'), cards: moved.cards.filter((c) => c.column === 'l2') });
        await page.waitForSelector('[data-testid=mixer] .strip[data-list-id=l1]', { state: 'detached' });
        await tick(6_000, -3);
        await page.waitForTimeout(300);
        assertEqual(await onAir(), [], 'the remaining list is not on air');
      },
    ],
    [
      'searches by title or artist, counts what is shown, and clears',
      async () => {
        const { page } = await open(smallBoard());
        assertEqual(await page.textContent('[data-testid=board-count]'), '9 carts', 'count');
        await page.fill('[data-testid=board-search]', '  ARTIST 2 ');
        await waitFor(async () => (await page.$$('[data-testid=cart-tile]')).length === 3, { message: 'three shown' });
        assertEqual(await page.textContent('[data-testid=board-count]'), '3 of 9 carts', 'filtered count');
        await page.fill('[data-testid=board-search]', 'nothing like it');
        await page.waitForSelector('[data-testid=board-notice]:has-text("No cart matches this search.")');
        await page.click('[aria-label="Clear search"]');
        await waitFor(async () => (await page.$$('[data-testid=cart-tile]')).length === 9, { message: 'all shown' });
      },
    ],
    [
      'lock hides the edit buttons; a remote lock forces it and closes the editor',
      async () => {
        const { page, emit } = await open(smallBoard());
        assert(await page.isVisible(`${tile('l1c1')} [data-testid=cart-edit]`), 'edit shown');
        await page.click('[data-testid=board-lock]');
        await page.waitForSelector('[data-testid=board-lock][aria-pressed=true][aria-label=Unlock]');
        assertEqual(await page.$$(`[data-testid=cart-edit]`).then((x) => x.length), 0, 'edit buttons hidden');
        await page.click('[data-testid=board-lock]');
        await page.waitForSelector(`${tile('l1c1')} [data-testid=cart-edit]`);
        await page.click(`${tile('l1c1')} [data-testid=cart-edit]`);
        await page.waitForSelector('[data-testid=cart-edit-drawer]');
        await emit('ui', { ...UI_ON, board_always_locked: true });
        await page.waitForSelector('[data-testid=cart-edit-drawer]', { state: 'detached' });
        const lock = page.locator('[data-testid=board-lock]');
        assertEqual(await lock.getAttribute('aria-label'), 'Board locked by remote control', 'forced lock label');
        assert(await lock.isDisabled(), 'lock disabled while forced');
        await emit('ui', UI_ON);
        await page.waitForSelector('[data-testid=board-lock][aria-pressed=false]:not([disabled])');
      },
    ],
    [
      'edits title, artist and colour of a cart; Enter saves, colour first',
      async () => {
        const { page, calls } = await open(smallBoard());
        await page.click(`${tile('l2c1')} [data-testid=cart-edit]`);
        await page.waitForSelector('[data-testid=cart-edit-drawer]');
        assert(await page.evaluate(() => document.activeElement?.dataset.testid === 'cart-title'), 'title has the focus');
        await page.fill('[data-testid=cart-title]', 'Traffic bed');
        await page.fill('[data-testid=cart-artist]', 'Station');
        await page.$eval('[data-testid=cart-colour]', (el) => {
          el.value = '#3366ff';
          el.dispatchEvent(new Event('change', { bubbles: true }));
        });
        await page.focus('[data-testid=cart-title]');
        await page.keyboard.press('Enter');
        await page.waitForSelector('[data-testid=cart-edit-drawer]', { state: 'detached' });
        const writes = (await calls()).filter((c) => ['write_colour', 'write_audio_tags'].includes(c.cmd));
        assertEqual(
          writes,
          [
            { cmd: 'write_colour', args: { path: '/music/l2c1.mp3', colour: '#3366ff' } },
            { cmd: 'write_audio_tags', args: { path: '/music/l2c1.mp3', title: 'Traffic bed', artist: 'Station' } },
          ],
          'writes in order',
        );
        await page.waitForSelector(`${tile('l2c1')} .title:has-text("Traffic bed")`);
        const bg = await page.$eval(tile('l2c1'), (el) => getComputedStyle(el).backgroundColor);
        assertEqual(bg, 'rgb(51, 102, 255)', 'tile in the file colour');
      },
    ],
    [
      'a file colour read that answers after the operator typed keeps the typed texts',
      async () => {
        const file = '/music/l2c1.mp3';
        const initial = { ...smallBoard(), files: { [file]: { colour: '#22aa44' } } };
        const { page, calls, release } = await open(initial, { hold: { read_colour: file } });
        await waitFor(async () => (await calls()).some((c) => c.cmd === 'read_colour' && c.args.path === file), {
          message: 'colour read asked',
        });
        await page.click(`${tile('l2c1')} [data-testid=cart-edit]`);
        await page.waitForSelector('[data-testid=cart-edit-drawer]');
        assertEqual(await page.textContent('[data-testid=cart-colour-text]'), 'Automatic', 'colour not known yet');
        await page.fill('[data-testid=cart-title]', 'Typed before the answer');
        await release('read_colour');
        // The untouched colour takes the late answer; the typed title stays.
        await page.waitForSelector('[data-testid=cart-colour-text]:has-text("#22aa44")');
        assertEqual(await page.inputValue('[data-testid=cart-title]'), 'Typed before the answer', 'title kept');
        assertEqual(await page.inputValue('[data-testid=cart-artist]'), '', 'artist as it was');
        await page.focus('[data-testid=cart-title]');
        await page.keyboard.press('Enter');
        await page.waitForSelector('[data-testid=cart-edit-drawer]', { state: 'detached' });
        const writes = (await calls()).filter((c) => ['write_colour', 'write_audio_tags'].includes(c.cmd));
        assertEqual(
          writes,
          [{ cmd: 'write_audio_tags', args: { path: file, title: 'Typed before the answer', artist: '' } }],
          'the typed title written, the unchanged colour not',
        );
        await page.waitForSelector(`${tile('l2c1')} .title:has-text("Typed before the answer")`);
      },
    ],
  ];
}

export function boardDesktopTests(ctx) {
  async function open(initial, init = {}) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await installNativeBridge(page, SOURCE, initial, init);
    await page.goto(ctx.server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    await page.waitForSelector('[data-testid=cart-tile]');
    return {
      page,
      errors,
      calls: () => page.evaluate(() => window.__calls),
      tick: (pos, level) => page.evaluate(([p, l]) => window.__deliver(window.__native.tick(p, l)), [pos, level]),
      emit: (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
      release: (cmd) => page.evaluate((c) => window.__release[c](), cmd),
    };
  }

  const dropAt = async (page, type, box, paths) =>
    page.evaluate(
      ([type, x, y, paths]) => window.__emit(type, { paths, position: { x: x * devicePixelRatio, y: y * devicePixelRatio } }),
      [type, box.x, box.y, paths],
    );

  return [
    ...boardTests(open),
    [
      'from the keyboard, Enter or Space arms the focused cart and Alt with the arrows moves it, spoken in the page language',
      async () => {
        const { page, calls } = await open(smallBoard(), { localStorage: { 'kel.locale': 'de' } });
        const card = (id) => `[data-kanban-card-id=":${id}"]`;
        const moves = async () => (await calls()).filter((c) => c.cmd === 'board_apply' && c.args.op.op === 'moveCard').map((c) => c.args.op);
        const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-kanban-card-id'));
        for (const [id, key] of [['l1c2', 'Enter'], ['l1c3', ' ']]) {
          await page.focus(card(id));
          await page.keyboard.press(key === ' ' ? 'Space' : key);
          await page.waitForSelector(`${tile(id)}[data-armed=true]`);
        }
        assertEqual(await moves(), [], 'arming moves nothing');
        // Each control names the cart or list it acts on, in German and in the screen's words.
        const names = await page.evaluate((sel) => {
          const c = document.querySelector(sel);
          const label = (q) => c.querySelector(q)?.getAttribute('aria-label');
          return [c.getAttribute('aria-roledescription'), c.getAttribute('aria-label'), label('[data-testid=cart-play]'), label('[data-testid=cart-stop]'), label('[data-testid=cart-edit]'), label('[data-testid=cart-remove]'), label('[data-testid=cart-autonext]')];
        }, card('l1c3'));
        assertEqual(names, ['Cart', 'List 1 cart 3', 'List 1 cart 3 abspielen', 'List 1 cart 3 stoppen', 'Tags von List 1 cart 3 bearbeiten', 'List 1 cart 3 entfernen', 'Nach List 1 cart 3 den nächsten automatisch auswählen'], 'cart controls');
        const header = await page.$$eval('[data-list-id=l2] header button', (bs) => bs.map((b) => b.getAttribute('aria-label')));
        assertEqual(header, ['Liste List 2 zuklappen', 'Carts zur Liste List 2 hinzufügen'], 'list controls');

        await page.focus(card('l1c3'));
        await page.keyboard.press('Alt+ArrowUp');
        await waitFor(async () => (await moves()).length === 1, { message: 'move up sent' });
        assertEqual((await moves())[0], { op: 'moveCard', id: 'l1c3', column: 'l1', before: 'l1c2' }, 'moved up');
        await waitFor(async () => (await page.textContent('[data-testid=board-move-note]')) === 'List 1 cart 3 an Position 2 von 3 in der Liste List 1 verschoben.', { message: 'move spoken' });
        await waitFor(async () => (await focused()) === ':l1c3', { message: 'focus kept after moving up' });
        await page.keyboard.press('Alt+ArrowRight');
        await waitFor(async () => (await moves()).length === 2, { message: 'move right sent' });
        assertEqual((await moves())[1], { op: 'moveCard', id: 'l1c3', column: 'l2', before: 'l2c2' }, 'moved into the next list');
        await page.waitForSelector(`${area('l2')} ${tile('l1c3')}`);
        await waitFor(async () => (await page.textContent('[data-testid=board-move-note]')) === 'List 1 cart 3 an Position 2 von 4 in der Liste List 2 verschoben.', { message: 'second move spoken' });
        await waitFor(async () => (await focused()) === ':l1c3', { message: 'focus follows the cart into the next list' });
        // The first cart cannot go further up; the page stays where it is.
        await page.focus(card('l1c1'));
        await page.keyboard.press('Alt+ArrowUp');
        await page.keyboard.press('Alt+ArrowLeft');
        await page.waitForTimeout(200);
        assertEqual((await moves()).length, 2, 'no move past the edges');
        assert(await page.isVisible(tile('l1c1')), 'still on the board');
      },
    ],
    [
      'the meter lights its zones up to the level, and its peak mark holds while the bar falls',
      async () => {
        const { page, tick } = await open(smallBoard());
        await page.click(tile('l1c2'));
        await page.click(`${tile('l1c2')} [data-testid=cart-play]`);
        await page.waitForSelector(`${tile('l1c2')}[data-state=playing]`);
        // -30 dB is half the scale: bright green below, the dim scale above.
        await tick(1000, -30);
        const rowsAt = async (want) =>
          waitFor(
            async () => {
              const rows = await meterColumn(page, 'l1c2');
              return want(rows.map(zoneOf)) ? rows.map(zoneOf) : null;
            },
            { message: 'the meter picture' },
          ).catch(async (e) => {
            throw new Error(`${e.message}: ${(await meterColumn(page, 'l1c2')).map(zoneOf).join(', ')}`);
          });
        const half = await rowsAt((z) => {
          const h = z.length;
          return z.slice(1, Math.floor(h * 0.5) - 2).every((c) => c.startsWith('dim')) && z.slice(Math.ceil(h * 0.5) + 2).every((c) => c === 'green');
        });
        assert(half.length > 40, `meter ${half.length} px high`);
        // Up to -6 dB: green to -18 dB, then yellow; then the input drops away. The bar falls
        // at 11.7 dB/s while the peak mark stays at -6 dB for 1.5 s.
        await tick(2000, -6);
        await rowsAt((z) => z[Math.floor(z.length * 0.1) + 2] === 'yellow' && z[Math.floor(z.length * 0.1) - 3].startsWith('dim'));
        await tick(2100, -125);
        const falling = await rowsAt((z) => {
          const h = z.length;
          const mark = Math.round(h * 0.1);
          const below = Math.round(h * 0.2);
          return z.slice(mark - 1, mark + 1).some((c) => c === 'yellow') && z[below].startsWith('dim');
        });
        const h = falling.length;
        assert(falling.slice(Math.ceil(h * 0.95) - 2).some((c) => c === 'green'), 'the bar still lit at the bottom while falling');
      },
    ],
    [
      'the clocks stand at the top right beside the meters, clear of the cover, and keep their place as they count',
      async () => {
        const initial = { board: makeBoard(2, 2), selection: {}, ui: UI_ON };
        // Two hours: the longest clock text, "120:00.0".
        initial.board.cards[0].durationMs = 7_200_000;
        const { page, tick } = await open(initial);
        const place = () =>
          page.$eval(tile('l1c1'), (t) => {
            const box = (sel) => t.querySelector(sel).getBoundingClientRect().toJSON();
            const text = (id) => t.querySelector(`[data-testid=${id}]`).textContent;
            return { counters: box('.counters'), cover: box('.cover'), meters: box('.meters'), clocks: [text('countdown'), text('elapsed')] };
          });
        const idle = await place();
        assertEqual(idle.clocks, ['120:00.0', '00:00.0'], 'idle clocks');
        assert(idle.counters.left >= idle.cover.right + 6, `clocks clear of the cover: ${JSON.stringify(idle)}`);
        assert(Math.abs(idle.meters.left - 6 - idle.counters.right) < 1, `clocks beside the meters: ${JSON.stringify(idle)}`);
        assert(Math.abs(idle.counters.top - idle.cover.top) < 1, `clocks level with the cover: ${JSON.stringify(idle)}`);
        await page.click(tile('l1c1'));
        await page.click(`${tile('l1c1')} [data-testid=cart-play]`);
        await page.waitForSelector(`${tile('l1c1')}[data-state=playing]`);
        for (const [pos, clocks] of [
          [61_999, ['118:58.0', '01:01.9']],
          [6_000_000, ['20:00.0', '100:00.0']],
        ]) {
          await tick(pos, -12);
          const now = await waitFor(async () => {
            const p = await place();
            return JSON.stringify(p.clocks) === JSON.stringify(clocks) ? p : null;
          }, { message: `clocks ${clocks}` });
          assert(now.counters.right === idle.counters.right && now.counters.top === idle.counters.top, `clocks moved: ${JSON.stringify([idle, now])}`);
          assert(now.counters.left >= now.cover.right + 6, `clocks clear of the cover: ${JSON.stringify(now)}`);
        }
      },
    ],
    [
      'drops files from the desktop onto a list, in order, before the card under the pointer',
      async () => {
        const { page, calls } = await open(smallBoard());
        const box = await page.locator(tile('l2c2')).boundingBox();
        const at = { x: box.x + 40, y: box.y + 10 };
        await dropAt(page, 'drag-enter', at, ['/in/a.mp3', '/in/notes.txt', '/in/dj b.wav']);
        await page.waitForSelector('.pn-board.drop-active');
        await dropAt(page, 'drag-drop', at, ['/in/a.mp3', '/in/notes.txt', '/in/dj b.wav']);
        await page.waitForSelector('[data-testid=toaster] :text("Added 2 cart(s)")');
        await page.waitForSelector('[data-testid=toaster] :text("Skipped 1 unsupported file(s)")');
        assert(!(await page.$('.pn-board.drop-active')), 'drop mark cleared');
        const order = await page.$$eval(`${area('l2')} [data-testid=cart-tile] .label`, (ls) => ls.map((l) => l.textContent));
        assertEqual(order, ['List 2 cart 1', 'a', 'dj b', 'List 2 cart 2', 'List 2 cart 3'], 'list 2 order');
        const inserts = (await calls()).filter((c) => c.cmd === 'board_apply' && c.args.op.op === 'insertCard');
        assertEqual(inserts.map((c) => c.args.op.before), ['l2c2', 'l2c2'], 'inserted before the card');
      },
    ],
    [
      'titles of 20 characters show whole on a standard tile once the board is locked, beside nothing they cover',
      async () => {
        const initial = { board: makeBoard(3, 2), selection: {}, ui: UI_ON };
        const titles = ['Morning Jingle Intro', 'Traffic and Weather!', 'Station ID Long Form'];
        initial.board.cards.forEach((c, i) => {
          c.label = titles[i % titles.length];
          c.artist = 'Velunda Plenko Studio';
        });
        const { page } = await open(initial);
        const layout = () =>
          page.$$eval('[data-testid=cart-tile]', (tiles) =>
            tiles.map((t) => {
              const box = (sel) => t.querySelector(sel)?.getBoundingClientRect() ?? null;
              const title = t.querySelector('.title');
              return {
                id: t.dataset.cardId,
                tile: t.getBoundingClientRect().width,
                cut: title.scrollWidth > title.clientWidth,
                title: box('.title'),
                edits: box('.edits'),
                counters: box('.counters'),
                cover: box('.cover'),
                meters: box('.meters'),
                transport: box('.transport'),
              };
            }),
          );
        const overlaps = (a, b) => a && b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        // Unlocked: the title never runs under the edit buttons, the counters or the meters.
        for (const t of await layout()) {
          for (const part of ['edits', 'counters', 'meters', 'cover']) {
            assert(!overlaps(t.title, t[part]), `${t.id}: title covers the ${part}`);
          }
        }
        await page.click('[data-testid=board-lock]');
        await page.waitForSelector('[data-testid=board-lock][aria-pressed=true]');
        for (const t of await layout()) {
          assert(t.tile <= 250, `${t.id}: a standard tile (${t.tile} px)`);
          assert(!t.cut, `${t.id}: title cut at ${Math.round(t.title.width)} px`);
          for (const part of ['counters', 'meters', 'cover', 'transport']) assert(t[part]?.width > 0, `${t.id}: ${part} shown`);
          assert(!overlaps(t.title, t.counters) && !overlaps(t.title, t.meters), `${t.id}: title clear of counters and meters`);
        }
      },
    ],
    [
      'the list under the pointer is marked while files are dragged in, and only that list',
      async () => {
        const { page } = await open(smallBoard());
        const look = () =>
          page.$$eval('.pn-board section[data-list-id]', (ls) =>
            ls.map((l) => {
              const s = getComputedStyle(l);
              return [l.dataset.listId, `${s.backgroundColor}|${s.outlineStyle}|${s.outlineColor}|${s.boxShadow}`];
            }),
          );
        const idle = Object.fromEntries(await look());
        const marked = async () => (await look()).filter(([id, l]) => l !== idle[id]).map(([id]) => id);
        const over = async (type, id) => {
          const box = await page.locator(tile(`${id}c2`)).boundingBox();
          await dropAt(page, type, { x: box.x + 40, y: box.y + 10 }, type === 'drag-enter' ? ['/in/a.mp3'] : undefined);
        };
        await over('drag-enter', 'l2');
        await waitFor(async () => JSON.stringify(await marked()) === '["l2"]', { message: 'list 2 marked' });
        await over('drag-over', 'l3');
        await waitFor(async () => JSON.stringify(await marked()) === '["l3"]', { message: 'list 3 marked' });
        await page.evaluate(() => window.__emit('drag-leave', {}));
        await waitFor(async () => (await marked()).length === 0, { message: 'no list marked after leave' });
      },
    ],
    [
      'with drops switched off, files leave no mark and add nothing',
      async () => {
        const { page, calls } = await open({ ...smallBoard(), ui: { ...UI_ON, allow_drop: false } });
        const box = await page.locator(tile('l1c1')).boundingBox();
        await dropAt(page, 'drag-over', { x: box.x + 5, y: box.y + 5 }, []);
        await dropAt(page, 'drag-drop', { x: box.x + 5, y: box.y + 5 }, ['/in/a.mp3']);
        await page.waitForTimeout(200);
        assert(!(await page.$('.pn-board.drop-active')), 'no mark');
        assert(!(await calls()).some((c) => c.cmd === 'is_supported_audio'), 'nothing checked');
      },
    ],
    [
      'adds from the list button, sets a cover in the editor, and removes a cart after asking',
      async () => {
        const { page, calls } = await open(smallBoard());
        await page.click(`[data-list-id=l3] [data-testid=list-add]`);
        await page.waitForSelector(`${area('l3')} .label:has-text("picked one")`);
        await page.click(`${tile('l1c3')} [data-testid=cart-edit]`);
        await page.click('[data-artwork-drop]');
        await page.waitForSelector('[data-artwork-drop] img[src^="data:image/"]');
        await page.click('[data-testid=cart-edit-drawer] button:has-text("Cancel")');
        // The cover was written at once; Cancel keeps it, and the tile shows it.
        await page.waitForSelector(`${tile('l1c3')} .cover img`);
        assertEqual(await page.$eval(`${tile('l1c3')} .cover img`, (i) => i.draggable), false, 'cover not draggable');
        await page.click(`${tile('l1c3')} [data-testid=cart-remove]`);
        await page.waitForSelector('[data-testid=remove-cart-drawer][role=alertdialog]');
        assert(await page.evaluate(() => document.activeElement?.textContent === 'Cancel'), 'Cancel has the focus');
        await page.click('[data-testid=remove-confirm]');
        await page.waitForSelector(tile('l1c3'), { state: 'detached' });
        const cmds = (await calls()).map((c) => c.cmd);
        assert(cmds.includes('pick_audio_files') && cmds.includes('write_artwork') && cmds.includes('drop_preloaded_tracks'), cmds.join());
      },
    ],
    [
      'the remove question closes by Escape, its close button and the dimmed board, keeps the cart, and holds the focus',
      async () => {
        const { page, calls } = await open(smallBoard());
        const question = '[data-testid=remove-cart-drawer][role=alertdialog][aria-modal=true]';
        for (const close of [
          () => page.keyboard.press('Escape'),
          () => page.click(`${question} button[aria-label=Close]`),
          () => page.click('button[aria-label=Cancel][tabindex="-1"]', { position: { x: 20, y: 20 } }),
        ]) {
          await page.click(`${tile('l1c2')} [data-testid=cart-remove]`);
          await page.waitForSelector(question);
          for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
          assert(await page.$eval(question, (d) => d.contains(document.activeElement)), 'focus stays in the question');
          await close();
          await page.waitForSelector(question, { state: 'detached' });
        }
        await page.waitForSelector(tile('l1c2'));
        assert(!(await calls()).some((c) => c.cmd === 'drop_preloaded_tracks'), 'nothing removed');
      },
    ],
    [
      'a right click arms even a playing list refuses to re-arm, and says why',
      async () => {
        const { page } = await open(smallBoard());
        await page.click(`${tile('l1c1')} [data-testid=cart-play]`);
        await page.waitForSelector(`${tile('l1c1')}[data-state=playing]`);
        await page.click(tile('l1c2'), { button: 'right' });
        await page.waitForSelector('[data-testid=toaster] :text("Cannot change the selection while a cart in this list is playing.")');
        await page.click(tile('l2c3'), { button: 'right' });
        await page.waitForSelector(`${tile('l2c3')}[data-armed=true]`);
      },
    ],
    [
      'a list far to the right makes its tiles once the board is scrolled to it',
      async () => {
        const { page } = await open({ board: makeBoard(10, 4), selection: {}, ui: UI_ON });
        assertEqual((await page.$$(`${area('l10')} [data-testid=cart-tile]`)).length, 0, 'far list holds no tiles');
        await page.$eval('.pn-board', (b) => (b.scrollLeft = b.scrollWidth));
        await page.waitForSelector(`${tile('l10c4')}`);
        await page.click(tile('l10c2'));
        await page.waitForSelector(`${tile('l10c2')}[data-armed=true]`);
      },
    ],
    [
      'a missing file shows its mark and never shows Play',
      async () => {
        const { page } = await open({ ...smallBoard(), selection: { l3: 'l3c2' } });
        await page.waitForSelector(`${tile('l3c2')}[data-armed=true]`);
        assertEqual(await page.textContent(`${tile('l3c2')} .artist`), 'File not found', 'artist line');
        assert(!(await page.isVisible(`${tile('l3c2')} [data-testid=cart-play]`)), 'no Play on a missing cart');
      },
    ],
  ];
}

export function boardServiceTests(ctx) {
  async function open(initial, { hold = {} } = {}) {
    const native = createNative(initial);
    const commands = [];
    // hold = { cmd: path }: that command for that file waits until released.
    const gates = {};
    const releases = {};
    for (const cmd of Object.keys(hold)) gates[cmd] = new Promise((r) => (releases[cmd] = r));
    let server;
    const api = {
      async invoke(cmd, args) {
        commands.push({ cmd, args });
        if (gates[cmd] && args?.path === hold[cmd]) await gates[cmd];
        const r = native.invoke(cmd, args);
        setTimeout(() => r.events.forEach((e) => server.emit(e.event, e.payload)), 0);
        return 'error' in r ? { body: { ok: false, error: r.error } } : { body: { ok: true, value: r.value } };
      },
      http(method, path) {
        if (path === '/api/me') return { body: { loginRequired: false, authed: true, local: true, needsPassword: false } };
        return undefined;
      },
    };
    server = await startServer(api);
    ctx.servers.push(server);
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    await page.waitForSelector('[data-testid=cart-tile]');
    await waitFor(() => server.sockets.size > 0, { message: 'event stream' });
    return {
      page,
      calls: async () => commands,
      tick: async (pos, level) => native.tick(pos, level).forEach((e) => server.emit(e.event, e.payload)),
      emit: async (event, payload) => server.emit(event, payload),
      release: async (cmd) => releases[cmd](),
    };
  }

  return [
    ...boardTests(open),
    [
      'in a browser the cards have no remove button, the editor no artwork box, the lists no add button',
      async () => {
        const { page } = await open(smallBoard());
        assertEqual((await page.$$('[data-testid=cart-remove]')).length, 0, 'remove buttons');
        assertEqual((await page.$$('[data-testid=list-add]')).length, 0, 'add buttons');
        await page.dblclick(area('l1'), { position: { x: 20, y: 5 } });
        await page.click(`${tile('l1c1')} [data-testid=cart-edit]`);
        await page.waitForSelector('[data-testid=cart-edit-drawer]');
        assertEqual((await page.$$('[data-artwork-drop]')).length, 0, 'artwork box');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=cart-edit-drawer]', { state: 'detached' });
      },
    ],
  ];
}
