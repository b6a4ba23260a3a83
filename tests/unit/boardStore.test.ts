import { describe, expect, it, vi } from 'vitest';
import { BoardStore } from '../../src/lib/stores/boardStore.svelte';
import { UI_SWITCH_DEFAULTS, type UiSwitches } from '../../src/lib/stores/uiSwitchStore.svelte';
import { board, cart, fakeBackend, list, ops } from './boardFakes';
import { english } from './fakes';

function setup(answers = {}, ui: UiSwitches = { ...UI_SWITCH_DEFAULTS }) {
  const fake = fakeBackend(answers);
  const toasts: [string, string | undefined, number | undefined][] = [];
  const log = { warn: vi.fn(), info: vi.fn() };
  const store = new BoardStore(fake.api, { t: english, ui, toast: (m, k, d) => toasts.push([m, k, d]), log });
  return { fake, store, toasts, log, ui };
}

const BOARD = board(
  [list('a'), list('b', 'B', { color: '#00FF00', collapsed: true }), list('c', 'C', { color: 'red;background:url(x)' })],
  [
    cart('a2', 'a', 2000, { label: 'Jingle Bells', artist: 'Choir' }),
    cart('a1', 'a', 1000, { label: 'News intro' }),
    cart('b1', 'b', 1000, { label: 'Weather', artist: 'JINGLE team' }),
  ],
);

describe('board store: search and views', () => {
  it.each([
    ['', ['a1', 'b1', 'a2']],
    ['   ', ['a1', 'b1', 'a2']],
    ['jingle', ['b1', 'a2']],
    ['  NEWS ', ['a1']],
    ['choir', ['a2']],
    ['nothing', []],
  ])('search %j shows %j, by position', (search, ids) => {
    const { store } = setup();
    store.replaceBoard(BOARD);
    store.search = search;
    expect(store.visibleCards.map((c) => c.id)).toEqual(ids);
  });

  it('groups lists by position and gives list colours only from #rrggbb', () => {
    const { store } = setup();
    store.replaceBoard(BOARD);
    expect(store.cardsOfList('a').map((c) => c.id)).toEqual(['a1', 'a2']);
    expect(store.cardsOfList('zz')).toEqual([]);
    expect(store.storedListColour('a')).toBe('#ef4444');
    expect(store.storedListColour('b')).toBe('#00ff00');
    // Not a colour: the palette's for its position, never the text itself.
    expect(store.storedListColour('c')).toBe('#eab308');
    expect(store.storedListColour('gone')).toBe('#ef4444');
    store.colourOverrides.set('a', '#123456');
    expect(store.listColour('a')).toBe('#123456');
  });

  it('replaces the selection whole', () => {
    const { store } = setup();
    store.replaceBoard(BOARD);
    store.replaceSelection({ a: 'a1', b: 'b1' });
    store.replaceSelection({ a: 'a2' });
    expect(Object.fromEntries(store.selection)).toEqual({ a: 'a2' });
    expect(store.armedCardOf('b')).toBeNull();
    expect(store.isArmed(BOARD.cards[0])).toBe(true);
    expect(store.isArmed({ id: 'a2', column: 'b' })).toBe(false);
  });
});

describe('board store: a large board', () => {
  it('sorts and groups a board of 9,999 carts once, however often the views ask', async () => {
    // Every comparison of the sort reads two positions: the reads count the sorting work.
    let reads = 0;
    const lists = Array.from({ length: 8 }, (_, i) => list(`l${i}`));
    const cards = Array.from({ length: 9999 }, (_, i) => {
      const c = cart(`c${i}`, `l${i % 8}`, 0, { label: `Cart ${i}`, artist: `Artist ${i % 97}` });
      const position = 1000 * (9999 - i);
      return Object.defineProperty(c, 'position', { get: () => (reads++, position), enumerable: true });
    });
    const { store } = setup({
      boardLoad: () => ({ board: board(lists, cards), selection: { l0: 'c0' }, locked: false, loadFailed: false }),
      adoptLegacyPlayoutDefault: () => 0,
    });
    await store.init();
    // One sort is about n·log2(n) comparisons; a view that sorted again per lookup reads
    // thousands of times more (the loop stops as soon as it has).
    const limit = 2 * (2 * 9999 * Math.ceil(Math.log2(9999)));
    for (let pass = 0; pass < 2 && reads < limit; pass++) {
      for (const c of cards) {
        expect(store.card(c.id)).toBe(c);
        store.isArmed(c);
        store.cardsOfList(c.column);
        store.visibleByList.get(c.column);
        if (reads >= limit) break;
      }
    }
    expect(reads).toBeLessThan(limit);
    expect(store.cardsOfList('l0')[0].id).toBe('c9992');
    expect(store.visibleCards).toHaveLength(9999);
  });
});

