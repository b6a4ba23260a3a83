import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';

// The product's version is written once, as the CMake project's version; the page shows it
// as "major.MMPP" like the program (35.12.4 is "35.1204").
function productVersion() {
  const cmake = readFileSync(new URL('./CMakeLists.txt', import.meta.url), 'utf8');
  const found = /project\(velunda_plenko VERSION (\d+)\.(\d+)\.(\d+)/.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  const [, major, minor, patch] = found;
  return `${major}.${minor.padStart(2, '0')}${patch.padStart(2, '0')}`;
}

// The desktop shell serves the build from its own URI scheme, so every
// reference in the entry document must be relative.
export default defineConfig({
  base: './',
  define: { __PLENKO_VERSION__: JSON.stringify(productVersion()) },
  plugins: [tailwindcss(), svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The CSS minifier follows the script target unless told otherwise, and for es2022 it
    // rewrites every oklch() theme colour into lab() and hex. The web views that show the page
    // know oklch.
    cssTarget: ['chrome111', 'safari16.4'],
    assetsInlineLimit: 0,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{js,ts}', 'src/**/*.test.{js,ts}'],
    // The machine running CI may be busy; no test here waits on purpose.
    testTimeout: 20_000,
  },
});
