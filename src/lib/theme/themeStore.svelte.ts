import { STORAGE_KEYS, type AppearanceMirror } from '../settings/localMirror';
import { DEFAULT_MODE, DEFAULT_THEME, isMode, isThemeId, type Mode, type ThemeId } from './themes';
import './themes.css';
import './semantic.css';

/** The page's theme and mode; observable by components. */
export class ThemeStore {
  id = $state<ThemeId>(DEFAULT_THEME);
  mode = $state<Mode>(DEFAULT_MODE);

  readonly #mirror: AppearanceMirror;

  constructor(mirror: AppearanceMirror) {
    this.#mirror = mirror;
  }

  #apply(): void {
    this.#mirror.setRootAttribute('data-theme', this.id);
    this.#mirror.setRootAttribute('data-mode', this.mode);
  }

  #mirrorAndApply(): void {
    this.#mirror.write(STORAGE_KEYS.theme, this.id);
    this.#mirror.write(STORAGE_KEYS.mode, this.mode);
    this.#apply();
  }

  /** Takes theme and mode from the mirror (only known values) and applies them. */
  restore(): void {
    const theme = this.#mirror.read(STORAGE_KEYS.theme);
    if (isThemeId(theme)) this.id = theme;
    const mode = this.#mirror.read(STORAGE_KEYS.mode);
    if (isMode(mode)) this.mode = mode;
    this.#apply();
  }

  /** An id that is not one of the seventeen themes changes nothing. */
  setTheme(id: string): void {
    if (!isThemeId(id)) return;
    this.id = id;
    this.#mirrorAndApply();
  }

  setMode(mode: Mode): void {
    this.mode = mode;
    this.#mirrorAndApply();
  }

  toggleMode(): void {
    this.mode = this.mode === 'dark' ? 'light' : 'dark';
    this.#mirrorAndApply();
  }
}
