import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from './core';
import { APP_GRANTS, installFakePlatform, isGranted, type FakePlatform } from './fake';
import { nativeLog } from './log';
import { openUrl } from './opener';

let fake: FakePlatform | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe('the fake grant table follows the application grants', () => {
  const cases: [string, string, boolean][] = [
    ['control', 'keychain_clear', false],
    ['ov-s1-o1', 'keychain_clear', false],
    ['qr-x', 'keychain_clear', false],
    ['control', 'log.write', true],
    ['ov-s1-o1', 'log.write', false],
    ['control', 'set_click_through', true],
    ['ov-s1-o1', 'set_click_through', true],
    ['qr', 'set_click_through', false],
    ['qr-x', 'set_click_through', true],
    ['ov-s1-o1', 'window.start_resize_dragging', true],
    ['qr-x', 'window.start_resize_dragging', true],
    ['control', 'window.start_resize_dragging', false],
    ['qr', 'window.set_position', true],
    ['qr', 'window.maximize', false],
    ['controls', 'app.version', false],
    ['ov', 'app.version', false],
    ['ovx', 'window.show', false],
    ['control', 'webview.create', true],
    ['ov-s1-o1', 'webview.create', false],
    ['control', 'window.request_user_attention', false],
    ['control', 'window.set_skip_taskbar', false],
    ['control', 'no_such_command', false],
  ];

  it.each(cases)('%s calling %s: %s', (label, name, granted) => {
    expect(isGranted(APP_GRANTS, label, name)).toBe(granted);
  });
});

describe('the fake native side', () => {
  it('refuses with the exact text and still records the call', async () => {
    fake = installFakePlatform({ label: 'ov-s1-o1' });
    await expect(nativeLog('info', '#1 hello')).rejects.toBe('Command log.write not allowed by ACL');
    expect(fake.calls).toEqual([
      { label: 'ov-s1-o1', name: 'log.write', args: { level: 'info', message: '#1 hello' } },
    ]);
  });

  it('answers configured values, computed answers and failures', async () => {
    fake = installFakePlatform({
      answers: { keychain_get: 'secret' },
      handlers: { keychain_set: (args) => (args.value === '' ? Promise.reject('empty value') : null) },
    });
    await expect(invoke('keychain_get', { key: 'k' })).resolves.toBe('secret');
    await expect(invoke('keychain_set', { key: 'k', value: '' })).rejects.toBe('empty value');
    fake.fail('keychain_get', 'store locked');
    await expect(invoke('keychain_get', { key: 'k' })).rejects.toBe('store locked');
    fake.answer('keychain_get', null);
    await expect(invoke('keychain_get', { key: 'k' })).resolves.toBeNull();
  });

  it('copies what crosses the bridge as JSON', async () => {
    const stored = { tabId: 't1' };
    fake = installFakePlatform({ answers: { obs_get_server_info: stored } });
    const answer = await invoke<{ tabId: string }>('obs_get_server_info');
    answer.tabId = 'changed';
    await expect(invoke('obs_get_server_info')).resolves.toEqual({ tabId: 't1' });
    await invoke('obs_register_topic', { tabId: 't1', vezororId: undefined });
    expect(fake.callsOf('obs_register_topic')).toEqual([{ tabId: 't1' }]);
  });

  it('records URL openings from the control window', async () => {
    fake = installFakePlatform();
    await openUrl('https://app.example.com/x');
    expect(fake.callsOf('opener.open_url')).toEqual([{ url: 'https://app.example.com/x' }]);
  });

  it.each([
    ['ov-s1-o1', 'window.close', 'control', false],
    ['ov-s1-o1', 'window.set_position', 'ov-s1-o2', false],
    ['qr', 'window.title', 'control', false],
    ['ov-s1-o1', 'window.set_position', 'ov-s1-o1', true],
    ['control', 'window.close', 'ov-s1-o1', true],
  ])('lets %s call %s on %s: %s, as native does', async (label, name, target, allowed) => {
    fake = installFakePlatform({ label });
    const call = invoke(name, { label: target, x: 1, y: 2 });
    if (allowed) await expect(call).resolves.toBeDefined();
    else await expect(call).rejects.toBe(`Command ${name} not allowed by ACL`);
  });

  it("keeps each window's outer position and scale factor", async () => {
    fake = installFakePlatform();
    fake.setScaleFactor('ov-s1-o1', 2);
    await invoke('webview.create', { label: 'ov-s1-o1', options: { x: 10.5, y: 20 } });
    await expect(invoke('window.outer_position', { label: 'ov-s1-o1' })).resolves.toEqual({ x: 21, y: 40 });
    await invoke('window.set_position', { label: 'ov-s1-o1', x: 7, y: 9, unit: 'physical' });
    await expect(invoke('window.outer_position', { label: 'ov-s1-o1' })).resolves.toEqual({ x: 7, y: 9 });
    fake.setOuterPosition('control', 300, 200);
    await expect(invoke('window.outer_position', { label: 'control' })).resolves.toEqual({ x: 300, y: 200 });
    await expect(invoke('window.scale_factor', { label: 'control' })).resolves.toBe(1);
    await expect(invoke('window.scale_factor', { label: 'ov-s1-o1' })).resolves.toBe(2);
  });

  it('takes its global away on uninstall', () => {
    fake = installFakePlatform();
    fake.uninstall();
    expect(window.__VEZOROR__).toBeUndefined();
  });
});
