// Where a file dropped from the desktop lands: which list, and before which
// cart. The board marks every list's card area and every card with an id
// written with a leading ":".

export const LIST_CARDS_ATTR = 'data-kanban-column-cards';
export const CARD_ATTR = 'data-kanban-card-id';

export interface DropTarget {
  listId: string;
  /** The cart the files go before; null for the end of the list. */
  beforeId: string | null;
}

const unprefix = (v: string) => (v.startsWith(':') ? v.slice(1) : v);

/** The drop target under `el` (the element at the drop point) for a point at height `y`. */
export function dropTargetAt(el: Element | null, y: number): DropTarget | null {
  const area = el?.closest(`[${LIST_CARDS_ATTR}]`);
  if (!el || !area) return null;
  const listId = unprefix(area.getAttribute(LIST_CARDS_ATTR) ?? '');
  const card = el.closest(`[${CARD_ATTR}]`);
  if (!card || !area.contains(card)) return { listId, beforeId: null };
  const r = card.getBoundingClientRect();
  if (y < r.top + r.height / 2) return { listId, beforeId: unprefix(card.getAttribute(CARD_ATTR) ?? '') };
  let next = card.nextElementSibling;
  while (next && !next.hasAttribute(CARD_ATTR)) next = next.nextElementSibling;
  return { listId, beforeId: next ? unprefix(next.getAttribute(CARD_ATTR) ?? '') : null };
}
