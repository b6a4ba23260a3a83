// The page's stores, made once by App over the back-end facade and handed to
// every component through Svelte's context, so that a test can give them a
// fake back end without touching globals.
//
// Reading the board elsewhere (mixer, configuration, import drawer):
//   const { board, playback } = useStores();
//   board.columns / board.cards          lists and carts, replaced whole
//   board.listColour(id), board.colourOverrides, board.gains / listGain(id)
//   board.applyBoardOp(op), setListCount, renameList, resetListNames
//   playback.playing                     card id → { elapsedMs, durationMs, levelL, levelR }
//   frameLoop().add(cb) (./frameLoop)    the one animation-frame loop for meters

import { getContext, setContext } from 'svelte';
import type { BackendApi } from '../backend/types';
import { BoardStore, type Logger, type Toaster } from './boardStore.svelte';
import { CartEditStore } from './cartEditStore.svelte';
import { PlaybackStore } from './playbackStore.svelte';
import type { UiSwitches } from './uiSwitchStore.svelte';

export interface AppStores {
  board: BoardStore;
  playback: PlaybackStore;
  cartEdit: CartEditStore;
  ui: UiSwitches;
  /** The desktop shell serves the page (file dialogs, drops, removing carts). */
  desktop: boolean;
}

export interface StoreOptions {
  ui: UiSwitches;
  desktop: boolean;
  toast?: Toaster;
  log?: Logger;
  patchSettings?: (patch: Record<string, unknown>) => void;
}

export function createAppStores(api: BackendApi, options: StoreOptions): AppStores {
  const { ui, desktop, toast, log, patchSettings } = options;
  const board = new BoardStore(api, { ui, toast, log });
  const playback = new PlaybackStore(api, board, { toast, log, patchSettings });
  const cartEdit = new CartEditStore(api, board, playback, { toast, log });
  return { board, playback, cartEdit, ui, desktop };
}

const KEY = Symbol('plenko stores');

export function provideStores(stores: AppStores): AppStores {
  return setContext(KEY, stores);
}

export function useStores(): AppStores {
  const stores = getContext<AppStores | undefined>(KEY);
  if (!stores) throw new Error('the page stores were not provided');
  return stores;
}
