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

const DARK_INK: TileInk = { text: '#141414', muted: 'rgba(20, 20, 20, 0.8)', tint: 'rgba(255, 255, 255, 0.6)' };
const LIGHT_INK: TileInk = { text: '#f5f5f5', muted: 'rgba(245, 245, 245, 0.85)', tint: 'rgba(0, 0, 0, 0.55)' };

/** Relative luminance of an sRGB colour given as 0xrrggbb. */
function luminance(n: number): number {
  const linear = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear((n >> 16) & 255) + 0.7152 * linear((n >> 8) & 255) + 0.0722 * linear(n & 255);
}

/** How far apart two luminances read, from 1 (the same) to 21 (black on white). */
const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

const DARK_LUMINANCE = luminance(0x141414);
const LIGHT_LUMINANCE = luminance(0xf5f5f5);

/**
 * Text colours that read on a tile of this background: whichever of the dark
 * and the light ink stands out more from it. The muted ink is strong enough to
 * keep 3:1 on any colour. Null leaves the theme's.
 */
export function inkFor(background: string): TileInk | null {
  if (!isHexColour(background)) return null;
  const bg = luminance(parseInt(background.slice(1), 16));
  return contrast(DARK_LUMINANCE, bg) >= contrast(LIGHT_LUMINANCE, bg) ? DARK_INK : LIGHT_INK;
}
