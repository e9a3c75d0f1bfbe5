import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // Pages are served from nested paths (/tab/<id>/vezoror/<id>), so asset
  // addresses must be absolute.
  base: '/',
  build: {
    outDir: 'dist',
    // The index page carries its one entry script and nothing else; each
    // entry loads its own chunks and style sheets when it runs.
    modulePreload: false,
    emptyOutDir: true,
    rollupOptions: {
      input: { index: 'index.html' },
      output: {
        // Every further string table is its own chunk, named after its
        // language so that a request for it tells which table came in.
        chunkFileNames: (chunk) => {
          const table = /[\\/]locales[\\/]([a-z]{2})[\\/]common\.json$/.exec(chunk.facadeModuleId ?? '');
          return table ? `assets/locale-${table[1]}-[hash].js` : 'assets/[name]-[hash].js';
        },
        // Named shared chunks: every page loads `tokens` (the rendering and
        // state libraries, the foundation, the overlay model and publisher
        // that the browser-source page shares, and the few application
        // modules the control panel shares with the boot, so that the
        // control panel's group never pulls them out of `appMain`); the
        // control panel's kit and screens travel in `ControlPanel`. The
        // module-loading helper stays out of `tokens`, or the entry script
        // would import the whole shared chunk before it has chosen a page.
        // Further string tables stay lazy.
        codeSplitting: {
          groups: [
            {
              name: 'preload',
              priority: 3,
              test: /vite[\\/](preload-helper|modulepreload-polyfill)|rolldown[\\/]runtime/,
            },
            {
              name: 'tokens',
              priority: 2,
              test: /[\\/]src[\\/](foundation[\\/](logger|clock|timers|constants|theme|i18n|mount|region|auth|realtime|stores|nativeListeners|openSettings)|vezorors[\\/](obsPublisher|overlaysStore)\.|locales[\\/]en[\\/])|[\\/]node_modules[\\/](react|react-dom|scheduler|mobx|mobx-react-lite|i18next|react-i18next)[\\/]/,
            },
            // The window bridge is shared by the title bar and the overlay
            // window; left ungrouped it would be folded into the control
            // panel's chunk and every overlay window would load that.
            {
              name: 'webviewWindow',
              priority: 2,
              test: /[\\/]src[\\/]platform[\\/](window|webviewWindow|dpi|dragRegion)\./,
            },
            { name: 'ControlPanel', priority: 1, test: /[\\/]src[\\/](foundation[\\/]kit|control)[\\/]/ },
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
    // Screens load their modules on demand; on a loaded machine the first
    // import of a large screen alone can take several seconds.
    testTimeout: 15_000,
  },
});
