import { errorText } from '../backend/errors';
import type { BackendApi } from '../backend/types';
import type { Translate } from '../i18n/translate';
import type { ShowToast } from './toastStore.svelte';

export type UpdateState = 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'error';

export type UpdateBackend = Pick<BackendApi, 'checkForUpdate' | 'downloadAndInstall'>;

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** Whether a newer version exists, and its download. */
export class UpdateStore {
  state: UpdateState = $state('idle');
  current = $state('');
  latest = $state('');
  url = $state('');
  sha256 = $state('');

  readonly #api: UpdateBackend;
  readonly #toast: ShowToast;
  readonly #t: Translate;

  constructor(api: UpdateBackend, toast: ShowToast, t: Translate) {
    this.#api = api;
    this.#toast = toast;
    this.#t = t;
  }

  /** Asks whether a newer version exists; never fails. */
  async check(byOperator = false): Promise<void> {
    if (this.state === 'checking' || this.state === 'downloading') return;
    this.state = 'checking';
    try {
      const status = await this.#api.checkForUpdate();
      this.current = text(status?.current);
      this.latest = text(status?.latest);
      this.url = text(status?.url);
      this.sha256 = text(status?.sha256);
      this.state = status?.available === true ? 'available' : 'current';
    } catch (err) {
      console.warn('update check failed', errorText(err));
      this.state = 'error';
      return;
    }
    if (!byOperator) return;
    if (this.state === 'available') await this.download();
    else this.#toast(this.#t('update.upToDate'), 'success');
  }

  /** Downloads and opens the installer; on success the application ends. Never fails. */
  async download(): Promise<void> {
    if (this.state !== 'available' || !this.url) return;
    this.state = 'downloading';
    this.#toast(this.#t('update.downloadingToast'), 'info', 8000);
    try {
      await this.#api.downloadAndInstall(this.url, this.sha256);
    } catch (err) {
      console.warn('update download failed', errorText(err));
      this.state = 'available';
      this.#toast(this.#t('update.downloadFailedToast'), 'error', 6000);
    }
  }
}
