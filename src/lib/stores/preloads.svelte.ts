// Preloading every cart's head so a start sounds at once: a run over the
// board with a few requests in flight, and the error of each failed preload.

import { SvelteMap } from 'svelte/reactivity';
import { errorText } from '../backend/errors';
import type { BackendApi, Card } from '../backend/types';

export type PreloadBackend = Pick<BackendApi, 'preloadTrack'>;

export const MAX_PRELOADS_IN_FLIGHT = 4;

/** A cart's preload fingerprint: what makes its preloaded head stale when it changes. */
export function fingerprint(card: Card): string {
  return [card.id, card.column, card.filePath ?? '', card.exists === false ? '0' : '1'].join('\u0000');
}

export class Preloads {
  /** The error of each cart's last failed preload. */
  readonly errors = new SvelteMap<string, string>();

  readonly #api: PreloadBackend;
  #run = 0;
  #seen: Set<string> | null = null;

  constructor(api: PreloadBackend) {
    this.#api = api;
  }

  /** One run: at most four requests in flight; a newer run ends this one. */
  async all(cards: readonly Card[]): Promise<void> {
    const run = ++this.#run;
    let next = 0;
    const worker = async () => {
      for (;;) {
        if (this.#run !== run || next >= cards.length) return;
        const card = cards[next++];
        if (!card.filePath || card.exists === false) {
          this.errors.delete(card.id);
          continue;
        }
        try {
          await this.#api.preloadTrack(card.column, card.filePath);
          this.errors.delete(card.id);
        } catch (err) {
          this.errors.set(card.id, errorText(err));
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(MAX_PRELOADS_IN_FLIGHT, cards.length) }, worker));
  }

  /** Remembers every cart's fingerprint, for the run about to preload them all. */
  remember(cards: readonly Card[]): void {
    this.#seen = new Set(cards.map(fingerprint));
  }

  /** After a board event: a run only when a cart turned up that the last run has not seen. */
  hasUnseen(cards: readonly Card[]): boolean {
    const seen = this.#seen;
    if (!seen) return false;
    return cards.some((c) => !seen.has(fingerprint(c)));
  }
}
