// Temporary stand-ins for the settings cache, themes and languages until
// those modules land; the frame components import them only from here.
const EN: Record<string, string> = {
  'splash.tagline': 'Cart Wall, Plenko Style',
  'topbar.menu': 'Menu',
  'topbar.language': 'Language',
  'topbar.toggleMode': 'Toggle dark/light mode',
  'topbar.about': 'About',
  'topbar.news': 'News',
  'topbar.userManual': 'User Manual',
  'topbar.feedback': 'Feedback',
  'topbar.configuration': 'Configuration',
  'topbar.logout': 'Log Out',
  'login.failedHttp': 'Sign-in failed (HTTP {status})',
  'login.stateRequired': 'Sign in to continue',
  'login.stateNeedsPassword': 'No access password set',
  'login.submit': 'Sign in',
  'login.signingIn': 'Signing in …',
  'login.setPassword': 'An access password has to be set on the machine running Plenko.',
  'login.setPasswordHintBefore': 'Open Plenko there and set it under ',
  'login.setPasswordHintAfter': '. Until then the service answers on that machine only.',
  'login.localHint': 'The machine running Plenko never has to sign in.',
  'login.offline': 'The service is not responding.',
  'config.password': 'Access password',
  'update.available': 'Update available',
  'update.downloading': 'Downloading …',
  'update.checking': 'Checking …',
  'update.offline': 'Server not responding',
  'update.checkForUpdate': 'Check for Update',
  'update.upToDate': 'You are up to date',
  'update.downloadingToast': 'Downloading update …',
  'update.downloadFailedToast': 'Update download failed - please try again later.',
  'about.version': 'Version',
  'board.mixer': 'Mixer',
  'board.showMixer': 'Show Mixer',
  'board.hideMixer': 'Hide Mixer',
};

export function translate(key: string, params?: Record<string, unknown>): string {
  const text = EN[key] ?? key;
  return params ? text.replace(/\{([^{}]+)\}/g, (w, n: string) => (n in params ? String(params[n]) : w)) : text;
}

export const THEMES = [{ id: 'illetes', accent: 'oklch(0.760 0.177 59)' }] as const;
export const themeAccents: Record<string, string> = { illetes: 'oklch(0.760 0.177 59)' };
export const themeLabel = (id: string) => id.charAt(0).toUpperCase() + id.slice(1);
export const LANGUAGES = [{ id: 'en', name: 'English' }] as const;
export const languageName = (id: string) => LANGUAGES.find((l) => l.id === id)?.name ?? id;

class Theme {
  id = $state('illetes');
  mode = $state<'light' | 'dark'>('dark');
}
export const themeStore = new Theme();
class Locale {
  id = $state('en');
}
export const localeStore = new Locale();

export function restoreTheme() {}
export function restoreLanguage() {}
export function setTheme(id: string) {
  themeStore.id = id;
}
export function toggleMode() {
  themeStore.mode = themeStore.mode === 'dark' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-mode', themeStore.mode);
}
export function setLanguage(id: string) {
  localeStore.id = id;
}
export function scheduleAppearanceSave() {}
export async function initSettingsStore() {}
