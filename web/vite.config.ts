import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // Pages are served from nested paths (/tab/<id>/vezoror/<id>), so asset
  // addresses must be absolute.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: { index: 'index.html' },
      output: {
        // Named shared chunks: every page loads `tokens`; the control panel's
        // kit travels in `ControlPanel`. Further string tables stay lazy.
        codeSplitting: {
          groups: [
            {
              name: 'tokens',
              test: /[\\/]src[\\/](foundation[\\/](logger|clock|timers|constants|theme|i18n|region|auth|realtime|stores)|locales[\\/]en[\\/])/,
            },
            { name: 'ControlPanel', test: /[\\/]src[\\/]foundation[\\/]kit[\\/]/ },
          ],
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['./vitest.setup.ts'],
  },
});
