// The whole program, timed from outside: click-to-sound on a preloaded cart, start-up with a
// 9999-cart library, and the memory it then holds. Run by bench/program.sh, which provides the
// virtual display, the private D-Bus session and the test sound server:
//
//   bench/program.sh [click|startup|all]
//
// Every moment is taken on one monotonic clock: the probe (plenko_bench_window_probe) makes the
// real X clicks, reads the sink's monitor in 1 ms blocks and looks at the screen, and gives
// its times on the clock that process.hrtime reads here.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { processFamily, sleep, startDriven, startProgram, waitFor } from '../tests/e2e/harness.js';
import { writeTone } from '../tests/e2e/sound.js';

const CONFIG = 'Library/Application Support/Korvane/Velunda/Plenko';
const PROBE = process.env.PLENKO_PROBE;
const SINK = 'plenko_a';
const CLICKS = Number(process.env.PLENKO_BENCH_CLICKS ?? 30);
const STARTS = Number(process.env.PLENKO_BENCH_STARTS ?? 7);
const LIBRARY_CARTS = Number(process.env.PLENKO_BENCH_LIBRARY_CARTS ?? 9999);
// Carts started by the page's own call, for the share of the time spent past the page.
const DIRECT = 10;
const LISTS = 8;

const now = () => Number(process.hrtime.bigint());
const ms = (nanos) => nanos / 1e6;
const fmt = (v) => `${v.toFixed(1)} ms`;

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  // Nearest rank: the p95 of 30 values is the 29th.
  const rank = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  return { n: s.length, min: s[0], p50: rank(0.5), p95: rank(0.95), max: s[s.length - 1], mean: s.reduce((a, b) => a + b, 0) / s.length };
}
const line = (label, st) => `${label}: median ${fmt(st.p50)}, p95 ${fmt(st.p95)}, min ${fmt(st.min)}, max ${fmt(st.max)} (n=${st.n})`;

/** The outside observer; `ask` sends one command and answers its one line. */
function startProbe() {
  const child = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  // The probe answers each command with one line, in order.
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (l) => waiters.shift()?.(l));
  const ask = (command) =>
    new Promise((resolve) => {
      waiters.push(resolve);
      child.stdin.write(`${command}\n`);
    });
  return { ask, close: () => child.kill('SIGKILL') };
}

/** A home folder with `files` in the program's configuration folder. */
function home(files) {
  const dir = mkdtempSync(join(process.env.HOME, 'bench-'));
  mkdirSync(join(dir, CONFIG), { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, CONFIG, name), text);
  return dir;
}

function library(lists, carts) {
  return JSON.stringify({
    columns: lists.map((id, i) => ({ id, name: `List ${String.fromCharCode(65 + i)}` })),
    cards: carts.map((c, i) => ({ id: c.id ?? `cart-${String(i).padStart(5, '0')}`, label: c.label, column: c.column, artist: c.artist ?? '', filePath: c.file, durationMs: c.ms, position: 1000 * (i + 1) })),
  });
}

const listIds = Array.from({ length: LISTS }, (_, i) => `list-${i + 1}`);

const family = (pid) => [...processFamily(pid)];

