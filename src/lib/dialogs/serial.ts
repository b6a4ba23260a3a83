/**
 * A machine serial as About shows it: in groups of four joined by hyphens,
 * the last group shorter when the length is no multiple of four; four
 * characters or fewer stay as they are.
 */
export function groupSerial(serial: string): string {
  const chars = Array.from(serial);
  if (chars.length <= 4) return serial;
  const groups: string[] = [];
  for (let i = 0; i < chars.length; i += 4) groups.push(chars.slice(i, i + 4).join(''));
  return groups.join('-');
}
