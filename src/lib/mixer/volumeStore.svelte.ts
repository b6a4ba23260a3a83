// Every list's level as a linear gain, and the pacing of the operator's fader
// moves towards the native side. One request per list is in flight at a time,
// moves go out at most every 33 ms, tiny moves are skipped, and only the
// release of a gesture stores the level. Sequence numbers order the answers
// against the `volume` events of every source, so a fader never jumps back
// under the operator's hand.

import { SvelteMap } from 'svelte/reactivity';
import type { AppliedVolume, VolumeEvent } from '../backend/types';
import { Subscriptions } from '../stores/subscriptions';
import { clampGain, isSameLevel } from './faderLaw';

export const SEND_INTERVAL_MS = 33;

export type { AppliedVolume, VolumeEvent } from '../backend/types';

/** What the store needs of the back-end facade. */
export interface VolumeBackend {
  setListVolume(listId: string, volume: number, persist: boolean): Promise<unknown>;
  getAudioSettings(): Promise<unknown>;
  onVolume(cb: (payload: VolumeEvent) => void): Promise<unknown>;
  onReconnect(cb: () => void): Promise<unknown>;
}

interface Pending {
  gain: number;
  persist: boolean;
}

interface SendState {
  inFlight: boolean;
  pending: Pending | undefined;
  lastSent: number | undefined;
  lastSentAt: number;
  rateTimer: ReturnType<typeof setTimeout> | undefined;
  holder: 'local' | undefined;
  epoch: number;
  seq: number;
  deferred: VolumeEvent | undefined;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function readApplied(answer: unknown): AppliedVolume | undefined {
  if (!answer || typeof answer !== 'object') return undefined;
  const a = answer as Record<string, unknown>;
  return finite(a.volume) && finite(a.seq) ? { volume: a.volume, seq: a.seq } : undefined;
}

export class VolumeStore {
  /** Gains by list id; a list without an entry is at unity. */
  readonly gains: SvelteMap<string, number>;
  #backend: VolumeBackend;
  #now: () => number;
  #states = new Map<string, SendState>();
  #started = false;
  readonly #listening = new Subscriptions();

  /** `gains` may be a map that the board keeps for its views. */
  constructor(
    backend: VolumeBackend,
    { now = () => performance.now(), gains = new SvelteMap<string, number>() }: { now?: () => number; gains?: SvelteMap<string, number> } = {},
  ) {
    this.#backend = backend;
    this.#now = now;
    this.gains = gains;
  }

  listGain(listId: string): number {
    return this.gains.get(listId) ?? 1;
  }

  holdListGain(listId: string): void {
    const s = this.#state(listId);
    s.holder = 'local';
    s.epoch += 1;
  }

  moveListGain(listId: string, gain: number): void {
    this.#queue(listId, clampGain(gain), false);
  }

  commitListGain(listId: string, gain: number): void {
    this.#queue(listId, clampGain(gain), true);
  }

  /** Teardown: stops listening to level events. */
  dispose(): void {
    this.#listening.end();
  }

  /** Starts the store once per page; a failed step ends the start and is not tried again. */
  async init(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    await this.#listening.add(this.#backend.onVolume((e) => this.#onEvent(e)));
    await this.#listening.add(
      this.#backend.onReconnect(() => {
        this.readLevels().catch((err) => console.warn('level re-read after reconnect failed', err));
      }),
    );
    await this.readLevels();
  }

  /** Takes the stored levels of every list that no gesture holds. */
  async readLevels(): Promise<void> {
    const audio = (await this.#backend.getAudioSettings()) as Record<string, unknown> | null;
    const volumes = audio?.listVolumes;
    if (!volumes || typeof volumes !== 'object') return;
    for (const [listId, gain] of Object.entries(volumes as Record<string, unknown>)) {
      if (this.#states.get(listId)?.holder) continue;
      this.gains.set(listId, clampGain(gain as number));
    }
  }

  #state(listId: string): SendState {
    let s = this.#states.get(listId);
    if (!s) {
      s = {
        inFlight: false,
        pending: undefined,
        lastSent: undefined,
        lastSentAt: -Infinity,
        rateTimer: undefined,
        holder: undefined,
        epoch: 0,
        seq: 0,
        deferred: undefined,
      };
      this.#states.set(listId, s);
    }
    return s;
  }

  #queue(listId: string, gain: number, persist: boolean): void {
    const s = this.#state(listId);
    this.gains.set(listId, gain);
    // A waiting persisting level is never downgraded by a later move.
    s.pending = { gain, persist: persist || s.pending?.persist === true };
    this.#pump(listId);
  }

  #pump(listId: string): void {
    const s = this.#state(listId);
    if (s.inFlight || !s.pending) return;
    const wait = s.pending.persist ? 0 : s.lastSentAt + SEND_INTERVAL_MS - this.#now();
    if (wait > 0) {
      s.rateTimer ??= setTimeout(() => {
        s.rateTimer = undefined;
        this.#pump(listId);
      }, wait);
      return;
    }
    if (s.rateTimer !== undefined) {
      clearTimeout(s.rateTimer);
      s.rateTimer = undefined;
    }
    const { gain, persist } = s.pending;
    s.pending = undefined;
    if (!persist && isSameLevel(gain, s.lastSent)) return;
    s.inFlight = true;
    s.lastSent = gain;
    s.lastSentAt = this.#now();
    const epoch = s.epoch;
    let request: Promise<unknown>;
    try {
      request = Promise.resolve(this.#backend.setListVolume(listId, gain, persist));
    } catch (err) {
      request = Promise.reject(err);
    }
    request
      .then(
        (answer) => {
          const applied = readApplied(answer);
          if (applied) s.seq = Math.max(s.seq, applied.seq);
          if (persist) this.#release(listId, epoch, applied);
        },
        (err) => {
          console.warn('set volume failed', err);
          if (persist) this.#release(listId, epoch, undefined);
        },
      )
      .finally(() => {
        s.inFlight = false;
        this.#pump(listId);
      });
  }

  #release(listId: string, epoch: number, answer: AppliedVolume | undefined): void {
    const s = this.#state(listId);
    if (s.epoch !== epoch || s.pending) return;
    s.holder = undefined;
    const deferred = s.deferred;
    s.deferred = undefined;
    if (deferred && (!answer || deferred.seq > answer.seq)) {
      s.seq = Math.max(s.seq, deferred.seq);
      this.gains.set(listId, clampGain(deferred.volume as number));
    } else if (answer) {
      this.gains.set(listId, clampGain(answer.volume));
    }
  }

  #onEvent(e: VolumeEvent): void {
    if (!e || typeof e.listId !== 'string' || !finite(e.seq)) return;
    const s = this.#state(e.listId);
    if (e.seq <= s.seq) return;
    if (s.holder) {
      if (!s.deferred || e.seq > s.deferred.seq) s.deferred = e;
      return;
    }
    s.seq = e.seq;
    this.gains.set(e.listId, clampGain(e.volume as number));
  }
}
