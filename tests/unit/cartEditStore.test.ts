import { describe, expect, it, vi } from 'vitest';
import { dropTargetAt } from '../../src/lib/board/hitTest';
import { listsNearView } from '../../src/lib/board/listWindow';
import { levelFraction, readout, restingMeter, stepMeter } from '../../src/lib/board/meterBallistics';
import { inkFor } from '../../src/lib/board/colours';
import { CartEditForm } from '../../src/lib/board/cartEditForm.svelte';
import { BoardStore } from '../../src/lib/stores/boardStore.svelte';
import { CartEditStore, fileStem } from '../../src/lib/stores/cartEditStore.svelte';
import { PlaybackStore } from '../../src/lib/stores/playbackStore.svelte';
import type { Board, Card } from '../../src/lib/backend/types';
import { board, cart, fakeBackend, list, ops } from './boardFakes';
import { english } from './fakes';

/** A native side that keeps a board and applies inserts and removals the way the library does. */
function nativeBoard(initial: Board) {
  let current = initial;
  let n = 0;
  return {
    get board() {
      return current;
    },
    boardApply: (op: { op: string; card?: Card; before?: string | null; id?: string; label?: string; artist?: string }) => {
      const cards = [...current.cards];
      if (op.op === 'insertCard' && op.card) {
        if (!current.columns.some((c) => c.id === op.card!.column)) return { board: current, ok: false, moved: 0, id: null, selection: {} };
        const inList = cards.filter((c) => c.column === op.card!.column).sort((a, b) => a.position - b.position);
        const at = op.before ? inList.findIndex((c) => c.id === op.before) : -1;
        const pos =
          at < 0
            ? (inList.at(-1)?.position ?? 0) + 1000
            : at === 0
              ? inList[0].position - 1000
              : (inList[at - 1].position + inList[at].position) / 2;
        const id = `new${++n}`;
        cards.push({ ...op.card, id, position: pos });
        current = { ...current, cards };
        return { board: current, ok: true, moved: 0, id, selection: {} };
      }
      if (op.op === 'removeCard') {
        const ok = cards.some((c) => c.id === op.id);
        current = { ...current, cards: cards.filter((c) => c.id !== op.id) };
        return { board: current, ok, moved: 0, id: null, selection: {} };
      }
      if (op.op === 'updateCardTags') {
        current = { ...current, cards: cards.map((c) => (c.id === op.id ? { ...c, label: op.label!, artist: op.artist! } : c)) };
        return { board: current, ok: true, moved: 0, id: null, selection: {} };
      }
      return { board: current, ok: false, moved: 0, id: null, selection: {} };
    },
  };
}

function setup(initial: Board, answers: Record<string, (...a: any[]) => unknown> = {}) {
  const native = nativeBoard(initial);
  const fake = fakeBackend({
    boardApply: native.boardApply,
    isSupportedAudio: (p: string) => /\.(mp3|wav|flac)$/i.test(p),
    probeAudioFile: (p: string) => {
      if (p.includes('broken')) throw `${p}: not an audio file`;
      return { durationMs: 1234, title: p.includes('tagged') ? '  Morning Show  ' : '   ', artist: null };
    },
    ...answers,
  });
  const toasts: [string, string | undefined, number | undefined][] = [];
  const toast = ((m: string, k?: string, d?: number) => void toasts.push([m, k, d])) as never;
  const log = { warn: vi.fn(), info: vi.fn() };
  const b = new BoardStore(fake.api, { t: english, toast, log });
  b.replaceBoard(initial);
  const p = new PlaybackStore(fake.api, b, { t: english, toast, log });
  const edit = new CartEditStore(fake.api, b, p, { t: english, toast, log });
  return { fake, native, board: b, playback: p, edit, toasts, log };
}

describe('fileStem', () => {
  it.each([
    ['C:\\carts\\ident.mp3', 'ident'],
    ['/carts/ident.mp3', 'ident'],
    ['/carts/.jingle', '.jingle'],
    ['/carts/a.b.wav', 'a.b'],
    ['noext', 'noext'],
  ])('%s → %s', (path, stem) => expect(fileStem(path)).toBe(stem));
});

describe('adding carts', () => {
  it('a drop before a cart keeps the given order, skips what cannot be read and says so once', async () => {
    const { edit, board: b, toasts, fake } = setup(board([list('a')], [cart('x', 'a', 1000), cart('y', 'a', 2000)]));
    const added = await edit.addCartsFromPaths(
      'a',
      ['/in/one.mp3', '/in/notes.txt', '/in/broken.wav', '/in/tagged.flac', '/in/three.mp3', '/in/cover.jpg'],
      'y',
    );
    expect(added).toBe(3);
    expect(b.cardsOfList('a').map((c) => c.label)).toEqual(['x', 'one', 'Morning Show', 'three', 'y']);
    expect(toasts).toEqual([
      ['Skipped 2 unsupported file(s)', 'info', 5000],
      ['Could not read "broken" — skipped.', 'error', 5000],
    ]);
    const inserted = ops(fake, 'boardApply')[0][0] as { card: Card };
    expect(inserted).toEqual({
      op: 'insertCard',
      before: 'y',
      card: { id: '', label: 'one', artist: '', column: 'a', filePath: '/in/one.mp3', durationMs: 1234, exists: true, position: 0 },
    });
    // The new carts are preloaded.
    expect(ops(fake, 'preloadTrack').length).toBeGreaterThan(0);
  });

  it('a list that is gone gives null and a warning; a dialog failure adds nothing', async () => {
    const { edit, log } = setup(board([list('a')], []), {
      pickAudioFiles: () => {
        throw 'dialog service gone';
      },
    });
    expect(await edit.addCartFromPath('zz', '/in/one.mp3', null)).toBeNull();
    expect(log.warn).toHaveBeenCalledWith('addCartFromPath: no list with id zz');
    expect(await edit.pickAndAddCarts('a')).toBe(0);
    expect(log.warn).toHaveBeenCalledWith('file dialog failed', 'dialog service gone');
  });
});

