// The page's copy of the board: lists, carts, the armed selection, the lock
// and the per-list colours and levels that the mixer shows. The native side
// owns the board; this store never edits it in place, it only takes whole
// boards from answers and events, and every edit goes out as one op. A board
// that arrives keeps the objects of every list and cart that did not change,
// so an edit redraws only what it changed, however large the library.

import { SvelteMap } from 'svelte/reactivity';
import { errorText } from '../backend/errors';
import type { Armed, BackendApi, Board, BoardApplied, BoardOp, Card, Column, Selection } from '../backend/types';
import type { Translate } from '../i18n/translate';
import { hexColour, paletteColour } from '../board/colours';
import { Subscriptions } from './subscriptions';
import type { ToastKind } from './toastStore.svelte';
import { UI_SWITCH_DEFAULTS, type UiSwitches } from './uiSwitchStore.svelte';

/** What the board store needs of the back-end facade. */
export type BoardBackend = Pick<
  BackendApi,
  | 'boardLoad'
  | 'boardApply'
  | 'boardArm'
  | 'boardSetLocked'
  | 'adoptLegacyPlayoutDefault'
  | 'onSelection'
  | 'onLocked'
  | 'onBoard'
  | 'onLibraryRepaired'
  | 'onLibrarySaveFailed'
  | 'onReconnect'
>;

export type Toaster = (msg: string, kind?: ToastKind, durationMs?: number) => void;
export type Logger = Pick<Console, 'warn' | 'info'>;

export interface BoardStoreOptions {
  /** The page's texts in its language. */
  t: Translate;
  /** The UI switches the store consults (the effective lock). */
  ui?: UiSwitches;
  toast?: Toaster;
  log?: Logger;
}

/** What start-up hands to the board store from its neighbours. */
export interface BoardStartHooks {
  /** Starts the list level store; a failure is logged and start-up goes on. */
  initVolumes?: () => Promise<void>;
  /** Every board that an event brings, after it has replaced the store's. */
  boardArrived?: (board: Board) => void;
  /** The board has been loaded: the first preload run. */
  loaded?: () => void;
}

export const SAVE_ERROR_TOAST_MS = 6000;
export const SELECT_BLOCKED_TOAST_MS = 3000;

const byPosition = (a: Card, b: Card) => a.position - b.position;

