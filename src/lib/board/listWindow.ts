// Which lists stand in or near the board's visible width. A board of sixteen
// lists is several screens wide; only the lists that can be seen (and those
// a short scroll away) make tiles. Lists have fixed widths, so this is
// arithmetic on the scroll position and never asks the browser for a layout.

/** A list's width with its border, open and collapsed, and the space between and around lists. */
export const LIST_PX = 262;
export const COLLAPSED_PX = 46;
export const GAP_PX = 10;
export const PAD_PX = 10;
/** How far beyond either edge a list still counts as near. */
export const NEAR_PX = 300;

/** The ids of the lists that overlap [scrollLeft − near, scrollLeft + viewWidth + near]. */
export function listsNearView(
  lists: readonly { id: string; collapsed?: boolean }[],
  scrollLeft: number,
  viewWidth: number,
  near = NEAR_PX,
): Set<string> {
  const from = scrollLeft - near;
  const to = scrollLeft + viewWidth + near;
  const out = new Set<string>();
  let x = PAD_PX;
  for (const list of lists) {
    const width = list.collapsed === true ? COLLAPSED_PX : LIST_PX;
    if (x > to) break;
    if (x + width >= from) out.add(list.id);
    x += width + GAP_PX;
  }
  return out;
}
