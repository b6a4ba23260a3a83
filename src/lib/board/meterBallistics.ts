// The peak meter's ballistics, kept apart from drawing so they can be checked
// without a canvas.

export const METER_FLOOR_DB = -60;
export const SILENT_DB = -125;
export const BAR_FALL_DB_PER_S = 11.7;
export const PEAK_FALL_DB_PER_S = 12;
export const PEAK_HOLD_MS = 1500;

export interface MeterState {
  bar: number;
  peak: number;
  /** When the peak mark last took an input. */
  peakAt: number;
}

export const restingMeter = (): MeterState => ({ bar: SILENT_DB, peak: SILENT_DB, peakAt: -Infinity });

export function meterInput(db: unknown): number {
  return typeof db === 'number' && Number.isFinite(db) ? db : SILENT_DB;
}

/** Advances the meter by one frame; true when the bar or the peak moved. */
export function stepMeter(m: MeterState, input: number, dtMs: number, now: number): boolean {
  const before = m.bar;
  const peakBefore = m.peak;
  if (input >= m.bar) m.bar = input;
  else m.bar = Math.max(input, m.bar - (BAR_FALL_DB_PER_S * dtMs) / 1000);
  if (input >= m.peak) {
    m.peak = input;
    m.peakAt = now;
  } else if (now - m.peakAt > PEAK_HOLD_MS) {
    // Falls only for the part of this frame that lies past the hold.
    const falling = Math.min(dtMs, now - m.peakAt - PEAK_HOLD_MS);
    m.peak -= (PEAK_FALL_DB_PER_S * falling) / 1000;
  }
  if (m.peak < m.bar) m.peak = m.bar;
  return m.bar !== before || m.peak !== peakBefore;
}

/** Nothing will move until the input changes. */
export function meterAtRest(m: MeterState, input: number): boolean {
  return m.bar === input && m.peak === m.bar;
}

/** Height of a level as a fraction of the scale, -60 dB at the bottom and 0 dB at the top. */
export function levelFraction(db: number): number {
  return Math.min(1, Math.max(0, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

export function readout(db: number): string {
  if (!Number.isFinite(db) || db <= -99) return '-inf';
  return `${db >= 0 ? '+' : ''}${db.toFixed(1)}`;
}
