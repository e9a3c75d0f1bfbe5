import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HeartbeatAnswer } from '../graphql';
import { CLAIM_REFUSED, HeartbeatStore, type HeartbeatGateway } from './heartbeatStore';
import { countedIntervals, deferred, flush, type Deferred } from './testing';

const NOW = Date.parse('2026-03-01T10:00:00.000Z');
const ok: HeartbeatAnswer = {
  success: true,
  serverReceivedAt: '2026-03-01T10:00:00.000Z',
  serverRespondedAt: '2026-03-01T10:00:00.012Z',
  status: 'OK',
};

function scriptedGateway() {
  const beats: Array<{ input: unknown; answer: Deferred<HeartbeatAnswer> }> = [];
  const gateway = {
    heartbeat: vi.fn((input: unknown) => {
      const answer = deferred<HeartbeatAnswer>();
      beats.push({ input, answer });
      return answer.promise;
    }),
    reportLatency: vi.fn(() => new Promise<unknown>(() => undefined)),
    getMyHostConnection: vi.fn(
      async (sessionId: string): Promise<{ sessionId: string; hostLastActiveAt?: number | null } | null> => ({
        sessionId,
        hostLastActiveAt: NOW - 1_000,
      }),
    ),
    claimHostSession: vi.fn(async (sessionId: string) => ({ success: true, sessionId })),
    requestHostForceDisconnect: vi.fn(async (): Promise<{ success: boolean; waitSeconds?: number }> => ({
      success: true,
      waitSeconds: 10,
    })),
    confirmHostDisconnect: vi.fn(async () => true),
  };
  return { gateway, beats };
}

let script: ReturnType<typeof scriptedGateway>;
let timers: ReturnType<typeof countedIntervals>;
let visibility: Array<() => void>;
let clock: number;
let store: HeartbeatStore;
let uuid: number;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  script = scriptedGateway();
  timers = countedIntervals();
  visibility = [];
  clock = 0;
  uuid = 0;
  store = new HeartbeatStore({
    gateway: script.gateway as unknown as HeartbeatGateway,
    ...timers,
    onVisibilityRegained: (callback) => {
      visibility.push(callback);
      return () => visibility.splice(visibility.indexOf(callback), 1);
    },
    monotonicNow: () => clock,
    randomUUID: () => `uuid-${++uuid}`,
  });
});

afterEach(() => {
  vi.useRealTimers();
});

/** Answers the latest heartbeat after `rttMs` on the monotonic clock. */
async function answer(value: HeartbeatAnswer | Error, rttMs = 40) {
  clock += rttMs;
  const beat = script.beats.at(-1)!;
  if (value instanceof Error) beat.answer.reject(value);
  else beat.answer.resolve(value);
  await flush();
}

