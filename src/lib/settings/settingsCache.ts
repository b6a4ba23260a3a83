// The front end's cache of settings.json with its save queue. The native side
// merges each saved patch into the file top-level key by top-level key, so a
// patch carries only the keys it changes, and patches are sent strictly one
// after another in the order they were made.

import type { LocaleStore } from '../i18n/localeStore.svelte';
import type { ThemeStore } from '../theme/themeStore.svelte';
import { isMode } from '../theme/themes';

export type Settings = Record<string, unknown>;

/** What the cache needs of the back-end facade. */
export interface SettingsBackend {
  loadSettings(): Promise<unknown>;
  saveSettings(settings: Settings): Promise<unknown>;
}

/** The theme and language the file carries, applied on load and saved together. */
export interface Appearance {
  theme: Pick<ThemeStore, 'id' | 'mode' | 'setTheme' | 'setMode'>;
  locale: Pick<LocaleStore, 'id' | 'set'>;
}

export const APPEARANCE_SAVE_DELAY_MS = 400;

function isRecord(value: unknown): value is Settings {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class SettingsCache {
  #backend: SettingsBackend;
  #appearance: Appearance;
  #cache: Settings = {};
  #queue: Promise<void> = Promise.resolve();
  #appearanceTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(backend: SettingsBackend, appearance: Appearance) {
    this.#backend = backend;
    this.#appearance = appearance;
  }

  /**
   * Reads settings.json and applies the saved theme, mode and language. Never
   * fails: without a file the cache stays empty and the appearance keeps what
   * local storage gave it. Loading never causes a save.
   */
  async init(): Promise<void> {
    let loaded: unknown;
    try {
      loaded = await this.#backend.loadSettings();
    } catch {
      return;
    }
    if (!isRecord(loaded)) return;
    this.replace(loaded);
    const { theme, locale } = this.#appearance;
    if (typeof loaded.theme === 'string') theme.setTheme(loaded.theme);
    if (isMode(loaded.mode)) theme.setMode(loaded.mode);
    if (typeof loaded.language === 'string') locale.set(loaded.language);
  }

  /** The cache becomes a shallow copy of `settings`. */
  replace(settings: Settings): void {
    this.#cache = { ...settings };
  }

  /** A shallow copy of the cache; the caller may change it freely. */
  get(): Settings {
    return { ...this.#cache };
  }

  /**
   * Applies the patch to the cache at once and queues its save behind any
   * save still in flight. A failed save is dropped silently: the cache keeps
   * the value and later patches still go out.
   */
  patch(patch: Settings): void {
    // Spread, not Object.assign: a "__proto__" key stays a plain key.
    this.#cache = { ...this.#cache, ...patch };
    const copy = { ...patch };
    this.#queue = this.#queue
      .then(() => this.#backend.saveSettings(copy))
      .then(
        () => undefined,
        () => undefined,
      );
  }

  /** Saves theme, mode and language together once changes have settled for 400 ms. */
  scheduleAppearanceSave(): void {
    clearTimeout(this.#appearanceTimer);
    this.#appearanceTimer = setTimeout(() => {
      this.#appearanceTimer = undefined;
      const { theme, locale } = this.#appearance;
      this.patch({ theme: theme.id, mode: theme.mode, language: locale.id });
    }, APPEARANCE_SAVE_DELAY_MS);
  }
}
