// One animation-frame loop for every meter of the page. A meter joins while it
// has something to animate and leaves when it is at rest, so a board of
// thousands of idle tiles costs nothing per frame, and sixteen playing lists
// share one callback from the browser instead of one each.

/** Called once per frame with the milliseconds since this callback's previous frame (or since it joined). */
export type FrameCallback = (dtMs: number, now: number) => void;

export interface FrameLoop {
  /** Adds a callback; the function it gives removes it again (safe to call twice). */
  add(callback: FrameCallback): () => void;
  /** How many callbacks are joined. */
  readonly size: number;
  /** Whether a frame is requested from the browser. */
  readonly running: boolean;
}

export interface FrameClock {
  request(cb: (now: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

function browserClock(): FrameClock {
  return {
    request: (cb) => requestAnimationFrame(cb),
    cancel: (h) => cancelAnimationFrame(h),
    now: () => performance.now(),
  };
}

export function createFrameLoop(clock: FrameClock = browserClock()): FrameLoop {
  const entries = new Map<symbol, { cb: FrameCallback; last: number }>();
  let handle: number | null = null;

  function frame(now: number) {
    handle = null;
    // A callback may remove itself or others while the frame runs.
    for (const [key, entry] of [...entries]) {
      if (!entries.has(key)) continue;
      const dt = Math.max(0, now - entry.last);
      entry.last = now;
      try {
        entry.cb(dt, now);
      } catch (err) {
        console.warn('frame callback failed', err);
      }
    }
    if (entries.size > 0 && handle === null) handle = clock.request(frame);
  }

  return {
    add(cb) {
      const key = Symbol();
      entries.set(key, { cb, last: clock.now() });
      if (handle === null) handle = clock.request(frame);
      return () => {
        entries.delete(key);
        if (entries.size === 0 && handle !== null) {
          clock.cancel(handle);
          handle = null;
        }
      };
    },
    get size() {
      return entries.size;
    },
    get running() {
      return handle !== null;
    },
  };
}

let shared: FrameLoop | null = null;

/** The page's one loop, made on first use. */
export function frameLoop(): FrameLoop {
  return (shared ??= createFrameLoop());
}
