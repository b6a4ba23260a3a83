// Runs the browser suites against the built page (npm run build first) and
// writes "passed failed" to the file named by PLENKO_BROWSER_RESULT, if set.
import { writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DIST, launchBrowser, runTests, startServer } from './harness.js';
import { desktopTests } from './desktop.test.js';
import { serviceTests } from './service.test.js';
import { boardDesktopTests, boardServiceTests } from './board.test.js';
import { drawerTests, serviceDrawerTests } from './drawers.test.js';
import { dialogTests, serviceDialogTests } from './dialogs.test.js';
import { contrastTests, layoutTests } from './layout.test.js';

if (!existsSync(join(DIST, 'index.html'))) {
  console.error('browser tests: dist/index.html is missing; run npm run build first');
  process.exit(2);
}

const ctx = { browser: await launchBrowser(), contexts: [], servers: [], server: await startServer() };
let passed = 0;
let failed = 0;
try {
  for (const [suite, make] of [
    ['desktop', desktopTests],
    ['service', serviceTests],
    ['drawers (desktop)', drawerTests],
    ['drawers (service)', serviceDrawerTests],
    ['board desktop', boardDesktopTests],
    ['board service', boardServiceTests],
    ['dialogs', dialogTests],
    ['dialogs in a browser', serviceDialogTests],
    ['layout', layoutTests],
    ['contrast', contrastTests],
  ]) {
    // PLENKO_BROWSER_SUITE=board runs only the suites whose name contains it.
    if (process.env.PLENKO_BROWSER_SUITE && !suite.includes(process.env.PLENKO_BROWSER_SUITE)) continue;
    for (const test of make(ctx)) {
      const r = await runTests(suite, [test]);
      passed += r.passed;
      failed += r.failed;
      await Promise.all(ctx.contexts.splice(0).map((c) => c.close()));
      await Promise.all(ctx.servers.splice(0).map((s) => s.close()));
    }
  }
} finally {
  await ctx.browser.close();
  await ctx.server.close();
}
console.log(`browser tests: ${passed} passed, ${failed} failed`);
if (process.env.PLENKO_BROWSER_RESULT) await writeFile(process.env.PLENKO_BROWSER_RESULT, `${passed} ${failed}\n`);
process.exit(failed ? 1 : 0);
