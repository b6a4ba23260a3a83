// Moving a cart from the keyboard: Alt with an arrow key moves the focused
// cart one place up or down in its list, or into the list beside it at the
// same height. Places are counted among the carts that are shown, so a move
// under a search steps over the hidden ones the way a drag would.

export type Step = 'up' | 'down' | 'left' | 'right';

const STEPS: Readonly<Record<string, Step>> = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

/** The step an Alt+arrow key asks for; null for any other key or modifier. */
export function stepOfKey(e: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): Step | null {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return null;
  return STEPS[e.key] ?? null;
}

export interface KeyMove {
  listId: string;
  /** The cart it lands before, null for the end of the list. */
  beforeId: string | null;
  /** Its place among the shown carts of that list afterwards, from 1. */
  position: number;
  count: number;
}

/**
 * Where a step takes a cart, or null when it cannot go that way (the top or
 * bottom of its list, the first or last list).
 * @param listIds the board's lists in order
 * @param shown the shown carts of a list, in order
 */
export function keyboardMove(
  cardId: string,
  fromList: string,
  step: Step,
  listIds: readonly string[],
  shown: (listId: string) => readonly { id: string }[],
): KeyMove | null {
  const own = shown(fromList);
  const at = own.findIndex((c) => c.id === cardId);
  if (at < 0) return null;
  let listId = fromList;
  let rest = own.filter((c) => c.id !== cardId);
  let to: number;
  if (step === 'up' || step === 'down') {
    to = at + (step === 'up' ? -1 : 1);
    if (to < 0 || to > rest.length) return null;
  } else {
    const i = listIds.indexOf(fromList) + (step === 'left' ? -1 : 1);
    if (i < 0 || i >= listIds.length || listIds.indexOf(fromList) < 0) return null;
    listId = listIds[i];
    rest = shown(listId).filter((c) => c.id !== cardId);
    to = Math.min(at, rest.length);
  }
  return { listId, beforeId: rest[to]?.id ?? null, position: to + 1, count: rest.length + 1 };
}
