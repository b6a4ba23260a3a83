// The page's stores, made once by App over the back-end facade and handed to
// every component through Svelte's context, so that a test can give them a
// fake back end without touching globals.
//
// What the screens read:
//   const { t, board, playback, volume, colours } = useStores();
//   t('board.cardCount', { count })      a text in the page's language (locale.t)
//   theme.id / theme.mode, locale.id     the appearance; theme.setTheme(id), locale.set(id)
//   board.columns / board.cards          lists and carts; new arrays on a change, unchanged items kept
//   board.applyBoardOp(op), setListCount, renameList, resetListNames
//   playback.playing                     card id → { elapsedMs, durationMs, levelL, levelR }
//   volume.listGain(id) ...              list levels (kept in board.gains)
//   colours.listColour(id) ...           list colours (overrides kept in board.colourOverrides)
//   frameLoop().add(cb) (./frameLoop)    the one animation-frame loop for meters

import { getContext, setContext } from 'svelte';
import { AuthStore } from '../backend/authStore.svelte';
import type { BackendApi } from '../backend/types';
import { FeedbackForm } from '../dialogs/feedbackForm.svelte';
import { LocaleStore } from '../i18n/localeStore.svelte';
import type { Translate } from '../i18n/translate';
import { pageMirror, type AppearanceMirror } from '../settings/localMirror';
import { SettingsCache } from '../settings/settingsCache';
import { ThemeStore } from '../theme/themeStore.svelte';
import { ConfigState } from '../config/configState.svelte';
import { ImportDrawerState } from '../library/importDrawerState.svelte';
import { ImportFolderStore } from '../library/importFolderStore.svelte';
import { LibrarySectionState } from '../library/librarySectionState.svelte';
import { ColourStore } from '../mixer/colourStore.svelte';
import { VolumeStore } from '../mixer/volumeStore.svelte';
import { BoardStore, type Logger } from './boardStore.svelte';
import { CartEditStore } from './cartEditStore.svelte';
import { DialogStore } from './dialogStore.svelte';
import { PlaybackStore } from './playbackStore.svelte';
import { ToastStore } from './toastStore.svelte';
import { UiSwitchStore } from './uiSwitchStore.svelte';
import { UpdateStore } from './updateStore.svelte';

/** What the frame's components ask the native side directly. */
export type ShellBackend = Pick<
  BackendApi,
  'appVersion' | 'machineSerial' | 'openUrl' | 'probeUrl' | 'onConnectionChange' | 'onDragDrop' | 'showMainWindow'
>;

export interface AppStores {
  /** The page's language, and `t` for its texts. */
  locale: LocaleStore;
  t: Translate;
  /** The page's theme and mode. */
  theme: ThemeStore;
  board: BoardStore;
  playback: PlaybackStore;
  cartEdit: CartEditStore;
  volume: VolumeStore;
  colours: ColourStore;
  /** The nine switches remote control sets. */
  ui: UiSwitchStore;
  /** Which dialog is open, and the mixer panel. */
  dialogs: DialogStore;
  toasts: ToastStore;
  update: UpdateStore;
  /** The folder the import drawer lists. */
  importFolder: ImportFolderStore;
  /** What the configuration drawer shows and changes. */
  config: ConfigState;
  library: LibrarySectionState;
  importDrawer: ImportDrawerState;
  feedback: FeedbackForm;
  /** The settings file's cache. */
  settings: SettingsCache;
  /** Sign-in to the service; always signed in inside the desktop shell. */
  auth: AuthStore;
  shell: ShellBackend;
  /** The desktop shell serves the page (file dialogs, drops, removing carts). */
  desktop: boolean;
}

export interface StoreOptions {
  desktop: boolean;
  log?: Logger;
  /** Sign-in requests (the page's own fetch by default). */
  fetch?: typeof fetch;
  /** Where theme and language are kept between starts (the page's local storage by default). */
  mirror?: AppearanceMirror;
}

export function createAppStores(api: BackendApi, options: StoreOptions): AppStores {
  const { desktop, log } = options;
  const mirror = options.mirror ?? pageMirror;
  const locale = new LocaleStore(mirror);
  const theme = new ThemeStore(mirror);
  const { t } = locale;
  const settings = new SettingsCache(api, { theme, locale });
  const patchSettings = (patch: Record<string, unknown>) => settings.patch(patch);
  const auth = new AuthStore(options.fetch ? { desktop, t, fetch: options.fetch } : { desktop, t });
  const feedback = new FeedbackForm((p) => api.sendFeedback(p), t);
  const toasts = new ToastStore();
  const toast = toasts.show;
  const dialogs = new DialogStore();
  const ui = new UiSwitchStore(api, dialogs);
  const update = new UpdateStore(api, toast, t);
  const importFolder = new ImportFolderStore(api);
  const config = new ConfigState(api, toast, t);
  const library = new LibrarySectionState(api, importFolder, toast, t);
  const importDrawer = new ImportDrawerState(api, toast, t);
  const board = new BoardStore(api, { t, ui, toast, log });
  const playback = new PlaybackStore(api, board, { t, toast, log, patchSettings });
  const cartEdit = new CartEditStore(api, board, playback, { t, toast, log });
  const volume = new VolumeStore(api, { gains: board.gains });
  const colours = new ColourStore(board);
  return {
    locale,
    t,
    theme,
    board,
    playback,
    cartEdit,
    volume,
    colours,
    ui,
    dialogs,
    toasts,
    update,
    importFolder,
    config,
    library,
    importDrawer,
    feedback,
    settings,
    auth,
    shell: api,
    desktop,
  };
}

/** Teardown: every store stops listening to the back end. */
export function disposeAppStores(stores: AppStores): void {
  for (const store of [stores.ui, stores.board, stores.playback, stores.volume, stores.importFolder]) store.dispose();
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
