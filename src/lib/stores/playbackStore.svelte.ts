// What the native side reports about carts on air, and the page's requests to
// start, stop and fade them. Counters and meters move only when a status
// arrives; the page never estimates a position itself.

import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { errorText } from '../backend/errors';
import type { BackendApi, Card, CartStatus } from '../backend/types';
import type { Translate } from '../i18n/translate';
import type { RetriggerMode, RetriggerSettings, RightClickAction } from '../settings/preferences';
import type { BoardStore, Logger, Toaster } from './boardStore.svelte';
import { FileCaches } from './fileCaches.svelte';
import { PlaybackPreferences } from './playbackPreferences.svelte';
import { Preloads } from './preloads.svelte';
import { Subscriptions } from './subscriptions';

export { artworkUrl } from './fileCaches.svelte';
export { fingerprint, MAX_PRELOADS_IN_FLIGHT } from './preloads.svelte';

export type PlaybackBackend = Pick<
  BackendApi,
  | 'cartPlay'
  | 'cartStop'
  | 'cartStopAll'
  | 'cartFade'
  | 'preloadTrack'
  | 'readArtwork'
  | 'readColour'
  | 'boardAdvance'
  | 'onCartStatus'
  | 'onPlayoutFallback'
  | 'onRemotePlay'
>;

export interface PlaybackStoreOptions {
  /** The page's texts in its language. */
  t: Translate;
  toast?: Toaster;
  log?: Logger;
  /** Hands a changed preference to the settings file. */
  patchSettings?: (patch: Record<string, unknown>) => void;
}

/** The last status of a cart on air. */
export interface PlayingEntry {
  elapsedMs: number;
  durationMs: number;
  levelL: number;
  levelR: number;
}

export const FALLBACK_TOAST_MS = 10_000;
export const SILENCE_DB = -125;

const level = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : SILENCE_DB);
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 0);

/** The operator's text for a failed start. */
export function playErrorText(t: Translate, error: string): string {
  return error.toLowerCase().includes('no player slot') ? t('cart.noSlotAvailable') : error;
}

/** Minutes, seconds and truncated tenths: "01:01.9". */
export function formatClock(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '00:00.0';
  const t = Math.max(0, ms);
  const seconds = Math.floor(t / 1000);
  const mm = String(Math.floor(seconds / 60)).padStart(2, '0');
  const ss = String(seconds % 60).padStart(2, '0');
  return `${mm}:${ss}.${Math.floor((t % 1000) / 100)}`;
}

export class PlaybackStore {
  /** Carts on air, by card id. */
  readonly playing = new SvelteMap<string, PlayingEntry>();
  /** Carts whose start was asked for and that no status has reported since. */
  readonly pending = new SvelteSet<string>();
  /** The error of each cart's last failed preload. */
  readonly preloadErrors: SvelteMap<string, string>;
  /** Cover art per audio file: a data URL, or null for none. */
  readonly artwork: SvelteMap<string, string | null>;
  /** Cart colour per audio file: "#rrggbb", or null for none. */
  readonly fileColours: SvelteMap<string, string | null>;

  readonly #api: PlaybackBackend;
  readonly #board: BoardStore;
  readonly #toast: Toaster;
  readonly #t: Translate;
  readonly #log: Logger;
  readonly #preferences: PlaybackPreferences;
  readonly #preloads: Preloads;
  readonly #files: FileCaches;
  /** The list each cart on air plays on; a cart moved on air keeps sounding there until it stops. */
  readonly #onAirList = new Map<string, string>();
  /** The list a start was asked for, until its first status arrives. */
  readonly #startList = new Map<string, string>();
  #started: Promise<void> | null = null;
  readonly #listening = new Subscriptions();

  constructor(api: PlaybackBackend, board: BoardStore, options: PlaybackStoreOptions) {
    this.#api = api;
    this.#t = options.t;
    this.#board = board;
    this.#toast = options.toast ?? (() => {});
    this.#log = options.log ?? console;
    this.#preferences = new PlaybackPreferences(options.patchSettings);
    this.#preloads = new Preloads(api);
    this.#files = new FileCaches(api);
    this.preloadErrors = this.#preloads.errors;
    this.artwork = this.#files.artwork;
    this.fileColours = this.#files.fileColours;
  }