describe('board store: an edit of a large board', () => {
  // Every board the native side sends is a fresh copy; the store keeps what did not change.
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value));
  const lists = Array.from({ length: 8 }, (_, i) => list(`l${i}`));
  const cards = Array.from({ length: 9999 }, (_, i) => cart(`c${i}`, `l${i % 8}`, 1000 * (i + 1), { label: `Cart ${i}` }));

  it.each([
    ['a rename', (b: ReturnType<typeof board>) => (b.columns[2].name = 'Renamed'), [], false],
    ['a move', (b: ReturnType<typeof board>) => ((b.cards[5].column = 'l0'), (b.cards[5].position = 500)), ['c5'], true],
    ['new tags', (b: ReturnType<typeof board>) => (b.cards[9998].label = 'New'), ['c9998'], true],
    ['a removal', (b: ReturnType<typeof board>) => b.cards.splice(100, 1), [], true],
    ['a cart added', (b: ReturnType<typeof board>) => b.cards.push(cart('new', 'l1', 1)), ['new'], true],
    ['an unknown member', (b: ReturnType<typeof board>) => ((b.cards[7] as unknown as Record<string, unknown>).extra = 1), ['c7'], true],
  ] as const)('%s keeps every unchanged list and cart as it was', async (_, edit, changedCards, cardsChange) => {
    const { fake, store } = setup({
      boardLoad: () => ({ board: board(copy(lists), copy(cards)), selection: {}, locked: false, loadFailed: false }),
      adoptLegacyPlayoutDefault: () => 0,
    });
    await store.init();
    const [heldLists, heldCards, heldSorted] = [store.columns, store.cards, store.sortedCards];
    const next = board(copy(lists), copy(cards));
    edit(next);
    fake.answers.boardApply = () => ({ board: copy(next), ok: true, moved: 0, id: null, selection: {} });
    await store.applyBoardOp({ op: 'resetColumnNames' });
    // The board event that follows every edit brings the same board once more.
    fake.emit('onBoard', copy(next));

    expect(store.columns.map((c) => c.name)).toEqual(next.columns.map((c) => c.name));
    expect(store.cards).toEqual(next.cards);
    const renamed = next.columns.findIndex((c, i) => c.name !== lists[i].name);
    store.columns.forEach((c, i) => expect(c === heldLists[i]).toBe(i !== renamed));
    // With no cart changed, the carts and everything made from them are the ones held.
    expect(store.cards === heldCards).toBe(!cardsChange);
    expect(store.sortedCards === heldSorted).toBe(!cardsChange);
    const held = new Map(heldCards.map((c) => [c.id, c]));
    for (const c of store.cards) expect(c === held.get(c.id)).toBe(!(changedCards as readonly string[]).includes(c.id));
  });
});

