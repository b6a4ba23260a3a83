import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { localeStore, restoreLanguage, setLanguage } from '../i18n/localeStore.svelte';
import { restoreTheme, setMode, setTheme, themeStore, toggleMode } from './themeStore.svelte';
import { THEMES, themeAccents, themeLabel } from './themes';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  themeStore.id = 'illetes';
  themeStore.mode = 'dark';
  localeStore.id = 'en';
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

describe('restoreTheme and restoreLanguage', () => {
  it('take known values from local storage and write the attributes', () => {
    localStorage.setItem('kel.theme', 'palmanova');
    localStorage.setItem('kel.mode', 'light');
    localStorage.setItem('kel.locale', 'pt');
    restoreTheme();
    restoreLanguage();
    expect([themeStore.id, themeStore.mode, localeStore.id]).toEqual(['palmanova', 'light', 'pt']);
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['palmanova', 'light', 'pt']);
  });

  it('ignore unknown values but still write the attributes', () => {
    localStorage.setItem('kel.theme', 'Palmanova');
    localStorage.setItem('kel.mode', 'LIGHT');
    localStorage.setItem('kel.locale', 'ca');
    restoreTheme();
    restoreLanguage();
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['illetes', 'dark', 'en']);
  });

  it('fall back to illetes, dark and English when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    restoreTheme();
    restoreLanguage();
    expect([root.dataset.theme, root.dataset.mode, root.lang]).toEqual(['illetes', 'dark', 'en']);
  });
});

describe('setters', () => {
  it('mirror to local storage and apply at once', () => {
    setTheme('deia');
    expect(localStorage.getItem('kel.theme')).toBe('deia');
    expect(localStorage.getItem('kel.mode')).toBe('dark');
    toggleMode();
    expect([themeStore.mode, root.dataset.mode, localStorage.getItem('kel.mode')]).toEqual(['light', 'light', 'light']);
    toggleMode();
    expect(themeStore.mode).toBe('dark');
    setMode('light');
    expect(root.dataset.mode).toBe('light');
    setLanguage('it');
    expect([localeStore.id, root.lang, localStorage.getItem('kel.locale')]).toEqual(['it', 'it', 'it']);
  });

  it('ignore ids outside their lists', () => {
    setTheme('sineu');
    setTheme('Sineu');
    setTheme('nowhere');
    setLanguage('ca');
    expect([themeStore.id, localStorage.getItem('kel.theme'), localeStore.id]).toEqual(['sineu', 'sineu', 'en']);
    expect(localStorage.getItem('kel.locale')).toBeNull();
  });

  it('still apply when storage refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    setTheme('manacor');
    setLanguage('es');
    expect([root.dataset.theme, root.lang]).toEqual(['manacor', 'es']);
  });
});
