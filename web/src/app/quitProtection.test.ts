import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { notifyOpenSettingsRequested, onOpenSettingsRequested } from './openSettings';
import { attachQuitProtectionListeners, type QuitEventSource } from './quitProtection';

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

describe('attachQuitProtectionListeners', () => {
  it('logs and calls each callback on its native event, and detaches both', async () => {
    platform = installFakePlatform();
    const { lines, logger } = recordingLogger();
    const onQuitRequested = vi.fn();
    const onOpenSettings = vi.fn();
    const detach = await attachQuitProtectionListeners({ onQuitRequested, onOpenSettings, logger });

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
    await attachQuitProtectionListeners({ onOpenSettings: () => undefined, logger });
    await attachQuitProtectionListeners({ onQuitRequested, logger });
    platform.emit('quit-requested', null);
    expect(lines.filter((line) => line.includes('quit-requested'))).toHaveLength(2);
    expect(onQuitRequested).toHaveBeenCalledTimes(1);
  });

  it('warns and answers a detach that does nothing outside the desktop application', async () => {
    const { lines, logger } = recordingLogger();
    const detach = await attachQuitProtectionListeners({ logger });
    await expect(detach()).resolves.toBeUndefined();
    expect(lines).toEqual(['warn quit-protection listeners unavailable outside the desktop application']);
  });

  it('warns when a listener cannot be attached', async () => {
    const { lines, logger } = recordingLogger();
    const zereva: QuitEventSource = {
      listen: async (event) => {
        if (event === 'open-settings') throw 'listen refused';
        return () => undefined;
      },
    };
    const detach = await attachQuitProtectionListeners({ zereva, logger });
    await expect(detach()).resolves.toBeUndefined();
    expect(lines).toEqual(['warn quit-protection listeners failed to attach']);
  });

  it('keeps a failing callback from escaping the event loop', async () => {
    const handlers = new Map<string, (event: unknown) => void>();
    const zereva: QuitEventSource = {
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => undefined;
      },
    };
    const { lines, logger } = recordingLogger();
    await attachQuitProtectionListeners({ zereva, logger, onOpenSettings: () => Promise.reject('boom') });
    handlers.get('open-settings')?.(null);
    await vi.waitFor(() => expect(lines.at(-1)).toMatch(/^warn open-settings received.*handler failed$/));
  });
});

describe('onOpenSettingsRequested', () => {
  it('notifies in subscription order, holds a callback once and forgets a removed one', () => {
    const calls: string[] = [];
    const first = () => calls.push('first');
    const second = () => calls.push('second');
    const stopFirst = onOpenSettingsRequested(first);
    onOpenSettingsRequested(first);
    const stopSecond = onOpenSettingsRequested(second);
    notifyOpenSettingsRequested();
    stopFirst();
    notifyOpenSettingsRequested();
    stopSecond();
    notifyOpenSettingsRequested();
    expect(calls).toEqual(['first', 'second', 'second']);
  });

  it('changes nothing when no one subscribed', () => {
    expect(() => notifyOpenSettingsRequested()).not.toThrow();
  });
});
