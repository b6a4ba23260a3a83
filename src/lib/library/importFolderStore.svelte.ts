// The page's copy of the import folder setting.

import { Subscriptions } from '../stores/subscriptions';

export interface LibraryBackend {
  getLibrarySettings(): Promise<unknown>;
  setLibrarySettings(settings: unknown): Promise<unknown>;
  onLibrarySettings(cb: (payload: unknown) => void): Promise<unknown>;
  onReconnect(cb: () => void): Promise<unknown>;
}

export class ImportFolderStore {
  /** The folder's full path, or null when none is set. */
  path: string | null = $state(null);
  #backend: LibraryBackend;
  readonly #listening = new Subscriptions();

  constructor(backend: LibraryBackend) {
    this.#backend = backend;
  }

  apply(settings: unknown): void {
    const p = (settings as { importPath?: unknown } | null)?.importPath;
    this.path = typeof p === 'string' && p !== '' ? p : null;
  }

  async read(): Promise<void> {
    try {
      this.apply(await this.#backend.getLibrarySettings());
    } catch {
      /* the store keeps its path */
    }
  }

  async init(): Promise<void> {
    await this.read();
    await this.#listening.add(this.#backend.onLibrarySettings((s) => this.apply(s))).catch(() => {});
    await this.#listening.add(this.#backend.onReconnect(() => void this.read())).catch(() => {});
  }

  /** Teardown: stops listening. */
  dispose(): void {
    this.#listening.end();
  }

  /** Stores the folder (null for none); fails with the native side's refusal. */
  async set(path: string | null): Promise<void> {
    this.apply(await this.#backend.setLibrarySettings({ importPath: path }));
  }
}

