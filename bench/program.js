// The whole program, timed from outside: click-to-sound on a preloaded cart, start-up with a
// small and a 9999-cart library against a bare WebKitGTK window, the memory it then holds, the
// web process's CPU while a cart plays against a bare animated page, a long soak of 16 carts on
// air, and the rename of a list in a large library with the memory the program keeps per cart.
// Run by bench/program.sh, which provides the virtual display, the private D-Bus session and
// the test sound server:
//
//   bench/program.sh [click|startup|outputs|page|soak|api|edit|all]   (all: click, startup, outputs and page)
//
// Every moment is taken on one monotonic clock: the probe (plenko_bench_window_probe) makes the
// real X clicks, reads the sink's monitor in 1 ms blocks and looks at the screen, and gives
// its times on the clock that process.hrtime reads here.
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { createServer } from 'node:http';
import { attachSession, freePort, processFamily, sleep, startDriven, startProgram, waitFor } from '../tests/e2e/harness.js';
import { writeTone } from '../tests/e2e/sound.js';

const CONFIG = 'Library/Application Support/Korvane/Velunda/Plenko';
const PROBE = process.env.PLENKO_PROBE;
const SINK = 'plenko_a';
const CLICKS = Number(process.env.PLENKO_BENCH_CLICKS ?? 30);
const STARTS = Number(process.env.PLENKO_BENCH_STARTS ?? 7);
// Driven starts that show where the time goes, before the timed ones.
const BREAKDOWNS = Number(process.env.PLENKO_BENCH_BREAKDOWNS ?? 1);
// Start-up is timed with each of these library sizes.
const LIBRARY_SIZES = String(process.env.PLENKO_BENCH_libraryCarts ?? '8,9999').split(',').map(Number);
const BARE = fileURLToPath(new URL('./bare_window.py', import.meta.url));
// Seconds of CPU sampled for each page, and how many times each is sampled.
const PAGE_SECONDS = Number(process.env.PLENKO_BENCH_PAGE_SECONDS ?? 10);
const PAGE_ROUNDS = Number(process.env.PLENKO_BENCH_PAGE_ROUNDS ?? 3);
const PAGE_UNCOVER_SECONDS = Number(process.env.PLENKO_BENCH_PAGE_UNCOVER_SECONDS ?? 10);
// The soak: its length and that of each cart's file (forced page losses: see soak()).
const SOAK_MINUTES = Number(process.env.PLENKO_BENCH_SOAK_MINUTES ?? 30);
const SOAK_TRACK_SECONDS = Number(process.env.PLENKO_BENCH_SOAK_TRACK_SECONDS ?? 240);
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

/** A bare WebKitGTK window showing `page`; answers { child, ready, stop }. */
function startBare(page) {
  const child = spawn('/usr/bin/python3', [BARE, page], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (l) => l === 'ready' && resolve());
    child.on('exit', () => reject(new Error(`the bare window ended: ${err.slice(-500)}`)));
  });
  ready.catch(() => {});
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    child,
    ready,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

// One block where the first tile would be, drawn by the bare window's static page.
const BARE_BLOCK = { x: 40, y: 120, w: 280, h: 130 };

function barePages() {
  const dir = mkdtempSync(join(process.env.HOME, 'bare-'));
  const block = `position:absolute;left:${BARE_BLOCK.x}px;top:${BARE_BLOCK.y}px;width:${BARE_BLOCK.w}px;height:${BARE_BLOCK.h}px`;
  const still = join(dir, 'still.html');
  writeFileSync(still, `<!doctype html><html><body style="margin:0;background:#1e1e24"><div style="${block};background:#3b82f6;color:#fff;font:600 13px sans-serif">Cart 1</div></body></html>`);
  // One bar moved every frame, by a transform as the compositor moves it.
  const moving = join(dir, 'moving.html');
  writeFileSync(moving, `<!doctype html><html><body style="margin:0;background:#1e1e24"><div id="bar" style="${block};background:#ef4444;transform-origin:left;will-change:transform"></div><script>
const bar = document.getElementById('bar');
const frame = (t) => { bar.style.transform = 'scaleX(' + ((t / 4000) % 1).toFixed(4) + ')'; requestAnimationFrame(frame); };
requestAnimationFrame(frame);
</script></body></html>`);
  return { still, moving };
}

