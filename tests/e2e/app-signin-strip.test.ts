// The strip above the sign-in screen in the real application, under openbox:
// its window buttons work, a drag on it moves the frameless window, and a
// drag on the sign-in panel below it does not.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from './harness/app';
import { startWmDesktop, windowPointer, type Point, type WmDesktop } from './harness/windowManager';

const binary = configuredBinary();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)('the sign-in screen drag strip under a window manager', () => {
  let screen: WmDesktop;
  let app: AppSession;

  const { answer, pointOf, click, drag, movedFrom } = windowPointer(
    () => screen,
    () => app,
  );

  beforeAll(async () => {
    screen = await startWmDesktop();
    app = await startApp({ env: { DISPLAY: screen.display } });
    await app.switchTo('control', 30_000);
    await app.waitFor(
      `return document.querySelector('.auth-screen[data-step="address"] .auth-drag-strip') !== null;`,
      30_000,
    );
  }, 120_000);

  // Where the window stays: the same on two readings apart. The end of a
  // move drag can still shift it once, as the pointer's last step is caught up.
  const settledPosition = async () => {
    let previous = await answer<Point>('window.outer_position');
    for (;;) {
      await sleep(300);
      const now = await answer<Point>('window.outer_position');
      if (now.x === previous.x && now.y === previous.y) return now;
      previous = now;
    }
  };

  afterAll(async () => {
    await app?.stop();
    await screen?.stop();
  });

  it('restores the maximized window from its button, then moves it from the strip but not from the panel', async () => {
    const maximize = '[data-testid="auth-drag-strip"] [data-testid="titlebar-maximize"]';
    await app.waitFor(
      `return document.querySelector(arguments[0]).getAttribute('aria-label') === 'Restore';`,
      10_000,
      [maximize],
    );
    await click(maximize);
    await app.waitFor(
      `return document.querySelector(arguments[0]).getAttribute('aria-label') === 'Maximize';`,
      10_000,
      [maximize],
    );
    expect(await answer('window.is_maximized')).toBe(false);
    const before = await answer<Point>('window.outer_position');

    await drag(await pointOf('.auth-drag-strip', 0.3));
    const moved = await movedFrom(before);
    expect(moved.x - before.x).toBeGreaterThan(100);
    expect(moved.y - before.y).toBeGreaterThan(50);
    const left = await settledPosition();

    // A press on the panel that the page sees through to its release started
    // no move: a move hands the pointer to the window manager, and the page
    // never sees that release.
    await app.execute(`
      window.__e2eReleases = 0;
      document.addEventListener('mouseup', () => { window.__e2eReleases += 1; }, true);`);
    await drag(await pointOf('.auth-brand', 0.5, 0.5));
    await app.waitFor('return window.__e2eReleases > 0;', 10_000);
    expect(await settledPosition()).toEqual(left);
  });
});
