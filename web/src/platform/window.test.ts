import { afterEach, describe, expect, it, vi } from 'vitest';
import { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize } from './dpi';
import { installFakePlatform, type FakePlatform } from './fake';
import { WebviewWindow, createWebviewWindow, getCurrentWebviewWindow } from './webviewWindow';
import { Window, getCurrentWindow, type ResizeDirection } from './window';

let fake: FakePlatform | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

function lastCall(): [string, Record<string, unknown>] {
  const call = fake!.calls.at(-1)!;
  return [call.name, call.args];
}

describe('window handles', () => {
  it('name the current window by the page label', () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    expect(getCurrentWindow().label).toBe('ov-s1-o1');
    expect(getCurrentWebviewWindow()).toBeInstanceOf(WebviewWindow);
  });

  const operations: [string, (w: Window) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['show', (w) => w.show(), 'window.show', {}],
    ['hide', (w) => w.hide(), 'window.hide', {}],
    ['close', (w) => w.close(), 'window.close', {}],
    ['minimize', (w) => w.minimize(), 'window.minimize', {}],
    ['maximize', (w) => w.maximize(), 'window.maximize', {}],
    ['unmaximize', (w) => w.unmaximize(), 'window.unmaximize', {}],
    ['toggleMaximize', (w) => w.toggleMaximize(), 'window.toggle_maximize', {}],
    ['setFocus', (w) => w.setFocus(), 'window.set_focus', {}],
    ['startDragging', (w) => w.startDragging(), 'window.start_dragging', {}],
    ['setAlwaysOnTop', (w) => w.setAlwaysOnTop(true), 'window.set_always_on_top', { value: true }],
    [
      'setIgnoreCursorEvents',
      (w) => w.setIgnoreCursorEvents(false),
      'window.set_ignore_cursor_events',
      { value: false },
    ],
    [
      'setPosition logical',
      (w) => w.setPosition(new LogicalPosition(10.5, 20)),
      'window.set_position',
      { x: 10.5, y: 20, unit: 'logical' },
    ],
    [
      'setPosition physical',
      (w) => w.setPosition(new PhysicalPosition(-5, 7)),
      'window.set_position',
      { x: -5, y: 7, unit: 'physical' },
    ],
    [
      'setSize logical',
      (w) => w.setSize(new LogicalSize(640, 360)),
      'window.set_size',
      { width: 640, height: 360, unit: 'logical' },
    ],
    [
      'setSize physical',
      (w) => w.setSize(new PhysicalSize(1280, 720)),
      'window.set_size',
      { width: 1280, height: 720, unit: 'physical' },
    ],
  ];

  it.each(operations)('%s sends its operation for the named window', async (_what, run, name, args) => {
    fake = installFakePlatform({ label: 'control' });
    fake.windows.add('ov-s1-o1');
    await run(new Window('ov-s1-o1'));
    expect(lastCall()).toEqual([name, { label: 'ov-s1-o1', ...args }]);
  });

  it('lets an overlay start a resize drag in a known direction only', async () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    const me = getCurrentWindow();
    await me.startResizeDragging('SouthEast');
    expect(lastCall()).toEqual([
      'window.start_resize_dragging',
      { label: 'ov-s1-o1', direction: 'SouthEast' },
    ]);
    await expect(me.startResizeDragging('Up' as ResizeDirection)).rejects.toMatch(/unknown direction Up/);
    expect(fake.calls).toHaveLength(1);
  });

  it('refuses non-finite coordinates before reaching native', async () => {
    fake = installFakePlatform();
    await expect(getCurrentWindow().setPosition(new LogicalPosition(NaN, 0))).rejects.toMatch(/x must be/);
    await expect(getCurrentWindow().setSize(new PhysicalSize(100, Infinity))).rejects.toMatch(/height/);
    expect(fake.calls).toEqual([]);
  });

  it('passes refusals through unchanged', async () => {
    fake = installFakePlatform({ label: 'qr' });
    await expect(getCurrentWindow().maximize()).rejects.toBe('Command window.maximize not allowed by ACL');
  });

  it('answers positions and sizes as physical pixels', async () => {
    fake = installFakePlatform({
      answers: {
        'window.outer_position': { x: 100, y: 50 },
        'window.inner_size': { width: 2560, height: 1600 },
        'window.scale_factor': 2,
        'window.is_maximized': true,
      },
    });
    const w = getCurrentWindow();
    const position = await w.outerPosition();
    expect(position).toBeInstanceOf(PhysicalPosition);
    expect(position).toMatchObject({ x: 100, y: 50 });
    const size = await w.innerSize();
    expect(size).toBeInstanceOf(PhysicalSize);
    expect(size.toLogical(await w.scaleFactor())).toMatchObject({ width: 1280, height: 800 });
    await expect(w.isMaximized()).resolves.toBe(true);
    expect(lastCall()).toEqual(['window.is_maximized', { label: 'control' }]);
  });

  it('finds windows by label among the open ones', async () => {
    fake = installFakePlatform();
    fake.windows.add('ov-s1-o1');
    expect((await Window.getByLabel('ov-s1-o1'))?.label).toBe('ov-s1-o1');
    expect(await Window.getByLabel('ov-s1-o2')).toBeNull();
    expect((await WebviewWindow.getAll()).map((w) => w.label)).toEqual(['control', 'ov-s1-o1']);
  });
});

