import { readMirror, setRootAttribute, STORAGE_KEYS, writeMirror } from '../settings/localMirror';
import { DEFAULT_MODE, DEFAULT_THEME, isMode, isThemeId, type Mode, type ThemeId } from './themes';
import './themes.css';
import './semantic.css';

class ThemeState {
  id = $state<ThemeId>(DEFAULT_THEME);
  mode = $state<Mode>(DEFAULT_MODE);
}

/** The current theme and mode; observable by components. */
export const themeStore = new ThemeState();

function applyTheme(): void {
  setRootAttribute('data-theme', themeStore.id);
  setRootAttribute('data-mode', themeStore.mode);
}

function mirrorAndApply(): void {
  writeMirror(STORAGE_KEYS.theme, themeStore.id);
  writeMirror(STORAGE_KEYS.mode, themeStore.mode);
  applyTheme();
}

/** Takes theme and mode from local storage (only known values) and applies them. */
export function restoreTheme(): void {
  const theme = readMirror(STORAGE_KEYS.theme);
  if (isThemeId(theme)) themeStore.id = theme;
  const mode = readMirror(STORAGE_KEYS.mode);
  if (isMode(mode)) themeStore.mode = mode;
  applyTheme();
}

/** An id that is not one of the seventeen themes changes nothing. */
export function setTheme(id: string): void {
  if (!isThemeId(id)) return;
  themeStore.id = id;
  mirrorAndApply();
}

export function setMode(mode: Mode): void {
  themeStore.mode = mode;
  mirrorAndApply();
}

export function toggleMode(): void {
  themeStore.mode = themeStore.mode === 'dark' ? 'light' : 'dark';
  mirrorAndApply();
}
