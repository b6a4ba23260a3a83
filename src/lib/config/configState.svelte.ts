// What the configuration drawer reads from the native side and keeps for the
// page's life: output devices and routes, autocue, and the remote settings.

import { errorText } from '../backend/errors';
import type { Translate } from '../i18n/translate';
import type { ShowToast } from '../stores/toastStore.svelte';
import { parsePort, senderRules, type AudioDevice } from './configFields';

export type Tab = 'system' | 'carts' | 'lists' | 'remote';

export interface ConfigBackend {
  listAudioOutputs(): Promise<unknown>;
  getAudioSettings(): Promise<unknown>;
  setListAudioDevice(listId: string, deviceId: string | null): Promise<unknown>;
  getAutocueSettings(): Promise<unknown>;
  setAutocueSettings(settings: unknown): Promise<unknown>;
  getRemoteSettings(): Promise<unknown>;
  setRemoteSettings(settings: unknown): Promise<unknown>;
  getUdpSettings(): Promise<unknown>;
  setUdpSettings(settings: unknown): Promise<unknown>;
  getWsApiSettings(): Promise<unknown>;
  setWsApiSettings(settings: unknown): Promise<unknown>;
  wsApiStatus(): Promise<unknown>;
}

const ERROR_TOAST_MS = 6000;
const obj = (v: unknown) => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});

export class ConfigState {
  tab: Tab = $state('system');
  deviceState: 'idle' | 'loading' | 'ok' | 'error' = $state('idle');
  devices: AudioDevice[] = $state([]);
  routes: Record<string, string> = $state({});

  autocueOn = $state(false);
  autocueLevel = $state(-60);
  autocueLoaded = $state(false);
  autocueFailed = $state(false);
  autocueLoading = false;

  allowText = $state('');
  udpPort = $state(9251);
  udpOn = $state(true);
  apiPort = $state(9252);
  apiOn = $state(false);
  apiToken = $state('');
  remoteLoaded = $state(false);
  remoteFailed = $state(false);
  remoteLoading = false;

  apiRunning = $state(false);
  apiError = $state('');

  #backend: ConfigBackend;
  #toast: ShowToast;
  #t: Translate;

  constructor(backend: ConfigBackend, toast: ShowToast, t: Translate) {
    this.#backend = backend;
    this.#toast = toast;
    this.#t = t;
  }

  #failed(err: unknown): void {
    this.#toast(errorText(err), 'error', ERROR_TOAST_MS);
  }

  /** The reads each opening makes: devices once per page, the rest until they succeed. */
  opened(): void {
    void this.loadDevices();
    void this.loadAutocue();
    void this.loadRemote();
  }

  async loadDevices(): Promise<void> {
    if (this.deviceState !== 'idle') return;
    this.deviceState = 'loading';
    try {
      const [devices, audio] = await Promise.all([this.#backend.listAudioOutputs(), this.#backend.getAudioSettings()]);
      this.devices = Array.isArray(devices) ? (devices as AudioDevice[]) : [];
      this.routes = { ...(obj(obj(audio).listDeviceIds) as Record<string, string>) };
      this.deviceState = 'ok';
    } catch {
      this.deviceState = 'error';
    }
  }

  async loadAutocue(): Promise<void> {
    if (this.autocueLoaded || this.autocueLoading) return;
    this.autocueLoading = true;
    this.autocueFailed = false;
    try {
      const a = obj(await this.#backend.getAutocueSettings());
      this.autocueOn = a.enabled === true;
      if (typeof a.thresholdDb === 'number') this.autocueLevel = a.thresholdDb;
      this.autocueLoaded = true;
    } catch {
      this.autocueFailed = true;
    } finally {
      this.autocueLoading = false;
    }
  }

  async loadRemote(): Promise<void> {
    if (this.remoteLoaded || this.remoteLoading) return;
    this.remoteLoading = true;
    this.remoteFailed = false;
    try {
      const [remote, udp, ws] = (
        await Promise.all([this.#backend.getRemoteSettings(), this.#backend.getUdpSettings(), this.#backend.getWsApiSettings()])
      ).map(obj);
      this.allowText = Array.isArray(remote.allow) ? remote.allow.join('\n') : '';
      if (typeof udp.port === 'number') this.udpPort = udp.port;
      this.udpOn = udp.enabled === true;
      if (typeof ws.port === 'number') this.apiPort = ws.port;
      this.apiOn = ws.enabled === true;
      this.apiToken = typeof ws.token === 'string' ? ws.token : '';
      this.remoteLoaded = true;
    } catch {
      this.remoteFailed = true;
    } finally {
      this.remoteLoading = false;
    }
  }

  async readApiStatus(): Promise<void> {
    try {
      const s = obj(await this.#backend.wsApiStatus());
      this.apiRunning = s.running === true;
      this.apiError = typeof s.error === 'string' ? s.error : '';
    } catch {
      this.apiRunning = false;
      this.apiError = '';
    }
  }

  async saveAutocue(): Promise<void> {
    if (!this.autocueLoaded) return;
    try {
      await this.#backend.setAutocueSettings({ enabled: this.autocueOn, thresholdDb: this.autocueLevel });
    } catch (err) {
      this.#failed(err);
    }
  }

  async chooseDevice(listId: string, deviceId: string): Promise<void> {
    const previous = this.routes[listId];
    if (deviceId) this.routes[listId] = deviceId;
    else delete this.routes[listId];
    try {
      await this.#backend.setListAudioDevice(listId, deviceId || null);
    } catch (err) {
      if (previous === undefined) delete this.routes[listId];
      else this.routes[listId] = previous;
      this.#failed(err);
    }
  }

  /** Stores the allowed senders, then shows the rules in force. */
  async saveSenders(): Promise<void> {
    try {
      await this.#backend.setRemoteSettings({ allow: senderRules(this.allowText) });
    } catch (err) {
      this.#failed(err);
    }
    try {
      const r = obj(await this.#backend.getRemoteSettings());
      if (Array.isArray(r.allow)) this.allowText = r.allow.join('\n');
    } catch {
      /* the text stays as it is */
    }
  }

  /**
   * Takes a port typed into a field; an invalid one is refused with a toast
   * and the current port is given back for the field. Undefined when valid.
   */
  checkPort(text: string, current: number): number | undefined {
    if (parsePort(text) !== undefined) return undefined;
    this.#toast(this.#t('config.udpPortInvalid'), 'error');
    return current;
  }

  async saveUdp(): Promise<void> {
    try {
      await this.#backend.setUdpSettings({ port: this.udpPort, enabled: this.udpOn });
    } catch (err) {
      this.#failed(err);
    }
  }

  async saveWsApi(): Promise<void> {
    this.apiToken = this.apiToken.trim();
    try {
      await this.#backend.setWsApiSettings({ port: this.apiPort, enabled: this.apiOn, token: this.apiToken });
    } catch (err) {
      this.#failed(err);
    }
    await this.readApiStatus();
  }
}
