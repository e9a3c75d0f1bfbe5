// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import {
  closeDeadlineSession,
  createDeadlineCheck,
  type CloseResult,
  type DeadlineLifecycle,
} from './deadlineCheck';
import { createDeadline, type DeadlineRecord } from './deadlines';
import { DeadlinesStore } from './deadlinesStore';

const MIN = 60000;
const NOW = 1_700_000_000_000;

function record(id: string, endsAt: number): DeadlineRecord {
  return createDeadline(
    { sessionId: id, sessionName: `Session ${id}` },
    { environment: 'prod', region: 'us', userId: 'host-1' },
    endsAt,
  );
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A check over a real store, with closes that a test settles by hand. */
function harness(records: DeadlineRecord[], statuses: Record<string, string> = {}) {
  const store = new DeadlinesStore(null);
  store.save(records);
  let clock = NOW;
  const closes: { sessionId: string; settle: ReturnType<typeof deferred<CloseResult>> }[] = [];
  const reports: [string, CloseResult][] = [];
  const check = createDeadlineCheck({
    deadlines: () => store.deadlines,
    sessionStatus: (id) => statuses[id],
    close: (sessionId) => {
      const settle = deferred<CloseResult>();
      closes.push({ sessionId, settle });
      return settle.promise;
    },
    forget: (id) => store.forget(id),
    openWarning: (id) => store.openWarning(id),
    recordCloseFailure: (id) => store.recordCloseFailure(id, clock),
    report: (r, result) => reports.push([r.sessionId, result]),
  });
  return {
    store,
    closes,
    reports,
    run: (at: number) => {
      clock = at;
      check(new Date(at));
    },
    /** Settles the latest close and lets the check take its answer. */
    async answer(result: CloseResult | Error) {
      const last = closes.at(-1)!;
      if (result instanceof Error) last.settle.reject(result);
      else last.settle.resolve(result);
      await flush();
    },
  };
}

beforeEach(() => {
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('sessionDeadlineCheck', () => {
  it('does not start a second close while one is in flight, and forgets an ended session', async () => {
    const h = harness([record('a', NOW)]);
    h.run(NOW);
    h.run(NOW + 1000);
    expect(h.closes.map((c) => c.sessionId)).toEqual(['a']);
    await h.answer({ ended: true });
    expect(h.store.deadlines).toEqual([]);
    expect(h.reports).toEqual([['a', { ended: true }]]);
  });

  it.each([
    ['running', NOW + 60 * MIN],
    ['ending soon', NOW + 5 * MIN],
    ['due', NOW - MIN],
  ])('forgets a %s deadline of a terminated session without closing or reporting', (_label, endsAt) => {
    const h = harness([record('a', endsAt), record('b', NOW + 60 * MIN)], { a: 'TERMINATED', b: 'ACTIVE' });
    h.store.openWarning('a');
    h.run(NOW);
    expect(h.store.deadlines.map((r) => r.sessionId)).toEqual(['b']);
    expect(h.store.warning).toBeNull();
    expect(h.closes).toEqual([]);
    expect(h.reports).toEqual([]);
  });

  it('reports the first of three failures and retries after 30, 60 and 120 s', async () => {
    const h = harness([record('a', NOW)]);
    const failure = { ended: false, reason: 'Failed to end session' };
    h.run(NOW);
    await h.answer(failure);
    h.run(NOW + 29_999);
    expect(h.closes).toHaveLength(1);
    h.run(NOW + 30_000);
    await h.answer(failure);
    h.run(NOW + 30_000 + 60_000);
    await h.answer(failure);
    expect(h.closes).toHaveLength(3);
    expect(h.store.get('a')).toMatchObject({ closeAttempts: 3, nextCloseAttemptAt: NOW + 90_000 + 120_000 });
    expect(h.reports).toEqual([['a', failure]]);
    expect(vi.mocked(logger.warn).mock.calls.map(([, fields]) => fields)).toEqual([
      { sessionId: 'a', attempt: 1, reason: 'Failed to end session' },
      { sessionId: 'a', attempt: 2, reason: 'Failed to end session' },
      { sessionId: 'a', attempt: 3, reason: 'Failed to end session' },
    ]);
  });

  it('reports again when a close fails after an extension', async () => {
    const h = harness([record('a', NOW)]);
    h.run(NOW);
    await h.answer({ ended: false, reason: 'first' });
    h.store.extend('a', 1);
    h.run(NOW + MIN);
    expect(h.closes).toHaveLength(2);
    await h.answer(new Error('network down'));
    expect(h.reports).toEqual([
      ['a', { ended: false, reason: 'first' }],
      ['a', { ended: false, reason: 'network down' }],
    ]);
    expect(h.store.get('a')?.closeAttempts).toBe(1);
  });

  it('opens the warning of the last deadline in list order that needs one', () => {
    const h = harness([record('a', NOW + 5 * MIN), record('b', NOW + 10 * MIN), record('c', NOW + 30 * MIN)]);
    h.store.dismissWarning('b');
    h.run(NOW);
    expect(h.store.warning?.sessionId).toBe('a');
    h.store.track(record('d', NOW + 14 * MIN));
    h.run(NOW);
    expect(h.store.warning?.sessionId).toBe('d');
    expect(h.closes).toEqual([]);
  });
});

describe('closeDeadlineSession', () => {
  function lifecycle(
    sessionId: string,
    answer: Awaited<ReturnType<DeadlineLifecycle['endSession']>>,
    after: { phase: 'ended' | 'release-unconfirmed'; owned: boolean },
  ) {
    const entry = {
      status: { sessionId, phase: 'live' as string },
      hasHostOwnership: true,
      endSession: vi.fn(async () => {
        entry.status.phase = after.phase;
        entry.hasHostOwnership = after.owned;
        return answer;
      }),
    };
    return entry as typeof entry & DeadlineLifecycle;
  }

  it.each([
    ['a summary', { participantCount: 3 }, { phase: 'ended', owned: false }, true],
    ['no summary, the end confirmed by the session state', null, { phase: 'ended', owned: false }, true],
    ['no summary, the release unconfirmed', null, { phase: 'release-unconfirmed', owned: true }, false],
  ] as const)('ends through the owning lifecycle: %s', async (_label, answer, after, ended) => {
    const owner = lifecycle('a', answer, after);
    const endOnBackend = vi.fn(async () => true);
    const result = await closeDeadlineSession('a', {
      ownedLifecycle: (id) => (id === 'a' ? owner : undefined),
      endOnBackend,
      lastError: () => 'Failed to end session',
    });
    expect(result).toEqual(ended ? { ended: true } : { ended: false, reason: 'Failed to end session' });
    expect(owner.endSession).toHaveBeenCalledTimes(1);
    expect(endOnBackend).not.toHaveBeenCalled();
  });

  it.each([
    [true, { ended: true }],
    [false, { ended: false, reason: '' }],
  ])('ends on the service when no lifecycle owns the session (%s)', async (answer, result) => {
    const endOnBackend = vi.fn(async () => answer);
    expect(
      await closeDeadlineSession('a', { ownedLifecycle: () => undefined, endOnBackend, lastError: () => '' }),
    ).toEqual(result);
    expect(endOnBackend).toHaveBeenCalledWith('a');
  });
});
