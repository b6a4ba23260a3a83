// The seventeen colour themes in picker order. The accent is each theme's
// primary colour at shade 500; the rest of a theme's palette is generated
// from it (see palette.ts) and shipped as the static style sheet themes.css.

export const THEMES = [
  { id: 'alaro', accent: 'oklch(0.735 0.100 65)' },
  { id: 'alcudia', accent: 'oklch(0.744 0.163 172)' },
  { id: 'andratx', accent: 'oklch(0.530 0.258 274)' },
  { id: 'banyalbufar', accent: 'oklch(0.650 0.195 255)' },
  { id: 'bedinat', accent: 'oklch(0.59 0.20 231)' },
  { id: 'cabrera', accent: 'oklch(0.715 0.143 215.221)' },
  { id: 'capdepera', accent: 'oklch(0.623 0.214 259)' },
  { id: 'deia', accent: 'oklch(0.618 0.191 281)' },
  { id: 'dragonera', accent: 'oklch(0.656 0.241 354.308)' },
  { id: 'formentor', accent: 'oklch(0.554 0.046 257.417)' },
  { id: 'fornalutx', accent: 'oklch(0.585 0.270 27)' },
  { id: 'illetes', accent: 'oklch(0.760 0.177 59)' },
  { id: 'manacor', accent: 'oklch(0.622 0.086 153)' },
  { id: 'palmanova', accent: 'oklch(0.610 0.240 262)' },
  { id: 'sineu', accent: 'oklch(0.520 0.230 272)' },
  { id: 'soller', accent: 'oklch(0.585 0.233 277.117)' },
  { id: 'valdemossa', accent: 'oklch(0.553 0.013 58.071)' },
] as const;

export type ThemeId = (typeof THEMES)[number]['id'];
export type Mode = 'light' | 'dark';

export const DEFAULT_THEME: ThemeId = 'illetes';
export const DEFAULT_MODE: Mode = 'dark';

export const THEME_IDS: readonly ThemeId[] = THEMES.map((t) => t.id);

/** Accent of every theme, for the picker, which shows all swatches at once. */
export const themeAccents: Readonly<Record<ThemeId, string>> = Object.fromEntries(
  THEMES.map((t) => [t.id, t.accent]),
) as Record<ThemeId, string>;

export function isThemeId(value: unknown): value is ThemeId {
  return typeof value === 'string' && (THEME_IDS as readonly string[]).includes(value);
}

export function isMode(value: unknown): value is Mode {
  return value === 'light' || value === 'dark';
}

/** The theme's label: its id with the first letter upper-cased. */
export function themeLabel(id: string): string {
  return id.charAt(0).toUpperCase() + id.slice(1);
}
