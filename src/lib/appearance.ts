// The fixed lists the frame components offer: themes and languages. The
// current choice lives in the page's theme and locale stores.
export { LANGUAGES, languageName } from './i18n/languages';
export { THEMES, themeAccents, themeLabel } from './theme/themes';
