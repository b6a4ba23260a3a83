// The one table of the page's operations on the native part. Both adapters
// build their command operations from it, so a command's name and argument
// keys are written down exactly once.

import type { CommonOperations, DesktopOperations } from './types';

type OperationName<T> = { [K in keyof T]: K extends `on${string}` ? never : K }[keyof T] & string;
type EventName<T> = { [K in keyof T]: K extends `on${string}` ? K : never }[keyof T] & string;

/** A command operation of the facade; a misspelt name does not compile. */
export type CommandOp = OperationName<CommonOperations> | OperationName<DesktopOperations>;
/** An event subscription of the facade. */
export type EventOp = Exclude<EventName<CommonOperations>, 'onReconnect' | 'onConnectionChange'>;

export interface CommandSpec {
  /** Facade operation name. */
  op: CommandOp;
  /** Native command name. */
  cmd: string;
  /** Argument keys, in the order of the operation's positional arguments. */
  keys: readonly string[];
  /** Arguments the operation always adds. */
  fixed?: Readonly<Record<string, unknown>>;
  /** Values for positional arguments the caller leaves out. */
  defaults?: Readonly<Record<string, unknown>>;
}

export interface EventSpec {
  op: EventOp;
  event: string;
  /** The callback is called without the payload. */
  noArg?: boolean;
}

const c = (
  op: CommandOp,
  cmd: string,
  keys: readonly string[] = [],
  extra: Pick<CommandSpec, 'fixed' | 'defaults'> = {},
): CommandSpec => ({ op, cmd, keys, ...extra });

/** Commands that both adapters serve (the service answers them over HTTP). */
export const COMMANDS: readonly CommandSpec[] = [
  c('appVersion', 'app_version'),
  c('machineSerial', 'machine_serial'),
  c('probeUrl', 'probe_url', ['url']),
  c('openUrl', 'open_url', ['url']),
  c('sendFeedback', 'send_feedback', ['payload']),
  c('loadSettings', 'load_settings'),
  c('saveSettings', 'save_settings', ['settings']),
  c('boardLoad', 'board_load'),
  c('boardApply', 'board_apply', ['op']),
  c('boardArm', 'board_arm', ['columnId', 'cardId', 'force'], { defaults: { force: false } }),
  c('boardAdvance', 'board_advance', ['cellId']),
  c('boardSetLocked', 'board_set_locked', ['locked']),
  c('libraryExport', 'library_export'),
  c('libraryCheck', 'library_import', ['text'], { fixed: { mode: 'check' } }),
  c('libraryImport', 'library_import', ['text', 'mode']),
  c('exportLibraryFile', 'export_library_file'),
  c('pickLibraryFile', 'pick_library_file'),
  c('getLibrarySettings', 'get_library_settings'),
  c('setLibrarySettings', 'set_library_settings', ['settings']),
  c('listImportFiles', 'list_import_files'),
  c('libraryCheckFile', 'library_import_file', ['name'], { fixed: { mode: 'check' } }),
  c('libraryImportFile', 'library_import_file', ['name', 'mode']),
  c('getUiSettings', 'get_ui_settings'),
  c('listAudioOutputs', 'list_audio_outputs'),
  c('getAudioSettings', 'get_audio_settings'),
  c('adoptLegacyPlayoutDefault', 'adopt_legacy_playout_default', ['listIds']),
  c('setListAudioDevice', 'set_list_audio_device', ['listId', 'deviceId']),
  c('setListVolume', 'set_list_volume', ['listId', 'volume', 'persist']),
  c('isSupportedAudio', 'is_supported_audio', ['path']),
  c('probeAudioFile', 'probe_audio_file', ['path']),
  c('writeAudioTags', 'write_audio_tags', ['path', 'title', 'artist']),
  c('readArtwork', 'read_artwork', ['path']),
  c('writeArtwork', 'write_artwork', ['path', 'imagePath']),
  c('readColour', 'read_colour', ['path']),
  c('writeColour', 'write_colour', ['path', 'colour']),
  c('cartPlay', 'cart_play', ['cellId', 'columnId', 'filePath', 'durationMs']),
  c('preloadTrack', 'preload_track', ['columnId', 'path']),
  c('dropPreloadedTracks', 'drop_preloaded_tracks', ['paths']),
  c('cartStop', 'cart_stop', ['cellId']),
  c('cartFade', 'cart_fade', ['cellId', 'rampDbPerSec']),
  c('cartStopAll', 'cart_stop_all'),
  c('getAutocueSettings', 'get_autocue_settings'),
  c('setAutocueSettings', 'set_autocue_settings', ['settings']),
  c('getRemoteSettings', 'get_remote_settings'),
  c('setRemoteSettings', 'set_remote_settings', ['settings']),
  c('getUdpSettings', 'get_udp_settings'),
  c('setUdpSettings', 'set_udp_settings', ['settings']),
  c('getWsApiSettings', 'get_ws_api_settings'),
  c('setWsApiSettings', 'set_ws_api_settings', ['settings']),
  c('wsApiStatus', 'ws_api_status'),
];

/** Commands that only the desktop shell can serve. */
export const DESKTOP_COMMANDS: readonly CommandSpec[] = [
  c('pickAudioFiles', 'pick_audio_files'),
  c('pickImageFile', 'pick_image_file'),
  c('pickImportFolder', 'pick_import_folder'),
  c('showMainWindow', 'show_main_window'),
  c('checkForUpdate', 'check_update'),
  c('downloadAndInstall', 'run_update', ['url', 'sha256']),
];

export const EVENTS: readonly EventSpec[] = [
  { op: 'onLocked', event: 'locked' },
  { op: 'onSelection', event: 'selection' },
  { op: 'onBoard', event: 'board' },
  { op: 'onLibrarySaveFailed', event: 'library-save-failed' },
  { op: 'onLibraryRepaired', event: 'library-repaired', noArg: true },
  { op: 'onLibrarySettings', event: 'library-settings' },
  { op: 'onUiSettings', event: 'ui' },
  { op: 'onVolume', event: 'volume' },
  { op: 'onCartStatus', event: 'cart-status' },
  { op: 'onPlayoutFallback', event: 'playout-fallback' },
  { op: 'onRemotePlay', event: 'remote-play' },
];

/** The window's file drag events, as the desktop shell names them. */
export const DRAG_EVENTS = {
  'drag-enter': 'enter',
  'drag-over': 'over',
  'drag-drop': 'drop',
  'drag-leave': 'leave',
} as const;

/** Builds the argument object of one command call from positional arguments. */
export function commandArgs(spec: CommandSpec, positional: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  spec.keys.forEach((key, i) => {
    let value = positional[i];
    if (value === undefined && spec.defaults && key in spec.defaults) value = spec.defaults[key];
    args[key] = value;
  });
  return spec.fixed ? { ...args, ...spec.fixed } : args;
}
