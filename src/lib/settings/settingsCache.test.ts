import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../i18n/localeStore.svelte';
import { ThemeStore } from '../theme/themeStore.svelte';
import { pageMirror } from './localMirror';
import { SettingsCache, type Settings, type SettingsBackend } from './settingsCache';

/** A facade stub whose saves answer only when the test says so. */
function stubBackend(loaded: unknown = {}) {
  const saves: { settings: Settings; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const backend: SettingsBackend = {
    loadSettings: vi.fn(async () => {
      if (loaded instanceof Error) throw loaded;
      return loaded;
    }),
    saveSettings: vi.fn(
      (settings: Settings) =>
        new Promise<unknown>((resolve, reject) => saves.push({ settings, resolve: () => resolve(null), reject })),
    ),
  };
  return { backend, saves };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

let theme: ThemeStore;
let locale: LocaleStore;
const cacheOver = (backend: SettingsBackend) => new SettingsCache(backend, { theme, locale });

beforeEach(() => {
  localStorage.clear();
  theme = new ThemeStore(pageMirror);
  locale = new LocaleStore(pageMirror);
});

describe('patchSettings and the save queue', () => {
  it('applies a patch at once, top-level keys only, and isolates copies', () => {
    const { backend } = stubBackend();
    const cache = cacheOver(backend);
    cache.replace({ audio: { volumes: { a: 1 } }, retrigger: { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' } });
    const patch: Settings = { retrigger: { mode: 'replay' }, playOnClick: true };
    cache.patch(patch);
    patch.playOnClick = false;
    const copy = cache.get();
    copy.audio = 'changed by the caller';
    expect(cache.get()).toEqual({ audio: { volumes: { a: 1 } }, retrigger: { mode: 'replay' }, playOnClick: true });
  });

  it('keeps a "__proto__" key as a plain key', () => {
    const cache = cacheOver(stubBackend().backend);
    cache.patch(JSON.parse('{"__proto__": {"polluted": true}, "x": 1}'));
    expect(Object.getPrototypeOf(cache.get())).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.hasOwn(cache.get(), '__proto__')).toBe(true);
  });

  it('sends patches one at a time, in order, each with its own keys, even after a failure', async () => {
    const { backend, saves } = stubBackend();
    const cache = cacheOver(backend);
    const warn = vi.spyOn(console, 'warn');
    const error = vi.spyOn(console, 'error');
    const first = { playOnClick: true };
    cache.patch(first);
    cache.patch({ fullHeightProgressBar: true });
    cache.patch({ playOnClick: false });
    first.playOnClick = false; // later changes of the caller's object do not reach the file
    await flush();
    expect(saves.map((s) => s.settings)).toEqual([{ playOnClick: true }]);

    saves[0].reject('disk full');
    await flush();
    expect(saves.map((s) => s.settings)).toEqual([{ playOnClick: true }, { fullHeightProgressBar: true }]);

    saves[1].resolve();
    await flush();
    expect(saves).toHaveLength(3);
    expect(saves[2].settings).toEqual({ playOnClick: false });
    expect(cache.get()).toEqual({ playOnClick: false, fullHeightProgressBar: true });
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('survives a facade that throws instead of rejecting', async () => {
    const saveSettings = vi.fn().mockImplementationOnce(() => {
      throw new Error('bridge missing');
    });
    const cache = cacheOver({ loadSettings: vi.fn(), saveSettings });
    saveSettings.mockResolvedValue(null);
    cache.patch({ a: 1 });
    cache.patch({ b: 2 });
    await flush();
    expect(saveSettings.mock.calls).toEqual([[{ a: 1 }], [{ b: 2 }]]);
  });
});

describe('scheduleAppearanceSave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('three theme choices within 400 ms give one save with the last theme and the current mode and language', async () => {
    const { backend, saves } = stubBackend();
    const cache = cacheOver(backend);
    locale.set('fr');
    for (const id of ['alaro', 'deia', 'sineu']) {
      await vi.advanceTimersByTimeAsync(150);
      theme.setTheme(id);
      cache.scheduleAppearanceSave();
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves.map((s) => s.settings)).toEqual([{ theme: 'sineu', mode: 'dark', language: 'fr' }]);
  });

  it('a theme change and a mode change 100 ms later give one save carrying both', async () => {
    const { backend, saves } = stubBackend();
    const cache = cacheOver(backend);
    theme.setTheme('palmanova');
    cache.scheduleAppearanceSave();
    await vi.advanceTimersByTimeAsync(100);
    theme.toggleMode();
    cache.scheduleAppearanceSave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves.map((s) => s.settings)).toEqual([{ theme: 'palmanova', mode: 'light', language: 'en' }]);
    expect(cache.get()).toEqual({ theme: 'palmanova', mode: 'light', language: 'en' });
  });
});

describe('initSettingsStore', () => {
  it('takes the whole file and applies its appearance without saving', async () => {
    const file = { theme: 'manacor', mode: 'light', language: 'nl', audio: { device: 'pa:x' }, playOnClick: true };
    const { backend, saves } = stubBackend(file);
    const cache = cacheOver(backend);
    await cache.init();
    await flush();
    expect(cache.get()).toEqual(file);
    expect([theme.id, theme.mode, locale.id]).toEqual(['manacor', 'light', 'nl']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('manacor');
    expect(document.documentElement.getAttribute('data-mode')).toBe('light');
    expect(document.documentElement.lang).toBe('nl');
    expect(localStorage.getItem('kel.theme')).toBe('manacor');
    expect(saves).toHaveLength(0);
  });

  it.each([
    ['a capitalised theme id', { theme: 'Palmanova', mode: 'light', language: 'de' }, ['sineu', 'light', 'de']],
    ['an unknown mode and language', { theme: 'deia', mode: 'Light', language: 'ca' }, ['deia', 'dark', 'en']],
    ['values of the wrong type', { theme: 7, mode: null, language: ['fr'] }, ['sineu', 'dark', 'en']],
  ])('ignores %s', async (_name, file, expected) => {
    theme.setTheme('sineu');
    theme.setMode('dark');
    const cache = cacheOver(stubBackend(file).backend);
    await cache.init();
    expect([theme.id, theme.mode, locale.id]).toEqual(expected);
  });

  it.each([
    ['a failed load', new Error('no such file')],
    ['an answer that is not an object', null],
  ])('after %s keeps the cache empty and the appearance as it was', async (_name, loaded) => {
    theme.setTheme('alcudia');
    const { backend, saves } = stubBackend(loaded);
    const cache = cacheOver(backend);
    await expect(cache.init()).resolves.toBeUndefined();
    expect(cache.get()).toEqual({});
    expect(theme.id).toBe('alcudia');
    expect(saves).toHaveLength(0);
  });
});
