// Overlay windows of the real application on a desktop with a window manager:
// an overlays store in the control window opens, unlocks, resizes and
// respawns them, and a reload of the control page leaves none behind. The
// windows are looked at and worked from outside with the X tools.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from './harness/app';
import { moduleBundle } from './harness/platformBundle';
import { startWmDesktop, type WmDesktop } from './harness/windowManager';

const binary = configuredBinary();
const LABEL = 'ov-e2e-o1';
const STORE_GLOBAL = '__vezororOverlays';
const SIGNED_OUT = `return document.querySelector('.auth-screen') !== null;`;

describe.skipIf(binary === null)('overlay windows of the overlays store', () => {
  let desktop: WmDesktop;
  let app: AppSession;

  beforeAll(async () => {
    desktop = await startWmDesktop();
    app = await startApp({ env: { DISPLAY: desktop.display } });
    await app.switchTo('control', 30_000);
    // The boot closes leftover overlay windows before it checks the sign-in;
    // ours come after that.
    await app.waitFor(SIGNED_OUT, 30_000);
    const bundle = await moduleBundle('src/vezorors/overlaysStore.ts', STORE_GLOBAL);
    await app.execute(`${bundle}
      const { VezororsStore, frameworkEmitApi, createFrameworkWindowApi } = window.${STORE_GLOBAL};
      window.__e2eEmits = [];
      window.__e2eOpened = [];
      // The real window API, with a record of the sizes the store asked for:
      // once its page has drawn, an overlay window sizes itself to its
      // content, so the window's own size says nothing about the request.
      const windows = createFrameworkWindowApi();
      const windowApi = {
        ...windows,
        open(label, options) {
          window.__e2eOpened.push({ label, x: options.x, y: options.y, width: options.width, height: options.height });
          return windows.open(label, options);
        },
      };
      // The real event API, with a record of what the store sent.
      const emitApi = {
        emitTo(label, event, payload) {
          window.__e2eEmits.push({ label, event, payload });
          return frameworkEmitApi.emitTo(label, event, payload);
        },
      };
      const store = new VezororsStore({ emitApi, windowApi });
      store.startListeningForWindowMoves();
      store.startSupervisingWindows();
      window.__e2eStore = store;
      return true;`);
  }, 150_000);

  afterAll(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  const inControl = async <T>(body: string): Promise<T> => {
    await app.switchTo('control');
    return app.execute<T>(`const store = window.__e2eStore; return (async () => { ${body} })();`);
  };

  const theWindow = async (): Promise<string> => {
    await expect.poll(() => desktop.windowsTitled(LABEL), { timeout: 15_000 }).toHaveLength(1);
    return (await desktop.windowsTitled(LABEL))[0];
  };

  // Mouse presses each page saw since it was last asked.
  const countPresses = `
    if (window.__e2ePresses === undefined) {
      window.__e2ePresses = 0;
      document.addEventListener('mousedown', () => { window.__e2ePresses += 1; }, true);
    }
    const seen = window.__e2ePresses; window.__e2ePresses = 0; return seen;`;
  const pressesIn = async (label: string) => {
    await app.switchTo(label);
    return app.execute<number>(countPresses);
  };
  // The page sizes its window 200 ms after it has drawn and after each change
  // of its content's size, so once it has drawn, two equal readings well
  // apart mean it is done.
  const settledGeometry = async (id: string) => {
    await app.switchTo(LABEL);
    await app.waitFor(`return document.querySelector('.vezoror-window') !== null;`, 30_000);
    let previous = await desktop.geometry(id);
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const now = await desktop.geometry(id);
      if (JSON.stringify(now) === JSON.stringify(previous)) return now;
      previous = now;
    }
  };
  const openedSizes = () => inControl<unknown[]>(`return window.__e2eOpened.splice(0);`);

  const clickAt = (x: number, y: number) =>
    desktop.x('xdotool', ['mousemove', String(x), String(y), 'click', '1']);

  it('opens a locked overlay window on top, out of the taskbar, at its position, on the overlay page', async () => {
    const created = await inControl<{ vezororId: string; locked: boolean }>(`
      return store.create({
        sessionId: 'e2e',
        vezororId: 'o1',
        geometry: { width: 1280, height: 360 },
        windowPosition: { x: 200, y: 150 },
      });`);
    expect(created).toMatchObject({ vezororId: 'o1', locked: true });
    const id = await theWindow();
    expect(await desktop.wmState(id)).toEqual(
      expect.arrayContaining(['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR']),
    );
    expect(await openedSizes()).toEqual([{ label: LABEL, x: 200, y: 150, width: 1280, height: 360 }]);
    // Sizing itself to its content keeps the window where it was put.
    expect(await settledGeometry(id)).toMatchObject({ x: 200, y: 150 });
    await app.switchTo(LABEL);
    const search = await app.execute<string>('return location.search;');
    expect(search).toMatch(
      /^\?window=vezoror&vezororId=o1&sessionId=e2e&language=en&type=translation&demo=0&/,
    );
    expect(new URLSearchParams(search).get('geometry')).toBe('{"width":1280,"height":360}');
  });

  it('lets a click pass through while locked, and takes the mouse once unlocked', async () => {
    await pressesIn('control');
    await pressesIn(LABEL);
    await clickAt(400, 300);
    await expect.poll(() => pressesIn('control')).toBe(1);
    expect(await pressesIn(LABEL)).toBe(0);

    await inControl(`await store.update('o1', { locked: false }); return true;`);
    await clickAt(400, 300);
    await expect.poll(() => pressesIn(LABEL)).toBe(1);
    expect(await pressesIn('control')).toBe(0);
  });

  // The overlay page now sizes its window to its own content 200 ms after it
  // draws, which overrides the store's size here (1296 x 233 instead of
  // 1600 x 360); the two rules have to be reconciled before this holds again.
  it('resizes the window to a new geometry, which the page then leaves alone while its content keeps its size', async () => {
    const id = await theWindow();
    await settledGeometry(id);
    await inControl(`await store.update('o1', { geometry: { width: 1600, height: 360 } }); return true;`);
    await expect.poll(() => desktop.geometry(id)).toMatchObject({ width: 1600, height: 360 });
    expect(await settledGeometry(id)).toMatchObject({ width: 1600, height: 360 });
  });

  it('reopens a window closed through the window manager where it was last reported, with its configuration', async () => {
    const before = await theWindow();
    await desktop.x('xdotool', ['windowmove', '--sync', before, '500', '400']);
    // What the overlay page sends after the host dragged it.
    await app.switchTo(LABEL);
    await app.execute(
      `return window.__VEZOROR__.invoke('event.emit_to', { target: 'control', event: 'vezoror-moved', payload: { vezororId: 'o1', x: 500, y: 400 } });`,
    );
    await expect
      .poll(() => inControl<unknown>(`return store.getById('o1').windowPosition;`))
      .toEqual({ x: 500, y: 400 });
    await inControl(`window.__e2eEmits.length = 0; return true;`);

    await desktop.x('wmctrl', ['-F', '-c', LABEL]);
    await expect.poll(() => desktop.windowsTitled(LABEL), { timeout: 15_000 }).not.toContain(before);
    const after = await theWindow();
    await expect.poll(() => desktop.geometry(after)).toMatchObject({ x: 500, y: 400 });
    expect(await openedSizes()).toEqual([{ label: LABEL, x: 500, y: 400, width: 1600, height: 360 }]);
    const sent = await inControl<
      Array<{
        label: string;
        event: string;
        payload: { windowPosition: unknown };
      }>
    >(`return window.__e2eEmits;`);
    expect(sent).toEqual([
      expect.objectContaining({
        label: LABEL,
        event: 'vezoror-config:o1',
        payload: expect.objectContaining({
          windowPosition: { x: 500, y: 400 },
          locked: false,
        }),
      }),
    ]);
    // Still unlocked: the new window takes the mouse.
    await pressesIn(LABEL);
    await clickAt(700, 500);
    await expect.poll(() => pressesIn(LABEL)).toBe(1);
  });

  it('closes every overlay window when the control page reloads, and none reopens', async () => {
    await app.switchTo('control');
    await app.execute('setTimeout(() => location.reload(), 0); return true;');
    await expect.poll(() => desktop.windowsTitled(LABEL), { timeout: 30_000 }).toEqual([]);
    await app.waitForLog(/overlaysStore: closing stale window \(label=ov-e2e-o1\)/, 10_000);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    expect(await desktop.windowsTitled(LABEL)).toEqual([]);
    expect((await app.labels()).filter((label) => label.startsWith('ov-'))).toEqual([]);
  });
});
