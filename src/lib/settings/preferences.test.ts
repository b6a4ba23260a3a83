import { describe, expect, it } from 'vitest';
import { readBoolean, readRetrigger } from './preferences';

describe('readRetrigger', () => {
  it.each([
    ['ramp 2.4 reads as 3', { mode: 'replay', rampDbPerSec: 2.4, rightClick: 'fadeOut' }, { mode: 'replay', rampDbPerSec: 3, rightClick: 'fadeOut' }],
    ['ramp 50.6 reads as 50', { mode: 'fadeOut', rampDbPerSec: 50.6, rightClick: 'none' }, { mode: 'fadeOut', rampDbPerSec: 50, rightClick: 'none' }],
    ['ramp 20.5 reads as 21', { mode: 'stop', rampDbPerSec: 20.5, rightClick: 'stop' }, { mode: 'stop', rampDbPerSec: 21, rightClick: 'stop' }],
    ['a ramp stored as text is ignored', { mode: 'replay', rampDbPerSec: '12', rightClick: 'none' }, { mode: 'replay', rampDbPerSec: 20, rightClick: 'none' }],
    ['a ramp that is not finite is ignored', { rampDbPerSec: Infinity }, { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' }],
    ['an unknown mode keeps the default, the valid fields are taken', { mode: 'loop', rampDbPerSec: 12, rightClick: 'stop' }, { mode: 'stop', rampDbPerSec: 12, rightClick: 'stop' }],
    ['an unknown right click keeps the default', { mode: 'fadeOut', rightClick: 'replay' }, { mode: 'fadeOut', rampDbPerSec: 20, rightClick: 'none' }],
    ['a value that is not an object is ignored whole', 'fadeOut', { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' }],
    ['an array is ignored whole', ['fadeOut'], { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' }],
    ['a missing value gives the defaults', undefined, { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' }],
  ])('%s', (_name, stored, expected) => {
    expect(readRetrigger(stored)).toEqual(expected);
  });
});

describe('readBoolean', () => {
  it('takes only booleans', () => {
    expect([true, false, 'true', 1, null, undefined].map((v) => readBoolean(v))).toEqual([
      true,
      false,
      false,
      false,
      false,
      false,
    ]);
  });
});
