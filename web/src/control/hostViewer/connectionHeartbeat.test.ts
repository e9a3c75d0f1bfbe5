// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HeartbeatAnswer } from '../../foundation/graphql';
import { logger } from '../../foundation/logger';
import { countedIntervals, deferred, flush, type Deferred } from '../../foundation/stores/testing';
import { connectionHeartbeat, type ConnectionHeartbeatHandle } from './connectionHeartbeat';

const ok: HeartbeatAnswer = {
  success: true,
  serverReceivedAt: '2026-03-01T10:00:00.000Z',
  serverRespondedAt: '2026-03-01T10:00:00.004Z',
  status: 'OK',
};

let beats: Array<{ input: unknown; answer: Deferred<HeartbeatAnswer> }>;
let reports: unknown[];
let gateway: {
  heartbeat: ReturnType<typeof vi.fn>;
  reportLatency: ReturnType<typeof vi.fn>;
};
let timers: ReturnType<typeof countedIntervals>;
let visibility: Array<() => void>;
let clock: number;
let rejected: Array<string | null>;
let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  beats = [];
  reports = [];
  gateway = {
    heartbeat: vi.fn((input: unknown) => {
      const answer = deferred<HeartbeatAnswer>();
      beats.push({ input, answer });
      return answer.promise;
    }),
    reportLatency: vi.fn((input: unknown) => {
      reports.push(input);
      lines.push('reportLatency');
      return Promise.reject(new Error('nobody listens'));
    }),
  };
  timers = countedIntervals();
  visibility = [];
  clock = 0;
  rejected = [];
  lines = [];
  for (const level of ['info', 'warn'] as const)
    vi.spyOn(logger, level).mockImplementation((message) => void lines.push(`${level} ${message}`));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function start(): ConnectionHeartbeatHandle {
  return connectionHeartbeat(
    's1',
    'c1',
    'VIEWER',
    (status) => {
      lines.push(`rejected ${status}`);
      rejected.push(status);
    },
    {
      api: gateway as never,
      ...timers,
      onVisibilityRegained: (callback) => {
        visibility.push(callback);
        return () => visibility.splice(visibility.indexOf(callback), 1);
      },
      monotonicNow: () => clock,
    },
  );
}

/** Answers beat `index` (the latest by default) after `rttMs` on the monotonic clock. */
async function answer(value: HeartbeatAnswer | Error, rttMs = 20, index = beats.length - 1) {
  clock += rttMs;
  const beat = beats[index]!;
  if (value instanceof Error) beat.answer.reject(value);
  else beat.answer.resolve(value);
  await flush();
}

describe('connectionHeartbeat', () => {
  it('beats at once, every 30000 ms and once more on each visibility regain', async () => {
    start();
    expect(beats.map((b) => b.input)).toEqual([{ sessionId: 's1', connectionId: 'c1', userType: 'VIEWER' }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(beats).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(15_000);
    visibility.forEach((regained) => regained());
    expect(beats).toHaveLength(3);
    // The catch-up leaves the rhythm where it was.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(beats).toHaveLength(4);
    expect(timers.running()).toEqual([30_000]);
    expect(lines).toContain('info connectionHeartbeat: catch-up on visibility regain');
  });

  it.each<[string, HeartbeatAnswer]>([
    ['true', ok],
    ['null', { ...ok, success: null }],
    ['absent', { serverReceivedAt: ok.serverReceivedAt, serverRespondedAt: ok.serverRespondedAt }],
  ])('an answer whose success is %s keeps it beating', async (_name, value) => {
    start();
    await answer(value);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(beats).toHaveLength(2);
    expect(rejected).toEqual([]);
    expect(reports).toHaveLength(1);
  });

  it('a rejected beat reports its latency, stops, and only then tells its owner', async () => {
    start();
    lines.length = 0;
    await answer({ ...ok, success: false, status: 'SESSION_TERMINATED' });
    expect(lines).toEqual([
      'reportLatency',
      'warn connectionHeartbeat: rejected',
      'info connectionHeartbeat: stopping',
      'rejected SESSION_TERMINATED',
    ]);
    expect(timers.running()).toEqual([]);
    expect(visibility).toEqual([]);
    await vi.advanceTimersByTimeAsync(90_000);
    visibility.forEach((regained) => regained());
    expect(beats).toHaveLength(1);
  });

  it('rounds the round trip to the nearest millisecond and reports the plain server difference', async () => {
    start();
    await answer(
      { ...ok, serverReceivedAt: '2026-03-01T10:00:00.100Z', serverRespondedAt: '2026-03-01T10:00:00.107Z' },
      12.5,
    );
    expect(reports).toEqual([{ sessionId: 's1', totalRttMs: 13, serverProcessingMs: 7, userType: 'VIEWER' }]);
  });

  it('drops an answer that arrives after the stop: no report, no rejection', async () => {
    const heartbeat = start();
    heartbeat.stop();
    heartbeat.stop();
    await answer({ ...ok, success: false });
    expect([reports, rejected]).toEqual([[], []]);
    expect(lines.filter((line) => line === 'info connectionHeartbeat: stopping')).toHaveLength(1);
  });

  it('logs a failed send and goes on at its interval, also when stopped meanwhile', async () => {
    const heartbeat = start();
    await answer(new Error('GraphQL returned no data'));
    expect(lines).toContain('warn connectionHeartbeat: send failed');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(beats).toHaveLength(2);
    heartbeat.stop();
    lines.length = 0;
    await answer(new Error('offline'));
    expect(lines).toEqual(['warn connectionHeartbeat: send failed']);
    expect(reports).toEqual([]);
  });
});