describe('window notices', () => {
  it('reach the handle of the window they name only', async () => {
    fake = installFakePlatform();
    const moved = vi.fn();
    const resized = vi.fn();
    const overlay = new Window('ov-s1-o1');
    const stops = [await overlay.onMoved(moved), await overlay.onResized(resized)];
    fake.emit('vezoror://window-moved', { label: 'control', x: 1, y: 1 });
    fake.emit('vezoror://window-moved', { label: 'ov-s1-o1', x: 30, y: 40 });
    fake.emit('vezoror://window-resized', { label: 'ov-s1-o1', width: 300, height: 200 });
    expect(moved).toHaveBeenCalledTimes(1);
    expect(moved.mock.calls[0]![0].payload).toEqual(new PhysicalPosition(30, 40));
    expect(resized.mock.calls[0]![0].payload).toEqual(new PhysicalSize(300, 200));
    stops.forEach((stop) => stop());
    fake.emit('vezoror://window-moved', { label: 'ov-s1-o1', x: 0, y: 0 });
    expect(moved).toHaveBeenCalledTimes(1);
  });

  it('tell of close requests and of destruction', async () => {
    fake = installFakePlatform();
    const overlay = await createWebviewWindow('ov-s1-o1', { url: 'index.html?window=vezoror' });
    const closeRequested = vi.fn();
    const destroyed = vi.fn();
    await overlay.onCloseRequested(closeRequested);
    await overlay.onDestroyed(destroyed);
    fake.emit('vezoror://window-close-requested', { label: 'ov-s1-o1' });
    expect(closeRequested).toHaveBeenCalledTimes(1);
    await overlay.close();
    expect(destroyed).toHaveBeenCalledTimes(1);
    expect(await Window.getByLabel('ov-s1-o1')).toBeNull();
  });
});

describe('createWebviewWindow', () => {
  it('sends the label, the page and only the options given', async () => {
    fake = installFakePlatform();
    const created = await createWebviewWindow('ov-s1-o1', {
      url: 'index.html?window=vezoror&vezororId=o1',
      x: 10,
      y: 20,
      width: 480,
      height: 120,
      transparent: true,
      decorations: false,
      alwaysOnTop: true,
      skipTaskbar: true,
    });
    expect(created).toBeInstanceOf(WebviewWindow);
    expect(created.label).toBe('ov-s1-o1');
    expect(lastCall()).toEqual([
      'webview.create',
      {
        label: 'ov-s1-o1',
        url: 'index.html?window=vezoror&vezororId=o1',
        options: {
          x: 10,
          y: 20,
          width: 480,
          height: 120,
          transparent: true,
          decorations: false,
          alwaysOnTop: true,
          skipTaskbar: true,
        },
      },
    ]);
  });

  it('opens the index page when no url is given', async () => {
    fake = installFakePlatform();
    await createWebviewWindow('ov-a-b');
    expect(lastCall()[1]).toEqual({ label: 'ov-a-b', url: 'index.html', options: {} });
  });

  it.each([
    ['an empty label', '', {}],
    ['a label with a space', 'ov s1', {}],
    ['a non-finite width', 'ov-s1-o1', { width: NaN }],
  ])('refuses %s before reaching native', async (_what, label, options) => {
    fake = installFakePlatform();
    await expect(createWebviewWindow(label, options)).rejects.toEqual(expect.any(String));
    expect(fake.calls).toEqual([]);
  });

  it('rejects from an overlay window and for a label in use', async () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    await expect(createWebviewWindow('ov-s1-o2')).rejects.toBe('Command webview.create not allowed by ACL');
    fake.uninstall();
    fake = installFakePlatform();
    await createWebviewWindow('ov-s1-o2');
    await expect(createWebviewWindow('ov-s1-o2')).rejects.toMatch(/ov-s1-o2/);
  });
});