  get retrigger(): RetriggerSettings {
    return this.#preferences.retrigger;
  }
  set retrigger(settings: RetriggerSettings) {
    this.#preferences.retrigger = settings;
  }
  get playOnClick(): boolean {
    return this.#preferences.playOnClick;
  }
  set playOnClick(enabled: boolean) {
    this.#preferences.playOnClick = enabled;
  }
  get fullHeightBar(): boolean {
    return this.#preferences.fullHeightBar;
  }
  set fullHeightBar(enabled: boolean) {
    this.#preferences.fullHeightBar = enabled;
  }

  /** Takes the three playback preferences from the cached settings. */
  readPreferences(settings: Record<string, unknown>): void {
    this.#preferences.read(settings);
  }

  /** Start-up: listens to statuses, device fallbacks and remote starts, once. */
  init(): Promise<void> {
    return (this.#started ??= this.#subscribe());
  }

  async #subscribe(): Promise<void> {
    const listen = (subscribed: Promise<unknown>) => this.#listening.add(subscribed);
    await listen(this.#api.onCartStatus((s) => this.applyStatus(s)));
    await listen(this.#api.onPlayoutFallback((p) => {
      this.#log.warn('playout fallback', p?.listId, p?.requested, p?.opened);
      this.#toast(
        this.#t('cart.playoutFallback', { requested: String(p?.requested ?? ''), opened: String(p?.opened ?? '') }),
        'error',
        FALLBACK_TOAST_MS,
      );
    }));
    await listen(this.#api.onRemotePlay((p) => {
      if (!p || typeof p.cellId !== 'string') return;
      if (p.error === null || p.error === undefined) {
        this.pending.add(p.cellId);
      } else {
        this.pending.delete(p.cellId);
        this.#toast(playErrorText(this.#t, String(p.error)), 'error');
      }
    }));
  }

  /** Teardown: stops listening to statuses, fallbacks and remote starts. */
  dispose(): void {
    this.#listening.end();
  }

  applyStatus(status: CartStatus): void {
    if (!status || typeof status.cellId !== 'string') return;
    const id = status.cellId;
    this.pending.delete(id);
    const asked = this.#startList.get(id);
    this.#startList.delete(id);
    if (status.state === 'stopped') {
      this.playing.delete(id);
      this.#onAirList.delete(id);
      return;
    }
    // A start the page did not ask for (a remote one) plays on the list the cart sat in then.
    const list = asked ?? (this.#onAirList.has(id) ? undefined : this.#board.card(id)?.column);
    if (list !== undefined) this.#onAirList.set(id, list);
    this.playing.set(id, {
      elapsedMs: count(status.positionMs),
      durationMs: count(status.durationMs),
      levelL: level(status.levelL),
      levelR: level(status.levelR),
    });
  }

  /** The list whose output a cart on air plays on, wherever its tile sits now. */
  listOnAir(cardId: string): string | undefined {
    return this.playing.has(cardId) ? this.#onAirList.get(cardId) : undefined;
  }

  isPlaying(cardId: string): boolean {
    return this.playing.has(cardId);
  }

  isPending(cardId: string): boolean {
    return this.pending.has(cardId);
  }

  get playingCount(): number {
    return this.playing.size;
  }

  async playCart(card: Card): Promise<void> {
    if (!card.filePath) {
      this.#log.warn('playCart: cart has no filePath', card);
      this.#toast(this.#t('cart.noFilePath'), 'error');
      return;
    }
    if (this.pending.has(card.id)) return;
    this.pending.add(card.id);
    this.#startList.set(card.id, card.column);
    try {
      await this.#api.cartPlay(card.id, card.column, card.filePath, card.durationMs);
    } catch (err) {
      this.pending.delete(card.id);
      this.#startList.delete(card.id);
      this.#toast(playErrorText(this.#t, errorText(err)), 'error');
      // An auto-next cart hands on as if it had stopped.
      this.#api.boardAdvance(card.id).catch(() => {});
    }
  }

  async stopCart(cardId: string): Promise<void> {
    try {
      await this.#api.cartStop(cardId);
    } catch (err) {
      this.#log.warn('cart stop failed', errorText(err));
    }
  }

  async stopIfActive(cardId: string): Promise<void> {
    if (this.playing.has(cardId) || this.pending.has(cardId)) await this.stopCart(cardId);
  }

  async stopAllCarts(): Promise<void> {
    try {
      await this.#api.cartStopAll();
    } catch (err) {
      this.#log.warn('stop all failed', errorText(err));
    }
  }

  async fadeCart(cardId: string): Promise<void> {
    try {
      await this.#api.cartFade(cardId, this.retrigger.rampDbPerSec);
    } catch (err) {
      this.#log.warn('cart fade failed', errorText(err));
    }
  }

  clickPlayingCart(card: Card): void {
    const mode = this.retrigger.mode;
    if (mode === 'replay') void this.playCart(card);
    else if (mode === 'fadeOut') void this.fadeCart(card.id);
    else void this.stopCart(card.id);
  }

  /** The right-click action on a playing cart; false when there is none and the click should arm. */
  rightClickCart(cardId: string): boolean {
    const action = this.retrigger.rightClick;
    if (action === 'none' || !this.playing.has(cardId)) return false;
    if (action === 'fadeOut') void this.fadeCart(cardId);
    else void this.stopCart(cardId);
    return true;
  }

  /** A click with play-on-click on: stop the list's other carts, arm this one and start it. */
  async fireOnClick(listId: string, cardId: string): Promise<void> {
    const card = this.#board.card(cardId);
    if (!card) return;
    if (this.playing.has(card.id)) {
      this.clickPlayingCart(card);
      return;
    }
    for (const [otherId] of this.playing) {
      if (otherId !== card.id && this.listOnAir(otherId) === listId) void this.stopIfActive(otherId);
    }
    await this.#board.forceArm(listId, cardId);
    if (card.exists === false || this.preloadErrors.has(card.id)) return;
    await this.playCart(card);
  }

  setRetriggerMode(mode: RetriggerMode): void {
    this.#preferences.setRetriggerMode(mode);
  }

  setRetriggerRamp(ramp: number): void {
    this.#preferences.setRetriggerRamp(ramp);
  }

  setRightClickAction(rightClick: RightClickAction): void {
    this.#preferences.setRightClickAction(rightClick);
  }

  setPlayOnClick(enabled: boolean): void {
    this.#preferences.setPlayOnClick(enabled);
  }

  setFullHeightBar(enabled: boolean): void {
    this.#preferences.setFullHeightBar(enabled);
  }

  /** One preload run: at most four requests in flight; a newer run ends this one. */
  preloadAll(cards: readonly Card[]): Promise<void> {
    return this.#preloads.all(cards);
  }

  /** Remembers every cart's fingerprint and preloads them all. */
  refreshPreloads(): void {
    const cards = [...this.#board.cards];
    this.#preloads.remember(cards);
    void this.preloadAll(cards);
  }

  /** After a board event: a run only when a cart turned up that the last run has not seen. */
  checkPreloads(cards: readonly Card[]): void {
    if (this.#preloads.hasUnseen(cards)) this.refreshPreloads();
  }

  forgetPreloadError(cardId: string): void {
    this.preloadErrors.delete(cardId);
  }

  fetchArtwork(path: string): void {
    this.#files.fetchArtwork(path);
  }

  fetchFileColour(path: string): void {
    this.#files.fetchFileColour(path);
  }

  /** The file's colour after the page wrote it. */
  setFileColour(path: string, colour: string | null): void {
    this.#files.setFileColour(path, colour);
  }

  /** Drops a file's cover and reads it again (after the page rewrote it). */
  refetchArtwork(path: string): void {
    this.#files.refetchArtwork(path);
  }

  /** The colour a cart shows: its file's own, else its list's. */
  cardColour(card: Pick<Card, 'column' | 'filePath'>): string {
    return (card.filePath ? this.fileColours.get(card.filePath) : null) ?? this.#board.listColour(card.column);
  }
}
