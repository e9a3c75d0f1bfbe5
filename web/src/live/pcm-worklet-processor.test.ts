// @vitest-environment node
// The worklet as the audio thread runs it, with that scope's globals stubbed:
// render quanta of 128 samples in, port messages out.
import { describe, expect, it, vi } from 'vitest';
import { AUDIO_WORKLET_PROCESSOR_NAME } from '../foundation/constants';
import { cleanSample, toInt16Sample } from './pcmConversion';

interface Posted {
  message: Record<string, unknown>;
  transfer?: unknown[];
}

class RecordingPort {
  posted: Posted[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  postMessage(message: Record<string, unknown>, transfer?: unknown[]): void {
    this.posted.push({ message, transfer });
  }
}

type Processor = { port: RecordingPort; process(inputs: Float32Array[][]): boolean };
const registered = new Map<string, new () => Processor>();
vi.stubGlobal('sampleRate', 44_100);
vi.stubGlobal(
  'AudioWorkletProcessor',
  class {
    port = new RecordingPort();
  },
);
vi.stubGlobal('registerProcessor', (name: string, processor: new () => Processor) =>
  registered.set(name, processor),
);
await import('./pcm-worklet-processor');

const QUANTUM = 128;
const fill = (value: number, count: number) => new Array<number>(count).fill(value);

type Step = { feed: number[] } | { send: unknown } | { quantum: Float32Array[][] };

/** What the page sees: frames decoded to their samples, the transfer checked. */
function run(steps: Step[]) {
  const Worklet = registered.get(AUDIO_WORKLET_PROCESSOR_NAME);
  if (!Worklet) throw new Error('no processor registered');
  const processor = new Worklet();
  const alive: boolean[] = [];
  for (const step of steps) {
    if ('send' in step) processor.port.onmessage?.({ data: step.send });
    else if ('quantum' in step) alive.push(processor.process(step.quantum));
    else
      for (let at = 0; at < step.feed.length; at += QUANTUM) {
        alive.push(processor.process([[Float32Array.from(step.feed.slice(at, at + QUANTUM))]]));
      }
  }
  expect(alive.every(Boolean)).toBe(true);
  return processor.port.posted.map(({ message, transfer }) => {
    if (message.type !== 'audio-data') return message;
    const buffer = message.buffer as ArrayBuffer;
    expect(transfer).toEqual([buffer]);
    const pcm = Array.from(new Int16Array(buffer));
    expect(pcm.length).toBe(message.samples);
    return { ...message, buffer: pcm };
  });
}

const start = { send: { type: 'start-recording' } };
const stop = { send: { type: 'stop-recording' } };
const started = { type: 'recording-started', sampleRate: 44_100 };
const stopped = { type: 'recording-stopped' };
const frame = (pcm: number[], level: number) => ({
  type: 'audio-data',
  buffer: pcm,
  samples: pcm.length,
  level: expect.closeTo(level, 9),
});

// Each sample as it goes in, and what it must come out as. The frame buffer is
// 32-bit float, so only halves that float32 holds exactly reach the rounding.
const dirty: [number, number][] = [
  [1, 32767],
  [-1, -32768],
  [1.5, 32767],
  [-1.5, -32768],
  [NaN, 0],
  [Infinity, 0],
  [-Infinity, 0],
  [-0.5 / 32768, 0],
  [-1.5 / 32768, -1],
  // Its float32 neighbour times 32767 is 0.4999999995.
  [0.5 / 32767, 0],
];
const dirtyLevel = (4 + 0.5 / 32768 + 1.5 / 32768 + Math.fround(0.5 / 32767)) / 4096;

describe('the worklet', () => {
  it.each<[string, Step[], unknown[]]>([
    ['reports the level of silence when idle', [{ feed: fill(0, 4096) }], [{ type: 'level', level: 0 }]],
    [
      'sends silence as a frame of zeros when recording',
      [start, { feed: fill(0, 4096) }],
      [started, frame(fill(0, 4096), 0)],
    ],
    [
      'cleans, clamps and rounds every sample before level and frame see it',
      [start, { feed: [...dirty.map(([sample]) => sample), ...fill(0, 4096 - dirty.length)] }],
      [started, frame([...dirty.map(([, pcm]) => pcm), ...fill(0, 4096 - dirty.length)], dirtyLevel)],
    ],
    [
      'takes the first channel only',
      [start, { quantum: [[Float32Array.from(fill(0.25, 4096))], [Float32Array.from(fill(1, 4096))]] }],
      [started, frame(fill(Math.round(0.25 * 32767), 4096), 0.25)],
    ],
    [
      'changes nothing for a quantum without samples',
      [
        { feed: fill(0.5, 4000) },
        { quantum: [] },
        { quantum: [[]] },
        { quantum: [[new Float32Array(0)]] },
        { feed: fill(0.5, 96) },
      ],
      [{ type: 'level', level: 0.5 }],
    ],
    [
      'drops a level window in progress at the start: the first frame is exactly 4096',
      [{ feed: fill(1, 1000) }, start, { feed: fill(0.25, 4096 + 100) }],
      [started, frame(fill(Math.round(0.25 * 32767), 4096), 0.25)],
    ],
    [
      'drops a frame in progress at a second start',
      [start, { feed: fill(1, 1000) }, start, { feed: fill(-0.5, 4096) }],
      [started, started, frame(fill(-16384, 4096), 0.5)],
    ],
    [
      'posts no level while recording, one frame per 4096 samples',
      [start, { feed: fill(0.5, 3 * 4096) }],
      [started, ...fill(0, 3).map(() => frame(fill(16384, 4096), 0.5))],
    ],
    [
      'sends the held samples as a last shorter frame at the stop, its level over those alone',
      [start, { feed: fill(1, 4096) }, { feed: fill(-0.25, 1000) }, stop],
      [started, frame(fill(32767, 4096), 1), frame(fill(-8192, 1000), 0.25), stopped],
    ],
    ['answers a stop with nothing held by the stop alone', [start, stop], [started, stopped]],
    [
      'reports levels again after the stop',
      [start, { feed: fill(0.5, 100) }, stop, { feed: fill(0.5, 4096) }],
      [started, frame(fill(16384, 100), 0.5), stopped, { type: 'level', level: 0.5 }],
    ],
    [
      'ignores messages it does not know',
      [
        { send: { type: 'pause' } },
        { send: {} },
        { send: null },
        { send: 'start-recording' },
        { feed: fill(0, 128) },
      ],
      [],
    ],
  ])('%s', (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });
});

describe('sample conversion', () => {
  it.each([
    [1, 32767],
    [-1, -32768],
    [0, 0],
    // Halves go toward +∞.
    [0.5 / 32767, 1],
    [-0.5 / 32768, 0],
    [-1.5 / 32768, -1],
    [0.75 / 32767, 1],
    [-0.75 / 32768, -1],
  ])('%d → %d', (sample, pcm) => {
    expect(toInt16Sample(sample) + 0).toBe(pcm);
  });

  it.each([
    [NaN, 0],
    [Infinity, 0],
    [-Infinity, 0],
    [1.5, 1],
    [-7, -1],
    [0.25, 0.25],
  ])('cleans %d to %d', (sample, clean) => {
    expect(cleanSample(sample)).toBe(clean);
  });
});
