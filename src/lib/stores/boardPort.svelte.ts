// What the mixer, the configuration drawer and the import drawer use of the
// board: its lists, the levels of the carts on air, the list edits, and one
// animation-frame loop shared by every meter. Kept in this one file so that
// these screens depend on the board through it alone.

import { backendApi, errorText } from '../backend';
import type { BoardOp, CartStatus } from '../backend/types';
import { translate } from '../i18n/translate';
import { getSettings, patchSettings } from '../settings/settingsStore';
import { toast } from './toastStore.svelte';

export interface BoardList {
  id: string;
  name: string;
  color?: string | null;
  collapsed?: boolean;
}

export interface BoardCard {
  id: string;
  column: string;
  [key: string]: unknown;
}

export interface CartLevels {
  levelL: number;
  levelR: number;
}

class BoardMirror {
  columns: BoardList[] = $state([]);
  cards: BoardCard[] = $state([]);
  /** Carts on air by card id, with their last reported levels. */
  playing: Record<string, CartLevels> = $state({});
  /** The list of every cart, remade only when the carts change. */
  readonly listOf: Map<string, string> = $derived(new Map(this.cards.map((c) => [c.id, c.column])));
}

export const board = new BoardMirror();

function replaceBoard(value: unknown): void {
  const b = (value ?? {}) as { columns?: unknown; cards?: unknown };
  board.columns = Array.isArray(b.columns) ? (b.columns as BoardList[]) : [];
  board.cards = Array.isArray(b.cards) ? (b.cards as BoardCard[]) : [];
}

let failing = false;

/** Sends one board op; the answer's board replaces the mirror. Null on failure, after one toast per burst. */
export async function applyBoardOp(op: Record<string, unknown>): Promise<Record<string, unknown> | null> {
  try {
    const answer = (await backendApi.boardApply(op as unknown as BoardOp)) as unknown as Record<string, unknown> | null;
    if (answer && 'board' in answer) replaceBoard(answer.board);
    failing = false;
    return answer ?? {};
  } catch (err) {
    console.warn('board change failed', op.op, err);
    if (!failing) {
      failing = true;
      toast(translate('config.saveError', { error: errorText(err) }), 'error', 6000);
    }
    return null;
  }
}

export async function setListCount(count: number): Promise<number> {
  const answer = await applyBoardOp({ op: 'setColumnCount', count });
  const moved = answer?.moved;
  return typeof moved === 'number' && moved > 0 ? moved : 0;
}

export async function renameList(listId: string, name: string): Promise<string | null> {
  const answer = await applyBoardOp({ op: 'renameColumn', id: listId, name });
  if (!answer) return null;
  const columns = (answer.board as { columns?: BoardList[] } | undefined)?.columns;
  return columns?.find((c) => c.id === listId)?.name ?? null;
}

export async function resetListNames(): Promise<void> {
  await applyBoardOp({ op: 'resetColumnNames' });
}

/** The louder channel levels of the carts on air in each list, by list id. */
export function listLevels(): Map<string, CartLevels> {
  const out = new Map<string, CartLevels>();
  for (const [cardId, lv] of Object.entries(board.playing)) {
    const listId = board.listOf.get(cardId);
    if (listId === undefined) continue;
    const seen = out.get(listId);
    out.set(listId, {
      levelL: Math.max(seen?.levelL ?? -Infinity, lv.levelL),
      levelR: Math.max(seen?.levelR ?? -Infinity, lv.levelR),
    });
  }
  return out;
}

const frameSubscribers = new Map<symbol, { cb: (dtMs: number) => void; last: number }>();
let frameHandle = 0;

function frame(now: number): void {
  for (const [key, entry] of [...frameSubscribers]) {
    if (!frameSubscribers.has(key)) continue;
    const dt = Math.max(0, now - entry.last);
    entry.last = now;
    entry.cb(dt);
  }
  frameHandle = frameSubscribers.size ? requestAnimationFrame(frame) : 0;
}

