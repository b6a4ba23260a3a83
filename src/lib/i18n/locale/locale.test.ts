import { describe, expect, it } from 'vitest';
import { LANGUAGES, TABLES } from '../languages';
import { en } from './en';

type Table = Record<string, Record<string, string>>;

function entries(table: Table): Map<string, string> {
  const out = new Map<string, string>();
  for (const [section, keys] of Object.entries(table)) {
    for (const [key, text] of Object.entries(keys)) out.set(`${section}.${key}`, text);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]).sort();

const english = entries(en as unknown as Table);

describe('translation tables', () => {
  it('English holds the 220 keys of the thirteen sections', () => {
    expect(Object.keys(en)).toEqual([
      'common', 'splash', 'topbar', 'login', 'update', 'about', 'news',
      'manual', 'feedback', 'config', 'board', 'importdrawer', 'cart',
    ]);
    expect(english.size).toBe(220);
  });

  it('every language of the picker has a table', () => {
    expect(Object.keys(TABLES).sort()).toEqual(LANGUAGES.map((l) => l.id).sort());
  });

  it.each(LANGUAGES.filter((l) => l.id !== 'en').map((l) => [l.name, l.id] as const))(
    '%s has exactly the English keys, each a non-empty text with the same placeholders',
    (_name, id) => {
      const table = TABLES[id] as unknown as Table;
      expect(Object.keys(table)).toEqual(Object.keys(en));
      const translated = entries(table);
      expect([...translated.keys()]).toEqual([...english.keys()]);
      for (const [key, text] of translated) {
        expect(typeof text, key).toBe('string');
        expect(text.trim(), key).not.toBe('');
        expect(placeholders(text), key).toEqual(placeholders(english.get(key)!));
      }
    },
  );

  it.each(LANGUAGES.map((l) => [l.name, l.id] as const))(
    '%s keeps the product word, file names and remote commands as they are',
    (_name, id) => {
      const t = TABLES[id] as unknown as Table;
      expect(t.config.tabCarts).toBe('Carts');
      expect(t.config.passwordRecovery).toContain('ui_password.dat');
      expect(t.config.libraryHint).toContain('library.json');
      for (const word of ['SELECTA01', 'SELECTC12', 'PLAYA / STOPA']) expect(t.config.udpHint).toContain(word);
      expect(t.config.remoteAllowHint).toContain('192.168.1.*');
      expect(t.login.setPassword).toContain('Plenko');
      // The two halves of the sign-in hint are joined around a bold "Configuration → Access password".
      expect(t.login.setPasswordHintBefore.endsWith(' ')).toBe(true);
      expect(t.login.setPasswordHintAfter.startsWith('.')).toBe(true);
    },
  );
});
