import { afterEach, describe, expect, it } from 'vitest';
import { getVersion, invoke, isAppWindow } from './core';
import { listen } from './event';
import { installFakePlatform, type FakePlatform } from './fake';
import { nativeLog } from './log';
import { openUrl } from './opener';
import { createWebviewWindow } from './webviewWindow';
import { Window, getCurrentWindow } from './window';

let fake: FakePlatform | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe('outside an application window', () => {
  const calls: [string, () => Promise<unknown>][] = [
    ['invoke', () => invoke('system_clock_format')],
    ['getVersion', () => getVersion()],
    ['listen', () => listen('quit-requested', () => {})],
    ['window operation', () => getCurrentWindow().show()],
    ['window lookup', () => Window.getByLabel('control')],
    ['createWebviewWindow', () => createWebviewWindow('ov-s1-o1', {})],
    ['nativeLog', () => nativeLog('info', 'hello')],
    ['openUrl', () => openUrl('https://a.example.com')],
  ];

  it('is not an application window', () => {
    expect(isAppWindow()).toBe(false);
  });

  it.each(calls)('%s rejects with a clear text', async (_name, call) => {
    const reason = await call().then(
      () => 'resolved',
      (error: unknown) => error,
    );
    expect(typeof reason).toBe('string');
    expect(reason).toMatch(/^Command \S+ unavailable: this page does not run in an application window$/);
  });
});

describe('invoke inside an application window', () => {
  it('passes name and arguments and resolves with the answer', async () => {
    fake = installFakePlatform({ answers: { system_clock_format: { locale: 'de-DE', hour12: false } } });
    expect(isAppWindow()).toBe(true);
    await expect(invoke('system_clock_format')).resolves.toEqual({ locale: 'de-DE', hour12: false });
    await invoke('set_wake_lock', { enabled: true });
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['system_clock_format', {}],
      ['set_wake_lock', { enabled: true }],
    ]);
  });

  it('rejects with the native error text as a plain string', async () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    await expect(invoke('keychain_get', { key: 'k' })).rejects.toBe(
      'Command keychain_get not allowed by ACL',
    );
    fake.fail('set_click_through', 'invalid args `enabled` for command `set_click_through`');
    await expect(invoke('set_click_through', {})).rejects.toBe(
      'invalid args `enabled` for command `set_click_through`',
    );
  });

  it('turns a bridge that fails with an Error into its message', async () => {
    fake = installFakePlatform({
      handlers: {
        obs_get_server_info: () => {
          throw new Error('bind failed');
        },
      },
    });
    await expect(invoke('obs_get_server_info')).rejects.toBe('bind failed');
  });

  it.each([
    ['an empty name', () => invoke('')],
    ['arguments that are not an object', () => invoke('exit_app', [] as unknown as Record<string, unknown>)],
  ])('refuses %s before reaching native', async (_what, call) => {
    fake = installFakePlatform();
    await expect(call()).rejects.toEqual(expect.any(String));
    expect(fake.calls).toEqual([]);
  });

  it('answers the application identity', async () => {
    fake = installFakePlatform();
    await expect(getVersion()).resolves.toBe('0.1.0');
  });
});
