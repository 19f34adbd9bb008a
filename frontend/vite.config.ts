import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is compiled into the binary and served under a strict CSP
// (default-src 'self'), so the build must be one script, one style sheet and
// bundled assets, with nothing inlined into index.html.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // One bundle by design: the page is small and served from memory.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      // On a busy shared machine the timing report is noise, not news.
      checks: { bundlerTimings: false },
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
    css: false,
  },
});
