// The import folder setting, as the native side last reported it.

import type { BackendApi, LibrarySettings } from '../backend/types';

export type ImportFolderBackend = Pick<BackendApi, 'getLibrarySettings' | 'onLibrarySettings' | 'onReconnect'>;

function pathOf(settings: LibrarySettings | null | undefined): string | null {
  const p = settings?.importPath;
  return typeof p === 'string' && p.trim() !== '' ? p : null;
}

export class ImportFolderStore {
  /** The folder's path, or null when none is set. */
  importPath: string | null = $state(null);
  readonly #api: ImportFolderBackend;

  constructor(api: ImportFolderBackend) {
    this.#api = api;
  }

  async #read(): Promise<void> {
    try {
      this.importPath = pathOf(await this.#api.getLibrarySettings());
    } catch (err) {
      console.warn('import folder setting unavailable', err);
    }
  }

  /** Start-up: read the setting, then follow its changes and re-read it after a reconnect. */
  async init(): Promise<void> {
    await this.#read();
    await this.#api.onLibrarySettings((s) => (this.importPath = pathOf(s))).catch(() => {});
    await this.#api.onReconnect(() => void this.#read()).catch(() => {});
  }
}
