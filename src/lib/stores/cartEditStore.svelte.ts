// Putting carts on the board from audio files, writing a cart's title, artist,
// cover and colour into its file, and taking carts off the board. The audio
// file itself is never removed.

import { errorText } from '../backend/errors';
import type { BackendApi } from '../backend/types';
import type { Translate } from '../i18n/translate';
import type { BoardStore, Logger, Toaster } from './boardStore.svelte';
import type { PlaybackStore } from './playbackStore.svelte';

export type CartEditBackend = Pick<
  BackendApi,
  | 'probeAudioFile'
  | 'isSupportedAudio'
  | 'writeAudioTags'
  | 'writeArtwork'
  | 'writeColour'
  | 'dropPreloadedTracks'
  | 'pickAudioFiles'
  | 'pickImageFile'
>;

export interface CartEditOptions {
  /** The page's texts in its language. */
  t: Translate;
  toast?: Toaster;
  log?: Logger;
}

export const PROBE_TOAST_MS = 5000;
export const WRITE_TOAST_MS = 6000;

/** The file name of a path without its folder and extension; a leading dot is part of the name. */
export function fileStem(path: string): string {
  const name = String(path ?? '').split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

interface EditorState {
  open: boolean;
  id: string;
  title: string;
  artist: string;
  artworkDropActive: boolean;
}

interface RemoveState {
  open: boolean;
  id: string;
  title: string;
  artist: string;
}

export class CartEditStore {
  editor: EditorState = $state({ open: false, id: '', title: '', artist: '', artworkDropActive: false });
  remove: RemoveState = $state({ open: false, id: '', title: '', artist: '' });

  readonly #api: CartEditBackend;
  readonly #board: BoardStore;
  readonly #playback: PlaybackStore;
  readonly #toast: Toaster;
  readonly #t: Translate;
  readonly #log: Logger;

  constructor(api: CartEditBackend, board: BoardStore, playback: PlaybackStore, options: CartEditOptions) {
    this.#api = api;
    this.#t = options.t;
    this.#board = board;
    this.#playback = playback;
    this.#toast = options.toast ?? (() => {});
    this.#log = options.log ?? console;
  }

  openCartEdit(id: string, title: string, artist: string): void {
    this.editor = { open: true, id, title: title ?? '', artist: artist ?? '', artworkDropActive: false };
  }

  closeCartEdit(): void {
    this.editor = { ...this.editor, open: false, artworkDropActive: false };
  }

  openRemoveCart(id: string, title: string, artist: string): void {
    this.remove = { open: true, id, title: title ?? '', artist: artist ?? '' };
  }

  closeRemoveCart(): void {
    this.remove = { ...this.remove, open: false };
  }

  /** Probes one file and asks for a new cart; the new cart's id, or null. */
  async addCartFromPath(listId: string, path: string, beforeId: string | null): Promise<string | null> {
    let probe;
    try {
      probe = await this.#api.probeAudioFile(path);
    } catch (err) {
      this.#log.warn('probe failed', path, errorText(err));
      this.#toast(this.#t('cart.probeFailed', { file: fileStem(path) }), 'error', PROBE_TOAST_MS);
      return null;
    }
    const title = typeof probe?.title === 'string' ? probe.title.trim() : '';
    const artist = typeof probe?.artist === 'string' ? probe.artist.trim() : '';
    const answer = await this.#board.applyBoardOp({
      op: 'insertCard',
      before: beforeId,
      card: {
        id: '',
        label: title || fileStem(path),
        artist,
        column: listId,
        filePath: path,
        durationMs: typeof probe?.durationMs === 'number' ? probe.durationMs : 0,
        exists: true,
        position: 0,
      },
    });
    if (answer?.ok === true && typeof answer.id === 'string') return answer.id;
    this.#log.warn('addCartFromPath: no list with id ' + listId);
    return null;
  }

  /** Adds the supported files in the given order, each before the same cart; the number added. */
  async addCartsFromPaths(listId: string, paths: readonly string[], beforeId: string | null): Promise<number> {
    const kept: string[] = [];
    let skipped = 0;
    for (const path of paths) {
      let ok = false;
      try {
        ok = (await this.#api.isSupportedAudio(path)) === true;
      } catch {
        ok = false;
      }
      if (ok) kept.push(path);
      else skipped++;
    }
    if (skipped > 0) this.#toast(this.#t('cart.dropUnsupported', { count: skipped }), 'info', PROBE_TOAST_MS);
    let added = 0;
    for (const path of kept) if ((await this.addCartFromPath(listId, path, beforeId)) !== null) added++;
    if (added > 0) this.#playback.refreshPreloads();
    return added;
  }

  async pickAndAddCarts(listId: string): Promise<number> {
    let paths: string[] | null;
    try {
      paths = await this.#api.pickAudioFiles();
    } catch (err) {
      this.#log.warn('file dialog failed', errorText(err));
      return 0;
    }
    if (!Array.isArray(paths) || paths.length === 0) return 0;
    return this.addCartsFromPaths(listId, paths, null);
  }

  /** Writes title and artist into the file, then onto the cart; throws when the file could not be written. */
  async saveCartTags(cardId: string, title: string, artist: string): Promise<void> {
    const card = this.#board.card(cardId);
    if (!card) return;
    const t = title.trim();
    const a = artist.trim();
    await this.#api.writeAudioTags(card.filePath, t, a);
    await this.#board.applyBoardOp({ op: 'updateCardTags', id: cardId, label: t || fileStem(card.filePath), artist: a });
  }

  async removeCart(cardId: string): Promise<void> {
    const card = this.#board.card(cardId);
    if (!card) return;
    const answer = await this.#board.applyBoardOp({ op: 'removeCard', id: cardId });
    if (answer?.ok !== true) return;
    await this.#playback.stopIfActive(cardId);
    const path = card.filePath;
    const cards = Array.isArray(answer.board?.cards) ? answer.board.cards : [];
    if (path && !cards.some((c) => c.filePath === path)) {
      await this.#api.dropPreloadedTracks([path]).catch(() => {});
    }
    this.#playback.forgetPreloadError(cardId);
  }

  async replaceArtwork(audioPath: string, imagePath: string): Promise<boolean> {
    try {
      await this.#api.writeArtwork(audioPath, imagePath);
    } catch (err) {
      this.#toast(errorText(err), 'error', WRITE_TOAST_MS);
      return false;
    }
    this.#playback.refetchArtwork(audioPath);
    return true;
  }

  async pickArtwork(audioPath: string): Promise<boolean> {
    let image: string | null;
    try {
      image = await this.#api.pickImageFile();
    } catch (err) {
      this.#log.warn('file dialog failed', errorText(err));
      return false;
    }
    if (!image) return false;
    return this.replaceArtwork(audioPath, image);
  }

  async storeFileColour(audioPath: string, colour: string | null): Promise<boolean> {
    try {
      await this.#api.writeColour(audioPath, colour);
    } catch (err) {
      this.#toast(errorText(err), 'error', WRITE_TOAST_MS);
      return false;
    }
    this.#playback.setFileColour(audioPath, colour);
    return true;
  }
}
