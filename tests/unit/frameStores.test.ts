import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { textIn } from '../../src/lib/i18n/translate';
import { english, fakeBridge, fakeMirror } from './fakes';

// The update store talks to the desktop shell: a fake bridge stands in for it,
// and each test swaps its answers.
let answers: NonNullable<Parameters<typeof fakeBridge>[0]> = {};
const bridge = fakeBridge(
  new Proxy({}, { get: (_t, cmd: string) => answers[cmd], has: (_t, cmd: string) => cmd in answers }) as Record<
    string,
    (args: Record<string, unknown>) => unknown
  >,
);

async function loadWithBridge(next: typeof answers) {
  answers = next;
  bridge.calls.length = 0;
  const { createBackendApi } = await import('../../src/lib/backend/backendApi');
  const { createDesktopAdapter } = await import('../../src/lib/backend/desktopAdapter');
  const { UpdateStore } = await import('../../src/lib/stores/updateStore.svelte');
  const { ToastStore } = await import('../../src/lib/stores/toastStore.svelte');
  const toastStore = new ToastStore();
  const updateStore = new UpdateStore(createBackendApi(createDesktopAdapter(bridge), true), toastStore.show, english);
  return {
    bridge,
    toastStore,
    updateStore,
    runUpdateCheck: (byOperator?: boolean) => updateStore.check(byOperator),
    startUpdateDownload: () => updateStore.download(),
  };
}

