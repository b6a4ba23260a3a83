// Reading the playback preferences that the front end keeps in settings.json.
// Every field is taken only when it is valid; an invalid one keeps its
// default while the valid ones are taken.

export type RetriggerMode = 'fadeOut' | 'replay' | 'stop';
export type RightClickAction = 'none' | 'stop' | 'fadeOut';

export interface RetriggerSettings {
  mode: RetriggerMode;
  rampDbPerSec: number;
  rightClick: RightClickAction;
}

export const RETRIGGER_MODES: readonly RetriggerMode[] = ['fadeOut', 'replay', 'stop'];
export const RIGHT_CLICK_ACTIONS: readonly RightClickAction[] = ['none', 'stop', 'fadeOut'];

export const RAMP_MIN_DB_PER_SEC = 3;
export const RAMP_MAX_DB_PER_SEC = 50;

export const DEFAULT_RETRIGGER: Readonly<RetriggerSettings> = {
  mode: 'stop',
  rampDbPerSec: 20,
  rightClick: 'none',
};

/** A ramp rounded to whole dB per second and clamped to 3..50; null when not a finite number. */
export function normaliseRamp(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(RAMP_MAX_DB_PER_SEC, Math.max(RAMP_MIN_DB_PER_SEC, Math.round(value)));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** The stored `retrigger` object read field by field; anything but an object gives the defaults. */
export function readRetrigger(value: unknown): RetriggerSettings {
  if (!isRecord(value)) return { ...DEFAULT_RETRIGGER };
  return {
    mode: oneOf(value.mode, RETRIGGER_MODES, DEFAULT_RETRIGGER.mode),
    rampDbPerSec: normaliseRamp(value.rampDbPerSec) ?? DEFAULT_RETRIGGER.rampDbPerSec,
    rightClick: oneOf(value.rightClick, RIGHT_CLICK_ACTIONS, DEFAULT_RETRIGGER.rightClick),
  };
}

/** A stored switch: taken only when it is a boolean. */
export function readBoolean(value: unknown, fallback = false): boolean {
  return typeof value === 'boolean' ? value : fallback;
}
