// The ink of a tile, measured with an independent colour library: on any
// colour a file or a list can give a tile, the text takes whichever ink reads
// better, and the muted line still stands out at least 3:1.
import Color from 'colorjs.io';
import { describe, expect, it } from 'vitest';
import { LIST_PALETTE, inkFor } from '../../src/lib/board/colours';

const hex = (r: number, g: number, b: number) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;

/** The colour as it shows over the background. */
function over(fg: string, bg: string): Color {
  const top = new Color(fg).to('srgb');
  const under = new Color(bg).to('srgb');
  const a = top.alpha.valueOf();
  return new Color('srgb', top.coords.map((c, i) => (c ?? 0) * a + (under.coords[i] ?? 0) * (1 - a)) as [number, number, number]);
}

const contrast = (fg: string, bg: string) => over(fg, bg).contrast(new Color(bg), 'WCAG21');

describe('tile ink', () => {
  const steps = [0, 51, 102, 153, 204, 255];
  const colours = [...LIST_PALETTE, ...steps.flatMap((r) => steps.flatMap((g) => steps.map((b) => hex(r, g, b))))];

  it('takes the better of the two inks and keeps the muted line at 3:1 on every colour', () => {
    const weak: string[] = [];
    for (const bg of colours) {
      const ink = inkFor(bg)!;
      const other = ink.text === '#141414' ? '#f5f5f5' : '#141414';
      if (contrast(ink.text, bg) < contrast(other, bg)) weak.push(`${bg} text`);
      if (contrast(ink.muted, bg) < 3) weak.push(`${bg} muted ${contrast(ink.muted, bg).toFixed(2)}`);
    }
    expect(weak).toEqual([]);
  });
});