/** Launch to the still page's block on the screen, `STARTS` times. */
async function bareStarts(probe, page) {
  {
    const bare = startBare(page);
    try {
      await bare.ready;
      await sleep(1000);
      const { x, y, w, h } = BARE_BLOCK;
      if ((await probe.ask(`keep ${x} ${y} ${w} ${h}`)) !== 'ok') throw new Error('the probe cannot read the screen');
    } finally {
      await bare.stop();
    }
  }
  await sleep(1000);
  const times = [];
  for (let i = 0; i < STARTS; i++) {
    const shown = probe.ask('await 60000');
    const launched = now();
    const bare = startBare(page);
    try {
      const answer = (await shown).split(' ');
      if (answer[0] !== 'shown') throw new Error('the bare page was not shown');
      times.push(ms(Number(answer[1]) - launched));
    } finally {
      await bare.stop();
      await sleep(1500);
    }
  }
  const st = stats(times);
  console.log(line('bare WebKitGTK window, launch to its static page painted', st));
  return st;
}

/** Start-up against the bare window's floor, in one run: floor, each library size, floor again. */
async function startupAgainstFloor(probe) {
  const pages = barePages();
  const floors = [await bareStarts(probe, pages.still)];
  const ours = [];
  for (const carts of LIBRARY_SIZES) ours.push([carts, await startup(probe, carts)]);
  floors.push(await bareStarts(probe, pages.still));
  const floor = Math.min(...floors.map((f) => f.p50));
  console.log(`start-up against the floor (the lower of the two bare medians, ${fmt(floor)}):`);
  for (const [carts, st] of ours) console.log(`  ${carts} carts: median ${fmt(st.p50)}, ${(st.p50 / floor).toFixed(2)}x the floor`);
}

async function startup(probe, libraryCarts) {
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
  const carts = Array.from({ length: libraryCarts }, (_, i) => {
    const f = files[i % files.length];
    return { label: `Cart ${i + 1}`, artist: `Artist ${i % 97}`, column: listIds[i % LISTS], file: f.file, ms: f.ms };
  });
  const libraryText = library(listIds, carts);
  const firstTile = `[data-kanban-column-cards=":${listIds[0]}"] [data-testid=cart-tile]`;
  console.log(`startup: library.json of ${libraryCarts} carts in ${LISTS} lists over ${files.length} files, ${(libraryText.length / 1e6).toFixed(1)} MB`);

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

  for (let i = 0; i < BREAKDOWNS; i++) await startupBreakdown(probe, libraryText);

  const times = [];
  const memories = [];
  for (let i = 0; i < STARTS; i++) {
    const dir = home({ 'library.json': libraryText });
    const shown = probe.ask('trace 60000');
    const launched = now();
    const launchedWall = Date.now();
    const run = startProgram({ env: { HOME: dir } });
    try {
      const answer = (await shown).split(' ');
      if (answer[0] !== 'shown') throw new Error(`the board was not shown: ${run.stderr.slice(-500)}`);
      const t = ms(Number(answer[1]) - launched);
      times.push(t);
      const changes = answer[2] === '-' ? [] : answer[2].split(',').map((c) => ms(Number(c) - launched));
      let extra = '';
      // Memory once the page has preloaded everything and gone quiet, in the first three runs.
      if (i < 3) {
        const quietAfter = await settled(run.child.pid);
        const m = memory(run.child.pid);
        memories.push(m);
        extra = `; quiet ${quietAfter.toFixed(1)} s after that; ${m.map((p) => `${p.name} ${(p.rssKb / 1024).toFixed(0)} MiB`).join(', ')}`;
      } else {
        // The log lines that come just after the tile.
        await sleep(500);
      }
      extra = `; ${milestones(run, launchedWall, changes)}${extra}`;
      console.log(`  start ${i + 1}: board shown after ${fmt(t)}${extra}`);
    } finally {
      await run.stop();
      await sleep(1500);
    }
  }
  const st = stats(times);
  console.log(line(`start-up to the first cart painted (${libraryCarts} carts)`, st));
  const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
  for (const [k, m] of memories.entries()) {
    const sum = (key) => m.reduce((a, p) => a + p[key], 0);
    console.log(`memory, run ${k + 1}: ${m.map((p) => `${p.name} RSS ${mib(p.rssKb)} (peak ${mib(p.hwmKb)}, PSS ${mib(p.pssKb)})`).join('; ')}; all: RSS ${mib(sum('rssKb'))}, PSS ${mib(sum('pssKb'))}`);
  }
  return st;
}

