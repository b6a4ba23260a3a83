// The import drawer's state: the folder listing, the question about the file
// tapped, and the result of its import. It outlives a closed drawer.

import { errorText } from '../backend/errors';
import type { ShowToast } from '../stores/toastStore.svelte';
import type { Translate } from '../i18n/translate';
import { resultText, skippedOf, type CheckReport, type ImportAnswer, type SkippedCart } from './importText';

export interface ImportFile {
  name: string;
  size: number;
  modified?: number;
}

export interface Listing {
  path: string;
  files: ImportFile[];
  truncated: boolean;
}

export interface ImportDrawerBackend {
  listImportFiles(): Promise<unknown>;
  libraryCheckFile(name: string): Promise<unknown>;
  libraryImportFile(name: string, mode: ImportAnswer): Promise<unknown>;
}

export type View =
  | { kind: 'list' }
  | { kind: 'question'; name: string; report: CheckReport }
  | { kind: 'result'; name: string; text: string; skipped: SkippedCart[] };

function readListing(value: unknown): Listing {
  const v = (value ?? {}) as Record<string, unknown>;
  const files = Array.isArray(v.files) ? (v.files as ImportFile[]).filter((f) => f && typeof f.name === 'string') : [];
  return { path: typeof v.path === 'string' ? v.path : '', files, truncated: v.truncated === true };
}

export class ImportDrawerState {
  view: View = $state({ kind: 'list' });
  listing: Listing | null = $state(null);
  loading = $state(false);
  listingError = $state('');
  failure: { name: string; text: string } | null = $state(null);
  busy: string | null = $state(null);
  #request = 0;
  #backend: ImportDrawerBackend;
  #toast: ShowToast;
  #t: Translate;

  constructor(backend: ImportDrawerBackend, toast: ShowToast, t: Translate) {
    this.#backend = backend;
    this.#toast = toast;
    this.#t = t;
  }

  /** Every opening starts from the list and lists the folder anew. */
  opened(): void {
    this.view = { kind: 'list' };
    this.failure = null;
    void this.list();
  }

  async list(): Promise<void> {
    const n = ++this.#request;
    this.loading = true;
    this.listingError = '';
    try {
      const answer = await this.#backend.listImportFiles();
      if (n === this.#request) this.listing = readListing(answer);
    } catch (err) {
      if (n === this.#request) {
        this.listing = null;
        this.listingError = errorText(err);
      }
    } finally {
      if (n === this.#request) this.loading = false;
    }
  }

  async check(name: string): Promise<void> {
    if (this.busy !== null) return;
    this.busy = name;
    this.failure = null;
    try {
      const report = (await this.#backend.libraryCheckFile(name)) as CheckReport;
      this.view = { kind: 'question', name, report: report ?? {} };
    } catch (err) {
      this.failure = { name, text: errorText(err) };
    } finally {
      this.busy = null;
    }
  }

  /** Imports the file of the question; true when the drawer should close. */
  async answer(mode: ImportAnswer): Promise<boolean> {
    const view = this.view;
    if (view.kind !== 'question' || this.busy !== null) return false;
    this.busy = mode;
    this.failure = null;
    try {
      const report = await this.#backend.libraryImportFile(view.name, mode);
      const text = resultText(this.#t, mode, report as never);
      this.#toast(text, 'success');
      const skipped = skippedOf(report as never);
      if (skipped.length === 0) {
        this.view = { kind: 'list' };
        return true;
      }
      this.view = { kind: 'result', name: view.name, text, skipped };
      return false;
    } catch (err) {
      this.failure = { name: view.name, text: errorText(err) };
      return false;
    } finally {
      this.busy = null;
    }
  }

  cancel(): void {
    this.view = { kind: 'list' };
    this.failure = null;
  }
}
