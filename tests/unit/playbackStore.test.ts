import { describe, expect, it, vi } from 'vitest';
import { BoardStore } from '../../src/lib/stores/boardStore.svelte';
import { formatClock, PlaybackStore } from '../../src/lib/stores/playbackStore.svelte';
import { board, cart, fakeBackend, list, ops, settle } from './boardFakes';
import { english } from './fakes';

function setup(answers = {}) {
  const fake = fakeBackend(answers);
  const toasts: [string, string | undefined, number | undefined][] = [];
  const toast = (m: string, k?: string, d?: number) => void toasts.push([m, k, d]);
  const log = { warn: vi.fn(), info: vi.fn() };
  const patches: Record<string, unknown>[] = [];
  const b = new BoardStore(fake.api, { t: english, toast: toast as never, log });
  const p = new PlaybackStore(fake.api, b, { t: english, toast: toast as never, log, patchSettings: (x) => void patches.push(x) });
  return { fake, board: b, playback: p, toasts, log, patches };
}

const status = (cellId: string, state = 'playing', positionMs = 1000, extra = {}) => ({
  cellId,
  state,
  positionMs,
  durationMs: 60_000,
  levelL: -6,
  levelR: -8,
  ...extra,
});

describe('formatClock', () => {
  it.each([
    [Number.NaN, '00:00.0'],
    ['12' as unknown as number, '00:00.0'],
    [-5, '00:00.0'],
    [61_999, '01:01.9'],
    [6_000_000, '100:00.0'],
    [59_950, '00:59.9'],
  ])('%j → %s', (ms, text) => expect(formatClock(ms)).toBe(text));
});

describe('playback: statuses and starts', () => {
  it('a status ends pending even when stopped; playing entries follow statuses', () => {
    const { playback } = setup();
    playback.pending.add('a');
    playback.applyStatus(status('a', 'stopped'));
    expect(playback.isPending('a')).toBe(false);
    playback.applyStatus(status('a', 'playing', 2500, { levelL: null }));
    expect(playback.playing.get('a')).toEqual({ elapsedMs: 2500, durationMs: 60_000, levelL: -125, levelR: -8 });
    expect(playback.playingCount).toBe(1);
    playback.applyStatus(status('a', 'stopped'));
    expect(playback.isPlaying('a')).toBe(false);
  });

  it('two quick presses send one start; a playing cart is started again', async () => {
    let release: () => void = () => {};
    const { fake, playback } = setup({ cartPlay: () => new Promise<void>((r) => (release = r)) });
    const c = cart('a1', 'a', 1000);
    void playback.playCart(c);
    void playback.playCart(c);
    expect(ops(fake, 'cartPlay')).toEqual([['a1', 'a', '/carts/a1.mp3', 60_000]]);
    release();
    await settle();
    // The answer does not end pending: only a status does.
    expect(playback.isPending('a1')).toBe(true);
    playback.applyStatus(status('a1'));
    void playback.playCart(c);
    expect(ops(fake, 'cartPlay')).toHaveLength(2);
  });

  it('a failed start leaves pending, explains and advances the list', async () => {
    const { fake, playback, toasts } = setup({
      cartPlay: () => {
        throw 'Playout: no player slot available';
      },
    });
    await playback.playCart(cart('a1', 'a', 1000));
    expect(playback.isPending('a1')).toBe(false);
    expect(toasts).toEqual([['No player slot available', 'error', undefined]]);
    expect(ops(fake, 'boardAdvance')).toEqual([['a1']]);
  });

  it('a cart without a file sends nothing', async () => {
    const { fake, playback, toasts } = setup();
    await playback.playCart(cart('a1', 'a', 1000, { filePath: '' }));
    expect(ops(fake)).toEqual([]);
    expect(toasts[0][0]).toBe('This cart has no file assigned.');
  });

  it('remote starts: pending without error; leaves pending with a toast on error', async () => {
    const { fake, playback, toasts } = setup();
    await playback.init();
    await playback.init();
    fake.emit('onRemotePlay', { cellId: 'x', error: null });
    expect(playback.isPending('x')).toBe(true);
    fake.emit('onRemotePlay', { cellId: 'x', error: 'cannot open /a.mp3' });
    expect(playback.isPending('x')).toBe(false);
    fake.emit('onPlayoutFallback', { listId: 'a', requested: 'Desk', opened: 'Default' });
    expect(toasts).toEqual([
      ['cannot open /a.mp3', 'error', undefined],
      [
        'Sound card "Desk" is unavailable — this list is playing out of "Default" instead. Check the Lists tab in Configuration.',
        'error',
        10_000,
      ],
    ]);
  });
});

