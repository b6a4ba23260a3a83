import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FADER_TOP_GAIN,
  capOffset,
  unityOffset,
  gainAtPointer,
  gainToPosition,
  keyGain,
  levelText,
  litSegments,
  meterStep,
  positionToGain,
  segmentColour,
} from '../../src/lib/mixer/faderLaw';
import { VolumeStore, type VolumeEvent } from '../../src/lib/mixer/volumeStore.svelte';
import { ColourStore } from '../../src/lib/mixer/colourStore.svelte';
import { BoardStore } from '../../src/lib/stores/boardStore.svelte';
import { fakeBackend, ops } from './boardFakes';
import { english } from './fakes';

const db = (d: number) => 10 ** (d / 20);

describe('fader law and level text', () => {
  it.each([
    [db(6), 0.865, '+6 dB'],
    [1, 0.75, '0 dB'],
    [db(-6), 0.618, '-6 dB'],
    [db(-20), 0.394, '-20 dB'],
    [db(-40), 0.207, '-40 dB'],
    [db(-60), 0.108, '−∞ dB'],
    [FADER_TOP_GAIN, 1, '+10 dB'],
    [1.585, 0.818, '+4 dB'],
    [0.251, 0.509, '-12 dB'],
    [0, 0, '−∞ dB'],
  ])('gain %f sits near %f and reads %s', (gain, position, text) => {
    expect(gainToPosition(gain)).toBeCloseTo(position, 2);
    expect(positionToGain(gainToPosition(gain))).toBeCloseTo(gain, 6);
    expect(levelText(gain)).toBe(text);
  });

  it('reads off with U+2212 and levels with the ASCII hyphen', () => {
    expect(levelText(0.001).codePointAt(0)).toBe(0x2212);
    expect(levelText(0.251).codePointAt(0)).toBe(0x2d);
  });

  it('reads off over the bottom 10.8 % of the travel, and above 0 except at the very bottom', () => {
    expect(levelText(positionToGain(0.107))).toBe('−∞ dB');
    expect(positionToGain(0.05)).toBeGreaterThan(0);
    expect(levelText(positionToGain(0.109))).not.toBe('−∞ dB');
  });

  it('takes the cap centre with the pointer and keeps it inside the travel', () => {
    // body top 100, travel 180: the cap centre runs from y=110 (top) to y=290 (bottom)
    expect(gainAtPointer(110, 100, 180)).toBeCloseTo(FADER_TOP_GAIN, 6);
    expect(gainAtPointer(50, 100, 180)).toBeCloseTo(FADER_TOP_GAIN, 6);
    expect(gainAtPointer(110 + 0.25 * 180, 100, 180)).toBeCloseTo(1, 6);
    expect(gainAtPointer(400, 100, 180)).toBe(0);
    expect(gainAtPointer(200, 100, 0)).toBe(1);
  });
});

describe('fader geometry', () => {
  it.each([
    [FADER_TOP_GAIN, 0],
    [4, 0],
    [1, 45],
    [0, 180],
  ])('a gain of %f puts the cap %f px below the top of a 200 px body', (gain, offset) => {
    expect(capOffset(gain, 200)).toBeCloseTo(offset, 6);
  });

  it('puts unity where the cap centre stands at 0 dB, and copes with a body shorter than the cap', () => {
    expect(unityOffset(200)).toBe(capOffset(1, 200) + 10);
    expect(capOffset(0, 12)).toBe(0);
  });
});

describe('fader keys', () => {
  it.each([
    ['ArrowUp', false, 0, '-59 dB'],
    ['ArrowDown', false, db(-59), '−∞ dB'],
    ['ArrowDown', false, 0, '−∞ dB'],
    ['ArrowUp', false, db(-3.4), '-2 dB'],
    ['ArrowRight', false, 1, '+1 dB'],
    ['ArrowLeft', true, 1, '-10 dB'],
    ['ArrowUp', true, db(3), '+10 dB'],
    ['ArrowUp', false, FADER_TOP_GAIN, '+10 dB'],
    ['Home', false, 0.5, '+10 dB'],
    ['End', false, 2, '−∞ dB'],
  ])('%s (shift %s) from %f gives %s', (key, shift, from, text) => {
    const g = keyGain(key, shift, from)!;
    expect(levelText(g)).toBe(text);
    expect(g).toBeLessThanOrEqual(FADER_TOP_GAIN + 1e-12);
  });

  it('ignores other keys', () => {
    expect(keyGain('a', false, 1)).toBeUndefined();
    expect(keyGain('PageUp', false, 1)).toBeUndefined();
  });
});

