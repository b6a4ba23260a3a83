import { isLanguageId, DEFAULT_LANGUAGE } from '../i18n/languages';

/**
 * The address of the manual page for a language. Only the seven known ids
 * reach the address: anything else gives the English page.
 */
export function manualAddress(language: unknown): string {
  const id = isLanguageId(language) ? language : DEFAULT_LANGUAGE;
  return `./manual/user_manual_${id}.html`;
}

/** The live theme's colours that the manual page styles itself with. */
const VARIABLES = ['--accent', '--bg', '--bg-card', '--fg', '--fg-muted', '--border'] as const;

export const MANUAL_STYLE_ID = 'vl-manual-theme';

/**
 * The style sheet that dresses a manual page in the live theme, from the
 * computed variables of the page's root; null when the theme has no accent,
 * so the manual keeps its own colours.
 */
export function manualThemeCss(read: (name: string) => string): string | null {
  const v = Object.fromEntries(VARIABLES.map((name) => [name, read(name).trim()]));
  const accent = v['--accent'];
  if (!accent) return null;
  return [
    ':root {',
    `  --accent: ${accent};`,
    `  --accent2: color-mix(in srgb, ${accent} 72%, #000);`,
    `  --bg: ${v['--bg']};`,
    `  --bg-card: ${v['--bg-card']};`,
    `  --fg: ${v['--fg']};`,
    `  --fg-muted: ${v['--fg-muted']};`,
    `  --border: ${v['--border']};`,
    '}',
    'html { scrollbar-width: thin; scrollbar-color: color-mix(in srgb, var(--fg) 24%, transparent) transparent; }',
    '::-webkit-scrollbar { width: 10px; height: 10px; background: transparent; }',
    '::-webkit-scrollbar-track { background: transparent; }',
    '::-webkit-scrollbar-thumb { background: color-mix(in srgb, var(--fg) 22%, transparent); border-radius: 6px; border: 2px solid transparent; background-clip: padding-box; }',
  ].join('\n');
}

/**
 * Writes the live theme into a manual page's document. Does nothing until
 * the page has a head, or when the theme has no accent.
 */
export function applyManualTheme(doc: Document | null | undefined, root: Element): void {
  if (!doc?.head) return;
  const style = getComputedStyle(root);
  const css = manualThemeCss((name) => style.getPropertyValue(name));
  if (css === null) return;
  let el = doc.head.querySelector<HTMLStyleElement>(`style#${MANUAL_STYLE_ID}`);
  if (!el) {
    el = doc.createElement('style');
    el.id = MANUAL_STYLE_ID;
    doc.head.appendChild(el);
  }
  el.textContent = css;
}
