export type Unsubscribe = () => void;
export type Subscribe<T> = (callback: (payload: T) => void) => Promise<Unsubscribe>;

/** One list of the board, as the native side writes it. */
export interface Column {
  id: string;
  name: string;
  color?: string | null;
  collapsed?: boolean | null;
}

/** One cart of the board, as the native side writes it. */
export interface Card {
  id: string;
  label: string;
  column: string;
  artist: string;
  filePath: string;
  durationMs: number;
  position: number;
  exists?: boolean | null;
  autoNext?: boolean | null;
}

export interface Board {
  columns: Column[];
  cards: Card[];
}

/** The armed cart of every list, by list id. */
export type Selection = Record<string, string>;

export interface BoardLoaded {
  board: Board;
  selection: Selection;
  locked: boolean;
  loadFailed: boolean;
  error: string | null;
}

export interface BoardApplied {
  board: Board;
  ok: boolean;
  moved: number;
  id: string | null;
  selection: Selection;
}

export interface Armed {
  ok: boolean;
  selection: Selection;
}

/** One board edit, tagged by "op". */
export type BoardOp =
  | { op: 'setColumnCount'; count: number }
  | { op: 'renameColumn'; id: string; name: string }
  | { op: 'resetColumnNames' }
  | { op: 'setColumnColor'; id: string; color?: string | null }
  | { op: 'resetColumnColors' }
  | { op: 'setColumnCollapsed'; id: string; collapsed: boolean }
  | { op: 'insertCard'; card: Card; before?: string | null }
  | { op: 'moveCard'; id: string; column: string; before?: string | null }
  | { op: 'removeCard'; id: string }
  | { op: 'updateCardTags'; id: string; label: string; artist: string }
  | { op: 'setCardAutoNext'; id: string; on: boolean };

export interface CartStatus {
  cellId: string;
  state: 'playing' | 'stopped' | (string & {});
  positionMs: number;
  durationMs: number;
  levelL: number | null;
  levelR: number | null;
}

export interface ProbedAudio {
  durationMs: number;
  title: string | null;
  artist: string | null;
}

export interface AppliedVolume {
  volume: number;
  seq: number;
}

export interface VolumeEvent {
  listId: string;
  seq: number;
  volume: number | null;
}

export interface AudioDeviceInfo {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface AudioSettings {
  playoutDeviceId: string | null;
  listDeviceIds: Record<string, string>;
  listVolumes: Record<string, number>;
}

export interface AutocueSettings {
  enabled: boolean;
  thresholdDb: number;
}

export interface LibrarySettings {
  importPath: string | null;
}

export interface ImportFile {
  name: string;
  size: number;
  modified?: number;
}

export interface ImportFolder {
  path: string;
  files: ImportFile[];
  truncated: boolean;
}

/** A library check, append or overwrite report; its members depend on the mode. */
export type ImportReport = Record<string, unknown>;

/** A JSON value as the native side sends it. */
export type Json = string | number | boolean | null | Json[] | { [key: string]: Json };

export interface PlayoutFallback {
  listId: string;
  requested: string;
  opened: string;
}

export interface RemotePlay {
  cellId: string;
  error: string | null;
}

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
  machineSerial(): Promise<string>;
  probeUrl(url: string): Promise<Json>;
  openUrl(url: string): Promise<void>;
  sendFeedback(payload: unknown): Promise<Json>;
  loadSettings(): Promise<Record<string, unknown>>;
  saveSettings(settings: Record<string, unknown>): Promise<void>;
  boardLoad(): Promise<BoardLoaded>;
  boardApply(op: BoardOp): Promise<BoardApplied>;
  boardArm(columnId: string, cardId: string, force?: boolean): Promise<Armed>;
  boardAdvance(cellId: string): Promise<Selection>;
  boardSetLocked(locked: boolean): Promise<boolean>;
  libraryExport(): Promise<{ name: string; text: string }>;
  libraryCheck(text: string): Promise<ImportReport>;
  libraryImport(text: string, mode: ImportMode): Promise<ImportReport>;
  exportLibraryFile(): Promise<string | null>;
  pickLibraryFile(): Promise<{ name: string; text: string } | null>;
  getLibrarySettings(): Promise<LibrarySettings>;
  setLibrarySettings(settings: Partial<LibrarySettings>): Promise<LibrarySettings>;
  listImportFiles(): Promise<ImportFolder>;
  libraryCheckFile(name: string): Promise<ImportReport>;
  libraryImportFile(name: string, mode: ImportMode): Promise<ImportReport>;
  getUiSettings(): Promise<Record<string, unknown>>;
  listAudioOutputs(): Promise<AudioDeviceInfo[]>;
  getAudioSettings(): Promise<AudioSettings>;
  adoptLegacyPlayoutDefault(listIds: string[]): Promise<number>;
  setListAudioDevice(listId: string, deviceId: string | null): Promise<null>;
  setListVolume(listId: string, volume: number, persist: boolean): Promise<AppliedVolume>;
  isSupportedAudio(path: string): Promise<boolean>;
  probeAudioFile(path: string): Promise<ProbedAudio>;
  writeAudioTags(path: string, title: string, artist: string): Promise<null>;
  readArtwork(path: string): Promise<string | null>;
  writeArtwork(path: string, imagePath: string): Promise<null>;
  readColour(path: string): Promise<string | null>;
  writeColour(path: string, colour: string | null): Promise<null>;
  cartPlay(cellId: string, columnId: string, filePath: string, durationMs: number): Promise<void>;
  preloadTrack(columnId: string, path: string): Promise<void>;
  dropPreloadedTracks(paths: string[]): Promise<void>;
  cartStop(cellId: string): Promise<void>;
  cartFade(cellId: string, rampDbPerSec: number): Promise<void>;
  cartStopAll(): Promise<void>;
  getAutocueSettings(): Promise<AutocueSettings>;
  setAutocueSettings(settings: AutocueSettings): Promise<null>;
  getRemoteSettings(): Promise<Json>;
  setRemoteSettings(settings: unknown): Promise<Json>;
  getUdpSettings(): Promise<Json>;
  setUdpSettings(settings: unknown): Promise<Json>;
  getWsApiSettings(): Promise<Json>;
  setWsApiSettings(settings: unknown): Promise<Json>;
  wsApiStatus(): Promise<Json>;

  onLocked: Subscribe<boolean>;
  onSelection: Subscribe<Selection>;
  onBoard: Subscribe<Board>;
  onLibrarySaveFailed: Subscribe<string>;
  onLibraryRepaired: Subscribe<void>;
  onLibrarySettings: Subscribe<LibrarySettings>;
  onUiSettings: Subscribe<Record<string, unknown>>;
  onVolume: Subscribe<VolumeEvent>;
  onCartStatus: Subscribe<CartStatus>;
  onPlayoutFallback: Subscribe<PlayoutFallback>;
  onRemotePlay: Subscribe<RemotePlay>;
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