/**
 * Joins the page's one animation-frame loop: `cb` gets the milliseconds since
 * its previous frame (the first time, since it joined) until the returned
 * function is called.
 */
export function onFrame(cb: (dtMs: number) => void): () => void {
  const key = Symbol();
  frameSubscribers.set(key, { cb, last: performance.now() });
  if (!frameHandle) frameHandle = requestAnimationFrame(frame);
  return () => {
    frameSubscribers.delete(key);
  };
}

/** Follows the board and the carts on air, then loads the board. */
export async function initBoardMirror(startVolumes: () => Promise<void>): Promise<void> {
  readCartPrefs(getSettings());
  await backendApi.onBoard(replaceBoard).catch(() => console.warn('board updates unavailable'));
  await backendApi
    .onCartStatus((s: CartStatus) => {
      if (typeof s?.cellId !== 'string') return;
      if (s.state === 'stopped') delete board.playing[s.cellId];
      else board.playing[s.cellId] = { levelL: Number(s.levelL ?? -125), levelR: Number(s.levelR ?? -125) };
    })
    .catch(() => {});
  await backendApi.onReconnect(() => void backendApi.boardLoad().then((a) => replaceBoard(a?.board), () => {})).catch(() => {});
  await startVolumes().catch((err) => console.warn('list volumes unavailable', err));
  try {
    const answer = await backendApi.boardLoad();
    replaceBoard(answer?.board);
  } catch (err) {
    console.warn('board load failed', err);
  }
}

// The operator's cart preferences, kept in the settings cache.
export type RetriggerMode = 'fadeOut' | 'replay' | 'stop';
export type RightClickAction = 'none' | 'stop' | 'fadeOut';

class CartPrefs {
  playOnClick = $state(false);
  fullHeightBar = $state(false);
  retrigger: { mode: RetriggerMode; rampDbPerSec: number; rightClick: RightClickAction } = $state({
    mode: 'stop',
    rampDbPerSec: 20,
    rightClick: 'none',
  });
}

export const cartPrefs = new CartPrefs();

const clampRamp = (v: number) => Math.min(50, Math.max(3, Math.round(v)));

/** Takes the preferences from the settings cache; invalid values keep their defaults. */
export function readCartPrefs(settings: Record<string, unknown>): void {
  if (typeof settings.playOnClick === 'boolean') cartPrefs.playOnClick = settings.playOnClick;
  if (typeof settings.fullHeightProgressBar === 'boolean') cartPrefs.fullHeightBar = settings.fullHeightProgressBar;
  const r = settings.retrigger as Record<string, unknown> | undefined;
  if (r && typeof r === 'object') {
    if (r.mode === 'fadeOut' || r.mode === 'replay' || r.mode === 'stop') cartPrefs.retrigger.mode = r.mode;
    if (typeof r.rampDbPerSec === 'number' && Number.isFinite(r.rampDbPerSec)) cartPrefs.retrigger.rampDbPerSec = clampRamp(r.rampDbPerSec);
    if (r.rightClick === 'none' || r.rightClick === 'stop' || r.rightClick === 'fadeOut') cartPrefs.retrigger.rightClick = r.rightClick;
  }
}

const saveRetrigger = () => patchSettings({ retrigger: { ...cartPrefs.retrigger } });

export function setPlayOnClick(on: boolean): void {
  cartPrefs.playOnClick = on;
  patchSettings({ playOnClick: on });
}
export function setFullHeightBar(on: boolean): void {
  cartPrefs.fullHeightBar = on;
  patchSettings({ fullHeightProgressBar: on });
}
export function setRetriggerMode(mode: RetriggerMode): void {
  cartPrefs.retrigger.mode = mode;
  saveRetrigger();
}
export function setRetriggerRamp(value: number): void {
  if (!Number.isFinite(value)) return;
  cartPrefs.retrigger.rampDbPerSec = clampRamp(value);
  saveRetrigger();
}
export function setRightClickAction(action: RightClickAction): void {
  cartPrefs.retrigger.rightClick = action;
  saveRetrigger();
}
