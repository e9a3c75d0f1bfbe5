// The strip above the sign-in screen in the real application, under openbox:
// its window buttons work, a drag on it moves the frameless window, and a
// drag on the sign-in panel below it does not.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, drawnAgain, startApp, type AppSession } from './harness/app';
import { startWmDesktop, type WmDesktop } from './harness/windowManager';

const binary = configuredBinary();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface Point {
  x: number;
  y: number;
}

describe.skipIf(binary === null)('the sign-in screen drag strip under a window manager', () => {
  let screen: WmDesktop;
  let app: AppSession;

  const pointer = (...args: Array<string | number>) => screen.x('xdotool', args.map(String));

  async function answer<T>(name: string, args: Record<string, unknown> = { label: 'control' }): Promise<T> {
    const outcome = await app.invoke(name, args);
    if (!('ok' in outcome)) throw new Error(`${name} failed: ${String(outcome.err)}`);
    return outcome.ok as T;
  }

  // The screen point at a fraction of an element's box (physical = logical here).
  async function pointOf(selector: string, fx = 0.5, fy = 0.5): Promise<Point> {
    const inner = await answer<Point>('window.inner_position');
    const box = await app.execute<{ x: number; y: number; width: number; height: number } | null>(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;`,
      [selector],
    );
    if (box === null) throw new Error(`no element ${selector}`);
    return {
      x: Math.round(inner.x + box.x + box.width * fx),
      y: Math.round(inner.y + box.y + box.height * fy),
    };
  }

  // Press, move by 151 × 79 in steps with the button held, release.
  async function drag(from: Point): Promise<void> {
    await pointer('mousemove', from.x, from.y, 'sleep', 0.2, 'mousedown', 1);
    for (let step = 0; step < 6; step += 1) {
      await pointer('mousemove_relative', '--', 25, 13);
      await sleep(60);
    }
    await pointer('mousemove_relative', '--', 1, 1, 'sleep', 0.3, 'mouseup', 1);
  }

  beforeAll(async () => {
    screen = await startWmDesktop();
    app = await startApp({ env: { DISPLAY: screen.display } });
    await app.switchTo('control', 30_000);
    await app.waitFor(
      `return document.querySelector('.auth-screen[data-step="address"] .auth-drag-strip') !== null;`,
      30_000,
    );
  }, 120_000);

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
    const { x, y } = await pointOf(maximize);
    await pointer('mousemove', x, y, 'sleep', 0.2, 'click', 1);
    await app.waitFor(
      `return document.querySelector(arguments[0]).getAttribute('aria-label') === 'Maximize';`,
      10_000,
      [maximize],
    );
    expect(await answer('window.is_maximized')).toBe(false);
    await drawnAgain(app);
    const before = await answer<Point>('window.outer_position');

    // The first press after the window changed state settles the pointer on it.
    const brand = await pointOf('.auth-brand');
    await pointer('mousemove', brand.x, brand.y, 'sleep', 0.2, 'click', 1);
    await drawnAgain(app);
    await drag(await pointOf('.auth-drag-strip', 0.3));
    const end = Date.now() + 10_000;
    let moved = before;
    while (Date.now() < end) {
      moved = await answer<Point>('window.outer_position');
      if (moved.x > before.x + 100 && moved.y > before.y + 50) break;
      await sleep(100);
    }
    expect(moved.x - before.x).toBeGreaterThan(100);
    expect(moved.y - before.y).toBeGreaterThan(50);
    await sleep(500);
    moved = await answer<Point>('window.outer_position');

    await drag(await pointOf('.auth-brand', 0.5, 0.5));
    await sleep(800);
    expect(await answer<Point>('window.outer_position')).toEqual(moved);
  });
});
