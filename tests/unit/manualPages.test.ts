// The manual pages ship as they are: every language self-contained, dark by
// default, styled only through the theme variables, and without anything
// that reaches outside the page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGES } from '../../src/lib/i18n/languages';

const SECTIONS = [
  'board', 'assigning', 'playing', 'mixer', 'card', 'arranging', 'locked',
  'editing', 'removing', 'configuration', 'udp', 'control-api', 'browser', 'troubleshooting',
];

const VARIABLES = ['--accent', '--accent2', '--bg', '--bg-card', '--fg', '--fg-muted', '--border'];

function load(id: string): { doc: Document; html: string } {
  const html = readFileSync(join(__dirname, '../../public/manual', `user_manual_${id}.html`), 'utf8');
  return { doc: new DOMParser().parseFromString(html, 'text/html'), html };
}

describe.each(LANGUAGES.map((l) => [l.id] as const))('manual page %s', (id) => {
  const { doc, html } = load(id);

  it('is in its language with the sections in order, each in the table of contents', () => {
    expect(doc.documentElement.lang).toBe(id);
    expect([...doc.querySelectorAll('main section, body section')].map((s) => s.id)).toEqual(SECTIONS);
    expect([...doc.querySelectorAll('nav.toc a')].map((a) => a.getAttribute('href'))).toEqual(SECTIONS.map((s) => `#${s}`));
    for (const section of doc.querySelectorAll('section')) {
      expect(section.querySelector('h2')?.textContent?.trim(), section.id).toBeTruthy();
      expect(section.textContent!.length, section.id).toBeGreaterThan(200);
    }
    expect(doc.querySelector('footer')?.textContent).toBeTruthy();
  });

  it('names the keys that arm a focused cart and the ones that move it', () => {
    const playing = doc.getElementById('playing')!.innerHTML;
    expect(playing).toContain('<kbd>Tab</kbd>');
    const arranging = doc.getElementById('arranging')!.innerHTML;
    expect(arranging).toContain('<kbd>Alt</kbd>+<kbd>↑</kbd>/<kbd>↓</kbd>');
    expect(arranging).toContain('<kbd>Alt</kbd>+<kbd>←</kbd>/<kbd>→</kbd>');
  });

  it('runs nothing and loads nothing from outside', () => {
    expect(doc.querySelectorAll('script, link, iframe, object, embed, img, base, form, meta[http-equiv]').length).toBe(0);
    for (const el of doc.querySelectorAll('*')) {
      for (const attr of el.attributes) {
        expect(attr.name.startsWith('on'), `${el.tagName} ${attr.name}`).toBe(false);
        expect(attr.name === 'src', `${el.tagName} src`).toBe(false);
      }
    }
    for (const a of doc.querySelectorAll('a')) {
      const href = a.getAttribute('href') ?? '';
      expect(href.startsWith('#'), href).toBe(true);
      expect(doc.getElementById(href.slice(1)), href).not.toBeNull();
    }
    expect(html).not.toMatch(/url\(|@import|javascript:/i);
  });

  it('defines the seven theme variables, dark, and colours itself only through them', () => {
    const css = [...doc.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    const root = css.match(/:root\s*\{([^}]*)\}/)![1];
    for (const name of VARIABLES) expect(root, name).toMatch(new RegExp(`${name}\\s*:`));
    expect(root).toMatch(/--accent:\s*#4f7cff;/);
    const rest = css.replace(/:root\s*\{[^}]*\}/, '');
    expect(rest).not.toMatch(/#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(|oklch\(/i);
  });
});

it('the German manual calls beds by the name of the list on the screen', () => {
  // The seeded lists are named Jingles, Beds, ... in every language.
  expect(load('de').doc.querySelector('.lead')?.textContent).toContain('Jingles, Beds,');
});
