import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { deferred, flush, type Deferred } from '../../foundation/stores/testing';
import type { CaptureDeps, CaptureGraph } from '../../live/captureGraph';
import type { SwitchResult } from '../../live/lifecycleController';
import type { MediaDeviceEntry } from '../../live/micAccess';
import {
  drawWaveform,
  MicPicker,
  type MicPermission,
  type MicPickerProps,
  type WaveformContext,
} from './MicPicker';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const mic = (deviceId: string, label: string, groupId = ''): MediaDeviceEntry => ({
  deviceId,
  label,
  groupId,
  kind: 'audioinput',
});

interface FakeCapture {
  deviceId: string | null;
  onMessage: ((data: unknown) => void) | null;
  stop: ReturnType<typeof vi.fn<() => void>>;
}

/** A picker over fakes; every capture made is kept in `captures`, in order. */
function setup(options: {
  permission?: MicPermission;
  devices?: MediaDeviceEntry[];
  stored?: string | null;
  onLiveSwitch?: MicPickerProps['onLiveSwitch'];
  /** Holds each capture's creation until the test resolves it. */
  holdCreation?: boolean;
}) {
  let devices = options.devices ?? [];
  const captures: FakeCapture[] = [];
  const creations: Deferred<void>[] = [];
  let deviceChange: (() => void) | null = null;
  const enumerateDevices = vi.fn(async () => devices);
  const persistSelected = vi.fn();
  const track = { stop: vi.fn() };
  const getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  const createCapture = vi.fn(async (_deps: CaptureDeps, { deviceId }: { deviceId: string | null }) => {
    const capture: FakeCapture = { deviceId, onMessage: null, stop: vi.fn<() => void>() };
    captures.push(capture);
    if (options.holdCreation) {
      const made = deferred<void>();
      creations.push(made);
      await made.promise;
    }
    return {
      sampleRate: 48000,
      start: async (onMessage: (data: unknown) => void) => {
        capture.onMessage = onMessage;
      },
      switchDevice: async () => true,
      stop: capture.stop,
    } satisfies CaptureGraph;
  });
  const props: MicPickerProps = {
    enumerateDevices,
    getUserMedia,
    queryMicPermission: async () => options.permission ?? 'granted',
    addDeviceChangeListener: (handler) => {
      deviceChange = handler;
      return () => (deviceChange = null);
    },
    persistSelected,
    readSelected: () => options.stored ?? null,
    createCapture,
    captureDeps: {} as CaptureDeps,
    ...(options.onLiveSwitch ? { onLiveSwitch: options.onLiveSwitch } : {}),
  };
  return {
    props,
    captures,
    creations,
    enumerateDevices,
    persistSelected,
    getUserMedia,
    track,
    createCapture,
    setDevices: (next: MediaDeviceEntry[]) => (devices = next),
    fireDeviceChange: () => act(async () => deviceChange?.()),
  };
}

async function mount(props: MicPickerProps) {
  const view = render(<MicPicker {...props} />);
  await act(() => flush());
  return view;
}

const select = () => screen.queryByRole<HTMLSelectElement>('combobox', { name: 'Microphone' });
const options = () => Array.from(select()?.options ?? []).map((o) => `${o.value}=${o.text}`);
const grantButton = () => screen.queryByRole('button', { name: 'Grant microphone access to list devices' });
const meter = () => screen.queryByRole('meter', { name: 'Input level' });
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

async function choose(deviceId: string) {
  await act(async () => {
    fireEvent.change(select()!, { target: { value: deviceId } });
  });
  await act(() => flush());
}

