import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

const root = new URL('../..', import.meta.url).pathname;

// Files that start the real application: it binds the overlay ports (4984,
// 4985) and shares the X display and the session bus, so these run one at a
// time. The browser-only and Node-only files bind only ports the system
// picks, each with its own browser, stand-in and server: they run side by
// side. Both projects share the run's workers, and the application files
// get one only once the browser files are done: run beside those, the
// application's first files take four times as long and some then fail.
const APPLICATION = ['tests/e2e/acceptance/**/*.test.ts', 'tests/e2e/app-*.test.ts'];

// On fewer than four cores the browser files running beside the application
// starve its windows: a window manager's reply, an input shape or a page's
// resize then comes seconds late. There the browser files go first, side by
// side, and the application files after them, alone on the machine.
const APPLICATION_AFTER_BROWSER = availableParallelism() < 4 ? 1 : 0;

// Real processes: bound every test. A poll waits for what a window manager,
// a web process or a socket does next, which a busy machine can delay past
// the runner's default second.
const bounds = {
  testTimeout: 60_000,
  hookTimeout: 60_000,
  passWithNoTests: true,
  expect: { poll: { timeout: 10_000 } },
};

export default defineConfig({
  test: {
    projects: [
      {
        test: {
          ...bounds,
          name: 'application',
          root,
          include: APPLICATION,
          setupFiles: ['tests/e2e/harness/oneFileAtATime.ts'],
          fileParallelism: false,
          sequence: { groupOrder: APPLICATION_AFTER_BROWSER },
        },
      },
      {
        test: {
          ...bounds,
          name: 'browser',
          root,
          include: ['tests/e2e/**/*.test.ts', 'tests/fake-cloud/**/*.test.ts'],
          exclude: [...APPLICATION, '**/node_modules/**'],
        },
      },
    ],
  },
});
