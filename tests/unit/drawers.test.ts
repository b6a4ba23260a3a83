import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ImportDrawerState } from '../../src/lib/library/importDrawerState.svelte';
import { LibrarySectionState } from '../../src/lib/library/librarySectionState.svelte';
import { ImportFolderStore } from '../../src/lib/library/importFolderStore.svelte';
import { ConfigState } from '../../src/lib/config/configState.svelte';
import { ToastStore } from '../../src/lib/stores/toastStore.svelte';
import { english } from './fakes';

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const toastStore = new ToastStore();

beforeEach(() => {
  toastStore.toasts.length = 0;
});
afterEach(() => vi.restoreAllMocks());

describe('import drawer state', () => {
  it('lets only the newest listing count and keeps the old one on screen meanwhile', async () => {
    const answers = [deferred(), deferred()];
    let n = 0;
    const drawer = new ImportDrawerState({
      listImportFiles: () => answers[n++].promise,
      libraryCheckFile: async () => ({}),
      libraryImportFile: async () => ({}),
    }, toastStore.show, english);
    const first = drawer.list();
    const second = drawer.list();
    answers[1].resolve({ path: '/new', files: [{ name: 'b.json', size: 1 }], truncated: false });
    await second;
    expect(drawer.loading).toBe(false);
    answers[0].reject('late failure');
    await first;
    expect(drawer.listing?.path).toBe('/new');
    expect(drawer.listingError).toBe('');

    const third = deferred();
    answers.push(third);
    const again = drawer.list();
    expect([drawer.loading, drawer.listing?.path]).toEqual([true, '/new']);
    third.reject(new Error('/new: Permission denied'));
    await again;
    expect([drawer.listing, drawer.listingError, drawer.loading]).toEqual([null, '/new: Permission denied', false]);
  });

  it('checks one file at a time, keeps the view on a failure, and closes only when nothing was skipped', async () => {
    const check = deferred();
    const calls: string[] = [];
    const drawer = new ImportDrawerState({
      listImportFiles: async () => ({ path: '/p', files: [], truncated: false }),
      libraryCheckFile: (name) => (calls.push(`check ${name}`), check.promise),
      libraryImportFile: async (name, mode) => {
        calls.push(`${mode} ${name}`);
        if (mode === 'append') throw 'a.json: the library file is damaged';
        return { columns: 1, cards: 2, skipped: name === 'b.json' ? [{ filePath: '/x.mp3' }] : [] };
      },
    }, toastStore.show, english);
    const tapped = drawer.check('a.json');
    await drawer.check('b.json'); // ignored while the first check runs
    check.resolve({ columns: 1, cards: 2, appendAllowed: true });
    await tapped;
    expect(calls).toEqual(['check a.json']);
    expect(drawer.view.kind).toBe('question');

    expect(await drawer.answer('append')).toBe(false);
    expect(drawer.failure).toEqual({ name: 'a.json', text: 'a.json: the library file is damaged' });
    expect(drawer.view.kind).toBe('question');
    expect(await drawer.answer('overwrite')).toBe(true);
    expect(drawer.view.kind).toBe('list');
    expect(toastStore.toasts.map((t) => [t.kind, t.msg])).toEqual([['success', 'Library replaced — lists: 1 · carts: 2']]);

    drawer.view = { kind: 'question', name: 'b.json', report: {} };
    expect(await drawer.answer('overwrite')).toBe(false);
    expect(drawer.view).toMatchObject({ kind: 'result', name: 'b.json', skipped: [{ filePath: '/x.mp3' }] });
  });
});

