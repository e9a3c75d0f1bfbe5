// A quick drag right after the control window changes size, under openbox:
// restored from maximized, then at once pressed on a drag region and moved,
// the button up again in well under a second. The web view draws nothing
// for a while after a resize and holds the page's pointer events back, so
// the page hears of the press only after the release; the window must move
// all the same. Everything after the restore is read and done from outside
// with the X tools: a question to the page would wait out the very stall
// the test is about.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../fake-cloud/server';
import { configuredBinary, type AppSession } from './harness/app';
import { cloudJourney, pointControlAtCloud } from './harness/cloudApp';
import { keepEndScreen, keepFailedScreen, signInOnScreen } from './harness/screen';
import { startWmDesktop, windowPointer, type Point, type WmDesktop } from './harness/windowManager';

const binary = configuredBinary();
const HOST = 'drag-host@example.org';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)('a drag right after a restore from maximized', () => {
  let screen: WmDesktop;
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let app: AppSession;
  let windowId = '';

  const { pointer, answer, pointOf } = windowPointer(
    () => screen,
    () => app,
  );
  const origin = async (): Promise<Point> => {
    const { x, y } = await screen.geometry(windowId);
    return { x, y };
  };
  const maximized = async () => (await screen.wmState(windowId)).includes('_NET_WM_STATE_MAXIMIZED_VERT');

  beforeAll(async () => {
    screen = await startWmDesktop();
    cloud = await journey.open();
    cloud.seedUser({ username: HOST, name: 'Drag Host' });
    cloud.seedVenue({ venueId: 'drag-hall', venueName: 'Hall', hosts: [HOST] });
    app = await journey.start({ env: { DISPLAY: screen.display } });
    await pointControlAtCloud(app, cloud);
    const end = Date.now() + 15_000;
    while (windowId === '' && Date.now() < end) {
      // GTK's hidden leader window carries the title too.
      const shown = await screen.x('xdotool', ['search', '--onlyvisible', '--name', '^Parlino Vezoror$']).catch(() => '');
      windowId = shown.split('\n')[0] ?? '';
      await sleep(100);
    }
    if (windowId === '') throw new Error('the control window never showed on the desktop');
  }, 120_000);

  afterAll(async () => {
    await journey.close();
    await screen?.stop();
  });

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', app, 'drag-after-resize'));

  // The region to drag from and the window button that restores, in the
  // screen each is on; the button is pressed maximized and the region then
  // dragged at once.
  const cases: Array<[string, string, string, () => Promise<void>]> = [
    [
      'the sign-in strip',
      '.auth-drag-strip',
      '[data-testid="auth-drag-strip"] [data-testid="titlebar-maximize"]',
      async () => {
        await app.waitFor(`return document.querySelector('.auth-screen .auth-drag-strip') !== null;`, 30_000);
      },
    ],
    [
      'the title bar',
      '.titlebar-title',
      '.titlebar-controls [data-testid="titlebar-maximize"]',
      async () => {
        await signInOnScreen(app, cloud, HOST);
        await app.waitFor(`return document.querySelector('.titlebar .titlebar-controls') !== null;`, 30_000);
      },
    ],
  ];

  it.each(cases)('moves the window by %s', async (_name, region, restore, reach) => {
    await app.switchTo('control');
    await reach();
    if (!(await maximized())) {
      const { x, y } = await pointOf(restore);
      await pointer('mousemove', x, y, 'sleep', 0.2, 'click', 1);
      await expect.poll(maximized, { timeout: 10_000 }).toBe(true);
    }
    // Maximized: where the region and the button lie in the window.
    const inner = await answer<Point>('window.inner_position');
    const at = await pointOf(region, 0.3);
    const offset = { x: at.x - inner.x, y: at.y - inner.y };
    const button = await pointOf(restore);

    await pointer('mousemove', button.x, button.y, 'sleep', 0.2, 'click', 1);
    await expect.poll(maximized, { timeout: 10_000, interval: 20 }).toBe(false);
    const before = await origin();
    // The region sits as far from the window's left and top as before the
    // restore; the press comes as soon as the window manager has placed it.
    const steps = Array.from({ length: 6 }, () => ['mousemove_relative', '--', 25, 13, 'sleep', 0.03]).flat();
    await pointer('mousemove', before.x + offset.x, before.y + offset.y, 'mousedown', 1, ...steps, 'mouseup', 1);

    let moved = before;
    const end = Date.now() + 10_000;
    while (Date.now() < end) {
      moved = await origin();
      if (moved.x > before.x + 100 && moved.y > before.y + 50) break;
      await sleep(100);
    }
    expect({ dx: moved.x - before.x, dy: moved.y - before.y }).toEqual({
      dx: expect.toSatisfy((dx: number) => dx > 100),
      dy: expect.toSatisfy((dy: number) => dy > 50),
    });
    expect(await maximized()).toBe(false);
    await keepEndScreen(app, `drag-after-resize-${region.slice(1)}`);
  }, 90_000);
});
