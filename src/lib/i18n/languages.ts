import { de } from './locale/de';
import { en, type LocaleTable } from './locale/en';
import { es } from './locale/es';
import { fr } from './locale/fr';
import { it } from './locale/it';
import { nl } from './locale/nl';
import { pt } from './locale/pt';

/** The languages in picker order, each with the name the picker shows. */
export const LANGUAGES = [
  { id: 'en', name: 'English' },
  { id: 'de', name: 'Deutsch' },
  { id: 'es', name: 'Español' },
  { id: 'fr', name: 'Français' },
  { id: 'it', name: 'Italiano' },
  { id: 'nl', name: 'Nederlands' },
  { id: 'pt', name: 'Português' },
] as const;

export type LanguageId = (typeof LANGUAGES)[number]['id'];

export const DEFAULT_LANGUAGE: LanguageId = 'en';

export const TABLES: Readonly<Record<LanguageId, LocaleTable>> = { en, de, es, fr, it, nl, pt };

export function isLanguageId(value: unknown): value is LanguageId {
  return typeof value === 'string' && LANGUAGES.some((l) => l.id === value);
}

export function languageName(id: LanguageId): string {
  return LANGUAGES.find((l) => l.id === id)?.name ?? id;
}
