import { backendApi } from '../backend';
import { closeConfiguration, dialogStore } from './dialogStore.svelte';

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

/** The nine UI switches as the native side last reported them. */
export const uiSwitchStore: UiSwitches = $state({ ...UI_SWITCH_DEFAULTS });

/** Takes every switch from `settings`; a missing or non-boolean one returns to its default. */
export function applyUiSwitches(settings: unknown): void {
  const s = (settings && typeof settings === 'object' ? settings : {}) as Record<string, unknown>;
  for (const key of Object.keys(UI_SWITCH_DEFAULTS) as (keyof UiSwitches)[]) {
    const v = s[key];
    uiSwitchStore[key] = typeof v === 'boolean' ? v : UI_SWITCH_DEFAULTS[key];
  }
  if (!uiSwitchStore.show_configuration && dialogStore.configuration) closeConfiguration();
  if (!uiSwitchStore.show_mixer && dialogStore.mixer) dialogStore.mixer = false;
}

async function readSwitches(): Promise<void> {
  try {
    applyUiSwitches(await backendApi.getUiSettings());
  } catch {
    /* the switches keep their values */
  }
}

export async function initUiSwitchStore(): Promise<void> {
  await readSwitches();
  try {
    await backendApi.onUiSettings(applyUiSwitches);
  } catch {
    /* without the event the switches stay as read */
  }
  try {
    await backendApi.onReconnect(() => void readSwitches());
  } catch {
    /* the desktop shell never reconnects */
  }
}
