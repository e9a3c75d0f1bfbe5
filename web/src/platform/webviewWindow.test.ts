import { afterEach, describe, expect, it, vi } from 'vitest';
import { WindowEvent } from './event';
import { installFakePlatform, type FakePlatform } from './fake';
import { WebviewWindow, type WebviewWindowOptions } from './webviewWindow';

let fake: FakePlatform | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// Subscribes to both outcomes, as a caller waiting for its window does.
async function outcomes(window: WebviewWindow) {
  const created = vi.fn();
  const failed = vi.fn();
  await window.once(WindowEvent.CREATED, created);
  await window.once(WindowEvent.CREATION_ERROR, failed);
  await flush();
  return { created, failed };
}

describe('constructing a WebviewWindow', () => {
  it('creates the window and reports created once, also to a subscription made after it', async () => {
    fake = installFakePlatform();
    const overlay = new WebviewWindow('ov-s1-o1', { url: '/?window=vezoror', title: 'ov-s1-o1', x: 10 });
    expect(fake.callsOf('webview.create')).toEqual([
      { label: 'ov-s1-o1', url: '/?window=vezoror', options: { x: 10, title: 'ov-s1-o1' } },
    ]);
    await flush();
    expect(fake.windows.has('ov-s1-o1')).toBe(true);
    // The outcome came before anyone listened; it is kept.
    const { created, failed } = await outcomes(overlay);
    expect(created).toHaveBeenCalledTimes(1);
    expect(created.mock.calls[0]![0]).toMatchObject({
      event: WindowEvent.CREATED,
      payload: { label: 'ov-s1-o1' },
    });
    expect(failed).not.toHaveBeenCalled();
    // Native told the page too.
    expect(fake.delivered.map((d) => d.event)).toEqual([WindowEvent.CREATED]);
  });

  const refusals: [string, string, WebviewWindowOptions, string | RegExp][] = [
    ['a taken label', 'control', {}, 'a window with the label control already exists'],
    ['a label with a space', 'ov s1', {}, /invalid label "ov s1"/],
    ['a non-finite position', 'ov-s1-o2', { x: Infinity }, 'createWebviewWindow: x must be a finite number'],
  ];
  it.each(refusals)(
    'reports creation-error with the refusal text for %s',
    async (_what, label, options, text) => {
      fake = installFakePlatform();
      const { created, failed } = await outcomes(new WebviewWindow(label, options));
      expect(failed).toHaveBeenCalledTimes(1);
      expect(failed.mock.calls[0]![0].payload).toEqual(
        typeof text === 'string' ? text : expect.stringMatching(text),
      );
      expect(created).not.toHaveBeenCalled();
    },
  );

  it('passes the permission refusal of an overlay page on', async () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    const { failed } = await outcomes(new WebviewWindow('ov-s1-o2', {}));
    expect(failed.mock.calls[0]![0].payload).toBe('Command webview.create not allowed by ACL');
  });

  it('calls no handler whose subscription was cancelled before the outcome', async () => {
    fake = installFakePlatform();
    const created = vi.fn();
    const cancel = await new WebviewWindow('ov-s1-o1', {}).once(WindowEvent.CREATED, created);
    cancel();
    await flush();
    expect(created).not.toHaveBeenCalled();
  });
});

describe('the destroyed event of a WebviewWindow', () => {
  it('comes exactly once, for its own window, after close', async () => {
    fake = installFakePlatform();
    fake.windows.add('ov-s1-o2');
    const overlay = new WebviewWindow('ov-s1-o1', {});
    await flush();
    const destroyed = vi.fn();
    await overlay.once(WindowEvent.DESTROYED, destroyed);
    await new WebviewWindow('ov-s1-o2').close();
    expect(destroyed).not.toHaveBeenCalled();
    await overlay.close();
    fake.emit(WindowEvent.DESTROYED, { label: 'ov-s1-o1' });
    expect(destroyed).toHaveBeenCalledTimes(1);
    expect(destroyed.mock.calls[0]![0].payload).toEqual({ label: 'ov-s1-o1' });
  });

  it('stops with its cancel function', async () => {
    fake = installFakePlatform();
    const destroyed = vi.fn();
    const cancel = await new WebviewWindow('control').once(WindowEvent.DESTROYED, destroyed);
    cancel();
    fake.emit(WindowEvent.DESTROYED, { label: 'control' });
    expect(destroyed).not.toHaveBeenCalled();
  });

  it('lets a handle that did not create its window hear of its creation from native', async () => {
    fake = installFakePlatform();
    const created = vi.fn();
    await new WebviewWindow('ov-s1-o3').once(WindowEvent.CREATED, created);
    fake.emit(WindowEvent.CREATED, { label: 'ov-s1-o4' });
    fake.emit(WindowEvent.CREATED, { label: 'ov-s1-o3' });
    fake.emit(WindowEvent.CREATED, { label: 'ov-s1-o3' });
    expect(created).toHaveBeenCalledTimes(1);
  });
});

describe('overlay window operations', () => {
  it('set size in logical pixels and click-through on the window itself', async () => {
    fake = installFakePlatform();
    const overlay = new WebviewWindow('ov-s1-o1', {});
    await flush();
    const { LogicalSize } = await import('./dpi');
    await overlay.setSize(new LogicalSize(480, 120));
    await overlay.setIgnoreCursorEvents(true);
    expect(fake.calls.slice(-2).map((c) => [c.name, c.args])).toEqual([
      ['window.set_size', { label: 'ov-s1-o1', width: 480, height: 120, unit: 'logical' }],
      ['window.set_ignore_cursor_events', { label: 'ov-s1-o1', value: true }],
    ]);
  });
});