describe('library section state', () => {
  function setup(over: Partial<ConstructorParameters<typeof LibrarySectionState>[0]> = {}) {
    const folderBackend = {
      stored: '/srv/a' as string | null,
      getLibrarySettings: async () => ({ importPath: folderBackend.stored }),
      setLibrarySettings: vi.fn(async (s: unknown) => {
        const p = (s as { importPath: string | null }).importPath;
        if (p && !p.startsWith('/')) throw `${p}: not a full path — the import folder has to be given from the drive on`;
        folderBackend.stored = p;
        return { importPath: p };
      }),
      onLibrarySettings: async () => () => {},
      onReconnect: async () => () => {},
    };
    const folder = new ImportFolderStore(folderBackend);
    const section = new LibrarySectionState(
      {
        exportLibraryFile: async () => null,
        pickLibraryFile: async () => null,
        libraryCheck: async () => ({}),
        libraryImport: async () => ({}),
        pickImportFolder: async () => null,
        ...over,
      },
      folder,
      toastStore.show,
      english,
    );
    return { section, folder, folderBackend };
  }

  it('shows nothing for cancelled dialogs', async () => {
    const { section, folderBackend } = setup();
    await section.exportLibrary();
    await section.importFile();
    await section.chooseFolder();
    expect([section.result, section.error, section.question, section.folderError]).toEqual(['', '', null, '']);
    expect(folderBackend.setLibrarySettings).not.toHaveBeenCalled();
  });

  it('keeps the question after a failed import and answers only once at a time', async () => {
    const run = deferred();
    const libraryImport = vi.fn(() => run.promise);
    const { section } = setup({
      pickLibraryFile: async () => ({ name: 'x.json', text: '{}' }),
      libraryCheck: async () => ({ columns: 1, cards: 1, appendAllowed: true }),
      libraryImport,
    });
    await section.importFile();
    const answering = section.answer('append');
    await section.answer('overwrite');
    expect(section.busy).toBe('append');
    run.reject(new Error('2 problems:\nfirst\nsecond'));
    await answering;
    expect(libraryImport).toHaveBeenCalledTimes(1);
    expect(section.error).toBe('2 problems:\nfirst\nsecond');
    expect(section.question?.name).toBe('x.json');
  });

  it('stores a typed folder only when it changed, and shows a refusal without losing the stored one', async () => {
    const { section, folder, folderBackend } = setup();
    await folder.init();
    section.reset();
    expect(section.folderText).toBe('/srv/a');
    section.folderText = '  /srv/a ';
    await section.folderFieldLeft();
    expect(folderBackend.setLibrarySettings).not.toHaveBeenCalled();
    section.folderText = 'relative';
    await section.folderFieldLeft();
    expect(section.folderError).toBe('relative: not a full path — the import folder has to be given from the drive on');
    expect(folder.path).toBe('/srv/a');
    section.folderText = '';
    await section.folderFieldLeft();
    expect(folderBackend.setLibrarySettings).toHaveBeenLastCalledWith({ importPath: null });
    expect([folder.path, section.folderError, section.folderBusy]).toEqual([null, '', false]);
  });
});

describe('configuration reads', () => {
  function backend() {
    return {
      listAudioOutputs: vi.fn(async () => {
        throw 'enumeration failed';
      }),
      getAudioSettings: vi.fn(async () => ({})),
      setListAudioDevice: vi.fn(async () => null),
      getAutocueSettings: vi.fn(async () => ({ enabled: true, thresholdDb: -50 })),
      setAutocueSettings: vi.fn(async () => null),
      getRemoteSettings: vi.fn(async () => ({ allow: ['10.0.0.1', '10.0.0.2'] })),
      setRemoteSettings: vi.fn(async () => null),
      getUdpSettings: vi.fn(async () => ({ port: 7000, enabled: false })),
      setUdpSettings: vi.fn(async () => null),
      getWsApiSettings: vi.fn(async () => ({ port: 7001, enabled: true })),
      setWsApiSettings: vi.fn(async () => null),
      wsApiStatus: vi.fn(async () => ({ running: true, error: null })),
    };
  }

  it('reads devices once per page, and the remote settings again only until a read succeeds', async () => {
    const b = backend();
    let failRemote = true;
    b.getUdpSettings.mockImplementation(async () => {
      if (failRemote) throw 'settings lock poisoned';
      return { port: 7000, enabled: false };
    });
    const config = new ConfigState(b, toastStore.show, english);
    config.opened();
    config.opened(); // a second opening while the reads run starts none
    await flush();
    expect([config.deviceState, config.remoteFailed, config.autocueLoaded]).toEqual(['error', true, true]);
    expect(b.getRemoteSettings).toHaveBeenCalledTimes(1);
    failRemote = false;
    config.opened();
    await flush();
    expect(b.listAudioOutputs).toHaveBeenCalledTimes(1);
    expect(b.getAutocueSettings).toHaveBeenCalledTimes(1);
    expect([config.remoteLoaded, config.allowText, config.udpPort, config.udpOn, config.apiToken]).toEqual([
      true,
      '10.0.0.1\n10.0.0.2',
      7000,
      false,
      '',
    ]);
    config.opened();
    await flush();
    expect(b.getRemoteSettings).toHaveBeenCalledTimes(2);
  });

  it('puts the previous route back when a sound card cannot be chosen', async () => {
    const b = backend();
    b.setListAudioDevice.mockImplementation(async () => {
      throw 'pa:x: the sound card could not be opened';
    });
    const config = new ConfigState(b, toastStore.show, english);
    config.routes = { a: 'pa:old' };
    await config.chooseDevice('a', 'pa:x');
    await config.chooseDevice('b', 'pa:x');
    expect(config.routes).toEqual({ a: 'pa:old' });
    expect(toastStore.toasts.map((t) => t.kind)).toEqual(['error', 'error']);
  });
});