describe('playback: the list a cart on air plays on', () => {
  const lists = [list('beds'), list('jingles')];
  const moved = board(lists, [cart('b1', 'jingles', 1000), cart('j1', 'jingles', 2000)]);

  it('a cart moved on air stays on the list it started on until it stops', async () => {
    const { board: b, playback } = setup();
    b.replaceBoard(board(lists, [cart('b1', 'beds', 1000), cart('j1', 'jingles', 1000)]));
    await playback.playCart(b.card('b1')!);
    b.replaceBoard(moved);
    playback.applyStatus(status('b1'));
    expect(playback.listOnAir('b1')).toBe('beds');
    playback.applyStatus(status('b1', 'playing', 2000));
    expect(playback.listOnAir('b1')).toBe('beds');
    playback.applyStatus(status('b1', 'stopped'));
    expect(playback.listOnAir('b1')).toBeUndefined();
    // Started again from its new place, it plays there.
    await playback.playCart(b.card('b1')!);
    playback.applyStatus(status('b1'));
    expect(playback.listOnAir('b1')).toBe('jingles');
  });

  it('a remote start plays on the list the cart sat in at its first status', () => {
    const { board: b, playback } = setup();
    b.replaceBoard(board(lists, [cart('b1', 'beds', 1000)]));
    playback.applyStatus(status('b1'));
    b.replaceBoard(board(lists, [cart('b1', 'jingles', 1000)]));
    playback.applyStatus(status('b1'));
    expect(playback.listOnAir('b1')).toBe('beds');
    expect(playback.listOnAir('nothing')).toBeUndefined();
  });

  it('play on click stops the carts playing on the list, not those sitting in it', async () => {
    const { fake, board: b, playback } = setup({ boardArm: () => ({ ok: true, selection: { jingles: 'j1' } }) });
    b.replaceBoard(board(lists, [cart('b1', 'beds', 1000), cart('j1', 'jingles', 2000), cart('j2', 'jingles', 3000)]));
    await playback.playCart(b.card('b1')!);
    await playback.playCart(b.card('j2')!);
    playback.applyStatus(status('b1'));
    playback.applyStatus(status('j2'));
    b.replaceBoard(board(lists, [cart('b1', 'jingles', 1000), cart('j1', 'jingles', 2000), cart('j2', 'jingles', 3000)]));
    fake.calls.length = 0;
    await playback.fireOnClick('jingles', 'j1');
    await settle();
    expect(ops(fake, 'cartStop')).toEqual([['j2']]);
  });
});

describe('playback: retrigger and play on click', () => {
  const BOARD = board([list('a')], [cart('a1', 'a', 1000), cart('a2', 'a', 2000, { exists: false }), cart('a3', 'a', 3000)]);

  it.each([
    ['fadeOut', 'cartFade', ['a1', 20]],
    ['replay', 'cartPlay', ['a1', 'a', '/carts/a1.mp3', 60_000]],
    ['stop', 'cartStop', ['a1']],
  ] as const)('a click on a playing cart with mode %s calls %s', async (mode, op, args) => {
    const { fake, board: b, playback } = setup();
    b.replaceBoard(BOARD);
    playback.retrigger = { ...playback.retrigger, mode };
    playback.applyStatus(status('a1'));
    await playback.fireOnClick('a', 'a1');
    await settle();
    expect(ops(fake)).toEqual([[op, ...args]]);
  });

  it('a click on a missing cart stops the list, arms it by force and starts nothing', async () => {
    const { fake, board: b, playback } = setup({ boardArm: () => ({ ok: true, selection: { a: 'a2' } }) });
    b.replaceBoard(BOARD);
    playback.applyStatus(status('a1'));
    await playback.fireOnClick('a', 'a2');
    await settle();
    expect(ops(fake)).toEqual([
      ['cartStop', 'a1'],
      ['boardArm', 'a', 'a2', true],
    ]);
    expect(b.armedCardOf('a')).toBe('a2');
  });

  it('a click on another cart stops, arms and starts it; a failed arm still starts', async () => {
    const { fake, board: b, playback } = setup({
      boardArm: () => {
        throw 'selection lock poisoned';
      },
    });
    b.replaceBoard(BOARD);
    await playback.fireOnClick('a', 'a3');
    expect(ops(fake).map((c) => c[0])).toEqual(['boardArm', 'cartPlay']);
  });

  it.each([
    ['none', true, false, []],
    ['stop', true, true, [['cartStop', 'a1']]],
    ['fadeOut', true, true, [['cartFade', 'a1', 20]]],
    ['stop', false, false, []],
  ] as const)('right click %s on a cart playing=%s handles=%s', async (action, playing, handled, calls) => {
    const { fake, playback } = setup();
    playback.retrigger = { ...playback.retrigger, rightClick: action };
    if (playing) playback.applyStatus(status('a1'));
    expect(playback.rightClickCart('a1')).toBe(handled);
    await settle();
    expect(ops(fake)).toEqual(calls);
  });

  it('reads preferences field by field and saves the whole retrigger object', () => {
    const { playback, patches } = setup();
    playback.readPreferences({ playOnClick: true, fullHeightProgressBar: 'yes', retrigger: { mode: 'loop', rampDbPerSec: 2.6 } });
    expect(playback.playOnClick).toBe(true);
    expect(playback.fullHeightBar).toBe(false);
    expect(playback.retrigger).toEqual({ mode: 'stop', rampDbPerSec: 3, rightClick: 'none' });
    playback.setRetriggerRamp(75);
    playback.setRightClickAction('fadeOut');
    playback.setPlayOnClick(false);
    expect(patches).toEqual([
      { retrigger: { mode: 'stop', rampDbPerSec: 50, rightClick: 'none' } },
      { retrigger: { mode: 'stop', rampDbPerSec: 50, rightClick: 'fadeOut' } },
      { playOnClick: false },
    ]);
  });
});

