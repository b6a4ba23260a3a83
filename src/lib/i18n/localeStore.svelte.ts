import { STORAGE_KEYS, type AppearanceMirror } from '../settings/localMirror';
import { DEFAULT_LANGUAGE, isLanguageId, type LanguageId } from './languages';
import { textIn, type Translate } from './translate';

/** The page's language; every text drawn through `t` follows it. */
export class LocaleStore {
  id = $state<LanguageId>(DEFAULT_LANGUAGE);

  readonly #mirror: AppearanceMirror;

  constructor(mirror: AppearanceMirror) {
    this.#mirror = mirror;
  }

  /** The text of a dotted key in the current language (see `textIn`). */
  readonly t: Translate = (key, params) => textIn(this.id, key, params);

  /** Takes the language from the mirror (only a known id) and applies it. */
  restore(): void {
    const stored = this.#mirror.read(STORAGE_KEYS.locale);
    if (isLanguageId(stored)) this.id = stored;
    this.#mirror.setRootAttribute('lang', this.id);
  }

  /** An id that is not one of the seven languages changes nothing. */
  set(id: string): void {
    if (!isLanguageId(id)) return;
    this.id = id;
    this.#mirror.write(STORAGE_KEYS.locale, id);
    this.#mirror.setRootAttribute('lang', id);
  }
}