const procName = (p) => readFileSync(`/proc/${p}/comm`, 'utf8').trim();
const cpuTicks = (p) => {
  const f = readFileSync(`/proc/${p}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return Number(rest[11]) + Number(rest[12]);
};
const statusKb = (p, key) => Number(readFileSync(`/proc/${p}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
const pssKb = (p) => Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);

/**
 * Waits until the program and its web processes have used under a quarter of a core for 3 s:
 * the page has stopped working, and what is left is the steady cost of the lists' open output
 * streams and the reporter.
 */
async function settled(pid, timeoutMs = 180000) {
  const start = Date.now();
  const total = () => family(pid).reduce((sum, p) => {
    try {
      return sum + cpuTicks(p);
    } catch {
      return sum;
    }
  }, 0);
  const hz = 100;
  let last = total();
  let quietSince = Date.now();
  while (Date.now() - start < timeoutMs) {
    await sleep(500);
    const t = total();
    if ((t - last) / hz > 0.25 * 0.5) quietSince = Date.now();
    if (process.env.PLENKO_BENCH_VERBOSE) console.log(`    cpu ${((t - last) / hz / 0.5).toFixed(2)} cores`);
    last = t;
    if (Date.now() - quietSince >= 3000) return (quietSince - start) / 1000;
  }
  throw new Error('the program did not settle');
}

function memory(pid) {
  return family(pid).map((p) => ({ pid: p, name: procName(p), rssKb: statusKb(p, 'VmRSS'), hwmKb: statusKb(p, 'VmHWM'), pssKb: pssKb(p) }));
}

/** The screen offset of the page's viewport, from a pointer move the probe makes. */
async function viewportOrigin(probe, session) {
  await session.page(() => {
    window.__benchPointer = null;
    addEventListener('mousemove', (e) => (window.__benchPointer = { dx: e.screenX - e.clientX, dy: e.screenY - e.clientY, ratio: devicePixelRatio }), { capture: true });
  });
  await probe.ask('point 300 300');
  await probe.ask('point 310 305');
  const o = await waitFor('the pointer seen by the page', () => session.page(() => window.__benchPointer), 5000);
  if (o.ratio !== 1) throw new Error(`device pixel ratio ${o.ratio}: screen and page pixels differ`);
  return o;
}

async function screenRect(session, origin, css, { scroll = true } = {}) {
  const r = await session.page((sel, into) => {
    const el = document.querySelector(sel);
    if (into) el.scrollIntoView({ block: 'center' });
    const b = el.getBoundingClientRect();
    return { x: b.x, y: b.y, w: b.width, h: b.height };
  }, css, scroll);
  return { x: Math.round(r.x + origin.dx), y: Math.round(r.y + origin.dy), w: Math.floor(r.w), h: Math.floor(r.h) };
}

// ---------------------------------------------------------------------------------------------

async function clickToSound(probe) {
  const dir = home({});
  const audio = join(dir, 'audio');
  mkdirSync(audio);
  const all = Array.from({ length: CLICKS + DIRECT }, (_, i) => {
    const file = join(audio, `tone-${i}.wav`);
    // Spread over the lists, a few in each, so that a list's tiles fit on the screen at once.
    return { id: `click-${i}`, label: `Tone ${i}`, column: listIds[i % LISTS], file, ms: writeTone(file, 440 + 20 * i, 3) };
  });
  // Clicked list by list: a list scrolled into view makes its tiles, which is not to be timed.
  const carts = all.slice(0, CLICKS).sort((a, b) => a.column.localeCompare(b.column));
  writeFileSync(join(dir, CONFIG, 'library.json'), library(listIds, all));
  writeFileSync(join(dir, CONFIG, 'settings.json'), JSON.stringify({ playOnClick: true }));

  const { session, run, close } = await startDriven({ env: { HOME: dir } });
  try {
    await waitFor('the carts on the page', () => session.page(() => !!document.querySelector('[data-testid=cart-tile]')), 30000);
    const settle = await settled(run.child.pid);
    console.log(`click: ${all.length} carts preloaded and the program idle ${settle.toFixed(1)} s after the board`);
    if (!(await session.page(() => document.querySelector('[data-testid=cart-tile] [data-testid=cart-play]') === null)))
      throw new Error('play on click is not on');
    const origin = await viewportOrigin(probe, session);
    if ((await probe.ask(`listen ${SINK}`)) !== 'ok') throw new Error('the probe cannot record the sink');
    // When the page sees the click, on the same clock (the bridge is sealed, so its calls
    // cannot be timed from the page).
    await session.page(() => {
      window.__benchClicks = [];
      addEventListener('click', () => window.__benchClicks.push(performance.timeOrigin + performance.now()), { capture: true });
    });
    const wallOffset = Date.now() - ms(now());

    const total = [];
    const toPage = [];
    const arms = [];
    let syncMax = 0;
    let sinkLatency;
    for (const cart of carts) {
      // A list makes its tiles only while it is in or near the visible width.
      const tile = `[data-card-id="${cart.id}"]`;
      await session.page((id) => document.querySelector(`[data-kanban-column-cards=":${id}"]`)?.scrollIntoView({ inline: 'center', block: 'nearest' }), cart.column);
      await waitFor('the tile made', () => session.page((sel) => !!document.querySelector(sel), tile));
      if (cart.column !== carts[carts.indexOf(cart) - 1]?.column) await sleep(1000);
      arms.push(
        await session.page(async (columnId, cardId) => {
          const t = performance.now();
          await window.__PLENKO_BRIDGE__.invoke('board_arm', { columnId, cardId, force: true });
          return performance.now() - t;
        }, cart.column, cart.id),
      );
      await waitFor('the cart armed', () => session.page((sel) => document.querySelector(sel)?.dataset.armed === 'true', tile));
      const r = await screenRect(session, origin, tile);
      // Away from the tile's buttons: the middle of its left half.
      await sleep(100);
      const answer = (await probe.ask(`click ${r.x + Math.round(r.w / 4)} ${r.y + Math.round(r.h / 2)} 300 3000`)).split(' ');
      if (answer[1] === 'none') throw new Error(`no sound after the click on ${cart.label}`);
      const [sent, syncUs, onset] = [Number(answer[1]), Number(answer[2]), Number(answer[3])];
      syncMax = Math.max(syncMax, syncUs);
      total.push(ms(onset - sent));
      const seen = await session.page(() => window.__benchClicks.pop());
      if (seen) toPage.push(seen - (ms(sent) + wallOffset));
      await waitFor('the cart on air', () => session.page((sel) => document.querySelector(sel)?.dataset.state === 'playing', tile));
      if (cart === carts[0]) sinkLatency = execFileSync('pactl', ['list', 'sinks'], { encoding: 'utf8' }).split(/\n(?=Sink #)/).find((s) => s.includes(`Name: ${SINK}`))?.match(/Latency: .*/)?.[0];
      await session.value('cart_stop_all', {});
      await waitFor('the cart stopped', () => session.page((sel) => document.querySelector(sel)?.dataset.state === 'idle', tile));
    }
    console.log(line(`click-to-sound (${CLICKS} preloaded carts, 48 kHz WAV)`, stats(total)));
    // The null sink mixes up to its latency ahead of the moment a sound card would play.
    console.log(`  sink ${SINK} while a cart plays: ${sinkLatency}`);
    console.log(`  the X server took the click within ${(syncMax / 1000).toFixed(2)} ms (worst XSync round trip)`);
    console.log(`  each: ${total.map((t) => t.toFixed(1)).join(' ')}`);
    if (toPage.length) console.log(`  ${line("from the click to the page's click event", stats(toPage))}`);
    console.log(`  ${line('board_arm round trip from the page (the page arms before it starts)', stats(arms))}`);

    // The page asks for the start itself: from its call to the sound, and to the answer.
    const direct = [];
    const answered = [];
    for (const cart of all.slice(CLICKS)) {
      await probe.ask('quiet 300');
      const [asked, answer] = await session.page(async (c) => {
        const t = performance.timeOrigin + performance.now();
        await window.__PLENKO_BRIDGE__.invoke('cart_play', { cellId: c.id, columnId: c.column, filePath: c.file, durationMs: c.ms });
        return [t, performance.timeOrigin + performance.now()];
      }, cart);
      const heard = (await probe.ask(`onset ${Math.round((asked - wallOffset - 50) * 1e6)} 3000`)).split(' ');
      if (heard[1] === 'none') throw new Error(`no sound after cart_play of ${cart.label}`);
      direct.push(ms(Number(heard[1])) + wallOffset - asked);
      answered.push(answer - asked);
      await session.value('cart_stop_all', {});
    }
    console.log(`  ${line('cart_play called in the page to sound on the sink', stats(direct))}`);
    console.log(`  ${line('cart_play called in the page to its answer', stats(answered))}`);
    const late = (await probe.ask('lateness')).split(' ');
    console.log(`  monitor blocks against the stream's timeline: late by median ${late[1]} us, p99 ${late[2]} us, worst ${late[3]} us (${late[4]} blocks)`);
    return stats(total);
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------------------------------------

async function startup(probe) {
  const base = mkdtempSync(join(process.env.HOME, 'library-'));
  const files = [];
  for (const [i, hz] of [440, 550, 660, 770, 880].entries()) {
    const file = join(base, `jingle-${i}.wav`);
    files.push({ file, ms: writeTone(file, hz, 4) });
  }
  for (const [i, codec] of [['mp3', 'libmp3lame'], ['flac', 'flac'], ['ogg', 'libvorbis']].entries()) {
    const file = join(base, `bed-${i}.${codec[0]}`);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${330 + 110 * i}:duration=5:sample_rate=44100`, '-ac', '2', '-c:a', codec[1], file]);
    files.push({ file, ms: 5000 });
  }
  const carts = Array.from({ length: LIBRARY_CARTS }, (_, i) => {
    const f = files[i % files.length];
    return { label: `Cart ${i + 1}`, artist: `Artist ${i % 97}`, column: listIds[i % LISTS], file: f.file, ms: f.ms };
  });
  const libraryText = library(listIds, carts);
  const firstTile = `[data-kanban-column-cards=":${listIds[0]}"] [data-testid=cart-tile]`;
  console.log(`startup: library.json of ${LIBRARY_CARTS} carts in ${LISTS} lists over ${files.length} files, ${(libraryText.length / 1e6).toFixed(1)} MB`);

  // A driven run shows where the first cart appears and how it looks once shown.
  {
    const dir = home({ 'library.json': libraryText });
    const { session, run, close } = await startDriven({ env: { HOME: dir } });
    try {
      await waitFor('the first cart on the page', () => session.page((sel) => !!document.querySelector(sel), firstTile), 60000);
      await settled(run.child.pid);
      const origin = await viewportOrigin(probe, session);
      const r = await screenRect(session, origin, firstTile, { scroll: false });
      await probe.ask('point 1279 799');
      await sleep(500);
      if ((await probe.ask(`keep ${r.x} ${r.y} ${r.w} ${r.h}`)) !== 'ok') throw new Error('the probe cannot read the screen');
      console.log(`  the first cart's tile: ${r.w}x${r.h} at ${r.x},${r.y} on the screen`);
    } finally {
      await close();
    }
  }
  await sleep(1000);

  await startupBreakdown(probe, libraryText);

  const times = [];
  const memories = [];
  for (let i = 0; i < STARTS; i++) {
    const dir = home({ 'library.json': libraryText });
    const shown = probe.ask('await 60000');
    const launched = now();
    const run = startProgram({ env: { HOME: dir } });
    try {
      const answer = (await shown).split(' ');
      if (answer[0] !== 'shown') throw new Error(`the board was not shown: ${run.stderr.slice(-500)}`);
      const t = ms(Number(answer[1]) - launched);
      times.push(t);
      let extra = '';
      // Memory once the page has preloaded everything and gone quiet, in the first three runs.
      if (i < 3) {
        const quietAfter = await settled(run.child.pid);
        const m = memory(run.child.pid);
        memories.push(m);
        extra = `; quiet ${quietAfter.toFixed(1)} s after that; ${m.map((p) => `${p.name} ${(p.rssKb / 1024).toFixed(0)} MiB`).join(', ')}`;
      }
      console.log(`  start ${i + 1}: board shown after ${fmt(t)}${extra}`);
    } finally {
      await run.stop();
      await sleep(1500);
    }
  }
  const st = stats(times);
  console.log(line(`start-up to the first cart painted (${LIBRARY_CARTS} carts)`, st));
  const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
  for (const [k, m] of memories.entries()) {
    const sum = (key) => m.reduce((a, p) => a + p[key], 0);
    console.log(`memory, run ${k + 1}: ${m.map((p) => `${p.name} RSS ${mib(p.rssKb)} (peak ${mib(p.hwmKb)}, PSS ${mib(p.pssKb)})`).join('; ')}; all: RSS ${mib(sum('rssKb'))}, PSS ${mib(sum('pssKb'))}`);
  }
  return st;
}

/**
 * One start with the page open to the driver, for where the time goes: the program's own log
 * (window shown, first output opened by a preload, which follows the board's answer), the
 * page's navigation and paint timings, and the first cart on the screen, all from the launch.
 */
async function startupBreakdown(probe, libraryText) {
  const dir = home({ 'library.json': libraryText });
  const shown = probe.ask('await 60000');
  const launchedMono = now();
  const launchedWall = Date.now();
  const { session, run, close } = await startDriven({ env: { HOME: dir } });
  try {
    const answer = (await shown).split(' ');
    if (answer[0] !== 'shown') throw new Error('the board was not shown');
    const page = await session.page(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
      const scripts = performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'script' || r.name.endsWith('.js'));
      return {
        origin: performance.timeOrigin,
        domContentLoaded: nav?.domContentLoadedEventEnd,
        load: nav?.loadEventEnd,
        fcp: fcp?.startTime,
        scripts: scripts.length ? Math.max(...scripts.map((r) => r.responseEnd)) : undefined,
      };
    });
    const logAt = (text) => {
      const l = run.stderr.split('\n').find((x) => x.includes(text)) ?? run.stdout.split('\n').find((x) => x.includes(text));
      return l ? new Date(l.slice(0, 23)).getTime() - launchedWall : undefined;
    };
    const rows = [
      ['main window shown (program log)', logAt('main window shown')],
      ["page's navigation starts", page.origin - launchedWall],
      ['scripts loaded', page.scripts !== undefined ? page.origin + page.scripts - launchedWall : undefined],
      ['DOMContentLoaded', page.domContentLoaded !== undefined ? page.origin + page.domContentLoaded - launchedWall : undefined],
      ['first contentful paint', page.fcp !== undefined ? page.origin + page.fcp - launchedWall : undefined],
      ['first output opened by a preload (program log)', logAt('audio output:')],
      ['first cart on the screen', ms(Number(answer[1]) - launchedMono)],
    ];
    console.log('  where the time goes (one start with the driver attached), from the launch:');
    for (const [what, t] of rows) console.log(`    ${what}: ${t === undefined ? 'n/a' : fmt(t)}`);
    // Start-up steps of the page timed again once it is up, each called as the page calls it.
    const again = await session.page(async () => {
      const time = async (cmd) => {
        const t = performance.now();
        let failed = false;
        let size = 0;
        try {
          size = JSON.stringify((await window.__PLENKO_BRIDGE__.invoke(cmd, {})) ?? null).length;
        } catch {
          failed = true;
        }
        return { cmd, ms: performance.now() - t, size, failed };
      };
      return [await time('check_update'), await time('board_load'), await time('board_load')];
    });
    for (const r of again) console.log(`    ${r.cmd} called again from the page: ${fmt(r.ms)}${r.failed ? ' (failed)' : ''}, ${r.size} characters`);
  } finally {
    await close();
    await sleep(1500);
  }
}

const what = process.argv[2] ?? 'all';
const probe = startProbe();
try {
  if (what === 'click' || what === 'all') await clickToSound(probe);
  if (what === 'startup' || what === 'all') await startup(probe);
} finally {
  probe.close();
}
process.exit(0);
