// The page's stores, made once by App over the back-end facade and handed to
// every component through Svelte's context, so that a test can give them a
// fake back end without touching globals.
//
// What the screens read:
//   const { board, playback, volume, colours } = useStores();
//   board.columns / board.cards          lists and carts, replaced whole
//   board.applyBoardOp(op), setListCount, renameList, resetListNames
//   playback.playing                     card id → { elapsedMs, durationMs, levelL, levelR }
//   volume.listGain(id) ...              list levels (kept in board.gains)
//   colours.listColour(id) ...           list colours (overrides kept in board.colourOverrides)
//   frameLoop().add(cb) (./frameLoop)    the one animation-frame loop for meters

import { getContext, setContext } from 'svelte';
import type { BackendApi } from '../backend/types';
import { ColourStore } from '../mixer/colourStore.svelte';
import { VolumeStore } from '../mixer/volumeStore.svelte';
import { BoardStore, type Logger, type Toaster } from './boardStore.svelte';
import { CartEditStore } from './cartEditStore.svelte';
import { DialogStore } from './dialogStore.svelte';
import { PlaybackStore } from './playbackStore.svelte';
import { UiSwitchStore } from './uiSwitchStore.svelte';

export interface AppStores {
  board: BoardStore;
  playback: PlaybackStore;
  cartEdit: CartEditStore;
  volume: VolumeStore;
  colours: ColourStore;
  /** The nine switches remote control sets. */
  ui: UiSwitchStore;
  /** Which dialog is open, and the mixer panel. */
  dialogs: DialogStore;
  /** The desktop shell serves the page (file dialogs, drops, removing carts). */
  desktop: boolean;
}

export interface StoreOptions {
  desktop: boolean;
  toast?: Toaster;
  log?: Logger;
  patchSettings?: (patch: Record<string, unknown>) => void;
}

export function createAppStores(api: BackendApi, options: StoreOptions): AppStores {
  const { desktop, toast, log, patchSettings } = options;
  const dialogs = new DialogStore();
  const ui = new UiSwitchStore(api, dialogs);
  const board = new BoardStore(api, { ui, toast, log });
  const playback = new PlaybackStore(api, board, { toast, log, patchSettings });
  const cartEdit = new CartEditStore(api, board, playback, { toast, log });
  const volume = new VolumeStore(api, { gains: board.gains });
  const colours = new ColourStore(board);
  return { board, playback, cartEdit, volume, colours, ui, dialogs, desktop };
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
