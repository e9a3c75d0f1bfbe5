// A deadline close whose end call the service never answers: once the call
// runs out of time it is a failed close like any other, so the retry alarm is
// set and the next alarm closes again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CLOUD_CALL_TIME_LIMIT_MS,
  createHostGateway,
  graphqlRequest,
  resetGraphqlClient,
} from '../foundation/graphql';
import { logger } from '../foundation/logger';
import { HostStore } from '../foundation/stores/hostStore';
import { closeDeadlineSession, createDeadlineCheck } from './deadlineCheck';
import { createDeadline, deadlineAlarms } from './deadlines';
import { DeadlinesStore } from './deadlinesStore';

const calls: string[] = [];

// The service's transport holds every request; only an abort ends one.
vi.mock('aws-amplify/api', () => ({
  generateClient: () => {
    const aborts = new Map<Promise<unknown>, () => void>();
    return {
      graphql: ({ query }: { query: { definitions: Array<{ name?: { value: string } }> } }) => {
        calls.push(query.definitions[0]?.name?.value ?? '');
        let abort: () => void = () => undefined;
        const request = new Promise((_, reject) => {
          abort = () => reject(new Error('canceled'));
        });
        aborts.set(request, abort);
        return request;
      },
      cancel: (request: Promise<unknown>) => {
        aborts.get(request)?.();
        return true;
      },
    };
  },
}));

beforeEach(() => {
  calls.length = 0;
  vi.useFakeTimers({ now: new Date('2026-12-06T11:00:00Z') });
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
  vi.spyOn(logger, 'error').mockImplementation(() => undefined);
  resetGraphqlClient();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a deadline close on a stalled network', () => {
  it('fails at the time limit, sets the retry alarm and closes again when it fires', async () => {
    const host = new HostStore({ gateway: createHostGateway(graphqlRequest) });
    const deadlines = new DeadlinesStore(null);
    const scope = { environment: 'prod', region: 'eu', userId: 'host' };
    deadlines.track(createDeadline({ sessionId: 's1', sessionName: 'Sunday' }, scope, Date.now() - 1000));
    const reports: boolean[] = [];
    const check = createDeadlineCheck({
      deadlines: () => deadlines.deadlines,
      sessionStatus: () => 'ACTIVE',
      close: (sessionId) =>
        closeDeadlineSession(sessionId, {
          ownedLifecycle: () => null,
          endOnBackend: async (id) => (await host.endSession(id, 'connection-1')) !== null,
          lastError: () => host.error,
        }),
      forget: deadlines.forget,
      openWarning: deadlines.openWarning,
      recordCloseFailure: (sessionId) => deadlines.recordCloseFailure(sessionId, Date.now()),
      report: (_record, result) => void reports.push(result.ended),
    });
    const alarms = () => deadlineAlarms(deadlines.deadlines, Date.now(), () => ({ title: '', body: '' }));

    check(new Date());
    await vi.advanceTimersByTimeAsync(CLOUD_CALL_TIME_LIMIT_MS);
    expect(calls).toEqual(['EndHostSession']);
    expect(deadlines.get('s1')).toMatchObject({ closeAttempts: 1, nextCloseAttemptAt: Date.now() + 30_000 });
    expect(alarms()).toEqual([{ id: 's1:retry', fireAtMs: Date.now() + 30_000, title: '', body: '' }]);
    expect([reports, host.error]).toEqual([[false], 'Failed to end session']);

    await vi.advanceTimersByTimeAsync(30_000);
    check(new Date());
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['EndHostSession', 'EndHostSession']);
  });
});
