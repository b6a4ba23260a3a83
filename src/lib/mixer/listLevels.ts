// What the mixer's meters show: per list, the louder level of each channel
// over the carts of that list that are on air.

export interface ChannelLevels {
  levelL: number;
  levelR: number;
}

/** The levels by list id; carts whose list is unknown are left out. */
export function listLevels(
  playing: Iterable<[string, ChannelLevels]>,
  listOf: (cardId: string) => string | undefined,
): Map<string, ChannelLevels> {
  const out = new Map<string, ChannelLevels>();
  for (const [cardId, lv] of playing) {
    const listId = listOf(cardId);
    if (listId === undefined) continue;
    const seen = out.get(listId);
    out.set(listId, {
      levelL: Math.max(seen?.levelL ?? -Infinity, lv.levelL),
      levelR: Math.max(seen?.levelR ?? -Infinity, lv.levelR),
    });
  }
  return out;
}
