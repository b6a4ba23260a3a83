import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Color from 'colorjs.io';
import { describe, expect, it } from 'vitest';
import { buildThemeTokens, contrastRatio, FAMILIES, SHADES, themeStylesheet } from './palette';
import { THEMES } from './themes';

const HERE = dirname(fileURLToPath(import.meta.url));
const CSS_PATH = join(HERE, 'themes.css');
const SEMANTIC_PATH = join(HERE, 'semantic.css');

/** Resolves var() references against one theme's variables and the semantic rule of a mode. */
function resolver(accent: string, mode: 'light' | 'dark') {
  const vars = new Map(buildThemeTokens(accent).variables);
  const semantic = readFileSync(SEMANTIC_PATH, 'utf8');
  const blocks = semantic.split(/\n(?=:root)/);
  const apply = (block: string) => {
    for (const m of block.matchAll(/(--[\w-]+):\s*([^;]+);/g)) vars.set(m[1], m[2].trim());
  };
  apply(blocks.find((b) => b.startsWith(':root {'))!);
  if (mode === 'dark') apply(blocks.find((b) => b.startsWith(":root[data-mode='dark']"))!);
  const resolve = (value: string, depth = 0): string => {
    const m = /^var\((--[\w-]+)\)$/.exec(value);
    if (!m) return value;
    expect(depth, `reference loop at ${value}`).toBeLessThan(10);
    const next = vars.get(m[1]);
    expect(next, `${m[1]} is defined`).toBeDefined();
    return resolve(next!, depth + 1);
  };
  return (name: string) => resolve(`var(${name})`);
}

describe('theme tokens', () => {
  it('the committed style sheet is what the generator makes', () => {
    const css = themeStylesheet();
    if (process.env.PLENKO_WRITE_THEME_CSS) writeFileSync(CSS_PATH, css);
    expect(readFileSync(CSS_PATH, 'utf8')).toBe(css);
  });

  it.each(THEMES.map((t) => [t.id, t.accent]))('%s defines all 203 variables, unique, with the accent at primary 500', (_id, accent) => {
    const vars = buildThemeTokens(accent).variables;
    const names = vars.map(([n]) => n);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toHaveLength(203);
    for (const family of FAMILIES) {
      for (const shade of SHADES) {
        expect(names).toContain(`--color-${family}-${shade}`);
        expect(names).toContain(`--color-${family}-contrast-${shade}`);
      }
      expect(names).toContain(`--color-${family}-contrast-dark`);
      expect(names).toContain(`--color-${family}-contrast-light`);
    }
    expect(new Map(vars).get('--color-primary-500')).toBe(accent);
    for (const [name, value] of vars) {
      if (/^--color-\w+-\d+$/.test(name)) expect(value, name).toMatch(/^oklch\([\d.]+ [\d.]+ [\d.]+\)$/);
    }
  });

  it('each family gets darker from shade 50 to 950', () => {
    for (const theme of THEMES) {
      const vars = new Map(buildThemeTokens(theme.accent).variables);
      for (const family of FAMILIES) {
        const lightness = SHADES.map((s) => Number(/oklch\(([\d.]+)/.exec(vars.get(`--color-${family}-${s}`)!)![1]));
        const sorted = [...lightness].sort((a, b) => b - a);
        expect(lightness, `${theme.id} ${family}`).toEqual(sorted);
      }
    }
  });
});

describe('readability', () => {
  const cases = THEMES.flatMap((t) => (['light', 'dark'] as const).map((mode) => [t.id, mode, t.accent] as const));

  it.each(cases)('%s in %s mode: text reads on every background', (_id, mode, accent) => {
    const v = resolver(accent, mode);
    for (const bg of ['--bg', '--bg-card', '--bg-input', '--bg-menu', '--bg-ctrl', '--bg-hover']) {
      expect(contrastRatio(v('--fg'), v(bg)), `--fg on ${bg}`).toBeGreaterThanOrEqual(7);
    }
    for (const bg of ['--bg', '--bg-card', '--bg-input', '--bg-menu']) {
      expect(contrastRatio(v('--fg-muted'), v(bg)), `--fg-muted on ${bg}`).toBeGreaterThanOrEqual(4.5);
    }
    expect(contrastRatio(v('--accent-fg'), v('--accent')), 'accent label').toBeGreaterThanOrEqual(4.5);
    const anchor = mode === 'light' ? '--anchor-font-color' : '--anchor-font-color-dark';
    expect(contrastRatio(v(anchor), v('--bg')), 'links').toBeGreaterThanOrEqual(4.5);
    const base = mode === 'light' ? '--base-font-color' : '--base-font-color-dark';
    const body = mode === 'light' ? '--body-background-color' : '--body-background-color-dark';
    expect(contrastRatio(v(base), v(body)), 'base text').toBeGreaterThanOrEqual(7);
    // Warning texts use one shade in both modes: it has to sit between the
    // two backgrounds, where no colour reaches 4.5:1 on both.
    expect(contrastRatio(v('--color-warning-600'), v('--bg')), 'warning text').toBeGreaterThanOrEqual(4);
    // The current entry of a picker list: accent-hued text on a 15 % accent tint of the menu.
    const tint = Color.mix(v('--accent'), v('--bg-menu'), 0.85, { space: 'oklab' }).toString();
    for (const bg of [v('--bg-menu'), tint]) {
      expect(contrastRatio(v('--accent-text'), bg), `accent text on ${bg}`).toBeGreaterThanOrEqual(4.5);
    }
    for (const name of ['--text-success', '--text-error']) {
      expect(contrastRatio(v(name), v('--bg-card')), `${name} on the bars`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it.each(THEMES.map((t) => [t.id, t.accent]))('%s: every shade has a contrast colour of at least 4.5:1', (_id, accent) => {
    const v = resolver(accent, 'light');
    for (const family of FAMILIES) {
      for (const shade of SHADES) {
        const ratio = contrastRatio(v(`--color-${family}-contrast-${shade}`), v(`--color-${family}-${shade}`));
        expect(ratio, `${family}-${shade}`).toBeGreaterThanOrEqual(4.5);
      }
    }
  });
});