describe('playback: preloads', () => {
  it('at most four in flight; a newer run ends the older one, whose requests still record', async () => {
    const waiting: { args: unknown[]; resolve: () => void; reject: (e: unknown) => void }[] = [];
    const { board: b, playback } = setup({
      preloadTrack: (...args: unknown[]) =>
        new Promise<void>((resolve, reject) => waiting.push({ args, resolve, reject })),
    });
    const six = Array.from({ length: 6 }, (_, i) => cart(`c${i}`, 'a', i * 1000));
    b.replaceBoard(board([list('a')], six));
    const first = playback.preloadAll(six);
    await settle();
    expect(waiting.map((w) => w.args[1])).toEqual(['/carts/c0.mp3', '/carts/c1.mp3', '/carts/c2.mp3', '/carts/c3.mp3']);
    waiting[0].resolve();
    await settle();
    expect(waiting).toHaveLength(5);
    // A newer run: the old workers take no further card.
    const second = playback.preloadAll([cart('n', 'a', 1)]);
    waiting[1].reject('decode failed');
    waiting[2].resolve();
    waiting[3].resolve();
    waiting[4].resolve();
    await settle();
    expect(waiting.map((w) => w.args[1])).toEqual([
      '/carts/c0.mp3',
      '/carts/c1.mp3',
      '/carts/c2.mp3',
      '/carts/c3.mp3',
      '/carts/c4.mp3',
      '/carts/n.mp3',
    ]);
    expect(playback.preloadErrors.get('c1')).toBe('decode failed');
    waiting[5].resolve();
    await Promise.all([first, second]);
  });

  it('skips carts without a file or marked missing and clears their errors', async () => {
    const { fake, playback } = setup();
    playback.preloadErrors.set('m', 'old');
    await playback.preloadAll([cart('m', 'a', 1, { exists: false }), cart('n', 'a', 2, { filePath: '' })]);
    expect(ops(fake)).toEqual([]);
    expect(playback.preloadErrors.size).toBe(0);
  });

  it('a board event starts a run only for carts not seen before', async () => {
    const { board: b, playback } = setup();
    const runs = vi.spyOn(playback, 'preloadAll');
    const base = [cart('a1', 'a', 1000), cart('a2', 'a', 2000)];
    // Before the first run (a failed load) nothing starts.
    playback.checkPreloads(base);
    expect(runs).not.toHaveBeenCalled();
    b.replaceBoard(board([list('a'), list('b')], base));
    playback.refreshPreloads();
    expect(runs).toHaveBeenCalledTimes(1);
    // Reordered or removed carts: no run.
    playback.checkPreloads([{ ...base[1], position: 1 }]);
    expect(runs).toHaveBeenCalledTimes(1);
    for (const changed of [
      cart('a3', 'a', 3000),
      { ...base[0], column: 'b' },
      { ...base[0], exists: false },
      { ...base[0], filePath: '/other.mp3' },
    ]) {
      const next = [changed, base[1]];
      b.replaceBoard(board([list('a'), list('b')], next));
      const before = runs.mock.calls.length;
      playback.checkPreloads(next);
      expect(runs.mock.calls.length, JSON.stringify(changed)).toBe(before + 1);
      expect(runs.mock.calls.at(-1)?.[0].map((c) => c.id)).toEqual(next.map((c) => c.id));
    }
    await settle();
  });
});

describe('playback: caches and colours', () => {
  it('reads each file once, keeps only inline images and #rrggbb colours', async () => {
    let n = 0;
    const { fake, board: b, playback } = setup({
      readArtwork: (p: string) => (p === '/evil.mp3' ? 'javascript:alert(1)' : `data:image/png;base64,${++n}`),
      readColour: (p: string) => (p === '/evil.mp3' ? 'red; background: url(x)' : '#AABBCC'),
    });
    b.replaceBoard(board([list('a', 'A', { color: '#112233' })], []));
    playback.fetchArtwork('/a.mp3');
    playback.fetchArtwork('/a.mp3');
    playback.fetchFileColour('/a.mp3');
    playback.fetchArtwork('/evil.mp3');
    playback.fetchFileColour('/evil.mp3');
    await settle();
    expect(ops(fake, 'readArtwork')).toEqual([['/a.mp3'], ['/evil.mp3']]);
    expect(playback.artwork.get('/a.mp3')).toBe('data:image/png;base64,1');
    expect(playback.artwork.get('/evil.mp3')).toBeNull();
    expect(playback.cardColour({ column: 'a', filePath: '/a.mp3' })).toBe('#aabbcc');
    expect(playback.cardColour({ column: 'a', filePath: '/evil.mp3' })).toBe('#112233');
    playback.fetchArtwork('/a.mp3');
    await settle();
    expect(ops(fake, 'readArtwork')).toHaveLength(2);
  });
});
