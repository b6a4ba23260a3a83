// Colours of lists and carts. Colours come from the library, from file tags
// and from the picker; only a plain "#rrggbb" is ever put into a style, so no
// outside text can add style rules of its own.

export const LIST_PALETTE = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#8b5cf6',
  '#ec4899',
] as const;

const HEX = /^#[0-9a-fA-F]{6}$/;

export function isHexColour(value: unknown): value is string {
  return typeof value === 'string' && HEX.test(value);
}

/** The colour in lower case when it is "#rrggbb" (any case), else null. */
export function hexColour(value: unknown): string | null {
  return isHexColour(value) ? value.toLowerCase() : null;
}

export function paletteColour(index: number): string {
  const i = ((index % LIST_PALETTE.length) + LIST_PALETTE.length) % LIST_PALETTE.length;
  return LIST_PALETTE[i];
}

export interface TileInk {
  text: string;
  muted: string;
  tint: string;
}

/** Text colours that read on a tile of this background; null leaves the theme's. */
export function inkFor(background: string): TileInk | null {
  if (!isHexColour(background)) return null;
  const n = parseInt(background.slice(1), 16);
  const luma = (0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
  return luma > 0.5
    ? { text: '#141414', muted: 'rgba(20, 20, 20, 0.65)', tint: 'rgba(255, 255, 255, 0.6)' }
    : { text: '#f5f5f5', muted: 'rgba(245, 245, 245, 0.75)', tint: 'rgba(0, 0, 0, 0.55)' };
}
