// Checks and look-ups of the configuration drawer that need no page.

export interface AudioDevice {
  id: string;
  name: string;
  isDefault?: boolean;
}

/** A port typed by the operator: a whole number from 1 to 65535, else undefined. */
export function parsePort(text: string | number): number | undefined {
  const s = String(text).trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : undefined;
}

/** A list count typed by the operator: a whole number from 1 to 16, else undefined. */
export function parseListCount(text: string | number): number | undefined {
  const s = String(text).trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return n >= 1 && n <= 16 ? n : undefined;
}

/**
 * The device a stored route names: by id, else by a name that exactly one
 * device has (older installations stored names) and that no " (2)" twin shares.
 */
export function resolveRoute(route: string | undefined, devices: readonly AudioDevice[]): AudioDevice | undefined {
  if (!route) return undefined;
  const byId = devices.find((d) => d.id === route);
  if (byId) return byId;
  const named = devices.filter((d) => d.name === route);
  if (named.length === 1 && !devices.some((d) => d.name === `${route} (2)`)) return named[0];
  return undefined;
}

/** The allowed-senders text as rules: trimmed lines, empty ones dropped. */
export function senderRules(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}
