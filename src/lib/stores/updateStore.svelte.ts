import { backendApi, errorText } from '../backend';
import { translate } from '../i18n/translate';
import { toast } from './toastStore.svelte';

export type UpdateState = 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'error';

export const updateStore: {
  state: UpdateState;
  current: string;
  latest: string;
  url: string;
  sha256: string;
} = $state({ state: 'idle', current: '', latest: '', url: '', sha256: '' });

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** Asks whether a newer version exists; never fails. */
export async function runUpdateCheck(byOperator = false): Promise<void> {
  if (updateStore.state === 'checking' || updateStore.state === 'downloading') return;
  updateStore.state = 'checking';
  try {
    const status = await backendApi.checkForUpdate();
    updateStore.current = text(status?.current);
    updateStore.latest = text(status?.latest);
    updateStore.url = text(status?.url);
    updateStore.sha256 = text(status?.sha256);
    updateStore.state = status?.available === true ? 'available' : 'current';
  } catch (err) {
    console.warn('update check failed', errorText(err));
    updateStore.state = 'error';
    return;
  }
  if (!byOperator) return;
  if (updateStore.state === 'available') await startUpdateDownload();
  else toast(translate('update.upToDate'), 'success');
}

/** Downloads and opens the installer; on success the application ends. Never fails. */
export async function startUpdateDownload(): Promise<void> {
  if (updateStore.state !== 'available' || !updateStore.url) return;
  updateStore.state = 'downloading';
  toast(translate('update.downloadingToast'), 'info', 8000);
  try {
    await backendApi.downloadAndInstall(updateStore.url, updateStore.sha256);
  } catch (err) {
    console.warn('update download failed', errorText(err));
    updateStore.state = 'available';
    toast(translate('update.downloadFailedToast'), 'error', 6000);
  }
}
