// What the page has read from each audio file's tags: its cover and its
// colour. Each file is read once; a failed read counts as none.

import { SvelteMap } from 'svelte/reactivity';
import type { BackendApi } from '../backend/types';
import { hexColour } from '../board/colours';

export type FileTagsBackend = Pick<BackendApi, 'readArtwork' | 'readColour'>;

/** Cover art is shown only from an inline image. */
export function artworkUrl(value: unknown): string | null {
  return typeof value === 'string' && value.startsWith('data:image/') ? value : null;
}

export class FileCaches {
  /** Cover art per audio file: a data URL, or null for none. */
  readonly artwork = new SvelteMap<string, string | null>();
  /** Cart colour per audio file: "#rrggbb", or null for none. */
  readonly fileColours = new SvelteMap<string, string | null>();

  readonly #api: FileTagsBackend;
  readonly #artworkInFlight = new Set<string>();
  readonly #colourInFlight = new Set<string>();

  constructor(api: FileTagsBackend) {
    this.#api = api;
  }

  fetchArtwork(path: string): void {
    void this.#fetchOnce(path, this.artwork, this.#artworkInFlight, (p) => this.#api.readArtwork(p), artworkUrl);
  }

  fetchFileColour(path: string): void {
    void this.#fetchOnce(path, this.fileColours, this.#colourInFlight, (p) => this.#api.readColour(p), hexColour);
  }

  /** The file's colour after the page wrote it. */
  setFileColour(path: string, colour: string | null): void {
    this.fileColours.set(path, hexColour(colour));
  }

  /** Drops a file's cover and reads it again (after the page rewrote it). */
  refetchArtwork(path: string): void {
    this.artwork.delete(path);
    this.fetchArtwork(path);
  }

  async #fetchOnce(
    path: string,
    cache: SvelteMap<string, string | null>,
    inFlight: Set<string>,
    read: (path: string) => Promise<string | null>,
    accept: (value: unknown) => string | null,
  ): Promise<void> {
    if (!path || cache.has(path) || inFlight.has(path)) return;
    inFlight.add(path);
    let value: string | null = null;
    try {
      value = accept(await read(path));
    } catch {
      value = null;
    }
    inFlight.delete(path);
    cache.set(path, value);
  }
}
