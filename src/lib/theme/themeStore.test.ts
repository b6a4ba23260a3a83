import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeMirror } from '../../../tests/unit/fakes';
import { LocaleStore } from '../i18n/localeStore.svelte';
import { pageMirror } from '../settings/localMirror';
import { ThemeStore } from './themeStore.svelte';
import { THEMES, themeAccents, themeLabel } from './themes';

const root = document.documentElement;
let themeStore: ThemeStore;
let localeStore: LocaleStore;

beforeEach(() => {
  localStorage.clear();
  themeStore = new ThemeStore(pageMirror);
  localeStore = new LocaleStore(pageMirror);
  for (const a of ['data-theme', 'data-mode', 'lang']) root.removeAttribute(a);
});

afterEach(() => vi.restoreAllMocks());

describe('themes', () => {
  it('lists seventeen themes with their labels and accents', () => {
    expect(THEMES).toHaveLength(17);
    expect(THEMES.map((t) => themeLabel(t.id)).slice(0, 3)).toEqual(['Alaro', 'Alcudia', 'Andratx']);
    expect(themeAccents.formentor).toBe('oklch(0.554 0.046 257.417)');
  });
});

describe('restoring theme and language', () => {
  it('take known values from local storage and write the attributes', () => {
    localStorage.setItem('kel.theme', 'palmanova');
    localStorage.setItem('kel.mode', 'light');
    localStorage.setItem('kel.locale', 'pt');
    themeStore.restore();
    localeStore.restore();
    expect([themeStore.id, themeStore.mode, localeStore.id]).toEqual(['palmanova', 'light', 'pt']);
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['palmanova', 'light', 'pt']);
  });

  it('ignore unknown values but still write the attributes', () => {
    localStorage.setItem('kel.theme', 'Palmanova');
    localStorage.setItem('kel.mode', 'LIGHT');
    localStorage.setItem('kel.locale', 'ca');
    themeStore.restore();
    localeStore.restore();
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['illetes', 'dark', 'en']);
  });

  it('fall back to illetes, dark and English when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    themeStore.restore();
    localeStore.restore();
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['illetes', 'dark', 'en']);
  });
});

describe('setters', () => {
  it('mirror to local storage and apply at once', () => {
    themeStore.setTheme('deia');
    expect(localStorage.getItem('kel.theme')).toBe('deia');
    expect(localStorage.getItem('kel.mode')).toBe('dark');
    themeStore.toggleMode();
    expect([themeStore.mode, root.dataset.mode, localStorage.getItem('kel.mode')]).toEqual(['light', 'light', 'light']);
    themeStore.toggleMode();
    expect(themeStore.mode).toBe('dark');
    themeStore.setMode('light');
    expect(root.dataset.mode).toBe('light');
    localeStore.set('it');
    expect([localeStore.id, root.lang, localStorage.getItem('kel.locale')]).toEqual(['it', 'it', 'it']);
  });

  it('ignore ids outside their lists', () => {
    themeStore.setTheme('sineu');
    themeStore.setTheme('Sineu');
    themeStore.setTheme('nowhere');
    localeStore.set('ca');
    expect([themeStore.id, localStorage.getItem('kel.theme'), localeStore.id]).toEqual(['sineu', 'sineu', 'en']);
    expect(localStorage.getItem('kel.locale')).toBeNull();
  });

  it('still apply when storage refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    themeStore.setTheme('manacor');
    localeStore.set('es');
    expect([root.dataset.theme, root.lang]).toEqual(['manacor', 'es']);
  });
});

describe('stores over their own mirror', () => {
  it('read, write and show only through it, each page its own', () => {
    const first = fakeMirror({ 'kel.theme': 'deia', 'kel.mode': 'light', 'kel.locale': 'fr' });
    const second = fakeMirror();
    const theme = new ThemeStore(first.mirror);
    const locale = new LocaleStore(first.mirror);
    const otherTheme = new ThemeStore(second.mirror);
    theme.restore();
    locale.restore();
    otherTheme.restore();
    expect([theme.id, theme.mode, locale.id, locale.t('update.upToDate')]).toEqual([
      'deia',
      'light',
      'fr',
      'Vous êtes à jour',
    ]);
    expect(Object.fromEntries(first.attributes)).toEqual({ 'data-theme': 'deia', 'data-mode': 'light', lang: 'fr' });
    expect([otherTheme.id, otherTheme.mode]).toEqual(['illetes', 'dark']);

    theme.toggleMode();
    locale.set('ca');
    locale.set('pt');
    expect(Object.fromEntries(first.values)).toEqual({ 'kel.theme': 'deia', 'kel.mode': 'dark', 'kel.locale': 'pt' });
    expect(second.values.size).toBe(0);
    expect([localStorage.length, root.getAttribute('data-theme'), root.getAttribute('lang')]).toEqual([0, null, null]);
  });
});