describe('board store: ops', () => {
  it('an ok false answer still replaces board and selection without a toast', async () => {
    const { fake, store, toasts } = setup({
      boardApply: () => ({ board: BOARD, ok: false, moved: 0, id: null, selection: { a: 'a1' } }),
    });
    const answer = await store.applyBoardOp({ op: 'removeCard', id: 'x' });
    expect(answer?.ok).toBe(false);
    expect(store.cards).toHaveLength(3);
    expect(store.armedCardOf('a')).toBe('a1');
    expect(toasts).toEqual([]);
    expect(ops(fake, 'boardApply')).toEqual([[{ op: 'removeCard', id: 'x' }]]);
  });

  it('a burst of failures shows one toast until an op succeeds again', async () => {
    let fail = true;
    const { store, toasts, log } = setup({
      boardApply: () => {
        if (fail) throw 'disk full';
        return { board: BOARD, ok: true, moved: 0, id: null, selection: {} };
      },
    });
    for (let i = 0; i < 3; i++) expect(await store.setAutoNext('a1', true)).toBeUndefined();
    expect(toasts).toEqual([['Could not save the board: disk full', 'error', 6000]]);
    expect(log.warn).toHaveBeenCalledTimes(3);
    expect(log.warn).toHaveBeenCalledWith('board change failed', 'setCardAutoNext', 'disk full');
    fail = false;
    await store.resetListNames();
    fail = true;
    await store.moveCart('a1', 'b', null);
    expect(toasts).toHaveLength(2);
  });

  it('collapsing sends an op only when the state changes', async () => {
    const { fake, store } = setup({ boardApply: () => ({ board: BOARD, ok: true, moved: 0, id: null, selection: {} }) });
    store.replaceBoard(BOARD);
    await store.setListCollapsed('b', true);
    await store.setListCollapsed('a', false);
    await store.setListCollapsed('nope', true);
    await store.setListCollapsed('a', true);
    expect(ops(fake, 'boardApply')).toEqual([[{ op: 'setColumnCollapsed', id: 'a', collapsed: true }]]);
  });

  it('list count and rename read their answers', async () => {
    const renamed = board([list('a', 'List 1')], []);
    const { store } = setup({
      boardApply: (op: { op: string }) =>
        op.op === 'setColumnCount'
          ? { board: renamed, ok: true, moved: 4, id: null, selection: {} }
          : { board: renamed, ok: true, moved: 0, id: null, selection: {} },
    });
    expect(await store.setListCount(1)).toBe(4);
    expect(await store.renameList('a', '')).toBe('List 1');
    expect(await store.renameList('gone', 'x')).toBeNull();
  });

  it('arming: refused, failed and accepted', async () => {
    let answer: unknown = { ok: false, selection: { a: 'a1' } };
    const { fake, store, toasts, log } = setup({
      boardArm: () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    expect(await store.armOrExplain('a', 'a2')).toBe(false);
    expect(toasts).toEqual([['Cannot change the selection while a cart in this list is playing.', 'info', 3000]]);
    expect(store.armedCardOf('a')).toBe('a1');
    answer = new Error('board lock poisoned');
    expect(await store.armCart('a', 'a2')).toBe(false);
    expect(log.warn).toHaveBeenCalledWith('arm failed', 'board lock poisoned');
    answer = { ok: true, selection: { a: 'a2' } };
    expect(await store.armCart('a', 'a2')).toBe(true);
    expect(store.armedCardOf('a')).toBe('a2');
    expect(ops(fake, 'boardArm')[0]).toEqual(['a', 'a2', false]);
  });

  it('the lock follows the answer; a failed call keeps it; the forced lock counts too', async () => {
    let fail = false;
    const { store, ui, log } = setup({
      boardSetLocked: (l: boolean) => {
        if (fail) throw 'no';
        return l;
      },
    });
    await store.setBoardLocked(true);
    expect(store.locked).toBe(true);
    fail = true;
    await store.setBoardLocked(false);
    expect(store.locked).toBe(true);
    expect(log.warn).toHaveBeenCalledWith('lock failed', 'no');
    fail = false;
    await store.setBoardLocked(false);
    expect(store.effectiveLocked).toBe(false);
    ui.board_always_locked = true;
    expect(store.effectiveLocked).toBe(true);
  });
});

describe('board store: start-up', () => {
  it('subscribes, loads, adopts the old device and starts the preloads in order', async () => {
    const order: string[] = [];
    const { fake, store } = setup({
      boardLoad: () => {
        order.push('load');
        return { board: BOARD, selection: { a: 'a2' }, locked: true, loadFailed: false, error: null };
      },
      adoptLegacyPlayoutDefault: () => {
        order.push('adopt');
        return 0;
      },
    });
    await store.init({ initVolumes: async () => void order.push('volumes'), loaded: () => order.push('preload') });
    expect(order).toEqual(['volumes', 'load', 'adopt', 'preload']);
    expect(ops(fake, 'adoptLegacyPlayoutDefault')).toEqual([[['a', 'b', 'c']]]);
    expect(store.locked).toBe(true);
    expect(store.armedCardOf('a')).toBe('a2');
    expect(store.loadError).toBe(false);
  });

  it('events replace board, selection and lock; repair clears the load error; save failures toast', async () => {
    const arrived: unknown[] = [];
    const { fake, store, toasts } = setup({
      boardLoad: () => ({ board: BOARD, selection: {}, locked: false, loadFailed: true, error: 'bad json' }),
    });
    await store.init({ boardArrived: (b) => arrived.push(b) });
    expect(store.loadError).toBe(true);
    fake.emit('onBoard', board([list('x')], []));
    expect(store.columns.map((c) => c.id)).toEqual(['x']);
    expect(arrived).toHaveLength(1);
    fake.emit('onSelection', { x: 'y' });
    fake.emit('onLocked', true);
    fake.emit('onLibraryRepaired');
    fake.emit('onLibrarySaveFailed', 'disk full');
    expect(store.armedCardOf('x')).toBe('y');
    expect(store.locked).toBe(true);
    expect(store.loadError).toBe(false);
    expect(toasts).toEqual([['Could not save the board: disk full', 'error', 6000]]);
  });

  it('a failed subscription or load is logged and start-up goes on; no preload after a failed load', async () => {
    const loaded = vi.fn();
    const { fake, store, log } = setup({
      boardLoad: () => {
        throw 'board lock poisoned';
      },
    });
    fake.refuse.add('onLocked');
    await store.init({
      loaded,
      initVolumes: async () => {
        throw new Error('x');
      },
    });
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual([
      'lock updates unavailable',
      'list volumes unavailable',
      'board load failed',
    ]);
    expect(store.loadError).toBe(true);
    expect(loaded).not.toHaveBeenCalled();
  });

  it('re-reads the board after a reconnect, but not the load failure', async () => {
    let n = 0;
    const { fake, store } = setup({
      boardLoad: () =>
        ++n === 1
          ? { board: BOARD, selection: {}, locked: false, loadFailed: true, error: 'x' }
          : { board: board([list('z')], []), selection: { z: 'q' }, locked: true, loadFailed: false, error: null },
    });
    await store.init();
    fake.emit('onReconnect');
    await vi.waitFor(() => expect(store.columns.map((c) => c.id)).toEqual(['z']));
    expect(store.locked).toBe(true);
    expect(store.loadError).toBe(true);
  });
});

describe('teardown', () => {
  it('stops every listener a store started, also one that answers after the end', async () => {
    const { Subscriptions } = await import('../../src/lib/stores/subscriptions');
    const stopped: string[] = [];
    const subs = new Subscriptions();
    await subs.add(Promise.resolve(() => stopped.push('a')));
    await subs.add(Promise.resolve(null));
    let late: (stop: () => void) => void = () => {};
    const pending = subs.add(new Promise((r) => (late = r)));
    subs.end();
    expect(stopped).toEqual(['a']);
    late(() => stopped.push('late'));
    await pending;
    expect(stopped).toEqual(['a', 'late']);
  });

  it('board events stop reaching a disposed board store', async () => {
    const { fake, store } = setup({ boardLoad: () => ({ board: board([list('a')], []), selection: {}, locked: false }) });
    await store.init();
    fake.emit('onLocked', true);
    expect(store.locked).toBe(true);
    store.dispose();
    fake.emit('onLocked', false);
    expect(store.locked).toBe(true);
  });
});
