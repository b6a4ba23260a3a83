import { backendApi } from '../backend';
import { SettingsCache, type Settings } from './settingsCache';

export type { Settings } from './settingsCache';

/** The page's one settings cache, saving through the back-end facade. */
export const settingsStore = new SettingsCache(backendApi);

export const initSettingsStore = (): Promise<void> => settingsStore.init();
export const replaceSettings = (settings: Settings): void => settingsStore.replace(settings);
export const getSettings = (): Settings => settingsStore.get();
export const patchSettings = (patch: Settings): void => settingsStore.patch(patch);
export const scheduleAppearanceSave = (): void => settingsStore.scheduleAppearanceSave();
