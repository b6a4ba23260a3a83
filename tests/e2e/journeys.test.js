// The whole program as operators use it: the real page, the real sound server, real files on
// disk and real remote peers. Each journey starts the program in a home folder of its own.
import { execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { assert, assertEqual, attachSession, exitOf, freePort, processFamily, requireCommands, sleep, startProgram, waitFor } from './harness.js';
import { answerFileDialog, clickAt, dragSource, drag, pageOnScreen, windowsOf, windowTexts } from './display.js';
import { outsideSender } from './outside.js';
import { peak, peakLevels, recordSinks, rms, startRecording, toneLevel, writeTone } from './sound.js';

const CONFIG = 'Library/Application Support/Korvane/Velunda/Plenko';
const SINKS = ['plenko_a', 'plenko_b', 'plenko_c'];
// Clearly above the null sinks' silence, clearly below the -12 dBFS test tones.
const HEARD = 0.02;
const SILENT = 0.002;

const BOARD = ['board_apply'];
const GERMAN_MODE_TOGGLE = 'Dunkles/helles Design umschalten';
const PLAYOUT = ['cart_play', 'cart_stop_all', 'set_list_audio_device', 'list_audio_outputs'];

/**
 * Starts the program on a home folder of its own (`files` are written into its configuration
 * folder first), skips unless it has the `needs` commands, and waits for the board on the page.
 */
async function start(ctx, { needs = BOARD, files = {}, home, lists = 'any', env = {}, unset = [] } = {}) {
  home ??= mkdtempSync(join(process.env.HOME, 'journey-'));
  const config = join(home, CONFIG);
  mkdirSync(config, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(config, name), text);
  const { session, run, close } = await ctx.driven({ env: { ...env, HOME: home }, unset });
  await requireCommands(session, needs);
  await waitFor(
    'the board on the page',
    async () => {
      const n = await session.page(() => document.querySelectorAll('[data-kanban-column-cards]').length);
      return lists === 'any' ? n > 0 : n === lists;
    },
    30000,
  );
  mkdirSync(join(home, 'audio'), { recursive: true });
  return { session, run, close, home, config };
}

/** The list ids in the page's order. */
const pageLists = (session) =>
  session.page(() => [...document.querySelectorAll('[data-kanban-column-cards]')].map((e) => e.dataset.kanbanColumnCards.slice(1)));

const tile = (id) => `[data-card-id="${id}"]`;
const tileState = (session, id) =>
  session.page((sel) => {
    const t = document.querySelector(sel);
    return t ? { state: t.dataset.state, armed: t.dataset.armed === 'true' } : null;
  }, tile(id));

/** The texts of the toasts on the page, for failure messages. */
const toasts = (session) => session.page(() => [...document.querySelectorAll('[data-testid="toaster"] .toast')].map((t) => t.textContent.trim()));

/** From now on the page keeps the text of every toast it shows, for `seenToasts`. */
const watchToasts = (session) =>
  session.page(() => {
    window.__seenToasts = [];
    const keep = () => {
      for (const t of document.querySelectorAll('[data-testid="toaster"] .toast')) {
        const text = t.textContent.trim();
        if (!window.__seenToasts.includes(text)) window.__seenToasts.push(text);
      }
    };
    new MutationObserver(keep).observe(document.body, { childList: true, subtree: true, characterData: true });
    keep();
  });
const seenToasts = (session) => session.page(() => window.__seenToasts);

/** The later half of a take: the recorder's first block may still hold older sound. */
const later = (take) => take.subarray(take.length >> 1);

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

/** Waits until library.json on disk satisfies `check` and answers it. */
const libraryOnDisk = (config, what, check) =>
  waitFor(`library.json: ${what}`, () => {
    const lib = readJson(join(config, 'library.json'));
    return check(lib) ? lib : null;
  });

/** Adds a cart for `file` to the list, as the page does after a drop; answers its id. */
async function addCart(session, list, file, label, durationMs) {
  const applied = await session.value('board_apply', {
    op: { op: 'insertCard', card: { id: '', label, artist: '', column: list, filePath: file, position: 0, durationMs }, before: null },
  });
  assert(applied.ok && applied.id, `the cart was not added: ${JSON.stringify(applied).slice(0, 300)}`);
  await waitFor(`the tile of ${label}`, () => tileState(session, applied.id));
  return applied.id;
}

/** The ids of the tiles in a list, in the page's order. */
const listTiles = (session, list) =>
  session.page((l) => [...document.querySelectorAll(`[data-kanban-column-cards=":${l}"] [data-card-id]`)].map((t) => t.dataset.cardId), list);

/** The id of the cart whose tile shows `label`, once there is one. */
const tileLabelled = (session, label) =>
  waitFor(`the tile of ${label}`, () =>
    session.page((text) => [...document.querySelectorAll('[data-card-id]')].find((t) => t.querySelector('.label')?.textContent === text)?.dataset.cardId, label),
  );

/** Arms the cart with a click on its tile and fires it with its Play button, as the operator does. */
async function fire(session, id) {
  await session.click(tile(id));
  const now = await waitFor('the cart armed or playing', async () => {
    const t = await tileState(session, id);
    return t && (t.armed || t.state !== 'idle') ? t : null;
  });
  if (now.state === 'idle') await session.click(`${tile(id)} [data-testid="cart-play"]`);
  await waitFor('the cart on air', async () => (await tileState(session, id))?.state === 'playing');
}

/** How many streams play into the sink now. */
function streamsOn(sink) {
  const index = execFileSync('pactl', ['list', 'short', 'sinks'])
    .toString()
    .split('\n')
    .map((line) => line.split('\t'))
    .find((fields) => fields[1] === sink)?.[0];
  if (index === undefined) return 0;
  return execFileSync('pactl', ['list', 'short', 'sink-inputs'])
    .toString()
    .split('\n')
    .filter((line) => line.split('\t')[1] === index).length;
}

/** The program's web processes (those that run its page), at this moment. */
const webProcesses = (run) =>
  [...processFamily(run.child.pid)].filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });

/** How many lines of the program's log match `pattern` (a regular expression with the m flag). */
const logCount = (run, pattern) => [...(run.stdout + run.stderr).matchAll(pattern)].length;

/** Routes lists to sinks by their description: { listId: 'Plenko Studio B' }. */
async function route(session, routes) {
  const outputs = await session.value('list_audio_outputs', {});
  for (const [listId, name] of Object.entries(routes)) {
    const device = outputs.find((o) => o.name === name);
    assert(device, `no output named ${name} in ${JSON.stringify(outputs)}`);
    await session.value('set_list_audio_device', { listId, deviceId: device.id });
  }
}

