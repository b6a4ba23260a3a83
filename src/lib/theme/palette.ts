// Generates every theme's design tokens from its accent. Only the accent is
// given per theme; the other shades, families and typography values follow
// from it here, so that all seventeen themes are complete and readable in
// both modes. The output is the committed style sheet themes.css: run
// `PLENKO_WRITE_THEME_CSS=1 npx vitest run src/lib/theme` after changing
// anything in this file.

import Color from 'colorjs.io';
import { THEMES } from './themes';

export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
export type Shade = (typeof SHADES)[number];

export const FAMILIES = [
  'primary',
  'secondary',
  'tertiary',
  'success',
  'warning',
  'error',
  'surface',
] as const;
export type Family = (typeof FAMILIES)[number];

interface Oklch {
  l: number;
  c: number;
  h: number;
}

// The lightest and darkest a generated shade gets.
const TOP_L = 0.985;
const BOTTOM_L = 0.17;

// How far from the base colour towards white (shades above 500) or towards
// the darkest shade (below 500) each shade lies, and how much of the base
// chroma it keeps: pale and deep shades carry less colour.
const SHADE_STEPS: Record<Shade, { towards: number; chroma: number }> = {
  50: { towards: 0.95, chroma: 0.12 },
  100: { towards: 0.88, chroma: 0.25 },
  200: { towards: 0.75, chroma: 0.45 },
  300: { towards: 0.55, chroma: 0.7 },
  400: { towards: 0.3, chroma: 0.9 },
  500: { towards: 0, chroma: 1 },
  600: { towards: 0.18, chroma: 0.95 },
  700: { towards: 0.36, chroma: 0.85 },
  800: { towards: 0.54, chroma: 0.72 },
  900: { towards: 0.7, chroma: 0.6 },
  950: { towards: 0.84, chroma: 0.45 },
};

// Surfaces carry the page: fixed lightness steps (chosen for text contrast
// in both modes) with only a trace of the accent's hue.
const SURFACE_L: Record<Shade, number> = {
  50: 0.985,
  100: 0.967,
  200: 0.922,
  300: 0.87,
  400: 0.708,
  500: 0.53,
  600: 0.446,
  700: 0.373,
  800: 0.28,
  900: 0.215,
  950: 0.16,
};

// Status colours mean the same thing in every theme.
const STATUS_BASE: Record<'success' | 'warning' | 'error', Oklch> = {
  success: { l: 0.627, c: 0.17, h: 149 },
  warning: { l: 0.68, c: 0.16, h: 62 },
  error: { l: 0.577, c: 0.215, h: 27 },
};

// Text on shades: near-black and white. Between the two every shade offers
// at least 4.5:1 to one of them.
const CONTRAST_DARK_L = 0.1;
const CONTRAST_LIGHT: Oklch = { l: 1, c: 0, h: 0 };

function parseOklch(text: string): Oklch {
  const [l, c, h] = new Color(text).to('oklch').coords.map((v) => Number(v ?? 0));
  return { l, c, h };
}

function round(v: number, digits: number): number {
  const f = 10 ** digits;
  return Math.round(v * f) / f;
}

function formatOklch({ l, c, h }: Oklch): string {
  return `oklch(${round(l, 3)} ${round(c, 3)} ${round(h, 3)})`;
}

/** Keeps lightness and hue and lowers chroma until the colour fits sRGB. */
function fitChroma(colour: Oklch): Oklch {
  const inGamut = (c: number) => new Color('oklch', [colour.l, c, colour.h]).inGamut('srgb');
  if (inGamut(colour.c)) return colour;
  let lo = 0;
  let hi = colour.c;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (inGamut(mid)) lo = mid;
    else hi = mid;
  }
  // Rounded down so the written value stays inside the gamut.
  return { ...colour, c: Math.floor(lo * 1000) / 1000 };
}

function ramp(base: Oklch): Record<Shade, Oklch> {
  const out = {} as Record<Shade, Oklch>;
  for (const shade of SHADES) {
    const step = SHADE_STEPS[shade];
    const target = shade < 500 ? TOP_L : BOTTOM_L;
    const l = base.l + (target - base.l) * step.towards;
    out[shade] = fitChroma({ l, c: base.c * step.chroma, h: base.h });
  }
  return out;
}

function surfaceRamp(accent: Oklch): Record<Shade, Oklch> {
  const tint = Math.min(accent.c * 0.12, 0.016);
  const out = {} as Record<Shade, Oklch>;
  for (const shade of SHADES) {
    const pale = shade <= 100 || shade >= 900;
    out[shade] = fitChroma({ l: SURFACE_L[shade], c: pale ? tint * 0.6 : tint, h: accent.h });
  }
  return out;
}

/** Relative luminance as the screen shows the colour (clipped to sRGB). */
export function luminance(css: string): number {
  return new Color(css).to('srgb').toGamut({ method: 'clip' }).luminance;
}

/** WCAG 2 contrast ratio of two CSS colours. */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export interface ThemeTokens {
  /** Custom property name (with "--") to value, in style-sheet order. */
  variables: [string, string][];
}

