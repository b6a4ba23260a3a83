// What a running process holds in its memory: its writable private mappings searched for a
// text, to tell whether data it was given is still kept after it was used.
import { closeSync, openSync, readFileSync, readSync } from 'node:fs';

// Larger writable mappings are the sanitizers' reserved shadow, not data.
const kLargestMapping = 2 ** 32;
const kChunk = 1 << 22;

/** How many times `needle` occurs in the writable private memory of process `pid`. */
export function countInMemory(pid, needle) {
  const pattern = Buffer.from(needle);
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8').trim().split('\n');
  const fd = openSync(`/proc/${pid}/mem`, 'r');
  let count = 0;
  try {
    for (const line of maps) {
      const [range, perms, , , inode, path = ''] = line.trim().split(/\s+/);
      if (!perms.startsWith('rw') || perms[3] !== 'p' || inode !== '0') continue;
      if (path && path !== '[heap]') continue;
      const [start, end] = range.split('-').map((h) => BigInt(`0x${h}`));
      if (end - start > BigInt(kLargestMapping)) continue;
      // Chunks overlap by the needle's length so a match across a border is still seen.
      const buffer = Buffer.alloc(kChunk + pattern.length);
      for (let at = start; at < end; at += BigInt(kChunk)) {
        const want = Number(end - at < BigInt(buffer.length) ? end - at : BigInt(buffer.length));
        let got = 0;
        try {
          got = readSync(fd, buffer, 0, want, at);
        } catch {
          continue;  // a page that went away meanwhile
        }
        const view = buffer.subarray(0, got);
        const limit = Math.min(got, kChunk);
        for (let i = view.indexOf(pattern); i !== -1 && i < limit; i = view.indexOf(pattern, i + 1)) count += 1;
      }
    }
  } finally {
    closeSync(fd);
  }
  return count;
}
