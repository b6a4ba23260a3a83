import { readMirror, setRootAttribute, STORAGE_KEYS, writeMirror } from '../settings/localMirror';
import { DEFAULT_LANGUAGE, isLanguageId, type LanguageId } from './languages';

class LocaleState {
  id = $state<LanguageId>(DEFAULT_LANGUAGE);
}

/** The current language; every text drawn through `translate` follows it. */
export const localeStore = new LocaleState();

/** Takes the language from local storage (only a known id) and applies it. */
export function restoreLanguage(): void {
  const stored = readMirror(STORAGE_KEYS.locale);
  if (isLanguageId(stored)) localeStore.id = stored;
  setRootAttribute('lang', localeStore.id);
}

/** An id that is not one of the seven languages changes nothing. */
export function setLanguage(id: string): void {
  if (!isLanguageId(id)) return;
  localeStore.id = id;
  writeMirror(STORAGE_KEYS.locale, id);
  setRootAttribute('lang', id);
}