function asArray<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function asSelection(value: unknown): Selection {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Selection = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

/** The search text as it is compared: trimmed and lower case. */
export function searchNeedle(search: string): string {
  return search.trim().toLowerCase();
}

export class BoardStore {
  /** The lists in board order. */
  columns: Column[] = $state.raw([]);
  /** Every cart, in the order the native side sent them. */
  cards: Card[] = $state.raw([]);
  /** The search box; it only filters what is shown. */
  search = $state('');
  /** The board lock as the native side last reported it. */
  locked = $state(false);
  /** The library could not be read, or the board not loaded. */
  loadError = $state(false);
  /** The armed cart of every list. */
  readonly selection = new SvelteMap<string, string>();
  /** Colours being chosen for lists and not yet committed. */
  readonly colourOverrides = new SvelteMap<string, string>();
  /** List levels as linear gains; a list without an entry is at unity. */
  readonly gains = new SvelteMap<string, number>();

  readonly #api: BoardBackend;
  readonly #ui: UiSwitches;
  readonly #toast: Toaster;
  readonly #t: Translate;
  readonly #listening = new Subscriptions();
  readonly #log: Logger;
  #failing = false;

  constructor(api: BoardBackend, options: BoardStoreOptions) {
    this.#api = api;
    this.#t = options.t;
    this.#ui = options.ui ?? { ...UI_SWITCH_DEFAULTS };
    this.#toast = options.toast ?? (() => {});
    this.#log = options.log ?? console;
  }

  /** Every cart sorted by position. */
  readonly sortedCards: Card[] = $derived([...this.cards].sort(byPosition));

  readonly #haystacks: string[] = $derived(
    this.sortedCards.map((c) => `${String(c.label ?? '').toLowerCase()}\u0000${String(c.artist ?? '').toLowerCase()}`),
  );

  /** The carts that the search lets through, by position. */
  readonly visibleCards: Card[] = $derived.by(() => {
    const needle = searchNeedle(this.search);
    if (!needle) return this.sortedCards;
    const hay = this.#haystacks;
    return this.sortedCards.filter((_, i) => {
      const [label, artist] = hay[i].split('\u0000');
      return label.includes(needle) || artist.includes(needle);
    });
  });

  readonly #byId: Map<string, Card> = $derived(new Map(this.cards.map((c) => [c.id, c])));
  readonly #allByList: Map<string, Card[]> = $derived(groupByList(this.sortedCards));
  /** The shown carts of every list, by position. */
  readonly visibleByList: Map<string, Card[]> = $derived(groupByList(this.visibleCards));
  readonly #listIndex: Map<string, number> = $derived(new Map(this.columns.map((c, i) => [c.id, i])));

  /** The lock as the board shows it: the operator's or the forced one. */
  get effectiveLocked(): boolean {
    return this.locked || this.#ui.board_always_locked;
  }

  get searching(): boolean {
    return searchNeedle(this.search) !== '';
  }

  card(id: string): Card | undefined {
    return this.#byId.get(id);
  }

  list(id: string): Column | undefined {
    const i = this.#listIndex.get(id);
    return i === undefined ? undefined : this.columns[i];
  }

  /** The carts of one list, by position. */
  cardsOfList(listId: string): Card[] {
    return this.#allByList.get(listId) ?? [];
  }

  armedCardOf(listId: string): string | null {
    return this.selection.get(listId) ?? null;
  }

  isArmed(card: Pick<Card, 'id' | 'column'>): boolean {
    return this.selection.get(card.column) === card.id;
  }

  /** The list's own colour: its stored one, else the palette's for its position. */
  storedListColour(listId: string): string {
    const i = this.#listIndex.get(listId);
    if (i === undefined) return paletteColour(0);
    return hexColour(this.columns[i].color) ?? paletteColour(i);
  }

  /** What every view shows for a list: the colour being chosen, else the stored one. */
  listColour(listId: string): string {
    return this.colourOverrides.get(listId) ?? this.storedListColour(listId);
  }

  listGain(listId: string): number {
    return this.gains.get(listId) ?? 1;
  }

  replaceBoard(board: Board | null | undefined): void {
    const columns = keepUnchanged(this.columns, asArray<Column>(board?.columns));
    if (columns !== this.columns) this.columns = columns;
    const cards = keepUnchanged(this.cards, asArray<Card>(board?.cards), this.#byId);
    if (cards !== this.cards) this.cards = cards;
  }

  replaceSelection(map: Selection | null | undefined): void {
    const next = asSelection(map);
    for (const key of [...this.selection.keys()]) if (!(key in next)) this.selection.delete(key);
    for (const [key, value] of Object.entries(next)) {
      if (this.selection.get(key) !== value) this.selection.set(key, value);
    }
  }

  /** Sends one op; the answer's board and selection replace the store's. Null when the call failed. */
  async applyBoardOp(op: BoardOp): Promise<BoardApplied | null> {
    let answer: BoardApplied;
    try {
      answer = await this.#api.boardApply(op);
    } catch (err) {
      const error = errorText(err);
      this.#log.warn('board change failed', op.op, error);
      // A burst of failing edits shows one toast until an edit succeeds again.
      if (!this.#failing) {
        this.#failing = true;
        this.#toast(this.#t('config.saveError', { error }), 'error', SAVE_ERROR_TOAST_MS);
      }
      return null;
    }
    this.replaceBoard(answer?.board);
    this.replaceSelection(answer?.selection);
    this.#failing = false;
    return answer;
  }

  async setListCount(count: number): Promise<number> {
    const answer = await this.applyBoardOp({ op: 'setColumnCount', count });
    return typeof answer?.moved === 'number' ? answer.moved : 0;
  }

  async renameList(listId: string, name: string): Promise<string | null> {
    const answer = await this.applyBoardOp({ op: 'renameColumn', id: listId, name });
    if (!answer) return null;
    const list = asArray<Column>(answer.board?.columns).find((c) => c.id === listId);
    return list ? list.name : null;
  }

  async resetListNames(): Promise<void> {
    await this.applyBoardOp({ op: 'resetColumnNames' });
  }

  async setListCollapsed(listId: string, collapsed: boolean): Promise<void> {
    const list = this.list(listId);
    if (!list || (list.collapsed === true) === collapsed) return;
    await this.applyBoardOp({ op: 'setColumnCollapsed', id: listId, collapsed });
  }

  async moveCart(cardId: string, listId: string, beforeId: string | null): Promise<void> {
    await this.applyBoardOp({ op: 'moveCard', id: cardId, column: listId, before: beforeId });
  }

  async setAutoNext(cardId: string, on: boolean): Promise<void> {
    await this.applyBoardOp({ op: 'setCardAutoNext', id: cardId, on });
  }

  async setBoardLocked(locked: boolean): Promise<void> {
    try {
      const answer = await this.#api.boardSetLocked(locked);
      this.locked = answer === true;
    } catch (err) {
      this.#log.warn('lock failed', errorText(err));
    }
  }

  /** Arms a cart unless its list has another cart on air; whether it is now armed. */
  async armCart(listId: string, cardId: string): Promise<boolean> {
    let answer: Armed;
    try {
      answer = await this.#api.boardArm(listId, cardId, false);
    } catch (err) {
      this.#log.warn('arm failed', errorText(err));
      return false;
    }
    this.replaceSelection(answer?.selection);
    return answer?.ok === true;
  }

  /** Arms a cart and tells the operator when the list refuses. */
  async armOrExplain(listId: string, cardId: string): Promise<boolean> {
    const ok = await this.armCart(listId, cardId);
    if (!ok) this.#toast(this.#t('cart.selectBlocked'), 'info', SELECT_BLOCKED_TOAST_MS);
    return ok;
  }

  /** Arms a cart even while its list plays; the selection follows the answer. */
  async forceArm(listId: string, cardId: string): Promise<void> {
    try {
      this.replaceSelection((await this.#api.boardArm(listId, cardId, true))?.selection);
    } catch (err) {
      this.#log.warn('arm failed', errorText(err));
    }
  }

  async #subscribe(what: string, subscribe: () => Promise<unknown>): Promise<void> {
    try {
      await this.#listening.add(subscribe());
    } catch {
      this.#log.warn(what);
    }
  }

  /** Teardown: stops listening to the board's events. */
  dispose(): void {
    this.#listening.end();
  }

  /** Start-up: listen to the board's events, then load it. */
  async init(hooks: BoardStartHooks = {}): Promise<void> {
    const api = this.#api;
    await this.#subscribe('selection updates unavailable', () => api.onSelection((s) => this.replaceSelection(s)));
    await this.#subscribe('lock updates unavailable', () => api.onLocked((l) => (this.locked = l === true)));
    await this.#subscribe('board updates unavailable', () =>
      api.onBoard((board) => {
        this.replaceBoard(board);
        hooks.boardArrived?.(board);
      }),
    );
    await this.#subscribe('library-repair notifications unavailable', () =>
      api.onLibraryRepaired(() => (this.loadError = false)),
    );
    await this.#subscribe('reconnect notifications unavailable', () =>
      api.onReconnect(() => void this.#reread()),
    );
    if (hooks.initVolumes) {
      try {
        await hooks.initVolumes();
      } catch {
        this.#log.warn('list volumes unavailable');
      }
    }
    await this.#subscribe('save-failure notifications unavailable', () =>
      api.onLibrarySaveFailed((error) =>
        this.#toast(this.#t('config.saveError', { error: String(error) }), 'error', SAVE_ERROR_TOAST_MS),
      ),
    );

    let loaded;
    try {
      loaded = await api.boardLoad();
    } catch (err) {
      this.#log.warn('board load failed', errorText(err));
      this.loadError = true;
      return;
    }
    this.replaceBoard(loaded?.board);
    this.replaceSelection(loaded?.selection);
    this.locked = loaded?.locked === true;
    this.loadError = loaded?.loadFailed === true;
    if (this.loadError) {
      this.#log.warn('library unreadable — the board on screen is seeded and will not be saved', loaded?.error);
    }
    try {
      const adopted = await api.adoptLegacyPlayoutDefault(this.columns.map((c) => c.id));
      if (typeof adopted === 'number' && adopted > 0) {
        this.#log.info(`playout device of older installation moved onto ${adopted} list(s)`);
      }
    } catch (err) {
      this.#log.warn('playout-device migration failed', errorText(err));
    }
    hooks.loaded?.();
  }

  async #reread(): Promise<void> {
    try {
      const loaded = await this.#api.boardLoad();
      this.replaceBoard(loaded?.board);
      this.replaceSelection(loaded?.selection);
      this.locked = loaded?.locked === true;
    } catch (err) {
      this.#log.warn('re-read after reconnect failed', errorText(err));
    }
  }
}

