import type { BackendApi } from '../backend/types';
import type { DialogStore } from './dialogStore.svelte';
import { Subscriptions } from './subscriptions';

export const UI_SWITCH_DEFAULTS = {
  show_configuration: true,
  allow_add_track: true,
  allow_dragndrop: true,
  allow_drop: true,
  allow_modifying_lists: true,
  board_always_locked: false,
  allow_import: true,
  show_mixer: true,
  allow_auto_next: true,
} as const;

export type UiSwitches = { -readonly [K in keyof typeof UI_SWITCH_DEFAULTS]: boolean };

export type UiSwitchBackend = Pick<BackendApi, 'getUiSettings' | 'onUiSettings' | 'onReconnect'>;

/** The nine UI switches as the native side last reported them. */
export class UiSwitchStore implements UiSwitches {
  show_configuration = $state<boolean>(UI_SWITCH_DEFAULTS.show_configuration);
  allow_add_track = $state<boolean>(UI_SWITCH_DEFAULTS.allow_add_track);
  allow_dragndrop = $state<boolean>(UI_SWITCH_DEFAULTS.allow_dragndrop);
  allow_drop = $state<boolean>(UI_SWITCH_DEFAULTS.allow_drop);
  allow_modifying_lists = $state<boolean>(UI_SWITCH_DEFAULTS.allow_modifying_lists);
  board_always_locked = $state<boolean>(UI_SWITCH_DEFAULTS.board_always_locked);
  allow_import = $state<boolean>(UI_SWITCH_DEFAULTS.allow_import);
  show_mixer = $state<boolean>(UI_SWITCH_DEFAULTS.show_mixer);
  allow_auto_next = $state<boolean>(UI_SWITCH_DEFAULTS.allow_auto_next);

  readonly #api: UiSwitchBackend;
  readonly #dialogs: DialogStore;
  readonly #listening = new Subscriptions();

  constructor(api: UiSwitchBackend, dialogs: DialogStore) {
    this.#api = api;
    this.#dialogs = dialogs;
  }

  /** The switches as a plain object. */
  get values(): UiSwitches {
    const out = {} as UiSwitches;
    for (const key of Object.keys(UI_SWITCH_DEFAULTS) as (keyof UiSwitches)[]) out[key] = this[key];
    return out;
  }

  /** Takes every switch from `settings`; a missing or non-boolean one returns to its default. */
  apply(settings: unknown): void {
    const s = (settings && typeof settings === 'object' ? settings : {}) as Record<string, unknown>;
    for (const key of Object.keys(UI_SWITCH_DEFAULTS) as (keyof UiSwitches)[]) {
      const v = s[key];
      this[key] = typeof v === 'boolean' ? v : UI_SWITCH_DEFAULTS[key];
    }
    if (!this.show_configuration && this.#dialogs.configuration) this.#dialogs.closeConfiguration();
    if (!this.show_mixer && this.#dialogs.mixer) this.#dialogs.mixer = false;
  }

  async #read(): Promise<void> {
    try {
      this.apply(await this.#api.getUiSettings());
    } catch {
      /* the switches keep their values */
    }
  }

  async init(): Promise<void> {
    await this.#read();
    try {
      await this.#listening.add(this.#api.onUiSettings((s) => this.apply(s)));
    } catch {
      /* without the event the switches stay as read */
    }
    try {
      await this.#listening.add(this.#api.onReconnect(() => void this.#read()));
    } catch {
      /* the desktop shell never reconnects */
    }
  }

  /** Stops listening. */
  dispose(): void {
    this.#listening.end();
  }
}
