// Runs the whole-program tests one after another (the program is single-instance) and writes
// "passed failed" to the file named by PLENKO_E2E_RESULT, if set.
import { writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { PROGRAM, Skip, startDriven } from './harness.js';
import { bridgeTests } from './bridge.test.js';
import { lifecycleTests } from './lifecycle.test.js';
import { commandTests } from './commands.test.js';
import { journeyTests } from './journeys.test.js';

if (!PROGRAM || !existsSync(PROGRAM)) {
  console.error(`e2e: the program is missing (PLENKO_PROGRAM=${PROGRAM})`);
  process.exit(2);
}

const only = process.env.PLENKO_E2E_ONLY;
let passed = 0;
let failed = 0;
let skipped = 0;
for (const [suite, tests] of [
  ['bridge', bridgeTests],
  ['lifecycle', lifecycleTests],
  ['commands', commandTests],
  ['journey', journeyTests],
]) {
  for (const test of tests) {
    if (only && !test.name.includes(only)) continue;
    const cleanups = [];
    const ctx = {
      cleanups,
      driven: async (opts) => {
        const d = await startDriven(opts);
        cleanups.push(d.close);
        return d;
      },
    };
    const started = Date.now();
    try {
      await test.run(ctx);
      passed += 1;
      console.log(`ok   ${suite}: ${test.name} (${Date.now() - started} ms)`);
    } catch (e) {
      if (e instanceof Skip) {
        skipped += 1;
        console.log(`skip ${suite}: ${test.name} (${e.message})`);
        continue;
      }
      failed += 1;
      console.log(`FAIL ${suite}: ${test.name}\n     ${String(e.stack || e).replace(/\n/g, '\n     ')}`);
    } finally {
      for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
    }
  }
}
console.log(`e2e tests: ${passed} passed, ${failed} failed, ${skipped} skipped`);
if (process.env.PLENKO_E2E_RESULT) await writeFile(process.env.PLENKO_E2E_RESULT, `${passed} ${failed}\n`);
process.exit(failed ? 1 : 0);
