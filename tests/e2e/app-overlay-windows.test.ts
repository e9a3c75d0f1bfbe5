// Overlay windows of the real application on a desktop with a window manager,
// worked from the session workspace the way the host does: an overlay added
// there opens its window on top, locked so clicks pass through; its Lock
// switch lets the window take the mouse, its Configure dialog resizes it; a
// window dragged and then closed through the window manager comes back where
// it was left, and a reload of the control page leaves none behind. The
// windows are looked at and worked from outside with the X tools.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../fake-cloud/server';
import { configuredBinary, type AppSession } from './harness/app';
import { cloudJourney, pointControlAtCloud } from './harness/cloudApp';
import {
  button,
  click,
  element,
  keepEndScreen,
  keepFailedScreen,
  signInOnScreen,
  switchLabel,
  textOf,
  typeInto,
} from './harness/screen';
import { startWmDesktop, type ClientGeometry, type WmDesktop } from './harness/windowManager';

const binary = configuredBinary();
const HOST = 'overlay-host@example.org';
const SESSION = 'session-overlay-windows';
const SESSION_NAME = 'Overlay evening';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)('overlay windows from the session workspace', () => {
  let desktop: WmDesktop;
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let app: AppSession;
  let vezororId = '';
  let label = '';
  const item = () => `//*[@data-testid="vezoror-list-item-${vezororId}"]`;

  beforeAll(async () => {
    desktop = await startWmDesktop();
    cloud = await journey.open();
    cloud.seedUser({ username: HOST, email: HOST, name: 'Overlay Host' });
    cloud.seedVenue({ venueId: 'overlay-hall', venueName: 'Hall', hosts: [HOST] });
    cloud.seedSession({
      sessionId: SESSION,
      venueId: 'overlay-hall',
      hostUsername: HOST,
      inputLanguage: 'en',
      sessionName: SESSION_NAME,
    });
    app = await journey.start({ env: { DISPLAY: desktop.display } });
    await pointControlAtCloud(app, cloud, { loopback: true });
    await signInOnScreen(app, cloud, HOST);
    // The session waits under "All": the list opens on the active ones.
    await click(app, button('All', '//*[@data-testid="hosted-session-list"]'));
    await click(app, button(`Open ${SESSION_NAME}`));
    await element(app, `[data-testid="session-workspace"][data-session-id="${SESSION}"]`, 20_000);
  }, 150_000);

  afterAll(async () => {
    await journey.close();
    await desktop?.stop();
  });

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', app, 'overlay-windows'));

  const theWindow = async (): Promise<string> => {
    await expect.poll(() => desktop.windowsTitled(label), { timeout: 15_000 }).toHaveLength(1);
    return (await desktop.windowsTitled(label))[0]!;
  };

  // Mouse presses each page saw since it was last asked: where a press
  // landed shows on no screen.
  const countPresses = `
    if (window.__e2ePresses === undefined) {
      window.__e2ePresses = 0;
      document.addEventListener('mousedown', () => { window.__e2ePresses += 1; }, true);
    }
    const seen = window.__e2ePresses; window.__e2ePresses = 0; return seen;`;
  const pressesIn = async (windowLabel: string) => {
    await app.switchTo(windowLabel);
    return app.execute<number>(countPresses);
  };
  // The page sizes its window 200 ms after it has drawn and after each change
  // of its content's size, so once it has drawn, two equal readings well
  // apart mean it is done.
  const settledGeometry = async (id: string) => {
    await app.switchTo(label);
    await app.waitFor(`return document.querySelector('.vezoror-window') !== null;`, 30_000);
    let previous = await desktop.geometry(id);
    for (;;) {
      await sleep(1000);
      const now = await desktop.geometry(id);
      if (JSON.stringify(now) === JSON.stringify(previous)) return now;
      previous = now;
    }
  };
  const middleOf = (g: ClientGeometry) => ({ x: g.x + Math.round(g.width / 2), y: g.y + Math.round(g.height / 2) });
  const clickAt = (x: number, y: number) =>
    desktop.x('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  // The Configure dialog's Width and Height: the size the host has asked for.
  const configuredSize = async () => {
    const field = (name: string) =>
      `//*[@data-testid="vezoror-configure-fields"]//label[normalize-space(.)="${name}"]/ancestor::div[contains(concat(" ", @class, " "), " ui-field ")][1]//input`;
    await app.switchTo('control');
    const value = (name: string) =>
      app.execute<string>(
        `return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value;`,
        [field(name)],
      );
    return { width: Number(await value('Width')), height: Number(await value('Height')), field };
  };

  it('adds a captions overlay that opens a locked window on top, out of the taskbar, on the overlay page', async () => {
    const controls = '//*[@data-testid="vezoror-add-controls"]';
    await click(app, `${controls}//select/option[@value="translation"]`);
    await click(app, `${controls}//select[option[@value="es"]]/option[@value="es"]`);
    await click(app, button('Add overlay', controls));
    const row = await element(app, '[data-testid^="vezoror-list-item-"]', 20_000);
    expect(row).not.toBe('');
    vezororId = await app.execute<string>(
      `return document.querySelector('[data-testid^="vezoror-list-item-"]').dataset.testid.slice('vezoror-list-item-'.length);`,
    );
    label = `ov-${SESSION}-${vezororId}`;
    expect(await textOf(app, item())).toContain('Captions');
    // Locked, as a new overlay is.
    expect(
      await app.execute<boolean>(`return document.getElementById(arguments[0]).checked;`, [`vezoror-lock-${vezororId}`]),
    ).toBe(true);

    // A new overlay asks for no place: the window manager puts it. Where an
    // overlay asks for one, a layout applied below shows it kept.
    const id = await theWindow();
    expect(await desktop.wmState(id)).toEqual(
      expect.arrayContaining(['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR']),
    );
    await app.switchTo(label);
    const search = await app.execute<string>('return location.search;');
    expect(search).toMatch(
      new RegExp(`^\\?window=vezoror&vezororId=${vezororId}&sessionId=${SESSION}&language=es&type=translation&demo=0&`),
    );
    // Opened at the size the Configure dialog then shows.
    await app.switchTo('control');
    await click(app, button('Configure', item()));
    const { width, height } = await configuredSize();
    expect(JSON.parse(new URLSearchParams(search).get('geometry')!)).toEqual({ width, height });
    await click(app, button('Close', '//*[@role="dialog"]'));
  });

  it('lets a click pass through while locked, and takes the mouse once unlocked', async () => {
    const id = await theWindow();
    const { x, y } = middleOf(await desktop.geometry(id));
    await pressesIn('control');
    await pressesIn(label);
    await clickAt(x, y);
    await expect.poll(() => pressesIn('control')).toBe(1);
    expect(await pressesIn(label)).toBe(0);

    await app.switchTo('control');
    await click(app, switchLabel('Lock', item()));
    await expect
      .poll(() =>
        app.execute<boolean>(`return document.getElementById(arguments[0]).checked;`, [`vezoror-lock-${vezororId}`]),
      )
      .toBe(false);
    // The switch flips before the window's input shape follows.
    await expect
      .poll(async () => {
        await clickAt(x, y);
        return pressesIn(label);
      })
      .toBeGreaterThan(0);
    await pressesIn('control');
    await clickAt(x, y);
    await expect.poll(() => pressesIn(label)).toBe(1);
    expect(await pressesIn('control')).toBe(0);
  });

  it('resizes the window to a width typed in Configure, which the page then leaves alone', async () => {
    const id = await theWindow();
    await settledGeometry(id);
    await app.switchTo('control');
    await click(app, button('Configure', item()));
    const { height, field } = await configuredSize();
    await typeInto(app, field('Width'), '1600');
    await click(app, button('Close', '//*[@role="dialog"]'));
    await expect.poll(() => desktop.geometry(id), { timeout: 10_000 }).toMatchObject({ width: 1600, height });
    expect(await settledGeometry(id)).toMatchObject({ width: 1600, height });
  });

  it('reopens a window dragged and then closed through the window manager where it was left, still unlocked', async () => {
    const before = await theWindow();
    const moves = async () => (await app.readLog()).match(/overlaysStore: window moved /g)?.length ?? 0;
    const movesBefore = await moves();
    const start = await desktop.geometry(before);
    const from = middleOf(start);
    await desktop.x('xdotool', ['mousemove', String(from.x), String(from.y)]);
    await desktop.x('xdotool', ['mousedown', '1']);
    await sleep(400);
    await desktop.x('xdotool', ['mousemove_relative', '--', '20', '10']);
    await sleep(200);
    await desktop.x('xdotool', ['mousemove_relative', '--', '131', '69']);
    await sleep(400);
    await desktop.x('xdotool', ['mouseup', '1']);
    await expect
      .poll(async () => {
        const now = await desktop.geometry(before);
        return { x: now.x, y: now.y };
      })
      .toEqual({ x: start.x + 151, y: start.y + 79 });
    const left = await desktop.geometry(before);
    // The page reports the place after the drag, and the control window
    // keeps it as it logs it; a close before that would bring the window
    // back at the old one.
    await expect.poll(moves, { timeout: 10_000 }).toBeGreaterThan(movesBefore);

    await desktop.x('wmctrl', ['-F', '-c', label]);
    await expect.poll(() => desktop.windowsTitled(label), { timeout: 15_000 }).not.toContain(before);
    const after = await theWindow();
    await expect.poll(() => desktop.geometry(after)).toMatchObject({ x: left.x, y: left.y });
    expect(await settledGeometry(after)).toMatchObject({ x: left.x, y: left.y });
    // Opened on the overlay's configuration as it stands: the width typed in Configure.
    await app.switchTo(label);
    const search = await app.execute<string>('return location.search;');
    expect(JSON.parse(new URLSearchParams(search).get('geometry')!)).toMatchObject({ width: 1600 });
    // Sent its configuration once open: the address carries no lock, and the
    // page stays locked until the configuration says otherwise.
    await expect
      .poll(() => app.execute<string | null>(`return document.querySelector('[data-locked]')?.dataset.locked ?? null;`))
      .toBe('false');
    // Still unlocked: the new window takes the mouse.
    const { x, y } = middleOf(await desktop.geometry(after));
    await pressesIn(label);
    await clickAt(x, y);
    await expect.poll(() => pressesIn(label)).toBe(1);
    await app.switchTo('control');
    await keepEndScreen(app, 'overlay-windows');
  });

  it('opens an overlay of a saved layout where the layout says, and sizing itself keeps it there', async () => {
    // The layout keeps the place the host dragged the overlay to.
    const asked = await desktop.geometry(await theWindow());
    await app.switchTo('control');
    await typeInto(app, '[data-testid="vezoror-layout-name"]', 'Evening stage');
    await click(app, button('Save layout'));
    await click(app, button('Remove', item()));
    await expect.poll(() => desktop.windowsTitled(label), { timeout: 15_000 }).toEqual([]);
    await click(app, '//select[@data-testid="vezoror-layout-select"]/option[normalize-space(.)="Evening stage"]');
    await click(app, button('Apply layout'));
    await element(app, `[data-testid="vezoror-list-item-${vezororId}"]`, 20_000);
    const id = await theWindow();
    const opened = await desktop.geometry(id);
    expect(opened).toMatchObject({ x: asked.x, y: asked.y, width: 1600 });
    expect(await settledGeometry(id)).toMatchObject({ x: asked.x, y: asked.y });
  });

  it('closes every overlay window when the control page reloads, and none reopens', async () => {
    await app.switchTo('control');
    // No screen offers a reload: it stands for the page starting again.
    await app.execute('setTimeout(() => location.reload(), 0); return true;');
    await expect.poll(() => desktop.windowsTitled(label), { timeout: 30_000 }).toEqual([]);
    await app.waitForLog(new RegExp(`overlaysStore: closing stale window \\(label=${label}\\)`), 10_000);
    await sleep(3000);
    expect(await desktop.windowsTitled(label)).toEqual([]);
    expect((await app.labels()).filter((l) => l.startsWith('ov-'))).toEqual([]);
  });
});
