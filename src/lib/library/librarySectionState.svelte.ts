// The library part of the configuration drawer: export, import of a chosen
// file after a check, and the import folder.

import { errorText } from '../backend/errors';
import type { Translate } from '../i18n/translate';
import type { ShowToast } from '../stores/toastStore.svelte';
import type { ImportFolderStore } from './importFolderStore.svelte';
import { resultText, skippedOf, type CheckReport, type ImportAnswer, type SkippedCart } from './importText';

export interface LibrarySectionBackend {
  exportLibraryFile(): Promise<string | null>;
  pickLibraryFile(): Promise<{ name: string; text: string } | null>;
  libraryCheck(text: string): Promise<unknown>;
  libraryImport(text: string, mode: ImportAnswer): Promise<unknown>;
  pickImportFolder(): Promise<string | null>;
}

export interface Question {
  name: string;
  text: string;
  report: CheckReport;
}

export class LibrarySectionState {
  busy: 'export' | 'check' | ImportAnswer | null = $state(null);
  question: Question | null = $state(null);
  error = $state('');
  result = $state('');
  skipped: SkippedCart[] = $state([]);
  folderBusy = $state(false);
  folderError = $state('');
  folderText = $state('');
  #backend: LibrarySectionBackend;
  #folder: ImportFolderStore;
  #toast: ShowToast;
  #t: Translate;

  constructor(backend: LibrarySectionBackend, folder: ImportFolderStore, toast: ShowToast, t: Translate) {
    this.#backend = backend;
    this.#folder = folder;
    this.#toast = toast;
    this.#t = t;
    this.folderText = folder.path ?? '';
  }

  reset(): void {
    this.question = null;
    this.error = '';
    this.result = '';
    this.skipped = [];
    this.folderError = '';
    this.folderText = this.#folder.path ?? '';
  }

  async exportLibrary(): Promise<void> {
    if (this.busy) return;
    this.reset();
    this.busy = 'export';
    try {
      const name = await this.#backend.exportLibraryFile();
      if (name) this.result = this.#t('config.libraryExported', { name });
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.busy = null;
    }
  }

  async importFile(): Promise<void> {
    if (this.busy) return;
    this.reset();
    let file: { name: string; text: string } | null;
    try {
      file = await this.#backend.pickLibraryFile();
    } catch (err) {
      this.error = errorText(err);
      return;
    }
    if (!file) return;
    this.busy = 'check';
    try {
      const report = (await this.#backend.libraryCheck(file.text)) as CheckReport;
      this.question = { name: file.name, text: file.text, report: report ?? {} };
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.busy = null;
    }
  }

  async answer(mode: ImportAnswer): Promise<void> {
    const q = this.question;
    if (!q || this.busy) return;
    this.busy = mode;
    this.error = '';
    try {
      const report = await this.#backend.libraryImport(q.text, mode);
      this.question = null;
      this.result = resultText(this.#t, mode, report as never);
      this.skipped = skippedOf(report as never);
      this.#toast(this.result, 'success');
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.busy = null;
    }
  }

  async chooseFolder(): Promise<void> {
    this.folderError = '';
    let path: string | null;
    try {
      path = await this.#backend.pickImportFolder();
    } catch (err) {
      this.folderError = errorText(err);
      return;
    }
    if (path === null || path === undefined) return;
    await this.changeFolder(path);
  }

  /** The browser's folder field was left: store its text when it changed. */
  async folderFieldLeft(): Promise<void> {
    const text = this.folderText.trim();
    if (text === (this.#folder.path ?? '')) return;
    await this.changeFolder(text === '' ? null : text);
  }

  async changeFolder(path: string | null): Promise<void> {
    this.folderBusy = true;
    this.folderError = '';
    try {
      await this.#folder.set(path);
    } catch (err) {
      this.folderError = errorText(err);
    } finally {
      this.folderBusy = false;
    }
  }

  /** The folder field follows the stored path. */
  folderChanged(path: string | null): void {
    this.folderText = path ?? '';
  }
}
