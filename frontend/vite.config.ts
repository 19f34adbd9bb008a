import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is compiled into the binary and served under a strict CSP
// (default-src 'self'), so nothing may be inlined into index.html. The entry
// script holds what the first screen needs; the viewer, dialogs and the other
// views are chunks loaded on first use.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      // On a busy shared machine the timing report is noise, not news.
      checks: { bundlerTimings: false },
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
    css: false,
    // Rendering whole views in jsdom takes seconds on a busy two-core machine.
    testTimeout: 15000,
  },
});
