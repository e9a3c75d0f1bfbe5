import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { attachNativeListeners, type NativeEventSource } from './nativeListeners';

function recordingLogger() {
  const lines: string[] = [];
  return {
    lines,
    logger: {
      info: (message: string) => lines.push(`info ${message}`),
      warn: (m: string) => lines.push(`warn ${m}`),
    },
  };
}

let platform: FakePlatform | null = null;
afterEach(() => {
  platform?.uninstall();
  platform = null;
});

describe('attachNativeListeners', () => {
  it('logs and calls each callback on its native event, and detaches both', async () => {
    platform = installFakePlatform();
    const { lines, logger } = recordingLogger();
    const onQuitRequested = vi.fn();
    const onOpenSettings = vi.fn();
    const detach = await attachNativeListeners({ onQuitRequested, onOpenSettings, logger });

    platform.emit('quit-requested', null);
    platform.emit('open-settings', null);
    await vi.waitFor(() => expect(onOpenSettings).toHaveBeenCalledTimes(1));
    expect(onQuitRequested).toHaveBeenCalledTimes(1);
    expect(lines).toEqual([
      'info quit-requested received; showing protected-quit dialog',
      'info open-settings received; navigating to settings',
    ]);

    await detach();
    platform.emit('quit-requested', null);
    platform.emit('open-settings', null);
    await Promise.resolve();
    expect(lines).toHaveLength(2);
  });

  it('gives every caller listeners of its own, so each event is logged once per attachment', async () => {
    platform = installFakePlatform();
    const { lines, logger } = recordingLogger();
    const onQuitRequested = vi.fn();
    await attachNativeListeners({ onOpenSettings: () => undefined, logger });
    await attachNativeListeners({ onQuitRequested, logger });
    platform.emit('quit-requested', null);
    expect(lines.filter((line) => line.includes('quit-requested'))).toHaveLength(2);
    expect(onQuitRequested).toHaveBeenCalledTimes(1);
  });

  it('warns and answers a detach that does nothing outside the desktop application', async () => {
    const { lines, logger } = recordingLogger();
    const detach = await attachNativeListeners({ logger });
    await expect(detach()).resolves.toBeUndefined();
    expect(lines).toEqual(['warn quit-protection listeners unavailable outside the desktop application']);
  });

  it('warns when a listener cannot be attached', async () => {
    const { lines, logger } = recordingLogger();
    const zereva: NativeEventSource = {
      listen: async (event) => {
        if (event === 'open-settings') throw 'listen refused';
        return () => undefined;
      },
    };
    const detach = await attachNativeListeners({ zereva, logger });
    await expect(detach()).resolves.toBeUndefined();
    expect(lines).toEqual(['warn quit-protection listeners failed to attach']);
  });

  it('keeps a failing callback from escaping the event loop', async () => {
    const handlers = new Map<string, (event: unknown) => void>();
    const zereva: NativeEventSource = {
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => undefined;
      },
    };
    const { lines, logger } = recordingLogger();
    await attachNativeListeners({ zereva, logger, onOpenSettings: () => Promise.reject('boom') });
    handlers.get('open-settings')?.(null);
    await vi.waitFor(() => expect(lines.at(-1)).toMatch(/^warn open-settings received.*handler failed$/));
  });
});