function familyVariables(
  family: Family,
  shades: Record<Shade, Oklch>,
  contrastDark: Oklch,
): [string, string][] {
  const dark = formatOklch(contrastDark);
  const light = formatOklch(CONTRAST_LIGHT);
  const vars: [string, string][] = [];
  for (const shade of SHADES) vars.push([`--color-${family}-${shade}`, formatOklch(shades[shade])]);
  vars.push([`--color-${family}-contrast-dark`, dark]);
  vars.push([`--color-${family}-contrast-light`, light]);
  for (const shade of SHADES) {
    const colour = formatOklch(shades[shade]);
    const onDark = contrastRatio(colour, dark) >= contrastRatio(colour, light);
    vars.push([
      `--color-${family}-contrast-${shade}`,
      `var(--color-${family}-contrast-${onDark ? 'dark' : 'light'})`,
    ]);
  }
  return vars;
}

/** The first shade, in the given order, that reads at 4.5:1 on `background`. */
function readableShade(order: readonly Shade[], shades: Record<Shade, Oklch>, background: Oklch): Shade {
  for (const shade of order) {
    if (contrastRatio(formatOklch(shades[shade]), formatOklch(background)) >= 4.5) return shade;
  }
  return order[order.length - 1];
}

const FONT_FAMILY = "'Inter Variable', ui-sans-serif, system-ui, -apple-system, 'Segoe UI', sans-serif";

export function buildThemeTokens(accentText: string): ThemeTokens {
  const accent = parseOklch(accentText);
  const primary = ramp(accent);
  // The accent itself is the theme's signature: shade 500 is kept exactly.
  primary[500] = accent;
  const families: Record<Family, Record<Shade, Oklch>> = {
    primary,
    secondary: ramp({ l: accent.l, c: accent.c * 0.75, h: (accent.h + 30) % 360 }),
    tertiary: ramp({ l: accent.l, c: accent.c * 0.6, h: (accent.h + 180) % 360 }),
    success: ramp(STATUS_BASE.success),
    warning: ramp(STATUS_BASE.warning),
    error: ramp(STATUS_BASE.error),
    surface: surfaceRamp(accent),
  };
  const contrastDark: Oklch = { l: CONTRAST_DARK_L, c: Math.min(accent.c * 0.1, 0.01), h: accent.h };

  const variables: [string, string][] = [];
  for (const family of FAMILIES) variables.push(...familyVariables(family, families[family], contrastDark));
  // The accent is written exactly as the theme list gives it.
  variables[SHADES.indexOf(500)][1] = accentText;

  // Links must read on the page background: the palest primary shade that
  // does so on the light page, the brightest one on the dark page.
  const surface = families.surface;
  const anchorLight = readableShade([500, 600, 700, 800, 900, 950], primary, surface[50]);
  const anchorDark = readableShade([400, 300, 200, 100, 50], primary, surface[950]);
  // Strongly saturated accents carry headings with less weight.
  const headingWeight = accent.c >= 0.2 ? '600' : '700';

  variables.push(
    ['--spacing', '.25rem'],
    ['--text-scaling', '1.067'],
    ['--base-font-color', 'var(--color-surface-950)'],
    ['--base-font-color-dark', 'var(--color-surface-50)'],
    ['--base-font-family', FONT_FAMILY],
    ['--base-font-size', 'inherit'],
    ['--base-line-height', 'inherit'],
    ['--base-font-weight', 'normal'],
    ['--base-font-style', 'normal'],
    ['--base-letter-spacing', '0em'],
    ['--heading-font-color', 'inherit'],
    ['--heading-font-color-dark', 'inherit'],
    ['--heading-font-family', FONT_FAMILY],
    ['--heading-font-weight', headingWeight],
    ['--heading-font-style', 'normal'],
    ['--heading-letter-spacing', 'inherit'],
    ['--anchor-font-color', `var(--color-primary-${anchorLight})`],
    ['--anchor-font-color-dark', `var(--color-primary-${anchorDark})`],
    ['--anchor-font-family', 'inherit'],
    ['--anchor-font-size', 'inherit'],
    ['--anchor-line-height', 'inherit'],
    ['--anchor-font-weight', '500'],
    ['--anchor-font-style', 'inherit'],
    ['--anchor-letter-spacing', 'inherit'],
    ['--anchor-text-decoration', 'none'],
    ['--anchor-text-decoration-hover', 'underline'],
    ['--anchor-text-decoration-active', 'none'],
    ['--anchor-text-decoration-focus', 'none'],
    ['--body-background-color', 'var(--color-surface-50)'],
    ['--body-background-color-dark', 'var(--color-surface-950)'],
    ['--radius-base', '.375rem'],
    ['--radius-container', '.5rem'],
    ['--default-border-width', '1px'],
    ['--default-divide-width', '1px'],
    ['--default-ring-width', '1px'],
  );
  return { variables };
}

/** The style sheet with one rule per theme, keyed by the root's data-theme. */
export function themeStylesheet(): string {
  const parts = [
    '/* Generated by palette.ts from each theme\'s accent: do not edit by hand. */',
  ];
  for (const theme of THEMES) {
    const body = buildThemeTokens(theme.accent)
      .variables.map(([name, value]) => `  ${name}: ${value};`)
      .join('\n');
    parts.push(`[data-theme='${theme.id}'] {\n${body}\n}`);
  }
  return parts.join('\n\n') + '\n';
}
