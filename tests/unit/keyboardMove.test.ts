import { describe, expect, it } from 'vitest';
import { keyboardMove, stepOfKey, type Step } from '../../src/lib/board/keyboardMove';

const cards = (...ids: string[]) => ids.map((id) => ({ id }));
const LISTS: Record<string, { id: string }[]> = {
  a: cards('a1', 'a2', 'a3'),
  b: cards('b1'),
  c: [],
};
const shown = (id: string) => LISTS[id] ?? [];
const IDS = ['a', 'b', 'c'];

describe('moving a cart from the keyboard', () => {
  it.each<[string, string, Step, ReturnType<typeof keyboardMove>]>([
    ['a1', 'a', 'down', { listId: 'a', beforeId: 'a3', position: 2, count: 3 }],
    ['a2', 'a', 'down', { listId: 'a', beforeId: null, position: 3, count: 3 }],
    ['a3', 'a', 'down', null],
    ['a2', 'a', 'up', { listId: 'a', beforeId: 'a1', position: 1, count: 3 }],
    ['a1', 'a', 'up', null],
    // Into the next list at the same height, or at its end when it is shorter.
    ['a1', 'a', 'right', { listId: 'b', beforeId: 'b1', position: 1, count: 2 }],
    ['a3', 'a', 'right', { listId: 'b', beforeId: null, position: 2, count: 2 }],
    ['b1', 'b', 'right', { listId: 'c', beforeId: null, position: 1, count: 1 }],
    ['b1', 'b', 'left', { listId: 'a', beforeId: 'a1', position: 1, count: 4 }],
    ['a2', 'a', 'left', null],
    ['b1', 'c', 'right', null],
    ['gone', 'a', 'down', null],
  ])('%s in list %s, %s', (id, list, step, want) => {
    expect(keyboardMove(id, list, step, IDS, shown)).toEqual(want);
  });

  it('takes Alt with an arrow key and nothing else', () => {
    const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
      stepOfKey({ key: k, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
    expect(key('ArrowUp', { altKey: true })).toBe('up');
    expect(key('ArrowRight', { altKey: true })).toBe('right');
    expect(key('ArrowUp')).toBeNull();
    expect(key('ArrowUp', { altKey: true, shiftKey: true })).toBeNull();
    expect(key('ArrowUp', { altKey: true, ctrlKey: true })).toBeNull();
    expect(key('Enter', { altKey: true })).toBeNull();
  });
});