/** The time from the launch of the first line of the program's log that holds `text`. */
function logTime(run, launchedWall, text) {
  const l = run.stderr.split('\n').find((x) => x.includes(text)) ?? run.stdout.split('\n').find((x) => x.includes(text));
  return l ? new Date(l.slice(0, 23)).getTime() - launchedWall : undefined;
}

/**
 * Where one undriven start spent its time, from the launch: the program's log marks and the
 * moments the first tile's place on the screen changed look before it showed the tile (the
 * window appearing with the splash, the splash's fade).
 */
function milestones(run, launchedWall, changes) {
  const at = (t) => (t === undefined ? 'n/a' : t.toFixed(0));
  const marks = [
    ['window shown', logTime(run, launchedWall, 'main window shown')],
    ['first output', logTime(run, launchedWall, ': output open on ')],
  ];
  if (process.env.PLENKO_BENCH_VERBOSE) {
    for (const l of (run.stdout + run.stderr).split("\n").sort().filter((x) => /^\d{4}-/.test(x))) console.log(`    log ${(new Date(l.slice(0, 23)).getTime() - launchedWall).toString().padStart(5)} ${l.slice(24, 160)}`);
  }
  const drawn = changes.length ? `screen changed at ${changes.length > 6 && !process.env.PLENKO_BENCH_VERBOSE ? [...changes.slice(0, 3), '...', ...changes.slice(-3)].map((c) => (typeof c === 'number' ? c.toFixed(0) : c)).join(' ') : changes.map((c) => c.toFixed(0)).join(' ')}` : 'no change seen before';
  return `${marks.map(([n, t]) => `${n} ${at(t)}`).join(', ')}, ${drawn} ms`;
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
        steps: performance.getEntriesByType('mark').filter((m) => m.name.startsWith('startup ')).map((m) => [m.name, m.startTime]),
      };
    });
    const logAt = (text) => logTime(run, launchedWall, text);
    const rows = [
      ['main window shown (program log)', logAt('main window shown')],
      ["page's navigation starts", page.origin - launchedWall],
      ['scripts loaded', page.scripts !== undefined ? page.origin + page.scripts - launchedWall : undefined],
      ['DOMContentLoaded', page.domContentLoaded !== undefined ? page.origin + page.domContentLoaded - launchedWall : undefined],
      ['first contentful paint', page.fcp !== undefined ? page.origin + page.fcp - launchedWall : undefined],
      ...page.steps.map(([name, t]) => [`page step ended: ${name.slice(8)}`, page.origin + t - launchedWall]),
      ['first list output open (program log)', logAt(': output open on ')],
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

// ---------------------------------------------------------------------------------------------

// Lists whose outputs are timed at start-up.
const OUTPUT_LISTS = String(process.env.PLENKO_BENCH_OUTPUT_LISTS ?? '8,16').split(',').map(Number);

/** The moment (wall clock, ms) of every log line of the run that matches `pattern`, with its match. */
function logLines(run, pattern) {
  return (run.stdout + run.stderr)
    .split('\n')
    .map((l) => [l, l.match(pattern)])
    .filter(([l, m]) => m && /^\d{4}-/.test(l))
    .map(([l, m]) => ({ at: new Date(l.slice(0, 23)).getTime(), match: m }));
}

/**
 * Start-up of the lists' outputs: the time from the window shown until every list's output is
 * open, with the lists routed in turn to the three sinks of the test server and a cart in each.
 */
async function outputsAtStartup() {
  for (const lists of OUTPUT_LISTS) {
    const ids = Array.from({ length: lists }, (_, i) => `list-${i + 1}`);
    const base = mkdtempSync(join(process.env.HOME, 'outputs-'));
    const file = join(base, 'jingle.wav');
    const duration = writeTone(file, 440, 4);
    const carts = ids.map((column, i) => ({ label: `Cart ${i + 1}`, column, file, ms: duration }));
    const sinks = ['pa:plenko_a', 'pa:plenko_b', 'pa:plenko_c'];
    const settings = JSON.stringify({ audio: { listDeviceIds: Object.fromEntries(ids.map((id, i) => [id, sinks[i % sinks.length]])) } });
    const times = [];
    const firsts = [];
    for (let i = 0; i < STARTS; i++) {
      const dir = home({ 'library.json': library(ids, carts), 'settings.json': settings });
      const run = startProgram({ env: { HOME: dir } });
      try {
        const opened = await waitFor(
          `${lists} outputs open`,
          () => {
            const seen = new Map();
            for (const { at, match } of logLines(run, /list (\S+): output open on /)) if (!seen.has(match[1])) seen.set(match[1], at);
            return seen.size >= lists && logLines(run, /main window shown/).length ? seen : null;
          },
          60000,
        );
        // An output may open before the window shows: its time is then below zero.
        const shown = logLines(run, /main window shown/)[0].at;
        const at = [...opened.values()];
        if (process.env.PLENKO_BENCH_VERBOSE) {
          for (const { at: t, match } of logLines(run, /^.{24}(.*)$/)) console.log(`    log ${(t - shown).toString().padStart(6)} ${match[1].slice(0, 140)}`);
        }
        times.push(Math.max(...at) - shown);
        firsts.push(Math.min(...at) - shown);
        console.log(`  ${lists} lists, start ${i + 1}: first output open ${(Math.min(...at) - shown).toFixed(0)} ms, every output open ${(Math.max(...at) - shown).toFixed(0)} ms after the window was shown`);
      } finally {
        await run.stop();
        await sleep(1000);
      }
    }
    console.log(line(`start-up, window shown to the first list's output open (${lists} lists)`, stats(firsts)));
    console.log(line(`start-up, window shown to every list's output open (${lists} lists)`, stats(times)));
  }
}

const webProcesses = (pid) => family(pid).filter((p) => {
  try {
    return procName(p).startsWith('WebKitWebProces');
  } catch {
    return false;
  }
});

/** Cores used by the web processes under `pid` over `seconds`. */
async function webCores(pid, seconds) {
  const procs = webProcesses(pid);
  if (!procs.length) throw new Error('no web process');
  const ticks = () => procs.reduce((sum, p) => sum + cpuTicks(p), 0);
  const before = ticks();
  const t0 = Date.now();
  await sleep(seconds * 1000);
  return (ticks() - before) / 100 / ((Date.now() - t0) / 1000);
}

/**
 * The web process's CPU while one cart plays (its tile on screen, meters and progress moving),
 * against a bare page moving one bar every frame, sampled in turns.
 */
async function pageCpu() {
  const dir = home({});
  const file = join(dir, 'long.wav');
  const duration = writeTone(file, 440, PAGE_ROUNDS * PAGE_SECONDS + 120);
  const cart = { id: 'on-air', label: 'On air', column: listIds[0], file, ms: duration };
  writeFileSync(join(dir, CONFIG, 'library.json'), library(listIds, [cart]));
  const pages = barePages();
  const ours = [];
  const bare = [];
  const uncovered = [];
  const { session, run, close } = await startDriven({ env: { HOME: dir } });
  try {
    const tile = `[data-card-id="${cart.id}"]`;
    await waitFor('the cart on the page', () => session.page((sel) => !!document.querySelector(sel), tile), 30000);
    await settled(run.child.pid);
    const idle = await webCores(run.child.pid, PAGE_SECONDS);
    await session.page(async (c) => {
      await window.__PLENKO_BRIDGE__.invoke('cart_play', { cellId: c.id, columnId: c.column, filePath: c.file, durationMs: c.ms });
    }, cart);
    await waitFor('the cart on air', () => session.page((sel) => document.querySelector(sel)?.dataset.state === 'playing', tile));
    await sleep(2000);
    for (let i = 0; i < PAGE_ROUNDS; i++) {
      ours.push(await webCores(run.child.pid, PAGE_SECONDS));
      // The floor, while the program's window stays open and its cart plays on.
      const b = startBare(pages.moving);
      try {
        await b.ready;
        await sleep(2000);
        bare.push(await webCores(b.child.pid, PAGE_SECONDS));
      } finally {
        await b.stop();
      }
      // Uncovered, the window shows its overlay scroll bars to the pointer now over it and fades
      // them out, which repaints for some seconds; that is measured apart from the page's own cost.
      uncovered.push(await webCores(run.child.pid, PAGE_UNCOVER_SECONDS));
      if ((await session.page((sel) => document.querySelector(sel)?.dataset.state, tile)) !== 'playing') throw new Error('the cart stopped');
    }
    console.log(`page: the web process idle ${idle.toFixed(2)} cores`);
  } finally {
    await close();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`page: web process with one cart playing: ${ours.map((c) => c.toFixed(2)).join(' ')} cores (median ${median(ours).toFixed(2)})`);
  console.log(`page: bare page moving one bar every frame: ${bare.map((c) => c.toFixed(2)).join(' ')} cores (median ${median(bare).toFixed(2)})`);
  console.log(`page: ratio ${(median(ours) / median(bare)).toFixed(2)} (${PAGE_ROUNDS} rounds of ${PAGE_SECONDS} s each)`);
  console.log(`page: web process in the ${PAGE_UNCOVER_SECONDS} s after the bare window closed: ${uncovered.map((c) => c.toFixed(2)).join(' ')} cores`);
}

// ---------------------------------------------------------------------------------------------

/** Least-squares slope of `ys` (MiB) over `xs` (minutes). */
function slope(xs, ys) {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den === 0 ? NaN : num / den;
}

/**
 * The slope of `key` over the samples taken within each life of the page, pooled: each stretch
 * between two page reloads counts about its own mean, so the step a reload makes (a new web
 * process starts small) does not count as growth or shrinkage.
 */
function slopeBetweenReloads(samples, key) {
  const lives = new Map();
  for (const s of samples) lives.set(s.life, [...(lives.get(s.life) ?? []), s]);
  let num = 0;
  let den = 0;
  for (const life of lives.values()) {
    if (life.length < 2) continue;
    const mx = life.reduce((a, s) => a + s.at, 0) / life.length;
    const my = life.reduce((a, s) => a + s[key], 0) / life.length;
    for (const s of life) {
      num += (s.at - mx) * (s[key] - my);
      den += (s.at - mx) ** 2;
    }
  }
  return den === 0 ? NaN : num / den;
}

// Forced page losses during the soak: every SOAK_CRASH_EVERY minutes (0: none) the web process
// is killed SOAK_CRASH_BURST times in a row; four in a row give the page up for a while.
const SOAK_CRASH_EVERY = Number(process.env.PLENKO_BENCH_SOAK_CRASH_EVERY ?? 0);
const SOAK_CRASH_BURST = Number(process.env.PLENKO_BENCH_SOAK_CRASH_BURST ?? 1);

/**
 * The soak's hold on the page: a WebDriver session and the page's own list of the carts on air,
 * built from their statuses. A page that is lost (its web process crashed, killed or given up
 * and loaded again) is attached to again, as many times as it happens.
 */
class SoakPage {
  constructor(base, run, session, carts) {
    Object.assign(this, { base, run, session, carts, reloads: 0 });
  }

  /** Listens to the statuses on the page; those on air report within a few seconds. */
  async watch() {
    await waitFor('the carts on the page', () => this.session.page(() => !!document.querySelector('[data-testid=cart-tile]')), 30000);
    await this.session.page(async () => {
      window.__soakOnAir = new Set();
      await window.__PLENKO_BRIDGE__.listen('cart-status', ({ payload: s }) => {
        if (s.state === 'stopped') window.__soakOnAir.delete(s.cellId);
        else window.__soakOnAir.add(s.cellId);
      });
    });
    this.web = webProcesses(this.run.child.pid);
  }

  /** Starts again every cart that is not on air; answers how many. */
  async restartEnded() {
    return this.session.page(async (all) => {
      const ended = all.filter((c) => !window.__soakOnAir.has(c.id));
      for (const c of ended) {
        window.__soakOnAir.add(c.id);
        await window.__PLENKO_BRIDGE__.invoke('cart_play', { cellId: c.id, columnId: c.column, filePath: c.file, durationMs: c.ms });
      }
      return ended.length;
    }, this.carts);
  }

  /** Whether the page this session drives is gone: its web process ended, or the session is refused. */
  async lost() {
    const now = webProcesses(this.run.child.pid);
    if (this.web.some((p) => !now.includes(p))) return true;
    try {
      await this.session.page(() => true);
      return false;
    } catch {
      return true;
    }
  }

  /** Attaches to the page loaded again, once it is there (a page given up comes back by itself). */
  async reattach() {
    await fetch(`${this.base}/session/${this.session.id}`, { method: 'DELETE' }).catch(() => {});
    const until = Date.now() + 6 * 60000;
    for (;;) {
      if (this.run.child.exitCode !== null) throw new Error(`the program ended: ${this.run.stderr.slice(-500)}`);
      try {
        this.session = await attachSession(this.base, this.run);
        await this.watch();
        break;
      } catch (e) {
        if (Date.now() > until) throw new Error(`the page did not come back: ${e.message}`);
        await sleep(2000);
      }
    }
    this.reloads += 1;
    // Those on air report within a few seconds; until then none is taken for ended.
    await sleep(3000);
  }

  /**
   * Kills the page's web processes `times` times in a row, each time once the page is back: the
   * engine does not survive a web process killed while it is still being started.
   */
  async crash(times) {
    for (let i = 0; i < times; i++) {
      if (i > 0) await this.reattach();
      const web = webProcesses(this.run.child.pid);
      for (const p of web) process.kill(p, 'SIGKILL');
      await waitFor('the killed web processes gone', () => !webProcesses(this.run.child.pid).some((p) => web.includes(p)));
    }
  }
}

/**
 * Sixteen carts of long MP3 files on air for SOAK_MINUTES (each started again when it ends),
 * with the resident memory of the program and of its web process sampled each minute; the
 * slope is taken over the samples after the first five minutes, across the page's reloads and
 * within each life of the page.
 */
async function soak() {
  const dir = home({});
  const audio = join(dir, 'audio');
  mkdirSync(audio);
  const carts = Array.from({ length: 16 }, (_, i) => {
    const file = join(audio, `long-${i}.mp3`);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${220 + 30 * i}:duration=${SOAK_TRACK_SECONDS}:sample_rate=44100`, '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '192k', file]);
    return { id: `soak-${i}`, label: `Long ${i}`, column: listIds[i % LISTS], file, ms: SOAK_TRACK_SECONDS * 1000 };
  });
  writeFileSync(join(dir, CONFIG, 'library.json'), library(listIds, carts));
  const crashes = SOAK_CRASH_EVERY > 0 ? `, the web process killed ${SOAK_CRASH_BURST} time(s) in a row every ${SOAK_CRASH_EVERY} min` : '';
  console.log(`soak: ${carts.length} carts of ${SOAK_TRACK_SECONDS} s MP3 files for ${SOAK_MINUTES} min${crashes}`);
  const { session, run, close } = await startDriven({ env: { HOME: dir } });
  try {
    const page = new SoakPage(session.base, run, session, carts);
    await page.watch();
    await settled(run.child.pid);
    await page.restartEnded();
    const pid = run.child.pid;
    const start = Date.now();
    const samples = [];
    let restarts = 0;
    const sample = () => {
      const web = webProcesses(pid);
      const mib = (kb) => kb / 1024;
      const at = (Date.now() - start) / 60000;
      const s = { at, life: page.reloads, program: mib(statusKb(pid, 'VmRSS')), web: mib(web.reduce((a, p) => a + statusKb(p, 'VmRSS'), 0)) };
      samples.push(s);
      console.log(`  ${at.toFixed(1)} min: program ${s.program.toFixed(1)} MiB, web process ${s.web.toFixed(1)} MiB, ${restarts} restarts and ${page.reloads} page reloads so far`);
    };
    sample();
    let next = 1;
    let nextCrash = SOAK_CRASH_EVERY;
    while (Date.now() - start < SOAK_MINUTES * 60000) {
      await sleep(2000);
      if (run.child.exitCode !== null) throw new Error(`the program ended: ${run.stderr.slice(-500)}`);
      if (SOAK_CRASH_EVERY > 0 && Date.now() - start >= nextCrash * 60000) {
        console.log(`  ${((Date.now() - start) / 60000).toFixed(1)} min: killing the web process ${SOAK_CRASH_BURST} time(s)`);
        await page.crash(SOAK_CRASH_BURST);
        nextCrash += SOAK_CRASH_EVERY;
      }
      if (await page.lost()) {
        const lostAt = Date.now();
        await page.reattach();
        console.log(`  ${((Date.now() - start) / 60000).toFixed(1)} min: the page was lost and is back after ${((Date.now() - lostAt) / 1000).toFixed(1)} s (${page.reloads} so far)`);
        continue;
      }
      try {
        restarts += await page.restartEnded();
      } catch (e) {
        // The page went while it was asked; the next round attaches to it again.
        if (!(await page.lost())) throw e;
      }
      if (Date.now() - start >= next * 60000) {
        sample();
        next++;
      }
    }
    const later = samples.filter((s) => s.at >= 5);
    const over = (key) => slope(later.map((s) => s.at), later.map((s) => s[key]));
    const within = (key) => slopeBetweenReloads(later, key);
    const mibMin = (v) => `${v.toFixed(3)} MiB/min`;
    const loads = [...(run.stdout + run.stderr).matchAll(/loading the page again/g)].length;
    console.log(`soak: the page was lost and attached to again ${page.reloads} times; the program loaded it again ${loads} times`);
    if (later.length < 2) console.log('soak: too short for a slope after the first 5 minutes');
    else {
      console.log(`soak: slope after the first 5 minutes (${later.length} samples): program ${mibMin(over('program'))}, web process ${mibMin(over('web'))}`);
      console.log(`soak: slope within each life of the page (reloads left out): program ${mibMin(within('program'))}, web process ${mibMin(within('web'))}`);
    }
  } finally {
    await close();
  }
}

// The main loop's longest stall while the Control API is switched on and off 10 times, seen as
// the slowest round trip of a main-thread command the page sends back to back, against the
// same measure over the same number of calls with the Control API left alone.
async function apiToggleStall() {
  const { session, close } = await startDriven();
  try {
    const port = await freePort();
    const result = await session.page(async (port) => {
      const bridge = window.__PLENKO_BRIDGE__;
      const settings = await bridge.invoke('get_ws_api_settings', {});
      const watch = async (work) => {
        let worst = 0;
        let probes = 0;
        let going = true;
        const probing = (async () => {
          while (going) {
            const t = performance.now();
            await bridge.invoke('ws_api_status', {});
            worst = Math.max(worst, performance.now() - t);
            probes += 1;
          }
        })();
        const started = performance.now();
        await work();
        const took = performance.now() - started;
        going = false;
        await probing;
        return { worst, probes, took };
      };
      const idle = await watch(() => new Promise((r) => setTimeout(r, 2000)));
      const toggled = await watch(async () => {
        for (let i = 0; i < 10; i += 1) {
          for (const enabled of [true, false]) {
            await bridge.invoke('set_ws_api_settings', { settings: { ...settings, port, enabled } });
          }
        }
      });
      return { idle, toggled };
    }, port);
    const { idle, toggled } = result;
    console.log(`api: 10 on/off switches took ${fmt(toggled.took)}; the main loop's longest stall ${fmt(toggled.worst)} over ${toggled.probes} calls (left alone: ${fmt(idle.worst)} over ${idle.probes} calls)`);
  } finally {
    await close();
  }
}

// Library sizes for the edit bench; the first is the baseline the memory per cart is taken
// against.
const EDIT_SIZES = String(process.env.PLENKO_BENCH_EDIT_CARTS ?? '8,9999,100000').split(',').map(Number);
const EDIT_ROUNDS = Number(process.env.PLENKO_BENCH_EDIT_ROUNDS ?? 10);

/**
 * A list renamed through the page in libraries of each size: the round trip of the edit (the
 * call until its answer), the time until the page shows the new name (the answer and the board
 * event applied and painted), and the main loop's longest stall meanwhile, seen as the slowest
 * of main-thread commands sent back to back. Then the program's resident memory, once the page
 * has gone quiet, per cart above the smallest library.
 */
async function boardEdits() {
  const base = mkdtempSync(join(process.env.HOME, 'edits-'));
  const file = join(base, 'tone.wav');
  const toneMs = writeTone(file, 440, 4);
  let baseline = null;
  for (const size of EDIT_SIZES) {
    const carts = Array.from({ length: size }, (_, i) => ({ label: `Cart ${i + 1}`, artist: `Artist ${i % 97}`, column: listIds[i % LISTS], file, ms: toneMs }));
    const text = library(listIds, carts);
    const { session, run, close } = await startDriven({ env: { HOME: home({ 'library.json': text }) } });
    try {
      const header = (id) => `[data-kanban-column-cards=":${id}"]`;
      await waitFor('the board on the page', () => session.page((sel) => !!document.querySelector(sel), header(listIds[0])), 180000);
      await settled(run.child.pid, 600000);
      const rssKb = statusKb(run.child.pid, 'VmRSS');
      const hwmKb = statusKb(run.child.pid, 'VmHWM');
      // One page call a round: a large library's edit may take longer than a script may run.
      const r = { trips: [], screens: [], worst: 0, probes: 0 };
      for (let i = 0; i < EDIT_ROUNDS; i += 1) {
        const round = await session.page(async (listId, name) => {
          const bridge = window.__PLENKO_BRIDGE__;
          const shown = () => [...document.querySelectorAll('.name')].some((e) => e.textContent === name);
          let worst = 0;
          let probes = 0;
          let going = true;
          const probing = (async () => {
            while (going) {
              const t = performance.now();
              await bridge.invoke('ws_api_status', {});
              worst = Math.max(worst, performance.now() - t);
              probes += 1;
            }
          })();
          const t = performance.now();
          const seen = new Promise((resolve) => {
            const look = () => (shown() ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(look));
            look();
          });
          await bridge.invoke('board_apply', { op: { op: 'renameColumn', id: listId, name } });
          const trip = performance.now() - t;
          const screen = (await seen) - t;
          going = false;
          await probing;
          return { trip, screen, worst, probes };
        }, listIds[1], `Renamed ${i}`);
        r.trips.push(round.trip);
        r.screens.push(round.screen);
        r.worst = Math.max(r.worst, round.worst);
        r.probes += round.probes;
      }
      const perCart = baseline && size > baseline.size ? ` (${(((rssKb - baseline.rssKb) * 1024) / (size - baseline.size)).toFixed(0)} bytes a cart above ${baseline.size} carts)` : '';
      console.log(`edit: ${size} carts, library.json ${(text.length / 1e6).toFixed(1)} MB`);
      console.log(`  ${line('rename round trip', stats(r.trips))}`);
      console.log(`  ${line('rename until shown', stats(r.screens))}`);
      console.log(`  the main loop's longest stall: ${fmt(r.worst)} over ${r.probes} calls`);
      console.log(`  program RSS ${(rssKb / 1024).toFixed(1)} MiB (peak ${(hwmKb / 1024).toFixed(1)} MiB)${perCart}`);
      if (!baseline) baseline = { size, rssKb };
    } finally {
      await close();
    }
  }
}

/**
 * An update server on this machine that has nothing newer, unless one is given. The start-up waits
 * for the update check by design; against a server out of reach it waits for the network (seconds,
 * now and then), which would hide what the program itself costs.
 */
async function localUpdateServer() {
  if (process.env.PLENKO_UPDATE_ORIGIN) return null;
  const server = createServer((req, res) => {
    res.writeHead(req.url === '/updates/plenko/macos_version.txt' ? 200 : 404, { 'content-type': 'text/plain' });
    res.end(req.url === '/updates/plenko/macos_version.txt' ? '0.0.1\n' : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  process.env.PLENKO_UPDATE_ORIGIN = `http://127.0.0.1:${server.address().port}`;
  server.unref();
  return server;
}

const what = process.argv[2] ?? 'all';
await localUpdateServer();
if (what === 'api') {
  await apiToggleStall();
  process.exit(0);
}
if (what === 'outputs') {
  await outputsAtStartup();
  process.exit(0);
}
if (what === 'edit') {
  await boardEdits();
  process.exit(0);
}
const probe = startProbe();
try {
  if (what === 'click' || what === 'all') await clickToSound(probe);
  if (what === 'startup' || what === 'all') await startupAgainstFloor(probe);
  if (what === 'all') await outputsAtStartup();
  if (what === 'page' || what === 'all') await pageCpu();
  if (what === 'soak') await soak();
} finally {
  probe.close();
}
process.exit(0);