describe('tags and removal', () => {
  it('a cleared title removes the tag and gives the card its file name', async () => {
    const { edit, fake, board: b } = setup(board([list('a')], [cart('x', 'a', 1000, { label: 'Old', filePath: '/c/ident.mp3' })]));
    await edit.saveCartTags('x', '   ', ' DJ ');
    expect(ops(fake, 'writeAudioTags')).toEqual([['/c/ident.mp3', '', 'DJ']]);
    expect(b.card('x')?.label).toBe('ident');
  });

  it('a failed tag write changes no board', async () => {
    const { edit, fake } = setup(board([list('a')], [cart('x', 'a', 1000)]), {
      writeAudioTags: () => {
        throw 'read-only file';
      },
    });
    await expect(edit.saveCartTags('x', 'T', 'A')).rejects.toBe('read-only file');
    expect(ops(fake, 'boardApply')).toEqual([]);
  });

  it('removing keeps a head still used by another cart and drops the last one; stops a playing cart after the op', async () => {
    const shared = '/c/shared.mp3';
    const { edit, fake, playback } = setup(
      board([list('a')], [cart('x', 'a', 1000, { filePath: shared }), cart('y', 'a', 2000, { filePath: shared })]),
    );
    playback.applyStatus({ cellId: 'x', state: 'playing', positionMs: 1, durationMs: 2, levelL: 0, levelR: 0 });
    playback.preloadErrors.set('x', 'old');
    await edit.removeCart('x');
    expect(ops(fake).map((c) => c[0])).toEqual(['boardApply', 'cartStop']);
    expect(playback.preloadErrors.has('x')).toBe(false);
    await edit.removeCart('y');
    expect(ops(fake, 'dropPreloadedTracks')).toEqual([[[shared]]]);
    await edit.removeCart('y');
    expect(ops(fake, 'boardApply')).toHaveLength(2);
  });

  it('artwork and colour writes update the caches; failures show the native text', async () => {
    let fail = false;
    const { edit, playback, toasts, fake } = setup(board([list('a')], []), {
      writeColour: () => {
        if (fail) throw '/c/a.mp3: failed to write colour';
      },
      writeArtwork: () => {
        if (fail) throw '/img.txt: not a recognized image (expected JPEG, PNG, GIF or WebP)';
      },
      readArtwork: () => 'data:image/png;base64,AA',
      pickImageFile: () => '/img.png',
    });
    expect(await edit.storeFileColour('/c/a.mp3', '#ff8800')).toBe(true);
    expect(playback.fileColours.get('/c/a.mp3')).toBe('#ff8800');
    expect(await edit.pickArtwork('/c/a.mp3')).toBe(true);
    expect(ops(fake, 'writeArtwork')).toEqual([['/c/a.mp3', '/img.png']]);
    await vi.waitFor(() => expect(playback.artwork.get('/c/a.mp3')).toBe('data:image/png;base64,AA'));
    fail = true;
    expect(await edit.storeFileColour('/c/a.mp3', null)).toBe(false);
    expect(await edit.replaceArtwork('/c/a.mp3', '/img.txt')).toBe(false);
    expect(playback.fileColours.get('/c/a.mp3')).toBe('#ff8800');
    expect(toasts.map((t) => [t[0], t[2]])).toEqual([
      ['/c/a.mp3: failed to write colour', 6000],
      ['/img.txt: not a recognized image (expected JPEG, PNG, GIF or WebP)', 6000],
    ]);
  });
});