describe('MicPicker start', () => {
  it('with "denied" shows only the grant action and its hint, and reads no list', async () => {
    const fake = setup({ permission: 'denied', devices: [mic('a', 'Desk mic')] });
    await mount(fake.props);
    expect(grantButton()).not.toBeNull();
    expect(screen.getByText(/remember this for a signed app/).className).toBe('mic-picker-hint');
    expect(select()).toBeNull();
    expect(meter()).toBeNull();
    expect(fake.enumerateDevices).not.toHaveBeenCalled();
    expect(fake.createCapture).not.toHaveBeenCalled();
  });

  it('with "prompt" and labelled devices shows the select and follows device changes', async () => {
    const fake = setup({ permission: 'prompt', devices: [mic('a', 'Desk mic'), mic('b', '')] });
    fake.setDevices([mic('a', 'Desk mic'), mic('b', 'Headset')]);
    await mount(fake.props);
    expect(options()).toEqual(['a=Desk mic', 'b=Headset']);
    expect(fake.captures.map((c) => c.deviceId)).toEqual(['a']);

    fake.setDevices([mic('a', 'Desk mic'), mic('b', 'Headset'), mic('c', 'USB')]);
    await fake.fireDeviceChange();
    await act(() => flush());
    expect(options()).toEqual(['a=Desk mic', 'b=Headset', 'c=USB']);
    // The preview restarted on the same device, and the old one was stopped.
    expect(fake.captures.map((c) => c.deviceId)).toEqual(['a', 'a']);
    expect(fake.captures[0]!.stop).toHaveBeenCalled();
    expect(fake.persistSelected).not.toHaveBeenCalled();
  });

  it('with "granted" and no microphone shows an empty select, meter and canvas, and no preview', async () => {
    const fake = setup({ permission: 'granted', devices: [] });
    await mount(fake.props);
    expect(options()).toEqual([]);
    expect(meter()?.getAttribute('aria-valuenow')).toBe('0');
    const canvas = screen.getByTestId('mic-picker-waveform') as HTMLCanvasElement;
    expect([canvas.width, canvas.height, canvas.getAttribute('role')]).toEqual([240, 60, 'img']);
    expect(fake.createCapture).not.toHaveBeenCalled();
  });

  it('with one unlabelled device shows the grant action, whose grant lists the labels', async () => {
    const fake = setup({ permission: 'granted', devices: [mic('a', 'Desk mic'), mic('b', '  ')] });
    await mount(fake.props);
    expect(select()).toBeNull();
    expect(fake.createCapture).not.toHaveBeenCalled();

    fake.setDevices([mic('a', 'Desk mic'), mic('b', 'Headset')]);
    await act(async () => fireEvent.click(grantButton()!));
    await act(() => flush());
    expect(fake.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(fake.track.stop).toHaveBeenCalled();
    expect(options()).toEqual(['a=Desk mic', 'b=Headset']);
  });

  it('keeps the grant action when the grant is refused', async () => {
    const fake = setup({ permission: 'prompt', devices: [mic('a', '')] });
    fake.getUserMedia.mockRejectedValueOnce(new Error('NotAllowedError'));
    await mount(fake.props);
    await act(async () => fireEvent.click(grantButton()!));
    await act(() => flush());
    expect(grantButton()).not.toBeNull();
    expect(fake.enumerateDevices).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['missing from the list', 'gone', 'a'],
    ["matching only a device's stable id", 'group:g2', 'b'],
    ['matching a device id', 'b', 'b'],
  ])(
    'shows the right device for a stored choice %s, storing and switching nothing',
    async (_n, stored, shown) => {
      const onLiveSwitch = vi.fn(async (): Promise<SwitchResult> => 'switched');
      const fake = setup({
        stored,
        devices: [mic('a', 'Desk mic', 'g1'), mic('b', 'Headset', 'g2')],
        onLiveSwitch,
      });
      await mount(fake.props);
      expect(select()!.value).toBe(shown);
      expect(fake.captures.map((c) => c.deviceId)).toEqual([shown]);
      expect(fake.persistSelected).not.toHaveBeenCalled();
      expect(onLiveSwitch).not.toHaveBeenCalled();
    },
  );

  it('changes nothing once it is gone before the permission check answers', async () => {
    const answer = deferred<MicPermission>();
    const fake = setup({ devices: [mic('a', 'Desk mic')] });
    const view = render(<MicPicker {...fake.props} queryMicPermission={() => answer.promise} />);
    view.unmount();
    answer.resolve('granted');
    await act(() => flush());
    expect(fake.enumerateDevices).not.toHaveBeenCalled();
  });
});

describe('MicPicker choices', () => {
  const devices = [mic('a', 'Desk mic'), mic('b', 'Headset'), mic('c', 'USB')];

  it.each<[string, SwitchResult, string, string | null]>([
    ['"not-live" counts as success', 'not-live', 'b', null],
    ['"switched" keeps the choice', 'switched', 'b', null],
    ['"superseded" keeps the choice without a message', 'superseded', 'b', null],
    [
      '"failed" brings the previous device back',
      'failed',
      'a',
      "Couldn't switch to that microphone. Still using the previous one.",
    ],
  ])('%s', async (_name, answer, selected, alert) => {
    const onLiveSwitch = vi.fn(async (): Promise<SwitchResult> => answer);
    const fake = setup({ devices, onLiveSwitch });
    await mount(fake.props);
    await choose('b');
    expect(onLiveSwitch).toHaveBeenCalledWith('b');
    expect(select()!.value).toBe(selected);
    expect(fake.persistSelected.mock.calls.at(-1)).toEqual(['control', selected]);
    expect(alertText()).toBe(alert);
  });

  it('keeps the failure notice until a later choice succeeds', async () => {
    const answers: SwitchResult[] = ['failed', 'superseded', 'switched'];
    const fake = setup({ devices, onLiveSwitch: async () => answers.shift()! });
    await mount(fake.props);
    await choose('b');
    expect(alertText()).not.toBeNull();
    await choose('c');
    expect(alertText()).not.toBeNull();
    await choose('c');
    expect(alertText()).toBeNull();
    expect(select()!.value).toBe('c');
  });

  it('counts only the answer to the latest of two quick choices', async () => {
    const pending = new Map<string, Deferred<SwitchResult>>();
    const onLiveSwitch = (id: string) => {
      const answer = deferred<SwitchResult>();
      pending.set(id, answer);
      return answer.promise;
    };
    const fake = setup({ devices, onLiveSwitch });
    await mount(fake.props);
    await choose('b');
    await choose('c');
    await act(async () => pending.get('c')!.resolve('switched'));
    await act(async () => pending.get('b')!.resolve('failed'));
    await act(() => flush());
    expect(select()!.value).toBe('c');
    expect(alertText()).toBeNull();
    expect(fake.persistSelected.mock.calls).toEqual([
      ['control', 'b'],
      ['control', 'c'],
    ]);
  });

  it('without a live switch stores the choice and moves the preview', async () => {
    const fake = setup({ devices });
    await mount(fake.props);
    await choose('c');
    expect(fake.persistSelected).toHaveBeenCalledWith('control', 'c');
    expect(fake.captures.map((c) => c.deviceId)).toEqual(['a', 'c']);
    expect(fake.captures[0]!.stop).toHaveBeenCalled();
  });
});

describe('MicPicker preview', () => {
  const devices = [mic('a', 'Desk mic'), mic('b', 'Headset')];
  const level = (value: number) => ({ type: 'level', level: value });

  it('stops a capture made for an older preview and drops its messages', async () => {
    const fake = setup({ devices, holdCreation: true });
    await mount(fake.props);
    await choose('b');
    await act(async () => fake.creations[1]!.resolve());
    await act(async () => fake.creations[0]!.resolve());
    await act(() => flush());
    expect(fake.captures[0]!.stop).toHaveBeenCalled();
    expect(fake.captures[0]!.onMessage).toBeNull();
    expect(fake.captures[1]!.stop).not.toHaveBeenCalled();

    await act(async () => fake.captures[1]!.onMessage!(level(0.4)));
    expect(meter()!.getAttribute('aria-valuenow')).toBe('0.4');
    const fill = meter()!.querySelector<HTMLElement>('.mic-picker-meter-fill')!;
    expect(fill.style.getPropertyValue('inline-size')).toBe('40%');
  });

  it('drops the messages of a preview that a newer one replaced', async () => {
    const fake = setup({ devices });
    await mount(fake.props);
    const first = fake.captures[0]!;
    await choose('b');
    await act(async () => first.onMessage!(level(0.9)));
    expect(meter()!.getAttribute('aria-valuenow')).toBe('0');
  });

  it.each([
    [1.7, '1'],
    [-0.2, '0'],
    [0.25, '0.25'],
  ])('clamps the level %s to %s', async (value, shown) => {
    const fake = setup({ devices });
    await mount(fake.props);
    await act(async () => fake.captures[0]!.onMessage!(level(value)));
    expect(meter()!.getAttribute('aria-valuenow')).toBe(shown);
  });

  it('writes the level onto the meter without rendering the picker again', async () => {
    const fake = setup({ devices });
    let commits = 0;
    render(
      <Profiler id="picker" onRender={() => (commits += 1)}>
        <MicPicker {...fake.props} />
      </Profiler>,
    );
    await act(() => flush());
    const before = commits;
    const fill = meter()!.querySelector<HTMLElement>('.mic-picker-meter-fill')!;
    for (const value of [0.3, 0.6, 0.1]) {
      await act(async () => fake.captures[0]!.onMessage!(level(value)));
      expect(meter()!.getAttribute('aria-valuenow')).toBe(String(value));
      expect(fill.style.getPropertyValue('inline-size')).toBe(`${value * 100}%`);
    }
    expect(commits).toBe(before);
  });

  it('stops the running preview when the picker goes away', async () => {
    const fake = setup({ devices });
    const view = await mount(fake.props);
    view.unmount();
    expect(fake.captures[0]!.stop).toHaveBeenCalled();
  });
});

describe('drawWaveform', () => {
  function recordingCanvas() {
    const points: [string, number, number][] = [];
    const context: WaveformContext & { calls: string[] } = {
      calls: [],
      strokeStyle: '',
      lineWidth: 0,
      clearRect: (...a) => context.calls.push(`clear ${a.join(',')}`),
      beginPath: () => context.calls.push('begin'),
      moveTo: (x, y) => points.push(['move', x, y]),
      lineTo: (x, y) => points.push(['line', x, y]),
      stroke: () => context.calls.push('stroke'),
    };
    return { canvas: { width: 240, height: 60, getContext: () => context }, context, points };
  }

  const block = (length: number) => Int16Array.from({ length }, (_, i) => ((i * 97) % 65536) - 32768);

  it('draws 4096 samples as 240 points taken 17 samples apart', () => {
    const { canvas, context, points } = recordingCanvas();
    const samples = block(4096);
    drawWaveform(canvas, samples.buffer);
    expect(context.calls).toEqual(['clear 0,0,240,60', 'begin', 'stroke']);
    expect([context.strokeStyle, context.lineWidth]).toEqual(['#22d3ee', 2]);
    expect(points).toHaveLength(240);
    expect(points.map((p) => p[0])).toEqual(['move', ...Array(239).fill('line')]);
    points.forEach(([, x, y], i) => {
      expect(x).toBe(i);
      expect(y).toBeCloseTo(30 - (samples[i * 17]! / 32768) * 30);
    });
  });

  it('draws 100 samples point by point, then the middle line', () => {
    const { canvas, points } = recordingCanvas();
    const samples = block(100);
    drawWaveform(canvas, samples.buffer);
    expect(points).toHaveLength(240);
    expect(points.slice(0, 100).map((p) => p[2])).toEqual(Array.from(samples, (s) => 30 - (s / 32768) * 30));
    expect(points.slice(100).every((p) => p[2] === 30)).toBe(true);
  });

  it('reaches the top edge at full positive scale and the bottom edge at full negative scale', () => {
    const { canvas, points } = recordingCanvas();
    drawWaveform(canvas, Int16Array.from([-32768, 32767]).buffer);
    expect(points[0]![2]).toBe(60);
    expect(points[1]![2]).toBeCloseTo(0, 2);
  });

  it('does nothing without a drawing context', () => {
    expect(() =>
      drawWaveform({ width: 240, height: 60, getContext: () => null }, new ArrayBuffer(8)),
    ).not.toThrow();
  });
});
