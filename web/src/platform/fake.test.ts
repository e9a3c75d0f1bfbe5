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

describe('the fake grant table', () => {
  const grants = [
    { patterns: ['control'], allow: ['log.write'] },
    { patterns: ['ov-*', 'qr-*'], allow: ['window.show'] },
  ];
  it.each([
    ['control', 'log.write', true],
    ['controls', 'log.write', false],
    ['ov-s1-o1', 'log.write', false],
    ['ov-s1-o1', 'window.show', true],
    ['qr-x', 'window.show', true],
    ['ov', 'window.show', false],
    ['ovx', 'window.show', false],
    ['control', 'no_such_command', false],
  ] as const)('%s calling %s: %s', (label, name, granted) => {
    expect(isGranted(grants, label, name)).toBe(granted);
  });

  it('gives each window what its capabilities in config/permissions.json name', () => {
    expect(isGranted(APP_GRANTS, 'control', 'keychain_get')).toBe(true);
    expect(isGranted(APP_GRANTS, 'ov-s1-o1', 'keychain_get')).toBe(false);
    expect(isGranted(APP_GRANTS, 'ov-s1-o1', 'window.start_resize_dragging')).toBe(true);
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
