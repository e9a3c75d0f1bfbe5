// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HeartbeatAnswer } from '../../foundation/graphql';
import { logger } from '../../foundation/logger';
import { deferred, flush, type Deferred } from '../../foundation/stores/testing';
import { HostViewerSession } from './hostViewerSession';

const ok: HeartbeatAnswer = {
  success: true,
  serverReceivedAt: '2026-03-01T10:00:00.000Z',
  serverRespondedAt: '2026-03-01T10:00:00.002Z',
  status: 'OK',
};

let joins: Array<{ args: unknown[]; answer: Deferred<boolean> }>;
let leaves: unknown[][];
let leaveAnswer: () => Promise<unknown>;
let beats: Array<{ input: { connectionId: string }; answer: Deferred<HeartbeatAnswer> }>;
let reports: unknown[];
let lines: string[];
let ids: number;
let store: HostViewerSession;

beforeEach(() => {
  vi.useFakeTimers();
  joins = [];
  leaves = [];
  leaveAnswer = async () => true;
  beats = [];
  reports = [];
  lines = [];
  ids = 0;
  for (const level of ['info', 'warn'] as const)
    vi.spyOn(logger, level).mockImplementation((message) => void lines.push(`${level} ${message}`));
  store = new HostViewerSession({
    api: {
      join: (...args: unknown[]) => {
        const answer = deferred<boolean>();
        joins.push({ args, answer });
        return answer.promise;
      },
      leave: (...args: unknown[]) => {
        leaves.push(args);
        return leaveAnswer();
      },
    },
    heartbeatDeps: {
      api: {
        heartbeat: (input: { connectionId: string }) => {
          const answer = deferred<HeartbeatAnswer>();
          beats.push({ input, answer });
          return answer.promise;
        },
        reportLatency: async (input: unknown) => void reports.push(input),
      } as never,
      onVisibilityRegained: () => () => undefined,
    },
    makeConnectionId: () => `conn-${++ids}`,
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const fields = () => ({
  sessionId: store.sessionId,
  connectionId: store.connectionId,
  disconnected: store.disconnected,
});

/** Starts a join of `sessionId` and answers it with `value`. */
async function join(sessionId: string, value: boolean | Error = true) {
  const joined = store.join(sessionId, 'de');
  const pending = joins.at(-1)!.answer;
  if (value instanceof Error) pending.reject(value);
  else pending.resolve(value);
  return joined;
}

async function reject() {
  beats.at(-1)!.answer.resolve({ ...ok, success: false, status: 'SESSION_TERMINATED' });
  await flush();
}

describe('hostViewerSession', () => {
  it('a join holds the new connection and starts its VIEWER heartbeat', async () => {
    expect(await join('s1')).toBe(true);
    expect(joins[0]!.args).toEqual(['s1', 'conn-1', 'de']);
    expect(fields()).toEqual({ sessionId: 's1', connectionId: 'conn-1', disconnected: false });
    expect(beats.map((b) => b.input)).toEqual([
      { sessionId: 's1', connectionId: 'conn-1', userType: 'VIEWER' },
    ]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(beats).toHaveLength(2);
  });

  it.each<[string, boolean | Error, string]>([
    ['answers false', false, 'warn hostViewerSession: join returned false'],
    ['throws', new Error('Not allowed'), 'warn hostViewerSession: join failed'],
  ])('a join that %s changes no field and starts nothing', async (_name, value, line) => {
    await join('s1');
    await reject();
    const before = fields();
    expect(await join('s2', value)).toBe(false);
    expect(fields()).toEqual(before);
    expect(lines.at(-1)).toBe(line);
    expect(beats).toHaveLength(1);
  });

  it('leave ends the connection here before the service answers, and logs a failure', async () => {
    await join('s1');
    const gate = deferred<unknown>();
    leaveAnswer = () => gate.promise;
    const left = store.leave();
    expect(fields()).toEqual({ sessionId: null, connectionId: null, disconnected: false });
    expect(leaves).toEqual([['s1', 'conn-1']]);
    gate.reject(new Error('offline'));
    await left;
    expect(lines.at(-1)).toBe('warn hostViewerSession: leave failed');
    // The beat still in flight reports nothing and rejects nothing.
    beats[0]!.answer.resolve({ ...ok, success: false });
    await flush();
    expect(reports).toEqual([]);
    expect(store.disconnected).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats).toHaveLength(1);
  });

  it('leave when not joined sends nothing', async () => {
    await store.leave();
    expect(leaves).toEqual([]);
  });

  it('a rejected heartbeat ends the mode here without a leave, until the next join', async () => {
    await join('s1');
    lines.length = 0;
    await reject();
    expect(lines).toEqual([
      'warn connectionHeartbeat: rejected',
      'info connectionHeartbeat: stopping',
      'warn hostViewerSession: heartbeat rejected, ending locally',
    ]);
    expect(reports).toHaveLength(1);
    expect(fields()).toEqual({ sessionId: null, connectionId: null, disconnected: true });
    await store.leave();
    expect([leaves, store.disconnected]).toEqual([[], true]);
    await join('s1');
    expect(fields()).toEqual({ sessionId: 's1', connectionId: 'conn-2', disconnected: false });
  });

  it('of two overlapping joins only the later one holds a connection; the earlier is left', async () => {
    const first = store.join('s1', 'de');
    const second = store.join('s2', 'de');
    joins[1]!.answer.resolve(true);
    expect(await second).toBe(true);
    joins[0]!.answer.resolve(true);
    expect(await first).toBe(false);
    await flush();
    expect(fields()).toEqual({ sessionId: 's2', connectionId: 'conn-2', disconnected: false });
    expect(beats.map((b) => b.input.connectionId)).toEqual(['conn-2']);
    expect(leaves).toEqual([['s1', 'conn-1']]);
  });

  it('a leave supersedes a join still waiting: its success is left at the service', async () => {
    const joining = store.join('s1', 'de');
    await store.leave();
    joins[0]!.answer.resolve(true);
    expect(await joining).toBe(false);
    await flush();
    expect(fields()).toEqual({ sessionId: null, connectionId: null, disconnected: false });
    expect(beats).toEqual([]);
    expect(leaves).toEqual([['s1', 'conn-1']]);
  });
});
