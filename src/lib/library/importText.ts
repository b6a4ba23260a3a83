// How library files, import reports and left-out carts are worded on screen.

import type { Translate } from '../i18n/translate';

export interface CheckReport {
  columns?: number;
  cards?: number;
  mergedColumns?: number;
  newColumns?: number;
  appendAllowed?: boolean;
}

export interface SkippedCart {
  filePath?: string;
  [key: string]: unknown;
}

export interface ImportReport {
  added?: number;
  newColumns?: number;
  columns?: number;
  cards?: number;
  skipped?: SkippedCart[];
}

export type ImportAnswer = 'append' | 'overwrite';

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A file's name without a final ".json", whatever its case. */
export function displayName(name: string): string {
  return name.replace(/\.json$/i, '');
}

function numberText(value: number, locale: string): string {
  try {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(value);
  } catch {
    return new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 }).format(value);
  }
}

export function sizeText(bytes: number, locale: string): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${numberText(bytes / 1024, locale)} KB`;
  return `${numberText(bytes / (1024 * 1024), locale)} MB`;
}

export function dateText(ms: number, locale: string): string {
  const date = new Date(ms);
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return date.toLocaleString();
  }
}

/** The line under a file's name: its date and size, the date left out when unknown. */
export function fileDetail(file: { size: number; modified?: number }, locale: string): string {
  const parts = [];
  if (typeof file.modified === 'number' && Number.isFinite(file.modified)) parts.push(dateText(file.modified, locale));
  parts.push(sizeText(file.size, locale));
  return parts.join(' · ');
}

export function resultText(t: Translate, mode: ImportAnswer, report: ImportReport | null | undefined): string {
  const r = report ?? {};
  return mode === 'append'
    ? t('config.libraryAppended', { added: count(r.added), newLists: count(r.newColumns) })
    : t('config.libraryReplaced', { lists: count(r.columns), carts: count(r.cards) });
}

export const SKIPPED_SHOWN = 8;

/** The paths of the first eight left-out carts, and "… +N" for the others. */
export function skippedLines(skipped: readonly SkippedCart[]): string[] {
  const lines = skipped.slice(0, SKIPPED_SHOWN).map((s) => String(s?.filePath ?? ''));
  if (skipped.length > SKIPPED_SHOWN) lines.push(`… +${skipped.length - SKIPPED_SHOWN}`);
  return lines;
}

export function skippedOf(report: ImportReport | null | undefined): SkippedCart[] {
  return Array.isArray(report?.skipped) ? report.skipped : [];
}

export { count as reportCount };
