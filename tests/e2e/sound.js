// Test audio for the journeys: tone files written as plain WAV, and what a sink of the test
// sound server plays, recorded from its monitor.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const RATE = 48000;

/** Writes a 16-bit stereo WAV file holding a sine tone of `hz` at about -12 dBFS. */
export function writeTone(path, hz, seconds) {
  const frames = Math.round(RATE * seconds);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * hz * i) / RATE) * 8192);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
  return Math.round(seconds * 1000);
}

/**
 * Records `ms` of the monitor of every named sink at once (mono floats at 48 kHz) and answers
 * { sink: Float32Array }. The take begins once the recorder delivers, so the time it needs to
 * connect is not counted.
 */
export async function recordSinks(sinks, ms) {
  return startRecording(sinks, ms).done;
}

/**
 * Starts the recording of `recordSinks`: `flowing` settles once every recorder delivers sound,
 * `done` with the takes.
 */
export function startRecording(sinks, ms) {
  const want = Math.round((RATE * ms) / 1000) * 4;
  const flows = [];
  const takes = sinks.map(
    (sink) =>
      new Promise((resolve, reject) => {
        let flowing;
        flows.push(new Promise((r) => (flowing = r)));
        const rec = spawn('parec', ['-d', `${sink}.monitor`, '--format=float32le', `--rate=${RATE}`, '--channels=1', '--latency-msec=20'], {
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        const chunks = [];
        let got = 0;
        let err = '';
        const finish = () => {
          clearTimeout(timer);
          flowing();
          rec.kill('SIGKILL');
          const all = Buffer.concat(chunks).subarray(0, want);
          if (all.length < want) reject(new Error(`parec ${sink}: ${all.length} of ${want} bytes ${err}`));
          else resolve([sink, new Float32Array(all.buffer.slice(all.byteOffset, all.byteOffset + all.length))]);
        };
        const timer = setTimeout(finish, ms + 10000);
        rec.stdout.on('data', (c) => {
          flowing();
          chunks.push(c);
          got += c.length;
          if (got >= want) finish();
        });
        rec.stderr.on('data', (c) => (err += c));
        rec.on('error', (e) => {
          flowing();
          reject(e);
        });
      }),
  );
  return { flowing: Promise.all(flows), done: Promise.all(takes).then(Object.fromEntries) };
}

/** The largest magnitude of the samples: a tone's amplitude, untouched by gaps in the take. */
export function peak(samples) {
  let most = 0;
  for (const s of samples) most = Math.max(most, Math.abs(s));
  return most;
}

/**
 * The peak of each successive window of `ms` of the take. A loaded machine can leave gaps of
 * silence in what a sink plays; a window's peak still gives the level of the sound around them.
 */
export function peakLevels(samples, ms) {
  const size = Math.round((RATE * ms) / 1000);
  const levels = [];
  for (let at = 0; at + size <= samples.length; at += size) levels.push(peak(samples.subarray(at, at + size)));
  return levels;
}

/** Root mean square of the samples. */
export function rms(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return samples.length ? Math.sqrt(sum / samples.length) : 0;
}

/** Amplitude of the `hz` component (Goertzel), comparable across tones of one recording. */
export function toneLevel(samples, hz) {
  const k = (2 * Math.PI * hz) / RATE;
  const coeff = 2 * Math.cos(k);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return samples.length ? (2 * Math.sqrt(Math.max(power, 0))) / samples.length : 0;
}
