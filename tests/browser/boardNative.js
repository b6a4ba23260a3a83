// A small stand-in for the native side's board and playout, used by the board
// tests in both modes: in the page behind the fake desktop bridge, and in the
// test's own service. It must stay self-contained: its source is sent into
// the page as text.
export function createNative(initial) {
  const state = {
    board: JSON.parse(JSON.stringify(initial.board)),
    selection: { ...(initial.selection ?? {}) },
    locked: false,
    onAir: new Set(),
    ui: initial.ui,
    files: initial.files ?? {},
    n: 0,
  };
  const events = [];
  const emit = (event, payload) => events.push({ event, payload });
  const listOf = (id) => state.board.cards.filter((c) => c.column === id).sort((a, b) => a.position - b.position);
  const effective = () => {
    const sel = {};
    for (const col of state.board.columns) {
      const cards = listOf(col.id);
      const stored = state.selection[col.id];
      const armed = cards.find((c) => c.id === stored) ?? cards[0];
      if (armed) sel[col.id] = armed.id;
    }
    return sel;
  };
  const place = (list, before, skip) => {
    const cards = listOf(list).filter((c) => c.id !== skip);
    const at = before ? cards.findIndex((c) => c.id === before) : -1;
    if (cards.length === 0) return 1000;
    if (at < 0) return cards[cards.length - 1].position + 1000;
    if (at === 0) return cards[0].position - 1000;
    return (cards[at - 1].position + cards[at].position) / 2;
  };
  const changed = () => {
    emit('board', state.board);
    emit('selection', effective());
  };
  const applied = (ok, extra = {}) => ({ board: state.board, ok, moved: 0, id: null, selection: effective(), ...extra });

  function apply(op) {
    const cards = state.board.cards;
    const card = cards.find((c) => c.id === op.id);
    switch (op.op) {
      case 'moveCard': {
        if (!card) return applied(false);
        const position = place(op.column, op.before, op.id);
        state.board = { ...state.board, cards: cards.map((c) => (c.id === op.id ? { ...c, column: op.column, position } : c)) };
        break;
      }
      case 'insertCard': {
        if (!state.board.columns.some((c) => c.id === op.card.column)) return applied(false);
        const id = `new-${++state.n}`;
        const position = place(op.card.column, op.before ?? null, null);
        state.board = { ...state.board, cards: [...cards, { ...op.card, id, position }] };
        changed();
        return applied(true, { id });
      }
      case 'removeCard':
        if (!card) return applied(false);
        state.board = { ...state.board, cards: cards.filter((c) => c.id !== op.id) };
        break;
      case 'updateCardTags':
        if (!card) return applied(false);
        state.board = { ...state.board, cards: cards.map((c) => (c.id === op.id ? { ...c, label: op.label, artist: op.artist } : c)) };
        break;
      case 'setCardAutoNext':
        if (!card) return applied(false);
        state.board = { ...state.board, cards: cards.map((c) => (c.id === op.id ? { ...c, autoNext: op.on } : c)) };
        break;
      case 'setColumnCollapsed':
        state.board = {
          ...state.board,
          columns: state.board.columns.map((c) => (c.id === op.id ? { ...c, collapsed: op.collapsed } : c)),
        };
        break;
      default:
        return applied(false);
    }
    changed();
    return applied(true);
  }

  function status(cellId, st, positionMs = 0, durationMs = 0, level = -125) {
    if (st === 'stopped') state.onAir.delete(cellId);
    else state.onAir.add(cellId);
    emit('cart-status', { cellId, state: st, positionMs, durationMs, levelL: level, levelR: level - 2 });
  }

  const handlers = {
    get_ui_settings: () => state.ui,
    load_settings: () => ({}),
    app_version: () => '35.1204',
    check_update: () => ({ current: '1', latest: '1', available: false, url: '', sha256: '' }),
    board_load: () => ({ board: state.board, selection: effective(), locked: state.locked, loadFailed: false, error: null }),
    board_apply: ({ op }) => apply(op),
    board_arm: ({ columnId, cardId, force }) => {
      const list = listOf(columnId);
      const other = list.some((c) => c.id !== cardId && state.onAir.has(c.id));
      if (!list.some((c) => c.id === cardId) || (other && !force)) return { ok: false, selection: effective() };
      state.selection[columnId] = cardId;
      emit('selection', effective());
      return { ok: true, selection: effective() };
    },
    board_advance: () => effective(),
    board_set_locked: ({ locked }) => {
      state.locked = locked;
      emit('locked', locked);
      return locked;
    },
    adopt_legacy_playout_default: () => 0,
    get_audio_settings: () => ({ playoutDeviceId: null, listDeviceIds: {}, listVolumes: {} }),
    get_library_settings: () => ({ importPath: null }),
    preload_track: () => null,
    read_artwork: ({ path }) => state.files[path]?.artwork ?? null,
    read_colour: ({ path }) => state.files[path]?.colour ?? null,
    cart_play: ({ cellId, durationMs }) => {
      status(cellId, 'playing', 0, durationMs, -6);
      return null;
    },
    cart_stop: ({ cellId }) => {
      status(cellId, 'stopped');
      return null;
    },
    cart_stop_all: () => {
      for (const id of [...state.onAir]) status(id, 'stopped');
      return null;
    },
    cart_fade: () => null,
    is_supported_audio: ({ path }) => /\.(mp3|mp2|wav|flac|ogg|m4a|aac)$/i.test(path),
    probe_audio_file: ({ path }) => ({ durationMs: 90_000, title: null, artist: path.includes('dj') ? 'DJ' : null }),
    write_audio_tags: () => null,
    write_colour: ({ path, colour }) => {
      (state.files[path] ??= {}).colour = colour ? colour.toLowerCase() : null;
      return null;
    },
    write_artwork: ({ path }) => {
      (state.files[path] ??= {}).artwork =
        'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHZpZXdCb3g9IjAgMCAxIDEiPjxyZWN0IHdpZHRoPSIxIiBoZWlnaHQ9IjEiIGZpbGw9IiMwZjAiLz48L3N2Zz4=';
      return null;
    },
    drop_preloaded_tracks: () => null,
    pick_audio_files: () => ['/music/picked one.mp3'],
    pick_image_file: () => '/images/cover.png',
  };

  return {
    state,
    /** Answers one command; gives { value } or { error }, and the events it raised. */
    invoke(cmd, args) {
      events.length = 0;
      const h = handlers[cmd];
      if (!h) return { error: `${cmd}: not served here`, events: [] };
      try {
        const value = h(args ?? {});
        return { value: value === undefined ? null : value, events: [...events] };
      } catch (err) {
        return { error: String(err), events: [...events] };
      }
    },
    /** Plays one reporter pass: a playing status for every cart on air. */
    tick(positionMs, level) {
      events.length = 0;
      for (const id of state.onAir) {
        const card = state.board.cards.find((c) => c.id === id);
        emit('cart-status', { cellId: id, state: 'playing', positionMs, durationMs: card?.durationMs ?? 0, levelL: level, levelR: level - 2 });
      }
      return [...events];
    },
  };
}

/** A board of `lists` lists with `perList` carts each. */
export function makeBoard(lists, perList, { missing = [] } = {}) {
  const columns = Array.from({ length: lists }, (_, i) => ({ id: `l${i + 1}`, name: `List ${i + 1}` }));
  const cards = [];
  for (const col of columns) {
    for (let k = 0; k < perList; k++) {
      const id = `${col.id}c${k + 1}`;
      cards.push({
        id,
        label: `${col.name} cart ${k + 1}`,
        column: col.id,
        artist: k % 2 ? `Artist ${k + 1}` : '',
        filePath: `/music/${id}.mp3`,
        durationMs: 30_000 + k * 1000,
        position: (k + 1) * 1000,
        exists: !missing.includes(id),
      });
    }
  }
  return { columns, cards };
}