const STATUS = { current: '35.1204', latest: '35.1301', available: true, url: 'https://u/p.dmg', sha256: 'ab' };

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('update check and download', () => {
  it('goes straight to the download when the operator finds an update', async () => {
    let seenStates: string[] = [];
    const env = await loadWithBridge({
      check_update: () => {
        seenStates.push(env.updateStore.state);
        return STATUS;
      },
      run_update: () => {
        seenStates.push(env.updateStore.state);
        return new Promise(() => {});
      },
    });
    void env.runUpdateCheck(true);
    await vi.waitFor(() => expect(env.updateStore.state).toBe('downloading'));
    expect(seenStates).toEqual(['checking', 'downloading']);
    expect(env.bridge.calls).toEqual([
      { cmd: 'check_update', args: {} },
      { cmd: 'run_update', args: { url: 'https://u/p.dmg', sha256: 'ab' } },
    ]);
    expect(env.toastStore.toasts.map((t) => [t.msg, t.kind])).toEqual([['Downloading update …', 'info']]);
    seenStates = [];
  });

  it('tells the operator when up to date, but not at start-up', async () => {
    const env = await loadWithBridge({ check_update: () => ({ ...STATUS, available: false, latest: '35.1204' }) });
    await env.runUpdateCheck();
    expect(env.updateStore.state).toBe('current');
    expect(env.toastStore.toasts).toEqual([]);
    await env.runUpdateCheck(true);
    expect(env.toastStore.toasts.map((t) => [t.msg, t.kind])).toEqual([['You are up to date', 'success']]);
  });

  it('ends in the error state without a toast when the check fails', async () => {
    const env = await loadWithBridge({
      check_update: () => {
        throw 'network down';
      },
    });
    await env.runUpdateCheck(true);
    expect(env.updateStore.state).toBe('error');
    expect(env.toastStore.toasts).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('update check failed', 'network down');
  });

  it('returns to available with a six-second error toast when the download fails', async () => {
    vi.useFakeTimers();
    const env = await loadWithBridge({
      check_update: () => STATUS,
      run_update: () => {
        throw 'sha256 mismatch';
      },
    });
    await env.runUpdateCheck();
    expect(env.updateStore.state).toBe('available');
    await env.startUpdateDownload();
    expect(env.updateStore.state).toBe('available');
    expect(env.toastStore.toasts.map((t) => [t.msg, t.kind])).toEqual([
      ['Downloading update …', 'info'],
      ['Update download failed - please try again later.', 'error'],
    ]);
    vi.advanceTimersByTime(5999);
    expect(env.toastStore.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(env.toastStore.toasts.map((t) => t.kind)).toEqual(['info']);
    vi.advanceTimersByTime(2000);
    expect(env.toastStore.toasts).toHaveLength(0);
  });

  it('does nothing for an update without an address, or while busy', async () => {
    const env = await loadWithBridge({ check_update: () => ({ ...STATUS, url: '' }) });
    await env.runUpdateCheck();
    expect(env.updateStore.state).toBe('available');
    await env.startUpdateDownload();
    env.updateStore.state = 'downloading';
    await env.runUpdateCheck(true);
    expect(env.bridge.calls.map((c) => c.cmd)).toEqual(['check_update']);
  });
});

describe('toasts', () => {
  it('expire by id, each after its own duration', async () => {
    vi.useFakeTimers();
    const { ToastStore } = await import('../../src/lib/stores/toastStore.svelte');
    const toastStore = new ToastStore();
    toastStore.show('first');
    vi.advanceTimersByTime(1000);
    toastStore.show('second', 'error');
    const ids = toastStore.toasts.map((t) => t.id);
    expect(ids[1]).toBe(ids[0] + 1);
    vi.advanceTimersByTime(2500);
    expect(toastStore.toasts.map((t) => t.msg)).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(toastStore.toasts).toEqual([]);
  });
});

describe('dialogs and UI switches', () => {
  it('returns from Credits and the licence to About', async () => {
    const { DialogStore } = await import('../../src/lib/stores/dialogStore.svelte');
    const d = new DialogStore();
    d.openAbout();
    d.openCredits();
    expect([d.about, d.credits]).toEqual([false, true]);
    d.closeCredits();
    expect([d.about, d.credits]).toEqual([true, false]);
    d.openEula();
    d.closeEula();
    expect([d.about, d.eula]).toEqual([true, false]);
    d.closeAbout();
    expect(d.about).toBe(false);
  });

  it('falls back to defaults and closes what a switch hides', async () => {
    const { DialogStore } = await import('../../src/lib/stores/dialogStore.svelte');
    const u = await import('../../src/lib/stores/uiSwitchStore.svelte');
    const d = new DialogStore();
    const ui = new u.UiSwitchStore({} as never, d);
    d.openConfiguration();
    d.toggleMixer();
    ui.apply({ show_configuration: false, show_mixer: false, allow_drop: 0, board_always_locked: true });
    expect(ui.values).toMatchObject({ show_configuration: false, show_mixer: false, allow_drop: true, board_always_locked: true });
    expect([d.configuration, d.mixer]).toEqual([false, false]);
    ui.apply(null);
    expect(ui.values).toEqual(u.UI_SWITCH_DEFAULTS);
  });

  it('reads the switches, follows their event and a reconnect, and stops listening on dispose', async () => {
    const { DialogStore } = await import('../../src/lib/stores/dialogStore.svelte');
    const { UiSwitchStore } = await import('../../src/lib/stores/uiSwitchStore.svelte');
    const listeners = new Map<string, (p?: unknown) => void>();
    let reads = 0;
    const api = {
      getUiSettings: async () => (++reads === 1 ? { allow_drop: false } : { allow_drop: true, show_mixer: false }),
      onUiSettings: async (cb: (p: unknown) => void) => (listeners.set('ui', cb), () => listeners.delete('ui')),
      onReconnect: async (cb: () => void) => (listeners.set('reconnect', cb), () => listeners.delete('reconnect')),
    };
    const ui = new UiSwitchStore(api as never, new DialogStore());
    await ui.init();
    expect(ui.allow_drop).toBe(false);
    listeners.get('ui')!({ board_always_locked: true });
    expect([ui.board_always_locked, ui.allow_drop]).toEqual([true, true]);
    listeners.get('reconnect')!();
    await vi.waitFor(() => expect(ui.show_mixer).toBe(false));
    ui.dispose();
    expect(listeners.size).toBe(0);
  });
});

describe('start-up step runner', () => {
  it('logs a failed step by name, still advances and goes on', async () => {
    const { runSteps } = await import('../../src/lib/startup');
    const progress: number[] = [];
    const warn = vi.fn();
    const ran: string[] = [];
    await runSteps(
      [
        { name: 'settings', progress: 25, run: () => ran.push('settings') },
        {
          name: 'playback',
          progress: 50,
          run: async () => {
            throw new Error('refused');
          },
        },
        { name: 'quiet', run: () => ran.push('quiet') },
        { name: 'board', progress: 80, run: () => ran.push('board') },
      ],
      { setProgress: (v) => progress.push(v), warn, hint: ' (hint)' },
    );
    expect(progress).toEqual([25, 50, 80]);
    expect(ran).toEqual(['settings', 'quiet', 'board']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('startup: playback failed (hint)');
  });
});

describe('the page stores', () => {
  it('speak one language and wear one theme, kept in the mirror they were made with', async () => {
    const { createAppStores, disposeAppStores } = await import('../../src/lib/stores/context');
    const { fakeBackend } = await import('./boardFakes');
    const { mirror, values, attributes } = fakeMirror({ 'kel.locale': 'de', 'kel.theme': 'sineu' });
    const fake = fakeBackend({
      boardArm: () => ({ ok: false }),
      checkForUpdate: () => ({ available: false }),
      loadSettings: () => ({ theme: 'deia', mode: 'light', language: 'fr' }),
    });
    const stores = createAppStores(fake.api, { desktop: true, mirror });
    // Before the settings file is read: what the mirror kept.
    stores.theme.restore();
    stores.locale.restore();
    expect([stores.theme.id, stores.theme.mode, stores.locale.id]).toEqual(['sineu', 'dark', 'de']);
    await stores.board.armOrExplain('a', 'a1');

    await stores.settings.init();
    expect([stores.theme.id, stores.theme.mode, stores.locale.id]).toEqual(['deia', 'light', 'fr']);
    await stores.update.check(true);
    expect(stores.toasts.toasts.map((t) => t.msg)).toEqual([
      textIn('de', 'cart.selectBlocked'),
      textIn('fr', 'update.upToDate'),
    ]);
    expect(stores.t('update.upToDate')).toBe(textIn('fr', 'update.upToDate'));
    expect(Object.fromEntries(attributes)).toEqual({ 'data-theme': 'deia', 'data-mode': 'light', lang: 'fr' });
    expect(Object.fromEntries(values)).toEqual({ 'kel.theme': 'deia', 'kel.mode': 'light', 'kel.locale': 'fr' });
    disposeAppStores(stores);
  });
});