export const journeyTests = [
  {
    name: 'first start: default lists, library and settings written privately; a second start keeps them',
    async run(ctx) {
      const { session, config, home } = await start(ctx, { lists: 8 });
      const lib = await libraryOnDisk(config, 'the default board', (l) => l.columns?.length === 8);
      assertEqual(lib.cards, [], 'carts of a first start');
      assertEqual(await pageLists(session), lib.columns.map((c) => c.id), 'lists on the page and on disk');
      const libMode = statSync(join(config, 'library.json')).mode;
      assertEqual(libMode & 0o022, 0, `library.json writable by others (${(libMode & 0o777).toString(8)})`);

      // The page stores its own keys on the first change of the mode.
      await session.click('[data-testid="mode-toggle"]');
      const settingsPath = join(config, 'settings.json');
      await waitFor('settings.json', () => existsSync(settingsPath) && 'mode' in readJson(settingsPath));
      assertEqual(statSync(settingsPath).mode & 0o777, 0o600, 'settings.json mode');

      const before = readFileSync(join(config, 'library.json'), 'utf8');
      await session.value('automation_hide', {});
      const second = startProgram({ env: { HOME: home } });
      ctx.cleanups.push(second.stop);
      assertEqual((await exitOf(second)).code, 0, `exit code of the second start (${second.stderr.slice(-300)})`);
      await waitFor('the first window shown again', async () => (await session.value('automation_window', {})).visible);
      assertEqual(readFileSync(join(config, 'library.json'), 'utf8'), before, 'library.json after the second start');
    },
  },
  {
    name: 'appearance: a language, theme and mode chosen on the page are stored, and the next start opens in them',
    async run(ctx) {
      const { session, config, home, run } = await start(ctx);
      await session.click('[data-testid="language-picker"]');
      await session.click('li[role="option"][data-value="de"]');
      await session.click('[data-testid="theme-picker"]');
      await session.click('li[role="option"][data-value="deia"]');
      await session.click('[data-testid="mode-toggle"]');
      const appearance = (s) =>
        s.page(() => [
          document.documentElement.lang,
          document.documentElement.dataset.theme,
          document.documentElement.dataset.mode,
          document.querySelector('[data-testid="mode-toggle"]')?.getAttribute('aria-label') ?? '',
        ]);
      assertEqual(await appearance(session), ['de', 'deia', 'light', GERMAN_MODE_TOGGLE], 'the page after the choice');
      const settingsPath = join(config, 'settings.json');
      const stored = await waitFor('the appearance in settings.json', () => {
        const s = existsSync(settingsPath) ? readJson(settingsPath) : {};
        return s.language === 'de' && s.mode === 'light' && s.theme === 'deia' ? s : null;
      });
      assertEqual([stored.language, stored.theme, stored.mode], ['de', 'deia', 'light'], 'settings.json');

      // Without the page's own copy, the file alone brings the choice back.
      await session.run(() => localStorage.clear());
      await session.request('DELETE', '/window').catch(() => {});
      assertEqual((await exitOf(run)).code, 0, 'exit code after the close');
      const again = await start(ctx, { home });
      await waitFor('the next start in German, deia and light', async () => {
        const [lang, theme, mode, toggle] = await appearance(again.session);
        return lang === 'de' && theme === 'deia' && mode === 'light' && toggle === GERMAN_MODE_TOGGLE;
      });
    },
  },
  {
    name: 'build a board: a cart picked in the file dialog, one dropped from outside, one dragged to the next list; tags and colour into the file; lists renamed, recoloured, counted',
    async run(ctx) {
      const { session, config, home, run } = await start(ctx, {
        needs: [...BOARD, 'probe_audio_file', 'write_audio_tags', 'read_colour', 'write_colour'],
      });
      const [a, b] = await pageLists(session);
      const one = join(home, 'audio', 'one.wav');
      const two = join(home, 'audio', 'two.wav');
      const oneMs = writeTone(one, 440, 2);
      writeTone(two, 660, 2);
      const screen = await pageOnScreen(session, run.child.pid);

      // The "+" of the first list opens the file dialog; the operator types the file's path.
      const before = windowsOf(run.child.pid);
      await session.click(`[data-list-id="${a}"] [data-testid="list-add"]`);
      await answerFileDialog(run.child.pid, before, one);
      const first = await tileLabelled(session, 'one');
      assertEqual(await listTiles(session, a), [first], 'the first list after the pick');

      // A file dragged from another program's window (kept clear of the lists) onto the second list.
      const source = await dragSource(1100, 640, [two]);
      ctx.cleanups.push(source.stop);
      await drag([1160, 700], await screen.at(`[data-kanban-column-cards=":${b}"]`));
      const second = await tileLabelled(session, 'two').catch((e) => {
        throw new Error(`${e.message}; the drag source said ${JSON.stringify(source.lines)} ${source.err}`);
      });
      assertEqual(await listTiles(session, b), [second], 'the second list after the drop');
      await source.stop();

      // The picked cart dragged with the pointer into the second list, onto the dropped one.
      await drag(await screen.at(tile(first)), await screen.at(`[data-kanban-column-cards=":${b}"] ${tile(second)}`));
      await waitFor('the dragged cart in the second list', async () => (await listTiles(session, b)).includes(first));
      assertEqual(await listTiles(session, a), [], 'the first list after the drag');
      const placed = await libraryOnDisk(config, 'both carts in the second list', (l) => l.cards.filter((c) => c.column === b).length === 2);
      assertEqual(placed.cards.map((c) => [c.id, c.filePath]).sort(), [[first, one], [second, two]].sort(), 'carts on disk');

      // Tags and colour through the cart editor.
      await session.click(`${tile(first)} [data-testid="cart-edit"]`);
      // The editor fills its fields again when the file's colour arrives; type once it has.
      await waitFor('the typed texts kept by the editor', async () => {
        await session.type('[data-testid="cart-title"]', 'Morning Jingle', { clear: true });
        await session.type('[data-testid="cart-artist"]', 'Studio Band', { clear: true });
        await sleep(500);
        return session.page(
          () => [document.querySelector('[data-testid="cart-title"]').value, document.querySelector('[data-testid="cart-artist"]').value].join('|') === 'Morning Jingle|Studio Band',
        );
      });
      await session.page(() => {
        const input = document.querySelector('[data-testid="cart-colour"]');
        input.value = '#ff8800';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await session.click('[data-testid="cart-save"]');
      let seen;
      const probed = await waitFor('the tags in the file', async () => {
        seen = await session.value('probe_audio_file', { path: one });
        return seen.title === 'Morning Jingle' ? seen : null;
      }).catch(async (e) => {
        throw new Error(`${e.message}; the file reads ${JSON.stringify(seen)}; toasts ${JSON.stringify(await toasts(session))}`);
      });
      assertEqual([probed.title, probed.artist], ['Morning Jingle', 'Studio Band'], 'tags read back');
      assertEqual(await session.value('read_colour', { path: one }), '#ff8800', 'colour read back');
      const bytes = readFileSync(one);
      assert(bytes.includes(Buffer.from('Morning Jingle')), 'the title is not in the file on disk');
      assert(bytes.length > 44 + oneMs * 192 - 1000, 'the audio of the file was cut');
      await libraryOnDisk(config, 'the new title', (l) => l.cards.find((c) => c.id === first)?.label === 'Morning Jingle');

      // Lists: name, colour, count.
      await session.value('board_apply', { op: { op: 'renameColumn', id: a, name: 'Jingles' } });
      await session.value('board_apply', { op: { op: 'setColumnColor', id: b, color: '#22c55e' } });
      await waitFor('the new name on the page', () =>
        session.page((id) => document.querySelector(`[data-list-id="${id}"] .name`)?.textContent === 'Jingles', a),
      );
      await libraryOnDisk(config, 'name and colour', (l) => {
        const byId = Object.fromEntries(l.columns.map((c) => [c.id, c]));
        return byId[a]?.name === 'Jingles' && byId[b]?.color === '#22c55e';
      });
      const counted = await session.value('board_apply', { op: { op: 'setColumnCount', count: 3 } });
      assert(counted.ok, 'the list count was not changed');
      await waitFor('three lists on the page', async () => (await pageLists(session)).length === 3);
      const lib = await libraryOnDisk(config, 'three lists', (l) => l.columns.length === 3);
      assertEqual(lib.cards.map((c) => c.id).sort(), [first, second].sort(), 'carts kept by the count change');
    },
  },
  {
    name: "on air: a fired cart sounds on its list's sink only; two lists at once; Stop ends one; Stop All silences both",
    async run(ctx) {
      const { session, home } = await start(ctx, { needs: [...BOARD, ...PLAYOUT] });
      const [a, b] = await pageLists(session);
      await route(session, { [a]: 'Plenko Alpha', [b]: 'Plenko Studio B' });
      const low = join(home, 'audio', 'low.wav');
      const high = join(home, 'audio', 'high.wav');
      const lowCart = await addCart(session, a, low, 'low', writeTone(low, 440, 20));
      const highCart = await addCart(session, b, high, 'high', writeTone(high, 1000, 20));

      await fire(session, lowCart);
      let heard = await recordSinks(SINKS, 800);
      assert(toneLevel(heard.plenko_a, 440) > HEARD, `the tone is not on the first list's sink (${toneLevel(heard.plenko_a, 440)})`);
      for (const other of ['plenko_b', 'plenko_c']) assert(rms(heard[other]) < SILENT, `${other} is not silent (${rms(heard[other])})`);

      await fire(session, highCart);
      heard = await recordSinks(SINKS, 800);
      assert(toneLevel(heard.plenko_a, 440) > HEARD, 'the first tone stopped when the second list fired');
      assert(toneLevel(heard.plenko_b, 1000) > HEARD, `the second tone is not on its sink (${toneLevel(heard.plenko_b, 1000)})`);
      assert(toneLevel(heard.plenko_b, 440) < SILENT, 'the first tone leaks into the second sink');
      assert(toneLevel(heard.plenko_a, 1000) < SILENT, 'the second tone leaks into the first sink');

      // Stop on the second cart's tile ends that cart alone.
      if (!(await tileState(session, highCart)).armed) await session.click(tile(highCart));
      await session.click(`${tile(highCart)} [data-testid="cart-stop"]`);
      await waitFor('the second tile stopped', async () => (await tileState(session, highCart))?.state === 'idle');
      heard = await recordSinks(SINKS, 800);
      assert(rms(later(heard.plenko_b)) < SILENT, `the second sink still sounds after its Stop (${rms(later(heard.plenko_b))})`);
      assert(toneLevel(later(heard.plenko_a), 440) > HEARD, 'the first list stopped with the second');
      assertEqual((await tileState(session, lowCart)).state, 'playing', 'the first tile after the second Stop');

      await fire(session, highCart);
      await session.click('[data-testid="stop-all"]');
      for (const id of [lowCart, highCart]) await waitFor('the tile stopped', async () => (await tileState(session, id))?.state === 'idle');
      await sleep(300);
      heard = await recordSinks(SINKS, 500);
      for (const sink of SINKS) assert(rms(heard[sink]) < SILENT, `${sink} still sounds after Stop All (${rms(heard[sink])})`);
    },
  },
  {
    name: "on air: one cart per sink while playing carts move between lists and a list is removed; the moved cart plays on its new list's sink; one Stop silences it",
    async run(ctx) {
      const { session, home } = await start(ctx, { needs: [...BOARD, ...PLAYOUT, 'cart_stop'] });
      const [a, b, c] = await pageLists(session);
      await route(session, { [a]: 'Plenko Alpha', [b]: 'Plenko Studio B', [c]: 'Plenko Gamma' });
      const files = { bed: [440, 60], ident: [1000, 30] };
      const path = (name) => join(home, 'audio', `${name}.wav`);
      const ms = Object.fromEntries(Object.entries(files).map(([name, [hz, s]]) => [name, writeTone(path(name), hz, s)]));
      const bed = await addCart(session, a, path('bed'), 'bed', ms.bed);
      const ident = await addCart(session, b, path('ident'), 'ident', ms.ident);

      /** Waits until `sink` sounds the tone, then answers a fresh take of every sink. */
      const once = async (sink, hz) => {
        await waitFor(`${hz} Hz on ${sink}`, async () => toneLevel(later((await recordSinks([sink], 400))[sink]), hz) > HEARD);
        return recordSinks(SINKS, 800);
      };
      const level = (heard, sink, hz) => toneLevel(later(heard[sink]), hz);
      const move = (id, column, before) => session.value('board_apply', { op: { op: 'moveCard', id, column, before } });
      const play = (id) => session.click(`${tile(id)} [data-testid="cart-play"]`);

      // The bed plays in the first list and is dragged, still playing, to the top of the second.
      await fire(session, bed);
      await once('plenko_a', 440);
      await move(bed, b, ident);
      await waitFor('the bed in the second list', async () => (await listTiles(session, b))[0] === bed);
      // The second list had no choice of its own: its first cart, the bed, is its armed cart.
      assert((await tileState(session, bed)).armed, 'the moved bed is not armed at the top of its new list');
      // Play there starts it on the second list's sink and takes it off the first's.
      await play(bed);
      let heard = await once('plenko_b', 440);
      assert(level(heard, 'plenko_a', 440) < SILENT, `the bed still sounds on the first sink too (${level(heard, 'plenko_a', 440)})`);
      assertEqual((await tileState(session, bed)).state, 'playing', 'the bed tile after its Play in the new list');
      // One Stop ends it: no copy is left anywhere.
      await session.click(`${tile(bed)} [data-testid="cart-stop"]`);
      await waitFor('the bed stopped', async () => (await tileState(session, bed))?.state === 'idle');
      await sleep(300);
      heard = await recordSinks(SINKS, 500);
      for (const sink of SINKS) assert(rms(later(heard[sink])) < SILENT, `${sink} still sounds after one Stop (${rms(later(heard[sink]))})`);

      // Playing again in the second list, the bed moves on to the third; Play on the second
      // list's armed cart ends it there.
      await fire(session, bed);
      await once('plenko_b', 440);
      await move(bed, c, null);
      await waitFor('the bed in the third list', async () => (await listTiles(session, c)).includes(bed));
      await fire(session, ident);
      heard = await once('plenko_b', 1000);
      assert(level(heard, 'plenko_b', 440) < SILENT, `two carts sound on the second sink (${level(heard, 'plenko_b', 440)})`);
      await waitFor('the moved bed reported stopped', async () => (await tileState(session, bed))?.state === 'idle');

      // The bed plays in the third list; the lists are cut to two, so it moves into the second
      // list, still sounding on the third list's sink. Play in the second list ends it.
      await fire(session, bed);
      await once('plenko_c', 440);
      const counted = await session.value('board_apply', { op: { op: 'setColumnCount', count: 2 } });
      assert(counted.ok && counted.moved === 1, `the list count change: ${JSON.stringify(counted).slice(0, 200)}`);
      await waitFor('the bed in the second list', async () => (await listTiles(session, b)).includes(bed));
      assert((await tileState(session, ident)).armed, 'the second list changed its armed cart');
      await play(ident);
      await waitFor('the removed list sink silent', async () => rms(later((await recordSinks(['plenko_c'], 400)).plenko_c)) < SILENT).catch(
        async (e) => {
          throw new Error(`${e.message}: the bed sounds on ${rms(later((await recordSinks(['plenko_c'], 400)).plenko_c))}`);
        },
      );
      heard = await recordSinks(SINKS, 800);
      assert(level(heard, 'plenko_b', 1000) > HEARD, 'the armed cart of the second list is not on its sink');
      assert(level(heard, 'plenko_c', 440) < SILENT, 'the bed still sounds on the sink of the removed list');
      await waitFor('the bed reported stopped', async () => (await tileState(session, bed))?.state === 'idle');
    },
  },
  {
    name: 'Check for Update with the update server out of reach is a failed check: no "You are up to date", the button offered again',
    async run(ctx) {
      // Nothing listens on a port just freed: every request is refused at once.
      const { session } = await start(ctx, { env: { PLENKO_UPDATE_ORIGIN: `http://127.0.0.1:${await freePort()}` } });
      const check = 'button.update.check';
      await waitFor('the Check for Update button', () => session.page((sel) => !!document.querySelector(sel), check));
      await watchToasts(session);
      await session.page(() => {
        window.__checking = false;
        const bar = document.querySelector('[data-testid="bottombar"]');
        new MutationObserver(() => (window.__checking ||= !bar.querySelector('button.update.check'))).observe(bar, { childList: true, subtree: true });
      });
      await session.click(check);
      await waitFor('the check asked and answered', () =>
        session.page((sel) => window.__checking && !!document.querySelector(sel), check),
      );
      // A toast would follow the answer at once; give it the time a loaded machine needs.
      await sleep(1000);
      const seen = await seenToasts(session);
      assert(!seen.some((t) => t.includes('You are up to date')), `a failed check said: ${JSON.stringify(seen)}`);
      assert(await session.page((sel) => !!document.querySelector(sel), check), 'the check is not offered again');
    },
  },
  {
    name: 'on air: a right-click set to fade out lowers the cart on its sink at the chosen ramp, then stops it',
    async run(ctx) {
      const { session, home, config } = await start(ctx, { needs: [...BOARD, ...PLAYOUT, 'cart_fade'] });
      const [a] = await pageLists(session);
      await route(session, { [a]: 'Plenko Alpha' });
      const file = join(home, 'audio', 'fade.wav');
      const cart = await addCart(session, a, file, 'fade', writeTone(file, 440, 30));

      // The operator sets a right-click on a playing cart to fade it, at 10 dB a second.
      await session.click('[data-testid="menu-button"]');
      await session.click('//button[@role="menuitem"][contains(., "Configuration")]');
      await session.click('[role="tab"][data-tab="carts"]');
      await session.click('//input[@name="rightclick"][@value="fadeOut"]/parent::label');
      await session.keys('input[type="range"][aria-label="Ramp"]', '\uE012'.repeat(10));
      await waitFor('the fade settings in settings.json', () => {
        const r = readJson(join(config, 'settings.json')).retrigger;
        return r?.rightClick === 'fadeOut' && r?.rampDbPerSec === 10;
      });
      await session.press('\uE00C');
      await waitFor('the configuration closed', async () => !(await session.page(() => !!document.querySelector('[role="tab"][data-tab="carts"]'))));

      await fire(session, cart);
      const recording = startRecording(['plenko_a'], 9000);
      await recording.flowing;
      await sleep(600);
      await session.contextClick(tile(cart));
      const levels = peakLevels((await recording.done).plenko_a, 100);
      const full = [...levels.slice(1, 6)].sort((x, y) => x - y)[2];
      assert(full > HEARD, `the tone is not heard before the fade (${full})`);
      const db = levels.map((l) => 20 * Math.log10(Math.max(l, 1e-9) / full));
      const shown = () => db.map((d) => d.toFixed(1)).join(' ');
      // Every 100 ms between -3 and -40 dB, the level falls by the ramp's 1 dB: a fade, not a cut,
      // at the ramp the page was given. Steps across a gap of the loaded machine are the exception.
      const fading = db.map((d, i) => [d, i]).filter(([d]) => d < -3 && d > -40);
      assert(fading.length >= 10, `the level did not fall gradually (${shown()})`);
      const steps = fading.slice(1).flatMap(([d, i], k) => (i === fading[k][1] + 1 ? [d - fading[k][0]] : []));
      const step = steps.sort((x, y) => x - y)[steps.length >> 1];
      assert(step > -1.5 && step < -0.6, `the level fell by ${(-step).toFixed(2)} dB per 100 ms, expected 1 dB (${shown()})`);

      await waitFor('the faded cart stopped', async () => (await tileState(session, cart))?.state === 'idle', 20000);
      const after = (await recordSinks(['plenko_a'], 800)).plenko_a;
      assert(rms(later(after)) < SILENT, `the sink still sounds after the fade (${rms(later(after))})`);
    },
  },
  {
    name: 'on air: a list whose sound card is gone plays out of the default output, with the toast naming the card',
    async run(ctx) {
      const { session, home, config } = await start(ctx, { needs: [...BOARD, ...PLAYOUT] });
      const [, b] = await pageLists(session);
      await watchToasts(session);
      // A sound card that is there when the list is routed to it and unplugged before it plays.
      const module = execFileSync('pactl', ['load-module', 'module-null-sink', 'sink_name=plenko_spare', `sink_properties="device.description='Plenko Spare'"`])
        .toString()
        .trim();
      let unplugged = false;
      const unplug = () => {
        if (!unplugged) execFileSync('pactl', ['unload-module', module]);
        unplugged = true;
      };
      ctx.cleanups.push(async () => unplug());
      const spare = await waitFor('the spare card listed', async () => (await session.value('list_audio_outputs', {})).find((o) => o.name === 'Plenko Spare'));
      await route(session, { [b]: 'Plenko Spare' });
      await waitFor('the list open on the spare card', () => streamsOn('plenko_spare') > 0);
      unplug();
      await waitFor('the spare card gone', async () => !(await session.value('list_audio_outputs', {})).some((o) => o.name === 'Plenko Spare'));

      const file = join(home, 'audio', 'spare.wav');
      const cart = await addCart(session, b, file, 'spare', writeTone(file, 660, 20));
      await fire(session, cart);
      const want = 'Sound card "Plenko Spare" is unavailable — this list is playing out of "Plenko Alpha" instead. Check the Lists tab in Configuration.';
      await waitFor('the fallback toast', async () => (await seenToasts(session)).some((t) => t.includes(want))).catch(async (e) => {
        throw new Error(`${e.message}; toasts: ${JSON.stringify(await seenToasts(session))}`);
      });
      const heard = await recordSinks(SINKS, 800);
      assert(toneLevel(later(heard.plenko_a), 660) > HEARD, `the list is not heard on the default output (${toneLevel(later(heard.plenko_a), 660)})`);
      for (const other of ['plenko_b', 'plenko_c']) assert(rms(heard[other]) < SILENT, `${other} is not silent (${rms(heard[other])})`);
      // The route stays as the operator set it, for when the card is back.
      assertEqual(readJson(join(config, 'settings.json')).audio?.listDeviceIds?.[b], spare.id, 'the stored route of the list');
      await session.click('[data-testid="stop-all"]');
      await waitFor('the tile stopped', async () => (await tileState(session, cart))?.state === 'idle');
    },
  },
  {
    name: "on air: a sound card unplugged mid-cart is named at once, and the list is back on it as soon as it returns",
    async run(ctx) {
      const { session, home } = await start(ctx, { needs: [...BOARD, ...PLAYOUT] });
      const [a, b] = await pageLists(session);
      await watchToasts(session);
      await route(session, { [a]: 'Plenko Alpha', [b]: 'Plenko Gamma' });
      const file = join(home, 'audio', 'gamma.wav');
      const cart = await addCart(session, b, file, 'gamma', writeTone(file, 550, 30));
      await waitFor('the list open on its card', () => streamsOn('plenko_c') > 0);
      await fire(session, cart);
      let heard = await recordSinks(['plenko_c'], 600);
      assert(toneLevel(later(heard.plenko_c), 550) > HEARD, `the cart is not heard on its card (${toneLevel(later(heard.plenko_c), 550)})`);

      // The card goes while the cart plays, and comes back.
      const module = execFileSync('pactl', ['list', 'short', 'modules'])
        .toString()
        .split('\n')
        .find((line) => line.includes('sink_name=plenko_c'))
        ?.split('\t')[0];
      assert(module, 'no module for plenko_c');
      let gone = false;
      const plugIn = () => {
        if (gone) execFileSync('pactl', ['load-module', 'module-null-sink', 'sink_name=plenko_c', 'format=float32le', 'rate=44100', `sink_properties="device.description='Plenko Gamma'"`]);
        gone = false;
      };
      ctx.cleanups.push(async () => plugIn());
      execFileSync('pactl', ['unload-module', module]);
      gone = true;

      const want = 'Sound card "Plenko Gamma" is unavailable — this list is playing out of "Plenko Alpha" instead. Check the Lists tab in Configuration.';
      await waitFor('the toast naming the lost card', async () => (await seenToasts(session)).includes(want)).catch(async (e) => {
        throw new Error(`${e.message}; toasts: ${JSON.stringify(await seenToasts(session))}`);
      });
      await waitFor('the tile back to idle', async () => (await tileState(session, cart))?.state === 'idle');
      const seen = await seenToasts(session);
      assert(!seen.some((t) => t.includes('pa:')), `a toast names an internal id: ${JSON.stringify(seen)}`);

      // The list is back once its output on the default is gone and one on its card is open.
      const onDefault = streamsOn('plenko_a');
      plugIn();
      await waitFor('the list back on its card without a start', () => streamsOn('plenko_c') > 0 && streamsOn('plenko_a') < onDefault, 10000);
      await fire(session, cart);
      heard = await recordSinks(SINKS, 800);
      assert(toneLevel(later(heard.plenko_c), 550) > HEARD, `the cart is not heard on its returned card (${toneLevel(later(heard.plenko_c), 550)})`);
      for (const other of ['plenko_a', 'plenko_b']) assert(rms(later(heard[other])) < SILENT, `${other} is not silent (${rms(later(heard[other]))})`);
      assertEqual((await seenToasts(session)).filter((t) => t.includes('Sound card')).length, 1, 'one toast for the lost card');
      await session.click('[data-testid="stop-all"]');
      await waitFor('the tile stopped', async () => (await tileState(session, cart))?.state === 'idle');
    },
  },
  {
    name: "mixer: a fader moved on the page changes the list's level on its sink and is stored",
    async run(ctx) {
      const { session, home, config } = await start(ctx, { needs: [...BOARD, ...PLAYOUT, 'set_list_volume', 'get_audio_settings'] });
      const [a] = await pageLists(session);
      await route(session, { [a]: 'Plenko Alpha' });
      const file = join(home, 'audio', 'bed.wav');
      const cart = await addCart(session, a, file, 'bed', writeTone(file, 440, 30));
      await fire(session, cart);
      const steady = async () => {
        const take = (await recordSinks(['plenko_a'], 1200)).plenko_a;
        return peak(later(take));
      };
      const before = await steady();
      // The tone files are written at a quarter of full scale; the list starts at unity.
      assert(Math.abs(before / 0.25 - 1) < 0.1, `level on the sink at unity: ${(before / 0.25).toFixed(3)} of the file's`);

      await session.click('[data-testid="mixer-toggle"]');
      // Ten steps of 1 dB down, each pressed and released on the fader.
      await session.keys(`[role="slider"][data-list-id="${a}"]`, '\uE015'.repeat(10));
      const want = 10 ** (-10 / 20);
      const stored = await waitFor('the level in settings.json', () => {
        const gain = readJson(join(config, 'settings.json')).audio?.listVolumes?.[a];
        return typeof gain === 'number' && Math.abs(gain - want) < 0.01 ? gain : null;
      });
      assert(Math.abs((await session.value('get_audio_settings', {})).listVolumes[a] - stored) < 1e-6, 'stored level as answered');
      const text = await session.page((id) => document.querySelector(`.strip[data-list-id="${id}"] [data-testid="level"]`)?.textContent, a);
      assertEqual(text.replace('\u2212', '-'), '-10 dB', 'level on the page');
      await sleep(500);
      const after = await steady();
      const ratio = after / 0.25;
      assert(after < before, `the level on the sink did not fall (${before} then ${after})`);
      assert(ratio > want * 0.7 && ratio < want * 1.3, `level on the sink: ${ratio.toFixed(3)} of the file's, expected about ${want.toFixed(3)}`);
    },
  },
  {
    name: 'remote: UDP from an allowed sender arms, fires and stops; the Control API sees the play and moves the fader',
    async run(ctx) {
      const { session, home } = await start(ctx, {
        needs: [...BOARD, ...PLAYOUT, 'set_remote_settings', 'set_udp_settings', 'set_ws_api_settings', 'ws_api_status'],
      });
      const [a] = await pageLists(session);
      const files = [440, 550].map((hz) => {
        const path = join(home, 'audio', `r${hz}.wav`);
        return [path, writeTone(path, hz, 20)];
      });
      const [row1, row2] = [
        await addCart(session, a, files[0][0], 'row one', files[0][1]),
        await addCart(session, a, files[1][0], 'row two', files[1][1]),
      ];
      const rows = await session.page(
        (list) => [...document.querySelectorAll(`[data-kanban-column-cards=":${list}"] [data-card-id]`)].map((t) => t.dataset.cardId),
        a,
      );
      assertEqual(rows, [row1, row2], 'rows of the first list');

      const udpPort = await freePort();
      const wsPort = await freePort();
      const token = 'e2e-control-token';
      await session.value('set_remote_settings', { settings: { allow: ['127.0.0.1'] } });
      await session.value('set_udp_settings', { settings: { port: udpPort, enabled: true } });
      await session.value('set_ws_api_settings', { settings: { port: wsPort, enabled: true, token } });
      assertEqual(await session.value('ws_api_status', {}), { running: true, error: null }, 'Control API status');

      const client = new WebSocket(`ws://127.0.0.1:${wsPort}/`);
      ctx.cleanups.push(async () => client.terminate());
      const updates = [];
      const replies = [];
      client.on('message', (m) => {
        const msg = JSON.parse(String(m));
        (msg.method === 'update' ? updates : replies).push(msg);
      });
      await new Promise((resolve, reject) => {
        client.once('open', resolve);
        client.once('error', reject);
      });
      const request = async (req) => {
        const msgID = replies.length + 1000 + Math.random();
        client.send(JSON.stringify({ ...req, msgID }));
        return waitFor(`the reply to ${req.method} ${req.path ?? ''}`, () => replies.find((r) => r.msgID === msgID));
      };
      assert((await request({ method: 'subscribe', path: '/audio/mixers/0/faders' })).success, 'subscribe');
      const fader1 = (prop) => () => updates.find((u) => u.payload?.audio?.mixers?.['0']?.faders?.['1']?.[prop] !== undefined);

      // Every address of this computer is an allowed sender whatever the list says; senders from
      // elsewhere are the next journey's.
      const send = (text, address) =>
        new Promise((resolve, reject) => {
          const sock = dgram.createSocket('udp4');
          sock.on('error', reject);
          sock.bind(0, address, () => sock.send(text, udpPort, '127.0.0.1', () => (sock.close(), resolve())));
        });

      // The remote arms the row that is not armed now, once the page has settled.
      await sleep(800);
      const armedBefore = [(await tileState(session, row1)).armed, (await tileState(session, row2)).armed];
      const row = armedBefore[1] ? 1 : 2;
      const [target, hz] = row === 1 ? [row1, 440] : [row2, 550];

      await send(`SELECTA${row}`, '127.0.0.1');
      await waitFor(`row ${row} armed over UDP`, async () => (await tileState(session, target)).armed);
      await send('PLAYA', '127.0.0.1');
      await waitFor(`row ${row} on air`, async () => (await tileState(session, target)).state === 'playing');
      assert(toneLevel((await recordSinks(['plenko_a'], 600)).plenko_a, hz) > HEARD, 'the remote start is not heard');
      await waitFor('the Control API told of the play', () => updates.find((u) => u.payload?.audio?.mixers?.['0']?.faders?.['1']?.on === true));

      // A control surface moves fader 1: the page's fader follows, subscribers hear the level.
      assert((await request({ method: 'auth', token })).success, 'auth');
      const set = await request({ method: 'set', path: '/audio/mixers/0/faders/1/fader', payload: -6 });
      assert(set.success, `set fader: ${JSON.stringify(set.error)}`);
      await waitFor('the level pushed', fader1('_volume'));
      await session.click('[data-testid="mixer-toggle"]');
      await waitFor('the page fader at -6 dB', async () => {
        const now = await session.page((id) => Number(document.querySelector(`[role="slider"][data-list-id="${id}"]`)?.getAttribute('aria-valuenow')), a);
        return Math.abs(now - 0.5) < 0.02;
      });

      await send('STOPA', '127.0.0.1');
      await waitFor('the row stopped over UDP', async () => (await tileState(session, target)).state === 'idle');
    },
  },
  {
    name: 'remote: UDP from a sender outside the allowed list changes nothing; allowed, the same datagrams act',
    async run(ctx) {
      const { session, home, run } = await start(ctx, { needs: [...BOARD, ...PLAYOUT, 'set_remote_settings', 'set_udp_settings'] });
      const outside = await outsideSender();
      ctx.cleanups.push(outside.remove);
      const [a] = await pageLists(session);
      const rows = [];
      for (const hz of [440, 550]) {
        const path = join(home, 'audio', `o${hz}.wav`);
        rows.push(await addCart(session, a, path, `row ${hz}`, writeTone(path, hz, 20)));
      }
      const udpPort = await freePort();
      await session.value('set_remote_settings', { settings: { allow: ['127.0.0.1'] } });
      await session.value('set_udp_settings', { settings: { port: udpPort, enabled: true } });

      // Aim at the row that is not armed, once the page has settled.
      await sleep(800);
      const armed = await Promise.all(rows.map(async (id) => (await tileState(session, id)).armed));
      const row = armed[1] ? 1 : 2;
      const target = rows[row - 1];
      outside.send(`SELECTA${row}`, udpPort);
      outside.send('PLAYA', udpPort);
      await waitFor('the refusal in the log', () => run.stdout.includes(`refused ${outside.address}`));
      // Both datagrams took the same path, the second right behind the first.
      await sleep(1000);
      assertEqual(await Promise.all(rows.map(async (id) => (await tileState(session, id)).armed)), armed, 'armed rows after the refused sender');
      for (const id of rows) assertEqual((await tileState(session, id)).state, 'idle', 'a row after the refused sender');
      assert(rms((await recordSinks(['plenko_a'], 500)).plenko_a) < SILENT, 'the sink sounds after the refused sender');

      await session.value('set_remote_settings', { settings: { allow: [outside.address] } });
      outside.send(`SELECTA${row}`, udpPort);
      await waitFor(`row ${row} armed by the allowed sender`, async () => (await tileState(session, target)).armed);
      outside.send('PLAYA', udpPort);
      await waitFor(`row ${row} on air`, async () => (await tileState(session, target)).state === 'playing');
      outside.send('STOPA', udpPort);
      await waitFor(`row ${row} stopped`, async () => (await tileState(session, target)).state === 'idle');
    },
  },
  {
    name: 'library: export, overwrite with a backup, append; a broken library is refused and changes nothing',
    async run(ctx) {
      const { session, home, config } = await start(ctx, { needs: [...BOARD, 'library_export', 'library_import'] });
      const [a] = await pageLists(session);
      const file = join(home, 'audio', 'lib.wav');
      const cart = await addCart(session, a, file, 'exported', writeTone(file, 440, 2));
      await libraryOnDisk(config, 'the cart', (l) => l.cards.some((c) => c.id === cart));

      const exported = await session.value('library_export', {});
      assert(exported.name.startsWith('plenko-library-') && exported.name.endsWith('.json'), `export name ${exported.name}`);
      const lib = JSON.parse(exported.text);
      assertEqual(lib.cards.map((c) => [c.id, c.label, c.filePath]), [[cart, 'exported', file]], 'exported carts');

      const saved = readFileSync(join(config, 'library.json'), 'utf8');
      lib.cards[0].label = 'imported';
      const over = await session.value('library_import', { text: JSON.stringify(lib), mode: 'overwrite' });
      assertEqual([over.mode, over.cards], ['overwrite', 1], 'overwrite report');
      assert(typeof over.backup === 'string', `no backup named: ${JSON.stringify(over)}`);
      assertEqual(readFileSync(join(config, 'library-backups', over.backup), 'utf8'), saved, 'the backup holds the old library');
      await waitFor('the imported title on the page', () =>
        session.page((sel) => document.querySelector(`${sel} .label`)?.textContent === 'imported', tile(cart)),
      );

      const extra = {
        columns: [{ id: 'x', name: 'Extra' }],
        cards: [{ id: 'y', label: 'appended', artist: '', column: 'x', filePath: file, position: 0, durationMs: 2000 }],
      };
      const lists = (await pageLists(session)).length;
      const append = await session.value('library_import', { text: JSON.stringify(extra), mode: 'append' });
      assertEqual([append.mode, append.added], ['append', 1], 'append report');
      await waitFor('the appended list on the page', async () => (await pageLists(session)).length === lists + 1);
      await libraryOnDisk(config, 'the appended cart', (l) => l.cards.some((c) => c.label === 'appended'));

      const kept = readFileSync(join(config, 'library.json'), 'utf8');
      const backups = readdirSync(join(config, 'library-backups')).length;
      for (const mode of ['check', 'overwrite', 'append']) {
        const broken = await session.invoke('library_import', { text: '{"columns": 5, "cards": [{"label": 3}]}', mode });
        assert(!broken.ok && broken.error.length > 0, `a broken library was taken (${mode}): ${JSON.stringify(broken)}`);
      }
      await sleep(800);
      assertEqual(readFileSync(join(config, 'library.json'), 'utf8'), kept, 'library.json after the refusals');
      assertEqual(readdirSync(join(config, 'library-backups')).length, backups, 'backups after the refusals');
    },
  },
  {
    name: 'fault: killed while saving the library and writing tags, the next start finds old or new content, never a mix',
    async run(ctx) {
      const first = await start(ctx, { needs: [...BOARD, 'write_audio_tags', 'probe_audio_file'] });
      const { session, home, config } = first;
      const [a] = await pageLists(session);
      const file = join(home, 'audio', 'long.wav');
      writeTone(file, 440, 60);
      const audio = readFileSync(file).subarray(44);
      await addCart(session, a, file, 'long', 60000);
      const saved = await libraryOnDisk(config, 'the cart', (l) => l.cards.length === 1);
      const oldName = saved.columns.find((c) => c.id === a).name;

      // Saves and tag writes in flight, then the process is killed without warning.
      const names = Array.from({ length: 60 }, (_, i) => `name ${i}`);
      const titles = Array.from({ length: 6 }, (_, i) => `title ${i}`);
      await session.page(
        (list, names, path, titles) => {
          const bridge = window.__PLENKO_BRIDGE__;
          titles.forEach((title, i) => setTimeout(() => bridge.invoke('write_audio_tags', { path, title, artist: '' }).catch(() => {}), i * 40));
          names.forEach((name, i) => setTimeout(() => bridge.invoke('board_apply', { op: { op: 'renameColumn', id: list, name } }).catch(() => {}), i * 5));
        },
        a,
        names,
        file,
        titles,
      );
      await sleep(250);
      first.run.child.kill('SIGKILL');
      await first.run.exited;
      await first.close();

      const lib = readJson(join(config, 'library.json'));
      const name = lib.columns.find((c) => c.id === a)?.name;
      assert(name === oldName || names.includes(name), `list name after the kill: ${name}`);
      assertEqual(lib.cards.length, 1, 'carts after the kill');
      const bytes = readFileSync(file);
      assert(bytes.indexOf(audio) >= 0, 'the audio of the file is not whole after the kill');

      const again = await start(ctx, { home, needs: [...BOARD, 'probe_audio_file'] });
      const probed = await again.session.value('probe_audio_file', { path: file });
      assert(probed.title === null || titles.includes(probed.title), `title after the kill: ${probed.title}`);
      assert(Math.abs(probed.durationMs - 60000) < 50, `duration after the kill: ${probed.durationMs}`);
      await waitFor('the board of before the kill', async () => (await pageLists(again.session)).includes(a));
    },
  },
  {
    name: 'fault: a crashed web process brings the board back with the cart still on air',
    async run(ctx) {
      const { session, run, home } = await start(ctx, { needs: [...BOARD, ...PLAYOUT] });
      const [a] = await pageLists(session);
      const file = join(home, 'audio', 'long.wav');
      const cart = await addCart(session, a, file, 'long', writeTone(file, 440, 60));
      await fire(session, cart);
      const [crashed] = webProcesses(run);
      assert(crashed, 'no web process found');
      process.kill(crashed, 'SIGKILL');
      // The driver's session ends with the page it drove; a new one sees the page loaded again.
      await waitFor('the reload in the log', () => (run.stdout + run.stderr).includes('loading the page again'), 20000);
      await fetch(`${session.base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
      const again = await attachSession(session.base, run);
      await waitFor('the cart shown playing on the page loaded again', async () => (await tileState(again, cart))?.state === 'playing', 20000);
      assert(!webProcesses(run).includes(crashed), 'the crashed web process is still there');
      assert(run.child.exitCode === null, 'the program ended with its page');
    },
  },
  {
    name: 'fault: a page that keeps crashing is given up with a notice in the window while the cart plays on; it comes back by itself and by the button',
    async run(ctx) {
      // The accessibility bridge reads the window's native widgets as a screen reader does.
      const { session, run, home } = await start(ctx, { needs: [...BOARD, ...PLAYOUT], unset: ['NO_AT_BRIDGE'] });
      const [a] = await pageLists(session);
      await route(session, { [a]: 'Plenko Alpha' });
      const file = join(home, 'audio', 'long.wav');
      const cart = await addCart(session, a, file, 'long', writeTone(file, 440, 180));
      await fire(session, cart);
      const reloads = /loading the page again$/gm;
      const retries = /loading the page again after it was given up$/gm;
      const base = session.base;
      let current = session;

      /** Kills the web processes of the page (a spare one the engine keeps may be among them). */
      const crash = async () => {
        const web = webProcesses(run);
        assert(web.length > 0, 'no web process found');
        for (const p of web) process.kill(p, 'SIGKILL');
        await waitFor('the killed web processes gone', () => !webProcesses(run).some((p) => web.includes(p)));
        // The driver's session ends with the page it drove.
        await fetch(`${base}/session/${current.id}`, { method: 'DELETE' }).catch(() => {});
      };
      const notice = () =>
        waitFor(
          'the notice in the window',
          () => {
            const shown = windowTexts(run.child.pid);
            const count = shown.texts.map((t) => t.match(/^Trying again in (\d+) s$/)).find(Boolean);
            const button = shown.buttons.find((b) => b.name === 'Load the board again');
            const says = ['The board has stopped', 'Playout goes on: carts on air keep playing.'].every((t) => shown.texts.includes(t));
            return says && count && button ? { seconds: Number(count[1]), button } : null;
          },
          20000,
        );
      const boardBack = async (how) => {
        current = await attachSession(base, run);
        await waitFor(`the cart shown playing on the page loaded again ${how}`, async () => (await tileState(current, cart))?.state === 'playing', 20000);
        const shown = windowTexts(run.child.pid);
        assert(!shown.texts.includes('The board has stopped'), `the notice still shows ${how}: ${JSON.stringify(shown.texts)}`);
      };

      // Three crashes within the span are reloaded at once; the fourth gives the page up.
      for (let i = 1; i <= 3; i++) {
        await crash();
        await waitFor(`reload ${i}`, () => logCount(run, reloads) === i, 20000);
        current = await attachSession(base, run);
      }
      await crash();
      const first = await notice();
      assert(first.seconds > 0 && first.seconds <= 10, `the first pause: ${first.seconds} s`);
      const heard = (await recordSinks(['plenko_a'], 800)).plenko_a;
      assert(toneLevel(heard, 440) > HEARD, `the cart is not heard while the notice shows (${toneLevel(heard, 440)})`);
      assertEqual(logCount(run, reloads), 3, 'reloads while the page is given up');

      // It comes back by itself after the pause.
      await waitFor('the retry after the pause', () => {
        if (run.child.exitCode !== null) throw new Error(`the program ended (${run.child.exitCode}): ${(run.stdout + run.stderr).replace(/^DEBUG tick.*\n/gm, "").slice(-6000)}`);
        return logCount(run, retries) === 1;
      }, 30000);
      await boardBack('by itself');

      // Crashing again soon after, it is given up for longer; the button brings it back at once.
      await crash();
      const second = await notice();
      assert(second.seconds > 10, `the second pause is not longer than the first: ${second.seconds} s`);
      clickAt(second.button);
      await waitFor('the retry by the button', () => logCount(run, retries) === 2, 5000);
      await boardBack('by the button');
      const after = (await recordSinks(['plenko_a'], 800)).plenko_a;
      assert(toneLevel(after, 440) > HEARD, 'the cart is not heard after the page came back');
      assert(run.child.exitCode === null, 'the program ended with its page');
    },
  },
  {
    name: 'fault: an unreadable library.json shows the load failure and is never overwritten',
    async run(ctx) {
      const damaged = '{"columns": [ {"id": "a", "name": "half written';
      const { session, config, close, run } = await start(ctx, { files: { 'library.json': damaged } });
      await waitFor('the load failure on the page', () =>
        session.page(() => {
          const notice = document.querySelector('[data-testid="board-notice"]');
          return notice?.classList.contains('warning') && notice.textContent.trim().length > 0;
        }),
      );
      // Edits of the stand-in board must not reach the damaged file, nor must closing.
      const [a] = await pageLists(session);
      await session.invoke('board_apply', { op: { op: 'renameColumn', id: a, name: 'Edited' } });
      await session.invoke('board_apply', { op: { op: 'setColumnCount', count: 2 } });
      await sleep(1500);
      assertEqual(readFileSync(join(config, 'library.json'), 'utf8'), damaged, 'library.json after edits');
      await session.request('DELETE', '/window').catch(() => {});
      await exitOf(run).catch(() => close());
      assertEqual(readFileSync(join(config, 'library.json'), 'utf8'), damaged, 'library.json after closing');
    },
  },
];
