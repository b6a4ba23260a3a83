import { TABLES, type LanguageId } from './languages';

export type TranslateParams = Readonly<Record<string, string | number | boolean | null | undefined>>;

/** The text of a dotted key in the page's language; handed down with the stores. */
export type Translate = (key: string, params?: TranslateParams) => string;

function lookup(table: unknown, key: string): string | undefined {
  let node: unknown = table;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const PLACEHOLDER = /\{([^{}]+)\}/g;

/**
 * Fills every "{name}" for which `params` has a value, in one pass over the
 * text: a value is inserted literally, so "$&" in a list name or a "{count}"
 * inside an inserted text is never expanded again. Placeholders without a
 * value stay as they are.
 */
export function fillPlaceholders(text: string, params: TranslateParams): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.hasOwn(params, name)) return whole;
    const value = params[name];
    return value === undefined ? whole : String(value);
  });
}

/**
 * The text of a dotted key (such as "update.upToDate") in `language`, else in
 * English, else the key itself; with `params`, its placeholders filled.
 */
export function textIn(language: LanguageId, key: string, params?: TranslateParams): string {
  const text = lookup(TABLES[language], key) ?? lookup(TABLES.en, key) ?? key;
  return params ? fillPlaceholders(text, params) : text;
}