/** Whether two plain records hold the same members with the same values. */
function sameRecord(a: object, b: object): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let n = 0;
  for (const key in x) {
    if (x[key] !== y[key]) return false;
    n += 1;
  }
  for (const _ in y) n -= 1;
  return n === 0;
}

/**
 * The arriving items, each replaced by the item already held when they are
 * equal (the one at the same place, else the one with the same id); the held
 * array itself when nothing changed.
 */
function keepUnchanged<T extends { id: string }>(held: T[], arriving: T[], byId?: Map<string, T>): T[] {
  let changed = held.length !== arriving.length;
  const out = new Array<T>(arriving.length);
  for (let i = 0; i < arriving.length; i += 1) {
    const next = arriving[i];
    const here = held[i];
    if (here !== undefined && sameRecord(here, next)) {
      out[i] = here;
      continue;
    }
    changed = true;
    const same = byId?.get(next?.id);
    out[i] = same !== undefined && sameRecord(same, next) ? same : next;
  }
  return changed ? out : held;
}

function groupByList(cards: readonly Card[]): Map<string, Card[]> {
  const out = new Map<string, Card[]>();
  for (const card of cards) {
    let list = out.get(card.column);
    if (!list) out.set(card.column, (list = []));
    list.push(card);
  }
  return out;
}
