// A small stand-in for the native side of the mixer, configuration and import
// screens: the board's lists, levels, devices, remote settings, library files
// and the import folder, with the refusals the native side words. The factory
// is self-contained so that it also runs inside the page (desktop mode).

export function fakeNative(init, emit) {
  const state = {
    board: init.board,
    seq: 0,
    audio: { playoutDeviceId: null, listDeviceIds: { ...(init.routes ?? {}) }, listVolumes: { ...(init.volumes ?? {}) } },
    devices: init.devices ?? [],
    autocue: { enabled: true, thresholdDb: -55 },
    remote: { allow: ['10.0.0.7'] },
    udp: { port: 9251, enabled: true },
    ws: { port: 9252, enabled: false, token: '' },
    busyPorts: [80],
    importPath: init.importPath ?? null,
    folders: init.folders ?? ['/srv/libraries'],
    files: init.files ?? [],
    checkReport: init.checkReport ?? { columns: 2, cards: 5, mergedColumns: 1, newColumns: 1, appendAllowed: true },
    importReport: init.importReport ?? { columns: 2, cards: 5, skipped: [] },
    importError: init.importError ?? null,
  };
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const later = (event, payload) => setTimeout(() => emit(event, payload), 0);
  const answerBoard = (extra = {}) => {
    later('board', clone(state.board));
    return { ok: true, board: clone(state.board), selection: {}, ...extra };
  };
  const fail = (text) => {
    throw text;
  };

  const handlers = {
    board_load: () => ({ board: clone(state.board), selection: {}, locked: false, loadFailed: false }),
    board_apply: ({ op }) => {
      const cols = state.board.columns;
      switch (op.op) {
        case 'setColumnCount': {
          let moved = 0;
          while (cols.length < op.count) cols.push({ id: `new-${cols.length + 1}`, name: `List ${cols.length + 1}` });
          while (cols.length > op.count) {
            const gone = cols.pop();
            for (const c of state.board.cards) if (c.column === gone.id) (c.column = cols[cols.length - 1].id), moved++;
          }
          return answerBoard({ moved });
        }
        case 'renameColumn': {
          const i = cols.findIndex((c) => c.id === op.id);
          cols[i].name = op.name.trim() === '' ? `List ${i + 1}` : op.name;
          return answerBoard();
        }
        case 'setColumnColor':
          cols.find((c) => c.id === op.id).color = op.color;
          return answerBoard();
        case 'resetColumnColors':
          for (const c of cols) delete c.color;
          return answerBoard();
        case 'resetColumnNames':
          cols.forEach((c, i) => (c.name = `List ${i + 1}`));
          return answerBoard();
        default:
          return answerBoard();
      }
    },
    get_audio_settings: () => clone(state.audio),
    list_audio_outputs: () => clone(state.devices),
    set_list_volume: ({ listId, volume, persist }) => {
      const v = Math.min(4, Math.max(0, volume));
      const seq = ++state.seq;
      if (persist) state.audio.listVolumes[listId] = v;
      later('volume', { listId, seq, volume: v });
      return { volume: v, seq };
    },
    set_list_audio_device: ({ listId, deviceId }) => {
      if (deviceId === 'pa:broken') fail('pa:broken: the sound card could not be opened');
      if (deviceId === null) delete state.audio.listDeviceIds[listId];
      else state.audio.listDeviceIds[listId] = deviceId;
      return null;
    },
    get_autocue_settings: () => clone(state.autocue),
    set_autocue_settings: ({ settings }) => (state.autocue = clone(settings)),
    get_remote_settings: () => clone(state.remote),
    set_remote_settings: ({ settings }) => {
      const bad = settings.allow.find((r) => !/^[0-9.*?]+$/.test(r));
      if (bad !== undefined) fail(`"${bad}" is not an IPv4 address or pattern`);
      state.remote = clone(settings);
      return clone(state.remote);
    },
    get_udp_settings: () => clone(state.udp),
    set_udp_settings: ({ settings }) => (state.udp = clone(settings)),
    get_ws_api_settings: () => clone(state.ws),
    set_ws_api_settings: ({ settings }) => (state.ws = clone(settings)),
    ws_api_status: () =>
      state.ws.enabled && state.busyPorts.includes(state.ws.port)
        ? { running: false, error: `port ${state.ws.port} is in use by another program` }
        : { running: state.ws.enabled, error: null },
    export_library_file: () => 'plenko-library-2026-12-17.json',
    library_export: () => ({ name: 'plenko-library-2026-12-17.json', text: JSON.stringify(state.board) }),
    pick_library_file: () => ({ name: 'evening.json', text: '{"columns":[],"cards":[]}' }),
    library_import: ({ mode }) => {
      if (mode === 'check') return clone(state.checkReport);
      if (state.importError) fail(state.importError);
      return clone(state.importReport);
    },
    get_library_settings: () => ({ importPath: state.importPath }),
    set_library_settings: ({ settings }) => {
      const p = (settings.importPath ?? '').trim();
      if (p && !p.startsWith('/')) fail(`${p}: not a full path — the import folder has to be given from the drive on`);
      if (p && !state.folders.includes(p)) fail(`${p}: no such folder on this computer`);
      state.importPath = p || null;
      later('library-settings', { importPath: state.importPath });
      return { importPath: state.importPath };
    },
    pick_import_folder: () => init.pickedFolder ?? null,
    list_import_files: () => {
      if (!state.importPath) fail('no import folder is set — choose one in Configuration → System → Library');
      return { path: state.importPath, files: clone(state.files), truncated: init.truncated === true };
    },
    library_import_file: ({ name, mode }) => {
      if (mode === 'check') return clone(state.checkReport);
      if (state.importError) fail(state.importError);
      return clone(state.importReport);
    },
  };
  return {
    state,
    handles: (cmd) => Object.hasOwn(handlers, cmd),
    invoke: (cmd, args) => handlers[cmd](args ?? {}),
  };
}

export const BOARD = {
  columns: [
    { id: 'c1', name: 'Jingles' },
    { id: 'c2', name: 'Beds', color: '#3b82f6' },
    { id: 'c3', name: 'Music' },
  ],
  cards: [
    { id: 'k1', label: 'Intro', column: 'c1', artist: '', filePath: '/a/intro.wav', durationMs: 3000, position: 1000 },
    { id: 'k2', label: 'Bed', column: 'c3', artist: '', filePath: '/a/bed.wav', durationMs: 60000, position: 1000 },
    { id: 'k3', label: 'Song', column: 'c3', artist: '', filePath: '/a/song.wav', durationMs: 60000, position: 2000 },
  ],
};

export const DEVICES = [
  { id: 'pa:studio', name: 'Studio Out', isDefault: true },
  { id: 'pa:desk', name: 'Desk' },
  { id: 'pa:broken', name: 'Broken Card' },
];