describe('the heartbeat', () => {
  it('beats at once and every 30000 ms; regaining visibility adds one beat without moving the rhythm', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    expect(script.beats.map((b) => b.input)).toEqual([
      { sessionId: 's1', connectionId: 'c1', userType: 'HOST' },
    ]);
    expect(store).toMatchObject({ currentSessionId: 's1', currentConnectionId: 'c1' });
    vi.advanceTimersByTime(10_000);
    visibility.forEach((callback) => callback());
    expect(script.beats).toHaveLength(2);
    vi.advanceTimersByTime(19_999);
    expect(script.beats).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(script.beats).toHaveLength(3);
  });

  it('measures the round trip, reports it without waiting, and ignores a failed report', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    clock = 1_000;
    const sent = store.sendHeartbeat('s1', 'c1', 'HOST');
    await answer(ok, 87.6);
    await expect(sent).resolves.toBe(true);
    expect(store).toMatchObject({ currentLatencyMs: 88, latencyQuality: 'excellent' });
    expect(script.gateway.reportLatency).toHaveBeenCalledWith({
      sessionId: 's1',
      totalRttMs: 88,
      serverProcessingMs: 12,
      userType: 'HOST',
    });
    script.gateway.reportLatency.mockRejectedValueOnce(new Error('nope'));
    store.sendHeartbeat('s1', 'c1', 'HOST');
    await answer({ success: true }, 10);
    expect(script.gateway.reportLatency).toHaveBeenLastCalledWith(
      expect.objectContaining({ totalRttMs: 10, serverProcessingMs: null }),
    );
  });

  it.each([
    [149, 'excellent'],
    [150, 'good'],
    [299, 'good'],
    [300, 'fair'],
    [499, 'fair'],
    [500, 'poor'],
    [4_000, 'poor'],
  ])('a round trip of %i ms is %s', async (rtt, band) => {
    const sent = store.sendHeartbeat('s1', 'c1', 'HOST');
    await answer(ok, rtt);
    await sent;
    expect(store.latencyQuality).toBe(band);
  });

  it('changes nothing for an answer that arrives after a stop or a restart', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    const beforeStop = script.beats[0]!;
    store.stopHeartbeat();
    beforeStop.answer.resolve({ success: false, status: 'SESSION_TERMINATED' });
    await flush();
    expect(store.isSessionTerminated).toBe(false);

    store.startHeartbeat('s1', 'c2', 'HOST');
    const old = store.sendHeartbeat('s1', 'c2', 'HOST');
    const oldBeat = script.beats.at(-1)!;
    store.startHeartbeat('s1', 'c3', 'HOST');
    oldBeat.answer.resolve(ok);
    await expect(old).resolves.toBe(true);
    expect(store.currentLatencyMs).toBeNull();
    expect(script.gateway.reportLatency).not.toHaveBeenCalled();
  });

  it('sets failing at the third failure in a row, keeps beating, and clears at the next answer', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    await answer(new Error('offline'));
    vi.advanceTimersByTime(30_000);
    await answer(new Error('offline'));
    expect(store.heartbeatFailing).toBe(false);
    vi.advanceTimersByTime(30_000);
    await answer(new Error('offline'));
    expect(store.heartbeatFailing).toBe(true);
    expect(timers.running()).toEqual([30_000]);
    vi.advanceTimersByTime(30_000);
    await answer(ok);
    expect(store.heartbeatFailing).toBe(false);
    vi.advanceTimersByTime(30_000);
    await answer(new Error('offline'));
    expect(store.heartbeatFailing).toBe(false);
  });

  it('a failure after a stop only answers false', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    for (let i = 0; i < 3; i += 1) {
      const sent = store.sendHeartbeat('s1', 'c1', 'HOST');
      if (i === 2) store.stopHeartbeat();
      await answer(new Error('offline'));
      await expect(sent).resolves.toBe(false);
    }
    expect(store.heartbeatFailing).toBe(false);
  });

  it.each([
    [
      'SESSION_TERMINATED',
      { isSessionTerminated: true, isHeartbeatRejected: false, isDisplaced: false, displacedSessionId: null },
    ],
    [
      'NOT_OWNER',
      { isSessionTerminated: false, isHeartbeatRejected: true, isDisplaced: true, displacedSessionId: 's1' },
    ],
  ])('a rejection with %s stops the heartbeat', async (status, flags) => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    await answer({ ...ok, success: false, status });
    expect(store).toMatchObject({ ...flags, currentSessionId: null, currentConnectionId: 'c1' });
    expect(timers.running()).toEqual([]);
    expect(visibility).toEqual([]);
    vi.advanceTimersByTime(90_000);
    expect(script.beats).toHaveLength(1);

    store.startHeartbeat('s1', 'c2', 'HOST');
    expect(store).toMatchObject({
      isSessionTerminated: false,
      isHeartbeatRejected: false,
      isDisplaced: false,
    });
  });

  it('mints a fresh connection id each time', () => {
    expect(store.initConnectionId()).toBe('uuid-1');
    expect(store.initConnectionId()).toBe('uuid-2');
    expect(store.connectionId).toBe('uuid-2');
  });
});

