// One import point for the frame components: the settings cache, the themes
// and the languages.
export { getSettings, initSettingsStore, patchSettings, replaceSettings, scheduleAppearanceSave } from './settings/settingsStore';
export { LANGUAGES, languageName } from './i18n/languages';
export { localeStore, restoreLanguage, setLanguage } from './i18n/localeStore.svelte';
export { translate } from './i18n/translate';
export { restoreTheme, setMode, setTheme, themeStore, toggleMode } from './theme/themeStore.svelte';
export { THEMES, themeAccents, themeLabel } from './theme/themes';
