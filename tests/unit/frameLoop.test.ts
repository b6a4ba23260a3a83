import { describe, expect, it } from 'vitest';
import { createFrameLoop } from '../../src/lib/stores/frameLoop';

function manualClock() {
  let now = 0;
  let next = 1;
  const queued = new Map<number, (t: number) => void>();
  return {
    clock: {
      request: (cb: (t: number) => void) => (queued.set(next, cb), next++),
      cancel: (h: number) => void queued.delete(h),
      now: () => now,
    },
    get requested() {
      return queued.size;
    },
    tick(ms: number) {
      now += ms;
      const cbs = [...queued.values()];
      queued.clear();
      cbs.forEach((cb) => cb(now));
    },
  };
}

describe('shared frame loop', () => {
  it('asks the browser for one frame however many callbacks join, and stops when the last leaves', () => {
    const m = manualClock();
    const loop = createFrameLoop(m.clock);
    const seen: [string, number][] = [];
    const stopA = loop.add((dt) => seen.push(['a', dt]));
    m.tick(10);
    const stopB = loop.add((dt) => seen.push(['b', dt]));
    expect(m.requested).toBe(1);
    m.tick(16);
    // Each callback's first frame counts from when it joined.
    expect(seen).toEqual([
      ['a', 10],
      ['a', 16],
      ['b', 16],
    ]);
    stopA();
    stopA();
    expect(loop.running).toBe(true);
    stopB();
    expect(loop.running).toBe(false);
    expect(m.requested).toBe(0);
  });

  it('a callback may leave during a frame, and one that throws does not stop the others', () => {
    const m = manualClock();
    const loop = createFrameLoop(m.clock);
    let calls = 0;
    const stop = loop.add(() => {
      calls++;
      stop();
    });
    const warn = console.warn;
    console.warn = () => {};
    loop.add(() => {
      throw new Error('boom');
    });
    let other = 0;
    loop.add(() => other++);
    m.tick(16);
    m.tick(16);
    console.warn = warn;
    expect(calls).toBe(1);
    expect(other).toBe(2);
    expect(loop.size).toBe(2);
  });
});
