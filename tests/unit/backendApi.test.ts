import { describe, expect, it } from 'vitest';
import { DESKTOP_ONLY_MESSAGE, chooseAdapter, connectBackend, createBackendApi, errorText } from '../../src/lib/backend/backendApi';
import { createDesktopAdapter } from '../../src/lib/backend/desktopAdapter';
import { createServiceAdapter } from '../../src/lib/backend/serviceAdapter';
import { FakeSocket, fakeBridge } from './fakes';

describe('backend facade', () => {
  it.each([
    ['bridge present', { __PLENKO_BRIDGE__: fakeBridge() }, true],
    ['bridge present but told to use the service', { __PLENKO_BRIDGE__: fakeBridge(), __PLENKO_SHELL__: 'service' }, false],
    ['no bridge', {}, false],
  ])('chooses the adapter: %s', (_name, globals, desktop) => {
    expect(chooseAdapter(globals).desktop).toBe(desktop);
  });

  it('chooses when the page starts, not when the module is loaded', async () => {
    const g = globalThis as Record<string, unknown>;
    const bridge = fakeBridge({ app_version: () => '35.1' });
    g.__PLENKO_BRIDGE__ = bridge;
    try {
      const { api, desktop } = connectBackend();
      expect(desktop).toBe(true);
      await expect(api.appVersion()).resolves.toBe('35.1');
      expect(bridge.calls.map((c) => c.cmd)).toEqual(['app_version']);
    } finally {
      delete g.__PLENKO_BRIDGE__;
    }
  });

  it('refuses desktop-only operations in a browser', async () => {
    const api = createBackendApi(
      createServiceAdapter({ fetch: (() => {}) as unknown as typeof fetch, WebSocket: FakeSocket, location: { protocol: 'http:', host: 'h' } }),
      false,
    );
    expect(api.isDesktop).toBe(false);
    expect(() => api.requireDesktop()).toThrow(DESKTOP_ONLY_MESSAGE);
    for (const op of ['pickAudioFiles', 'pickImageFile', 'pickImportFolder', 'showMainWindow', 'checkForUpdate', 'onDragDrop'] as const) {
      await expect((api[op] as (...a: unknown[]) => Promise<unknown>)(() => {}), op).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    }
    await expect(api.downloadAndInstall('u', 's')).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
  });

  it('forwards every operation to the desktop adapter', async () => {
    const bridge = fakeBridge({ show_main_window: () => null, board_set_locked: (a) => a.locked });
    const api = createBackendApi(createDesktopAdapter(bridge), true);
    expect(api.isDesktop).toBe(true);
    await api.showMainWindow();
    await expect(api.boardSetLocked(true)).resolves.toBe(true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['show_main_window', 'board_set_locked']);
  });

  it.each([
    [new Error('board_load: HTTP 500'), 'board_load: HTTP 500'],
    ['no such file: /a.mp3', 'no such file: /a.mp3'],
    [{ message: 'odd' }, 'odd'],
    [42, '42'],
  ])('turns the rejection %s into text', (err, text) => {
    expect(errorText(err)).toBe(text);
  });
});
