import { beforeEach, describe, expect, it } from 'vitest';
import { fakeMirror } from '../../../tests/unit/fakes';
import { TABLES } from './languages';
import { LocaleStore } from './localeStore.svelte';
import { fillPlaceholders, textIn } from './translate';

let locale: LocaleStore;
let translate: LocaleStore['t'];

beforeEach(() => {
  locale = new LocaleStore(fakeMirror().mirror);
  translate = locale.t;
});

describe('translate', () => {
  it('fills placeholders, and leaves them when no parameters are given', () => {
    expect(translate('board.cardCount', { count: 3 })).toBe('3 carts');
    expect(translate('board.cardCount')).toBe('{count} carts');
    expect(translate('board.cardCountFiltered', { count: 12, shown: 0 })).toBe('0 of 12 carts');
    expect(translate('board.cardCountFiltered', { count: 12 })).toBe('{shown} of 12 carts');
  });

  it('inserts values literally, in one pass', () => {
    // "$&" and "$'" would be expanded by a string replace; an inserted
    // "{count}" must not be filled a second time.
    expect(translate('config.cardsMoved', { count: 2, column: "Jingles $& $' {count}" })).toBe(
      `2 cart(s) moved to "Jingles $& $' {count}"`,
    );
    expect(translate('config.cardsMoved', { column: '{count}', count: 5 })).toBe('5 cart(s) moved to "{count}"');
  });

  it('writes numbers in their usual decimal form', () => {
    expect(fillPlaceholders('{a}|{b}|{c}', { a: 1.5, b: -0, c: 1e21 })).toBe('1.5|0|1e+21');
  });

  it.each(['common', 'nothing.here', 'board.cardCount.extra', '', 'board.', 'common.toString', '__proto__'])(
    'gives the key itself for %j',
    (key) => {
      expect(translate(key)).toBe(key);
    },
  );

  it('follows the current language', () => {
    locale.set('de');
    expect(translate('board.cardCount', { count: 3 })).toBe('3 Carts');
    locale.set('fr');
    expect(translate('update.upToDate')).toBe('Vous êtes à jour');
  });

  it('falls back to English for a key only the English table holds', () => {
    const section = TABLES.nl.update as Record<string, string>;
    const saved = section.upToDate;
    delete section.upToDate;
    try {
      locale.set('nl');
      expect(translate('update.upToDate')).toBe('You are up to date');
    } finally {
      section.upToDate = saved;
    }
  });
});
