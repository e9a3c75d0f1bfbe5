import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  chooseMicrophone,
  defaultEnumerateDevices,
  findMicrophone,
  listMicrophones,
  listMicrophonesWithLabels,
  micStableId,
  persistSelected,
  readSelected,
  requestMicrophoneAccess,
  type MediaDeviceEntry,
  type MicDevice,
} from './micAccess';

const entry = (deviceId: string, label = '', groupId = '', kind = 'audioinput'): MediaDeviceEntry => ({
  deviceId,
  kind,
  label,
  groupId,
});

const mic = (deviceId: string, stableId: string): MicDevice => ({
  deviceId,
  stableId,
  label: '',
  groupId: '',
});

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('stable ids', () => {
  it.each([
    [entry('default', 'Default', 'g1'), 'default'],
    [entry('abc', 'USB Mic', 'g1'), 'group:g1'],
    [entry('abc', '  Studio MIC One  '), 'label:studio mic one'],
    [entry('abc', '   '), 'device:abc'],
    [entry('abc'), 'device:abc'],
  ])('%j → %s', (device, stableId) => {
    expect(micStableId(device)).toBe(stableId);
  });
});

describe('listing', () => {
  it('keeps the audio inputs in platform order', async () => {
    const devices = [
      entry('cam', 'Camera', 'g0', 'videoinput'),
      entry('b', 'B', 'g2'),
      entry('spk', '', '', 'audiooutput'),
      entry('a'),
    ];
    expect(await listMicrophones(async () => devices)).toEqual([
      { deviceId: 'b', stableId: 'group:g2', label: 'B', groupId: 'g2' },
      { deviceId: 'a', stableId: 'device:a', label: '', groupId: '' },
    ]);
  });

  it.each<[string, MediaDeviceEntry[][], boolean | undefined, string[], number]>([
    ['does not ask when every label is there', [[entry('a', 'A')]], true, ['A'], 0],
    ['does not ask for an empty list', [[]], true, [], 0],
    ['lists again once access is granted', [[entry('a')], [entry('a', 'A')]], true, ['A'], 1],
    ['keeps the first list when access is refused', [[entry('a')], [entry('a', 'A')]], false, [''], 1],
    ['keeps the first list with nobody to ask', [[entry('a')], [entry('a', 'A')]], undefined, [''], 0],
    ['asks for a blank label', [[entry('a', ' ')], [entry('a', 'A')]], true, ['A'], 1],
  ])('with labels: %s', async (_name, answers, grant, labels, asked) => {
    const lists = [...answers];
    const enumerateDevices = async () => lists.shift() ?? [];
    const requestPermission = grant === undefined ? undefined : vi.fn(async () => grant);
    const list = await listMicrophonesWithLabels({ enumerateDevices, requestPermission });
    expect(list.map((device) => device.label)).toEqual(labels);
    expect(requestPermission?.mock.calls.length ?? 0).toBe(asked);
  });

  it('answers an empty list where the platform enumerates nothing', async () => {
    vi.stubGlobal('navigator', {});
    expect(await defaultEnumerateDevices()).toEqual([]);
  });
});

describe('finding and choosing', () => {
  const list = [mic('x1', 'group:usb'), mic('default', 'default'), mic('x2', 'label:usb')];

  it.each<[string | null | undefined, string | null]>([
    ['x2', 'x2'],
    ['group:usb', 'x1'],
    // A device id wins over another device's stable id.
    ['label:usb', 'x2'],
    ['', null],
    [null, null],
    [undefined, null],
    ['gone', null],
  ])('finds %s as %s', (id, deviceId) => {
    expect(findMicrophone(list, id)?.deviceId ?? null).toBe(deviceId);
  });

  it.each<[string, MicDevice[], string | null, boolean | undefined, object]>([
    ['the wanted device', list, 'x2', undefined, { deviceId: 'x2', usedFallback: false }],
    [
      'a wanted id that matches only a stable id',
      list,
      'label:usb',
      false,
      { deviceId: 'x2', usedFallback: false },
    ],
    [
      'the default entry when the wanted one is gone',
      list,
      'gone',
      undefined,
      { deviceId: 'default', usedFallback: true },
    ],
    [
      'the default entry without a wanted id',
      list,
      null,
      undefined,
      { deviceId: 'default', usedFallback: true },
    ],
    [
      'the first device when there is no default entry',
      [mic('a', 'device:a'), mic('b', 'device:b')],
      'gone',
      true,
      { deviceId: 'a', usedFallback: true },
    ],
    [
      'an error when the wanted one is gone and fallback is off',
      list,
      'gone',
      false,
      { error: 'The selected microphone is not available' },
    ],
    [
      'an error for an empty list without a wanted id',
      [],
      null,
      undefined,
      { error: 'No microphone is available on this device' },
    ],
    [
      'an error for an empty list with a wanted id',
      [],
      'x1',
      undefined,
      { error: 'The selected microphone is unavailable and no default microphone was found' },
    ],
    [
      'an error for an empty list with fallback off',
      [],
      'x1',
      false,
      { error: 'The selected microphone is not available' },
    ],
  ])('chooses %s', (_name, devices, wanted, allowFallback, expected) => {
    const choice = chooseMicrophone(devices, wanted, allowFallback === undefined ? {} : { allowFallback });
    const seen =
      'device' in choice ? { deviceId: choice.device.deviceId, usedFallback: choice.usedFallback } : choice;
    expect(seen).toEqual(expected);
  });
});

describe('the stored choice', () => {
  it('keeps the device id as plain text per scope', () => {
    expect(readSelected('control')).toBeNull();
    persistSelected('control', 'mic-7');
    expect(localStorage.getItem('parlino.hostMic.control')).toBe('mic-7');
    expect(readSelected('control')).toBe('mic-7');
    expect(readSelected('other')).toBeNull();
  });

  it('passes a storage failure to the caller', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => persistSelected('control', 'mic-7')).toThrow('full');
  });
});

describe('asking for access', () => {
  it.each<[string, object, boolean, string[]]>([
    ['grants and releases the microphone at once', { ok: true }, true, ['audio', 'stop']],
    ['answers false when refused', { ok: false }, false, ['audio']],
    ['answers false without getUserMedia', { missing: true }, false, []],
  ])('%s', async (_name, platform, granted, calls) => {
    const seen: string[] = [];
    const getUserMedia = async (constraints: MediaStreamConstraints) => {
      if (constraints.audio === true) seen.push('audio');
      if (!('ok' in platform) || !platform.ok) throw new DOMException('denied', 'NotAllowedError');
      return { getTracks: () => [{ stop: () => seen.push('stop') }] };
    };
    vi.stubGlobal('navigator', { mediaDevices: 'missing' in platform ? {} : { getUserMedia } });
    expect(await requestMicrophoneAccess()).toBe(granted);
    expect(seen).toEqual(calls);
  });
});
