/* eslint-disable @typescript-eslint/no-explicit-any */
export type Unsubscribe = () => void;
export type Subscribe<T> = (callback: (payload: T) => void) => Promise<Unsubscribe>;

export type ImportMode = 'check' | 'append' | 'overwrite';

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
  url: string;
  sha256: string;
  [key: string]: unknown;
}

/** Operations both adapters serve. */
export interface CommonOperations {
  appVersion(): Promise<string>;
  machineSerial(): Promise<any>;
  probeUrl(url: string): Promise<any>;
  openUrl(url: string): Promise<void>;
  sendFeedback(payload: unknown): Promise<any>;
  loadSettings(): Promise<Record<string, unknown>>;
  saveSettings(settings: Record<string, unknown>): Promise<void>;
  boardLoad(): Promise<any>;
  boardApply(op: unknown): Promise<any>;
  boardArm(columnId: string, cardId: string, force?: boolean): Promise<any>;
  boardAdvance(cellId: string): Promise<any>;
  boardSetLocked(locked: boolean): Promise<boolean>;
  libraryExport(): Promise<{ name: string; text: string }>;
  libraryCheck(text: string): Promise<any>;
  libraryImport(text: string, mode: ImportMode): Promise<any>;
  exportLibraryFile(): Promise<string | null>;
  pickLibraryFile(): Promise<{ name: string; text: string } | null>;
  getLibrarySettings(): Promise<any>;
  setLibrarySettings(settings: unknown): Promise<any>;
  listImportFiles(): Promise<any>;
  libraryCheckFile(name: string): Promise<any>;
  libraryImportFile(name: string, mode: ImportMode): Promise<any>;
  getUiSettings(): Promise<Record<string, unknown>>;
  listAudioOutputs(): Promise<any>;
  getAudioSettings(): Promise<any>;
  adoptLegacyPlayoutDefault(listIds: string[]): Promise<any>;
  setListAudioDevice(listId: string, deviceId: string | null): Promise<any>;
  setListVolume(listId: string, volume: number, persist: boolean): Promise<any>;
  isSupportedAudio(path: string): Promise<boolean>;
  probeAudioFile(path: string): Promise<any>;
  writeAudioTags(path: string, title: string, artist: string): Promise<any>;
  readArtwork(path: string): Promise<any>;
  writeArtwork(path: string, imagePath: string): Promise<any>;
  readColour(path: string): Promise<any>;
  writeColour(path: string, colour: string | null): Promise<any>;
  cartPlay(cellId: string, columnId: string, filePath: string, durationMs: number): Promise<void>;
  preloadTrack(columnId: string, path: string): Promise<void>;
  dropPreloadedTracks(paths: string[]): Promise<void>;
  cartStop(cellId: string): Promise<void>;
  cartFade(cellId: string, rampDbPerSec: number): Promise<void>;
  cartStopAll(): Promise<void>;
  getAutocueSettings(): Promise<any>;
  setAutocueSettings(settings: unknown): Promise<any>;
  getRemoteSettings(): Promise<any>;
  setRemoteSettings(settings: unknown): Promise<any>;
  getUdpSettings(): Promise<any>;
  setUdpSettings(settings: unknown): Promise<any>;
  getWsApiSettings(): Promise<any>;
  setWsApiSettings(settings: unknown): Promise<any>;
  wsApiStatus(): Promise<any>;

  onLocked: Subscribe<boolean>;
  onSelection: Subscribe<Record<string, string>>;
  onBoard: Subscribe<any>;
  onLibrarySaveFailed: Subscribe<string>;
  onLibraryRepaired: Subscribe<void>;
  onLibrarySettings: Subscribe<any>;
  onUiSettings: Subscribe<Record<string, unknown>>;
  onVolume: Subscribe<{ listId: string; seq: number; volume: number | null }>;
  onCartStatus: Subscribe<any>;
  onPlayoutFallback: Subscribe<{ listId: string; requested: string; opened: string }>;
  onRemotePlay: Subscribe<{ cellId: string; error: string | null }>;
  onReconnect: Subscribe<void>;
  onConnectionChange: Subscribe<boolean>;
}

/** Operations that only the desktop shell serves. */
export interface DesktopOperations {
  pickAudioFiles(): Promise<string[] | null>;
  pickImageFile(): Promise<string | null>;
  pickImportFolder(): Promise<string | null>;
  showMainWindow(): Promise<void>;
  checkForUpdate(): Promise<UpdateStatus>;
  downloadAndInstall(url: string, sha256: string): Promise<void>;
  onDragDrop: Subscribe<DragDropEvent>;
}

export type Adapter = CommonOperations & Partial<DesktopOperations>;
export type DesktopAdapter = CommonOperations & DesktopOperations;

export interface BackendApi extends CommonOperations, DesktopOperations {
  readonly isDesktop: boolean;
  requireDesktop(): DesktopAdapter;
}

/** The object the desktop shell injects as `window.__PLENKO_BRIDGE__` (see BRIDGE.md). */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
}