describe('meters', () => {
  it.each([
    [-1, 12],
    [-2.5, 12],
    [-20, 8],
    [-57.5, 1],
    [-58, 0],
    [-125, 0],
  ])('%f dB lights %i segments', (level, lit) => expect(litSegments(level)).toBe(lit));

  it('colours the top segment red, 8 to 11 orange, the rest green', () => {
    expect([12, 11, 8, 7, 1].map(segmentColour)).toEqual(['#ff2020', '#f97316', '#f97316', '#22c55e', '#22c55e']);
  });

  it('jumps up at once and falls at 11.7 dB per second', () => {
    expect(meterStep(-125, -1, 0.016)).toBe(-1);
    expect(meterStep(-1, -125, 0.1)).toBeCloseTo(-2.17, 6);
    // the top segment goes out after about 0.13 s, the last after about 4.8 s
    const after = (s: number) => litSegments(meterStep(-1, -125, s));
    expect([after(0.12), after(0.14)]).toEqual([12, 11]);
    expect([after(4.7), after(4.9)]).toEqual([1, 0]);
  });
});

// A fake facade whose level requests the test answers by hand.
function fakeVolumeBackend() {
  const sent: { listId: string; volume: number; persist: boolean; answer: (seq: number, volume?: number) => void; fail: (e: unknown) => void }[] = [];
  let eventCb: (e: VolumeEvent) => void = () => {};
  let reconnectCb: () => void = () => {};
  const backend = {
    stored: {} as Record<string, number>,
    setListVolume(listId: string, volume: number, persist: boolean) {
      return new Promise((resolve, reject) => {
        sent.push({ listId, volume, persist, answer: (seq, v = volume) => resolve({ volume: v, seq }), fail: reject });
      });
    },
    getAudioSettings: vi.fn(async () => ({ listVolumes: backend.stored })),
    async onVolume(cb: (e: VolumeEvent) => void) {
      eventCb = cb;
      return () => {};
    },
    async onReconnect(cb: () => void) {
      reconnectCb = cb;
      return () => {};
    },
  };
  return { backend, sent, emit: (e: VolumeEvent) => eventCb(e), reconnect: () => reconnectCb() };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('level pacing', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('sends moves at 5 ms intervals at most every 33 ms, one in flight, carrying the latest', async () => {
    const { backend, sent } = fakeVolumeBackend();
    const store = new VolumeStore(backend, { now: () => Date.now() });
    store.holdListGain('a');
    store.moveListGain('a', 0.5);
    expect(sent.map((s) => s.volume)).toEqual([0.5]);
    for (const g of [0.55, 0.6, 0.65, 0.7]) {
      await vi.advanceTimersByTimeAsync(5);
      store.moveListGain('a', g);
    }
    expect(store.listGain('a')).toBe(0.7);
    await vi.advanceTimersByTimeAsync(40);
    expect(sent.length).toBe(1); // still waiting for the first answer
    sent[0].answer(1);
    await flush();
    expect(sent.map((s) => [s.volume, s.persist])).toEqual([
      [0.5, false],
      [0.7, false],
    ]);
    sent[1].answer(2);
    await flush();
    store.moveListGain('a', 0.8);
    await vi.advanceTimersByTimeAsync(10);
    expect(sent.length).toBe(2); // 33 ms have not passed since the last send
    await vi.advanceTimersByTimeAsync(30);
    expect(sent.map((s) => s.volume)).toEqual([0.5, 0.7, 0.8]);
  });

  it('skips a move within 0.05 dB but sends the release at that gain', async () => {
    const { backend, sent } = fakeVolumeBackend();
    const store = new VolumeStore(backend, { now: () => Date.now() });
    store.holdListGain('a');
    store.moveListGain('a', 0.5);
    sent[0].answer(1);
    await vi.advanceTimersByTimeAsync(50);
    store.moveListGain('a', 0.5 * db(0.04));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent.length).toBe(1);
    store.commitListGain('a', 0.5 * db(0.04));
    await flush();
    expect(sent.map((s) => s.persist)).toEqual([false, true]);
  });

  it('sends a release as soon as the move in flight is answered, without the interval', async () => {
    const { backend, sent } = fakeVolumeBackend();
    const store = new VolumeStore(backend, { now: () => Date.now() });
    store.holdListGain('a');
    store.moveListGain('a', 0.5);
    store.moveListGain('a', 0.6);
    store.commitListGain('a', 0.7);
    store.moveListGain('a', 0.65); // a later move never downgrades the waiting release
    sent[0].answer(1);
    await flush();
    expect(sent.map((s) => [s.volume, s.persist])).toEqual([
      [0.5, false],
      [0.65, true],
    ]);
  });

  it('holds back events during a gesture and shows them after release only when newer than its answer', async () => {
    const { backend, sent, emit } = fakeVolumeBackend();
    const store = new VolumeStore(backend, { now: () => Date.now() });
    await store.init();
    store.holdListGain('a');
    store.moveListGain('a', 0.5);
    emit({ listId: 'a', seq: 5, volume: 2 });
    expect(store.listGain('a')).toBe(0.5); // the fader stays under the hand
    sent[0].answer(3);
    await flush();
    store.commitListGain('a', 0.4);
    await flush();
    sent[1].answer(4, 0.41);
    await flush();
    expect(store.listGain('a')).toBe(2); // the control surface's later level wins

    store.holdListGain('b');
    store.commitListGain('b', 0.3);
    emit({ listId: 'b', seq: 7, volume: 3 });
    sent[2].answer(8, 0.31);
    await flush();
    expect(store.listGain('b')).toBe(0.31); // its own answer is newer: the applied level stays

    emit({ listId: 'b', seq: 8, volume: 1.5 });
    emit({ listId: 'b', seq: 2, volume: 1.5 });
    expect(store.listGain('b')).toBe(0.31); // stale events change nothing
    emit({ listId: 'b', seq: 9, volume: 1.5 });
    expect(store.listGain('b')).toBe(1.5);
  });

  it('keeps the hold when a newer gesture began before the answer, and releases it after a failure', async () => {
    const { backend, sent, emit } = fakeVolumeBackend();
    const store = new VolumeStore(backend, { now: () => Date.now() });
    await store.init();
    store.holdListGain('a');
    store.commitListGain('a', 0.5);
    store.holdListGain('a'); // a second gesture starts
    sent[0].answer(1);
    await flush();
    emit({ listId: 'a', seq: 2, volume: 3 });
    expect(store.listGain('a')).toBe(0.5);
    store.commitListGain('a', 0.6);
    await flush();
    sent[1].fail(new Error('disk full'));
    await flush();
    expect(console.warn).toHaveBeenCalledWith('set volume failed', expect.any(Error));
    expect(store.listGain('a')).toBe(3); // the held-back event shows once the hold is gone
  });

  it('reads stored levels at start and after a reconnect, leaving held lists alone', async () => {
    const { backend, reconnect } = fakeVolumeBackend();
    backend.stored = { a: 0.5, b: 9 };
    const store = new VolumeStore(backend, { now: () => Date.now() });
    expect(store.listGain('a')).toBe(1);
    await store.init();
    await store.init();
    expect(backend.getAudioSettings).toHaveBeenCalledTimes(1);
    expect([store.listGain('a'), store.listGain('b'), store.listGain('c')]).toEqual([0.5, 4, 1]);
    store.holdListGain('a');
    store.moveListGain('a', 0.2);
    backend.stored = { a: 0.9, b: 0.7 };
    reconnect();
    await flush();
    expect([store.listGain('a'), store.listGain('b')]).toEqual([0.2, 0.7]);
  });
});

