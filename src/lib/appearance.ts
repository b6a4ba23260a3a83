// What the frame components use of the settings cache, themes and languages.
export { translate } from './i18n/translate';
export { LANGUAGES, languageName } from './i18n/languages';
export { localeStore, restoreLanguage, setLanguage } from './i18n/localeStore.svelte';
export { THEMES, themeAccents, themeLabel } from './theme/themes';
export { themeStore, restoreTheme, setTheme, toggleMode } from './theme/themeStore.svelte';
