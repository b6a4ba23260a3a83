import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

// The desktop shell serves the build from its own URI scheme, so every
// reference in the entry document must be relative.
export default defineConfig({
  base: './',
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