describe('takeover', () => {
  it.each([
    ['no host connection', null, { kind: 'not-found', sessionId: 's1' }],
    ['no last activity', {}, { kind: 'claimed', sessionId: 's1' }],
    [
      'activity exactly 30000 ms ago',
      { hostLastActiveAt: NOW - 30_000 },
      { kind: 'force-disconnect-requested', waitSeconds: 10 },
    ],
    ['activity 30001 ms ago', { hostLastActiveAt: NOW - 30_001 }, { kind: 'claimed', sessionId: 's1' }],
  ])('with %s', async (_what, connection, result) => {
    script.gateway.getMyHostConnection.mockResolvedValueOnce(
      connection === null ? null : { sessionId: 's1', ...connection },
    );
    await expect(store.takeOverSession('s1', 'c1')).resolves.toEqual(result);
  });

  it('reports a refused claim of a stale host as a failure', async () => {
    script.gateway.getMyHostConnection.mockResolvedValueOnce({ sessionId: 's1', hostLastActiveAt: null });
    script.gateway.claimHostSession.mockResolvedValueOnce({ success: false, sessionId: 's1' });
    await expect(store.takeOverSession('s1', 'c1')).rejects.toThrow(CLAIM_REFUSED);
  });

  it('ends the wait with "claimed" when the confirmation arrives', async () => {
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    await store.handleForceDisconnectEvent(
      {
        sessionId: 's1',
        type: 'DISCONNECT_CONFIRMED',
        targetConnectionId: 'c1',
        requestingConnectionId: 'c1',
      },
      'c1',
    );
    await expect(waiting).resolves.toEqual({ kind: 'claimed', sessionId: 's1' });
    expect(script.gateway.claimHostSession).toHaveBeenCalledWith('s1', 'c1');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('without waitSeconds retries after 2000 ms, and a second request ends the wait', async () => {
    script.gateway.requestHostForceDisconnect.mockResolvedValue({ success: true });
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    vi.advanceTimersByTime(1_999);
    await flush();
    expect(script.gateway.getMyHostConnection).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await expect(waiting).resolves.toEqual({ kind: 'force-disconnect-requested', waitSeconds: 0 });
    expect(script.gateway.getMyHostConnection).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('waits waitSeconds + 2 s before the further attempt', async () => {
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    script.gateway.getMyHostConnection.mockResolvedValueOnce(null);
    vi.advanceTimersByTime(11_999);
    await flush();
    expect(script.gateway.getMyHostConnection).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await expect(waiting).resolves.toEqual({ kind: 'not-found', sessionId: 's1' });
  });

  it('settles the wait with the failure of the further attempt', async () => {
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    script.gateway.getMyHostConnection.mockRejectedValueOnce(new Error('offline'));
    vi.advanceTimersByTime(12_000);
    await expect(waiting).rejects.toThrow('offline');
  });

  it('passes the failure of the first attempt to the caller', async () => {
    script.gateway.getMyHostConnection.mockRejectedValueOnce(new Error('offline'));
    await expect(store.waitForTakeover('s1', 'c1')).rejects.toThrow('offline');
  });

  it('gives "cancelled" for a cancel during the first attempt, even after a claim', async () => {
    const connection = deferred<{ sessionId: string; hostLastActiveAt: number | null }>();
    script.gateway.getMyHostConnection.mockReturnValueOnce(connection.promise);
    const waiting = store.waitForTakeover('s1', 'c1');
    store.cancelTakeover();
    connection.resolve({ sessionId: 's1', hostLastActiveAt: null });
    await expect(waiting).resolves.toEqual({ kind: 'cancelled', sessionId: 's1' });
    expect(script.gateway.claimHostSession).toHaveBeenCalled();
  });

  it('cancels every pending wait with the session id before the first ":" of its key', async () => {
    const first = store.waitForTakeover('s1', 'c:1');
    const second = store.waitForTakeover('s2', 'c2');
    await flush();
    store.cancelTakeover();
    await expect(first).resolves.toEqual({ kind: 'cancelled', sessionId: 's1' });
    await expect(second).resolves.toEqual({ kind: 'cancelled', sessionId: 's2' });
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(script.gateway.getMyHostConnection).toHaveBeenCalledTimes(2);
  });

  it('a cancel during the further attempt gives "cancelled"', async () => {
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    const retry = deferred<null>();
    script.gateway.getMyHostConnection.mockReturnValueOnce(retry.promise);
    vi.advanceTimersByTime(12_000);
    store.cancelTakeover();
    retry.resolve(null);
    await expect(waiting).resolves.toEqual({ kind: 'cancelled', sessionId: 's1' });
  });
});

describe('force-disconnect updates', () => {
  const request = {
    sessionId: 's1',
    type: 'DISCONNECT_REQUEST',
    targetConnectionId: 'c1',
    requestingConnectionId: 'c9',
  };

  it('steps down on a request for this connection and confirms to the requester', async () => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    await store.handleForceDisconnectEvent(request, 'c1');
    expect(store).toMatchObject({ isDisplaced: true, displacedSessionId: 's1', currentSessionId: null });
    expect(timers.running()).toEqual([]);
    expect(script.gateway.confirmHostDisconnect).toHaveBeenCalledWith('s1', 'c9');
  });

  it.each([
    ['a request for another connection', { ...request, targetConnectionId: 'c2' }],
    [
      'a confirmation for another connection',
      { ...request, type: 'DISCONNECT_CONFIRMED', targetConnectionId: 'c2' },
    ],
    ['another type', { ...request, type: 'SOMETHING' }],
  ])('%s changes nothing', async (_what, update) => {
    store.startHeartbeat('s1', 'c1', 'HOST');
    await store.handleForceDisconnectEvent(update, 'c1');
    expect(store).toMatchObject({ isDisplaced: false, currentSessionId: 's1' });
    expect(script.gateway.confirmHostDisconnect).not.toHaveBeenCalled();
    expect(script.gateway.claimHostSession).not.toHaveBeenCalled();
  });

  it('catches a failed confirmation', async () => {
    script.gateway.confirmHostDisconnect.mockRejectedValueOnce(new Error('offline'));
    await expect(store.handleForceDisconnectEvent(request, 'c1')).resolves.toBeUndefined();
    expect(store.isDisplaced).toBe(true);
  });

  const confirmation = { ...request, type: 'DISCONNECT_CONFIRMED' };
  it.each<[string, () => Promise<unknown>]>([
    ['no takeover was started', async () => undefined],
    [
      'the takeover was cancelled',
      async () => {
        const waiting = store.waitForTakeover('s1', 'c1');
        await flush();
        store.cancelTakeover();
        await expect(waiting).resolves.toEqual({ kind: 'cancelled', sessionId: 's1' });
      },
    ],
    [
      'the takeover is for another connection',
      async () => {
        void store.waitForTakeover('s1', 'c2');
        await flush();
      },
    ],
    [
      'the takeover ended as not found',
      async () => {
        script.gateway.getMyHostConnection.mockResolvedValueOnce(null);
        await store.waitForTakeover('s1', 'c1');
      },
    ],
  ])('ignores a confirmation when %s', async (_what, before) => {
    await before();
    script.gateway.claimHostSession.mockClear();
    await store.handleForceDisconnectEvent(confirmation, 'c1');
    expect(script.gateway.claimHostSession).not.toHaveBeenCalled();
  });

  it('still claims on a confirmation after a second force-disconnect request', async () => {
    script.gateway.requestHostForceDisconnect.mockResolvedValue({ success: true });
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    vi.advanceTimersByTime(2_000);
    await expect(waiting).resolves.toMatchObject({ kind: 'force-disconnect-requested' });
    await store.handleForceDisconnectEvent(confirmation, 'c1');
    expect(script.gateway.claimHostSession).toHaveBeenCalledWith('s1', 'c1');
  });

  it.each([
    ['fails', () => Promise.reject(new Error('offline'))],
    ['is refused', () => Promise.resolve({ success: false, sessionId: 's1' })],
  ])('a claim that %s leaves the wait to its further attempt', async (_what, claim) => {
    const waiting = store.waitForTakeover('s1', 'c1');
    await flush();
    script.gateway.claimHostSession.mockImplementationOnce(claim);
    await expect(
      store.handleForceDisconnectEvent({ ...request, type: 'DISCONNECT_CONFIRMED' }, 'c1'),
    ).resolves.toBeUndefined();
    script.gateway.getMyHostConnection.mockResolvedValueOnce(null);
    vi.advanceTimersByTime(12_000);
    await expect(waiting).resolves.toEqual({ kind: 'not-found', sessionId: 's1' });
  });
});