describe('the cart editor form and late answers', () => {
  const opened = { title: 'Jingle', artist: 'Station', colour: null };
  const late = { title: 'Jingle', artist: 'Station', colour: '#22aa44' };
  type Edit = (f: CartEditForm) => void;
  it.each<[string, Edit, [string, string, string | null]]>([
    ['nothing touched: the late colour is taken', () => {}, ['Jingle', 'Station', '#22aa44']],
    ['a typed title stays, the colour is taken', (f) => f.setTitle('New title'), ['New title', 'Station', '#22aa44']],
    ['an emptied artist stays empty', (f) => f.setArtist(''), ['Jingle', '', '#22aa44']],
    ['a chosen colour stays', (f) => f.choose('#3366ff'), ['Jingle', 'Station', '#3366ff']],
    ['Automatic chosen stays automatic', (f) => f.choose(null), ['Jingle', 'Station', null]],
    [
      'nothing changes while a save runs',
      (f) => {
        f.saving = true;
      },
      ['Jingle', 'Station', null],
    ],
  ])('%s', (_name, edit, [title, artist, colour]) => {
    const form = new CartEditForm();
    form.start(opened);
    edit(form);
    form.refill(late);
    expect([form.title, form.artist, form.chosen]).toEqual([title, artist, colour]);
  });

  it('opening again starts afresh: what was typed for the last opening is no longer kept', () => {
    const form = new CartEditForm();
    form.start(opened);
    form.setTitle('typed');
    form.saving = true;
    form.start({ title: 'Other', artist: '', colour: '#000000' });
    form.refill({ title: 'Other', artist: 'Late', colour: '#ffffff' });
    expect([form.title, form.artist, form.chosen, form.saving]).toEqual(['Other', 'Late', '#ffffff', false]);
  });
});

describe('drop hit test', () => {
  function layout() {
    document.body.innerHTML = `
      <div data-kanban-column-cards=":a" id="area">
        <div data-kanban-card-id=":c1" id="c1"><span id="inner1"></span></div>
        <div data-kanban-card-id=":c2" id="c2"></div>
      </div>
      <div id="outside"></div>`;
    const rect = (top: number) => ({ top, height: 100, bottom: top + 100, left: 0, right: 100, width: 100, x: 0, y: top, toJSON() {} });
    document.getElementById('c1')!.getBoundingClientRect = () => rect(0) as DOMRect;
    document.getElementById('c2')!.getBoundingClientRect = () => rect(100) as DOMRect;
    return (id: string) => document.getElementById(id);
  }

  it.each([
    ['inner1', 20, { listId: 'a', beforeId: 'c1' }],
    ['c1', 70, { listId: 'a', beforeId: 'c2' }],
    ['c2', 120, { listId: 'a', beforeId: 'c2' }],
    ['c2', 170, { listId: 'a', beforeId: null }],
    ['area', 400, { listId: 'a', beforeId: null }],
    ['outside', 10, null],
  ])('over #%s at y=%i', (id, y, target) => {
    const el = layout();
    expect(dropTargetAt(el(id), y)).toEqual(target);
  });
});

describe('lists near the visible width', () => {
  const lists = (collapsed = 0) => Array.from({ length: 16 }, (_, i) => ({ id: `l${i + 1}`, collapsed: i < collapsed }));
  const ids = (set: Set<string>) => [...set].map((id) => Number(id.slice(1)));
  it.each([
    ['the start of a wide window', lists(), 0, 1600, 300, [1, 2, 3, 4, 5, 6, 7]],
    ['scrolled to the middle', lists(), 2000, 1000, 300, [7, 8, 9, 10, 11, 12, 13]],
    ['no margin: only what is seen', lists(), 0, 600, 0, [1, 2, 3]],
    ['collapsed lists take less room', lists(5), 0, 600, 0, [1, 2, 3, 4, 5, 6, 7]],
    ['scrolled past the end', lists(), 10_000, 1000, 300, []],
  ])('%s', (_name, l, scrollLeft, width, near, expected) => {
    expect(ids(listsNearView(l, scrollLeft, width, near))).toEqual(expected);
  });
});

describe('meter and tile colours', () => {
  it('0 dB once then silence: the bar falls to the floor in about 5.1 s, the peak holds 1.5 s then falls at 12 dB/s', () => {
    const m = restingMeter();
    stepMeter(m, 0, 16, 0);
    let t = 0;
    let bottomAt = -1;
    const samples: Record<number, number> = {};
    while (t < 8000) {
      t += 16;
      stepMeter(m, -125, 16, t);
      if (bottomAt < 0 && levelFraction(m.bar) === 0) bottomAt = t;
      if (t === 1488 || t === 2512) samples[t] = m.peak;
      expect(m.peak).toBeGreaterThanOrEqual(m.bar);
    }
    expect(bottomAt).toBeGreaterThan(5000);
    expect(bottomAt).toBeLessThan(5200);
    expect(samples[1488]).toBe(0);
    expect(samples[2512]).toBeCloseTo(-12.1, 0);
  });

  it('readout and ink', () => {
    expect([readout(-125), readout(Number.NaN), readout(0), readout(-6.25)]).toEqual(['-inf', '-inf', '+0.0', '-6.3']);
    // Whichever ink stands out more: the default red, blue and violet lists take dark text.
    const cases: [string, string][] = [
      ['#FFFFFF', '#141414'],
      ['#000000', '#f5f5f5'],
      ['#808080', '#141414'],
      ['#ef4444', '#141414'],
      ['#3b82f6', '#141414'],
      ['#8b5cf6', '#141414'],
      ['#6d28d9', '#f5f5f5'],
      ['#dc2626', '#f5f5f5'],
    ];
    for (const [bg, ink] of cases) expect(inkFor(bg)?.text, bg).toBe(ink);
    expect(inkFor('red')).toBeNull();
  });
});