describe('list colours', () => {
  /** A real board store over a fake back end whose board edits wait until `resolve`. */
  function board(columns: { id: string; color?: string }[]) {
    const fake = fakeBackend();
    let answer: () => void = () => {};
    fake.answers.boardApply = () =>
      new Promise((r) => (answer = () => r({ board: { columns, cards: [] }, ok: true, selection: {} })));
    const store = new BoardStore(fake.api, { t: english });
    store.replaceBoard({ columns: columns.map((c) => ({ name: c.id, ...c })), cards: [] });
    return {
      store,
      resolve: () => answer(),
      get ops() {
        return ops(fake, 'boardApply').map(([op]) => op);
      },
    };
  }

  it('takes the palette by position, modulo 8, unless the list has a stored colour', () => {
    const ids = Array.from({ length: 10 }, (_, i) => ({ id: `l${i}` }));
    ids[2] = { id: 'l2', color: '#123456' } as never;
    const store = new ColourStore(board(ids).store);
    expect(['l0', 'l1', 'l2', 'l8', 'l9', 'gone'].map((id) => store.listColour(id))).toEqual([
      '#ef4444',
      '#f97316',
      '#123456',
      '#ef4444',
      '#f97316',
      '#ef4444',
    ]);
  });

  it('previews valid colours only, lower-cased, and the board shows the preview too', () => {
    const b = board([{ id: 'a' }]);
    const store = new ColourStore(b.store);
    store.previewListColour('a', '#ABCDEF');
    expect(store.listColour('a')).toBe('#abcdef');
    for (const bad of ['abcdef', '#abcde', '#ggg000', 'red']) store.previewListColour('a', bad);
    expect([store.listColour('a'), b.store.listColour('a')]).toEqual(['#abcdef', '#abcdef']);
  });

  it('commits through one op, keeps a newer override, and sends nothing for the colour the list has', async () => {
    const b = board([{ id: 'a' }]);
    const store = new ColourStore(b.store);
    const done = store.commitListColour('a', '#00FF00');
    store.previewListColour('a', '#0000ff');
    b.resolve();
    await done;
    expect(b.ops).toEqual([{ op: 'setColumnColor', id: 'a', color: '#00ff00' }]);
    expect(store.listColour('a')).toBe('#0000ff');
    store.dropListColourOverrides();
    await store.commitListColour('a', '#EF4444');
    expect(b.ops.length).toBe(1);
    expect(store.overrides.size).toBe(0);
  });
});
