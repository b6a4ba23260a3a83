import { describe, expect, it } from 'vitest';
import { displayName, fileDetail, resultText, sizeText, skippedLines } from '../../src/lib/library/importText';
import { parseListCount, parsePort, resolveRoute, senderRules } from '../../src/lib/config/configFields';
import { english } from './fakes';

describe('import list formatting', () => {
  it.each([
    ['Morning.json', 'Morning'],
    ['NIGHT.JSON', 'NIGHT'],
    ['mixed.Json', 'mixed'],
    ['a.json.bak', 'a.json.bak'],
    ['.json', ''],
  ])('%s shows as %s', (name, shown) => expect(displayName(name)).toBe(shown));

  it.each([
    [0, 'en', '0 B'],
    [1023, 'en', '1023 B'],
    [1024, 'en', '1 KB'],
    [1536, 'en', '1.5 KB'],
    [5_242_880, 'en', '5 MB'],
    [1_100_000, 'en', '1 MB'],
    [1536, 'de', '1,5 KB'],
  ])('%i bytes in %s read %s', (bytes, locale, text) => expect(sizeText(bytes, locale)).toBe(text));

  it('joins date and size, leaving out an unknown date', () => {
    expect(fileDetail({ size: 1536 }, 'en')).toBe('1.5 KB');
    const line = fileDetail({ size: 10, modified: Date.UTC(2026, 2, 14, 9, 30) }, 'en');
    expect(line).toMatch(/2026.* · 10 B$/);
  });

  it('lists eight skipped paths and counts the others', () => {
    const eleven = Array.from({ length: 11 }, (_, i) => ({ filePath: `/m/${i}.mp3` }));
    const lines = skippedLines(eleven);
    expect(lines.length).toBe(9);
    expect(lines[7]).toBe('/m/7.mp3');
    expect(lines[8]).toBe('… +3');
    expect(skippedLines(eleven.slice(0, 8)).length).toBe(8);
  });

  it('words the results of both answers, absent counts as 0', () => {
    expect(resultText(english, 'append', { added: 4, newColumns: 1 })).toBe('Library appended — carts added: 4 · new lists: 1');
    expect(resultText(english, 'overwrite', {})).toBe('Library replaced — lists: 0 · carts: 0');
  });
});

describe('configuration fields', () => {
  it.each([
    ['1', 1],
    ['65535', 65535],
    [' 9251 ', 9251],
    ['0', undefined],
    ['65536', undefined],
    ['80.5', undefined],
    ['', undefined],
    ['-1', undefined],
    ['1e3', undefined],
  ])('port %j gives %j', (text, port) => expect(parsePort(text)).toBe(port));

  it.each([
    ['1', 1],
    ['16', 16],
    ['17', undefined],
    ['0', undefined],
    ['2.5', undefined],
  ])('list count %j gives %j', (text, n) => expect(parseListCount(text)).toBe(n));

  it('resolves routes by id, then by a name that only one device has', () => {
    const devices = [
      { id: 'pa:a', name: 'Studio' },
      { id: 'pa:b', name: 'Desk' },
      { id: 'pa:c', name: 'Desk (2)' },
    ];
    expect(resolveRoute('pa:b', devices)?.id).toBe('pa:b');
    expect(resolveRoute('Studio', devices)?.id).toBe('pa:a');
    expect(resolveRoute('Desk', devices)).toBeUndefined();
    expect(resolveRoute('pa:gone', devices)).toBeUndefined();
    expect(resolveRoute(undefined, devices)).toBeUndefined();
  });

  it('cleans the allowed senders text into rules', () => {
    expect(senderRules(' 10.0.0.1 \r\n\n  192.168.1.* \n')).toEqual(['10.0.0.1', '192.168.1.*']);
  });
});
