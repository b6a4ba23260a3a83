// The fader's law, its level text and key steps, and the meter scale. Unity
// sits at three quarters of the travel; above it the gain is linear up to
// +10 dB, below it a power curve gives the quiet end room to move.

/** The gain at the top of the fader: +10 dB. */
export const FADER_TOP_GAIN = 10 ** (10 / 20);
export const MAX_GAIN = 4;
const UNITY_POS = 0.75;
const CURVE = 0.28;
/** Gains at or below this read as off. */
const SILENT_GAIN = 0.001;
/** The lowest level above off that a key step reaches. */
const LOWEST_KEY_DB = -59;

/** A gain kept inside 0..4; anything that is not a finite number becomes unity. */
export function clampGain(gain: number): number {
  if (typeof gain !== 'number' || !Number.isFinite(gain)) return 1;
  return Math.min(MAX_GAIN, Math.max(0, gain));
}

export function gainToPosition(gain: number): number {
  if (gain <= 0) return 0;
  if (gain >= 1) return UNITY_POS + ((gain - 1) * (1 - UNITY_POS)) / (FADER_TOP_GAIN - 1);
  return UNITY_POS * gain ** CURVE;
}

export function positionToGain(p: number): number {
  if (p <= 0) return 0;
  if (p >= UNITY_POS) return 1 + ((p - UNITY_POS) * (FADER_TOP_GAIN - 1)) / (1 - UNITY_POS);
  return (p / UNITY_POS) ** (1 / CURVE);
}

/** "−∞ dB" (U+2212) for off, else whole decibels with "+" above 0 dB. */
export function levelText(gain: number): string {
  if (gain <= SILENT_GAIN) return '\u2212∞ dB';
  // Math.round(-0.4) is -0, which prints as 0: fine, and never "+0".
  const db = Math.round(20 * Math.log10(gain));
  return `${db > 0 ? '+' : ''}${db === 0 ? 0 : db} dB`;
}

export function isSameLevel(a: number, b: number | undefined): boolean {
  if (b === undefined) return false;
  if (a === b) return true;
  if (a > 0 && b > 0) return Math.abs(20 * Math.log10(a / b)) < 0.05;
  return false;
}

/** The gain a key gives from `gain`, or undefined for a key the fader ignores. */
export function keyGain(key: string, shift: boolean, gain: number): number | undefined {
  let step: number;
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      step = shift ? 10 : 1;
      break;
    case 'ArrowDown':
    case 'ArrowLeft':
      step = shift ? -10 : -1;
      break;
    case 'Home':
      return FADER_TOP_GAIN;
    case 'End':
      return 0;
    default:
      return undefined;
  }
  if (gain <= SILENT_GAIN) return step > 0 ? 10 ** (LOWEST_KEY_DB / 20) : 0;
  const target = Math.round(20 * Math.log10(gain)) + step;
  if (target < LOWEST_KEY_DB) return 0;
  return Math.min(FADER_TOP_GAIN, 10 ** (target / 20));
}

/**
 * The gain under a pointer at `y` for a fader body whose top edge is `top`
 * and whose cap travels `travel` pixels; the pointer holds the cap's centre.
 */
export function gainAtPointer(y: number, top: number, travel: number): number {
  if (travel <= 0) return 1;
  const offset = Math.min(travel, Math.max(0, y - top - CAP_HEIGHT / 2));
  return positionToGain(1 - offset / travel);
}

export const CAP_HEIGHT = 20;

/**
 * Where the cap's top edge stands, in pixels from the body's top. A gain
 * above +10 dB (only a control surface or a stored level brings one) pins the
 * cap at the top instead of pushing it out of the strip.
 */
export function capOffset(gain: number, bodyHeight: number): number {
  const travel = Math.max(0, bodyHeight - CAP_HEIGHT);
  return Math.max(0, (1 - gainToPosition(gain)) * travel);
}

/** Where the cap's centre stands at unity, in pixels from the body's top. */
export function unityOffset(bodyHeight: number): number {
  const travel = Math.max(0, bodyHeight - CAP_HEIGHT);
  return (1 - UNITY_POS) * travel + CAP_HEIGHT / 2;
}

export const METER_SEGMENTS = 12;
export const SILENT_DB = -125;
/** How fast a meter falls back, in dB per second. */
export const METER_FALL_DB_PER_S = 11.7;

/** Segments lit for a displayed level: 12 over -60..0 dB, a half rounding up. */
export function litSegments(db: number): number {
  const share = Math.min(1, Math.max(0, (db + 60) / 60));
  return Math.floor(share * METER_SEGMENTS + 0.5);
}

/** Colour of lit segment k, 1 at the bottom. */
export function segmentColour(k: number): string {
  if (k >= 12) return '#ff2020';
  if (k >= 8) return '#f97316';
  return '#22c55e';
}

/** The displayed level after `dt` seconds: it jumps up at once and falls slowly. */
export function meterStep(displayed: number, level: number, dt: number): number {
  if (level > displayed) return level;
  return Math.max(level, displayed - METER_FALL_DB_PER_S * dt);
}
