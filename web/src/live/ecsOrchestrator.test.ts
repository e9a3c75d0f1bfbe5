// @vitest-environment node
import { reaction } from 'mobx';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, type Deferred } from '../foundation/stores/testing';
import {
  createEcsOrchestrator,
  ECS_POLL_INTERVAL_MS,
  ECS_WAIT_TIMEOUT_MS,
  type EcsOrchestrator,
  type EcsServiceStatus,
  type WorkerWaitResult,
} from './ecsOrchestrator';
import { manualTimers, type ManualTimers } from './testing';

const RUNNING: EcsServiceStatus = { runningCount: 1, desiredCount: 1, pendingCount: 0 };
const NONE_WANTED: EcsServiceStatus = { runningCount: 0, desiredCount: 0, pendingCount: 0 };
const PENDING: EcsServiceStatus = { runningCount: 0, desiredCount: 2, pendingCount: 1 };
const PROVISIONING: EcsServiceStatus = { runningCount: 0, desiredCount: 2, pendingCount: 0 };

/** A service whose every answer the test gives by hand. */
function scriptedApi() {
  const statusQueries: Array<Deferred<EcsServiceStatus>> = [];
  const scaleUps: Array<{ reason: string; answer: Deferred<unknown> }> = [];
  const api = {
    getEcsServiceStatus() {
      const answer = deferred<EcsServiceStatus>();
      statusQueries.push(answer);
      return answer.promise;
    },
    requestEcsScaleUp(reason: string) {
      const answer = deferred<unknown>();
      scaleUps.push({ reason, answer });
      return answer.promise;
    },
  };
  return { api, statusQueries, scaleUps };
}

let script: ReturnType<typeof scriptedApi>;
let clock: ManualTimers;
let orchestrator: EcsOrchestrator;

beforeEach(() => {
  script = scriptedApi();
  clock = manualTimers();
  orchestrator = createEcsOrchestrator(script.api, clock);
});

/** Starts a wait and keeps its result, once it has one. */
function startWait() {
  const wait: { result?: WorkerWaitResult; error?: unknown } = {};
  orchestrator.ensureWorkerReady().then(
    (result) => (wait.result = result),
    (error: unknown) => (wait.error = error),
  );
  return wait;
}

async function answerStatus(value: EcsServiceStatus | Error, index = script.statusQueries.length - 1) {
  const query = script.statusQueries[index]!;
  if (value instanceof Error) query.reject(value);
  else query.resolve(value);
  await flush();
}

async function answerScaleUp(value: unknown = { desiredCount: 1 }) {
  const scaleUp = script.scaleUps.at(-1)!;
  if (value instanceof Error) scaleUp.answer.reject(value);
  else scaleUp.answer.resolve(value);
  await flush();
}

/** Moves the clock on by `ms` and lets the answers that are already given run. */
async function advance(ms: number) {
  clock.advance(ms);
  await flush();
}

const POLL_AND_DEADLINE = [ECS_POLL_INTERVAL_MS, ECS_WAIT_TIMEOUT_MS];

describe('the first status answer', () => {
  it.each([
    { counts: 'running 1', status: RUNNING, phase: 'ready', scaleUps: 0, timers: [] as number[] },
    { counts: '0/2/1', status: PENDING, phase: 'starting', scaleUps: 0, timers: POLL_AND_DEADLINE },
    { counts: '0/2/0', status: PROVISIONING, phase: 'provisioning', scaleUps: 0, timers: POLL_AND_DEADLINE },
    { counts: '0/0/0', status: NONE_WANTED, phase: 'requesting', scaleUps: 1, timers: [] },
    { counts: 'left out', status: {}, phase: 'requesting', scaleUps: 1, timers: [] },
  ])('$counts → $phase', async ({ status, phase, scaleUps, timers }) => {
    expect(orchestrator.phase).toBe('idle');
    const wait = startWait();
    expect(orchestrator.phase).toBe('checking');
    await answerStatus(status);
    expect(orchestrator.phase).toBe(phase);
    expect(script.scaleUps).toHaveLength(scaleUps);
    expect(clock.armedDelays()).toEqual(timers);
    expect(wait.result).toBe(phase === 'ready' ? 'ready' : undefined);
  });
});

describe('waiting for a worker', () => {
  it('asks for one scale-up, polls 10 s after each answer and never asks again', async () => {
    const phases: string[] = [];
    reaction(
      () => orchestrator.phase,
      (phase) => phases.push(phase),
    );
    const wait = startWait();
    await answerStatus(NONE_WANTED);
    expect(script.scaleUps.map((s) => s.reason)).toEqual(['host_audio_start']);

    // Nothing is armed until the scale-up answers; the first poll counts from then.
    await advance(60_000);
    expect(clock.armedDelays()).toEqual([]);
    await answerScaleUp();
    expect(orchestrator.phase).toBe('requesting');
    await advance(ECS_POLL_INTERVAL_MS - 1);
    expect(script.statusQueries).toHaveLength(1);
    await advance(1);
    expect(script.statusQueries).toHaveLength(2);

    // A slow answer: the next poll counts from the answer, and only one query is ever out.
    await advance(25_000);
    expect(script.statusQueries).toHaveLength(2);
    await answerStatus(NONE_WANTED);
    expect(orchestrator.phase).toBe('provisioning');
    await advance(ECS_POLL_INTERVAL_MS - 1);
    expect(script.statusQueries).toHaveLength(2);
    await advance(1);
    await answerStatus(PENDING);
    expect(orchestrator.phase).toBe('starting');
    await advance(ECS_POLL_INTERVAL_MS);
    await answerStatus(RUNNING);

    expect(wait.result).toBe('ready');
    expect(script.scaleUps).toHaveLength(1);
    expect(clock.armedDelays()).toEqual([]);
    expect(phases).toEqual(['checking', 'requesting', 'provisioning', 'starting', 'ready']);
  });

  it('times out 180 s after the wait began, not after the call', async () => {
    const wait = startWait();
    await advance(7_000);
    await answerStatus(PROVISIONING);
    const began = clock.now();
    // Every poll answers at once and sees no worker.
    while (clock.now() - began < ECS_WAIT_TIMEOUT_MS - ECS_POLL_INTERVAL_MS) {
      await advance(ECS_POLL_INTERVAL_MS);
      await answerStatus(PROVISIONING);
    }
    await advance(ECS_POLL_INTERVAL_MS - 1);
    expect(wait.result).toBeUndefined();
    await advance(1);

    expect(wait.result).toBe('timed-out');
    expect(orchestrator.phase).toBe('timed-out');
    expect(clock.armedDelays()).toEqual([]);
    expect(script.scaleUps).toHaveLength(0);
  });

  it('ignores a poll that is still out at the deadline, even when it reports a worker', async () => {
    const wait = startWait();
    await answerStatus(PENDING);
    await advance(ECS_POLL_INTERVAL_MS);
    await advance(ECS_WAIT_TIMEOUT_MS - ECS_POLL_INTERVAL_MS);
    expect(wait.result).toBe('timed-out');
    const queries = script.statusQueries.length;

    await answerStatus(RUNNING);
    await advance(ECS_WAIT_TIMEOUT_MS);
    expect(orchestrator.phase).toBe('timed-out');
    expect(clock.armedDelays()).toEqual([]);
    expect(script.statusQueries).toHaveLength(queries);
  });

  it('keeps polling after a failed poll and still sees the worker come up', async () => {
    const wait = startWait();
    await answerStatus(PENDING);
    await advance(ECS_POLL_INTERVAL_MS);
    await answerStatus(new Error('Network error'));
    expect(orchestrator.phase).toBe('starting');
    expect(wait).toEqual({});
    expect(clock.armedDelays()).toEqual(POLL_AND_DEADLINE);

    await advance(ECS_POLL_INTERVAL_MS);
    await answerStatus(RUNNING);
    expect(wait.result).toBe('ready');
    expect(orchestrator.phase).toBe('ready');
  });

  it('starts over with a fresh query after a wait has ended', async () => {
    startWait();
    await answerStatus(RUNNING);
    const again = startWait();
    expect(orchestrator.phase).toBe('checking');
    await answerStatus(PROVISIONING);
    expect(orchestrator.phase).toBe('provisioning');
    expect(again.result).toBeUndefined();
    expect(script.statusQueries).toHaveLength(2);
  });
});

describe('failures before the wait begins', () => {
  it.each([
    { step: 'status query', phase: 'checking', fail: () => answerStatus(new Error('boom')) },
    {
      step: 'scale-up',
      phase: 'requesting',
      fail: async () => {
        await answerStatus(NONE_WANTED);
        await answerScaleUp(new Error('boom'));
      },
    },
  ])(
    'a failing $step rejects with its error, keeps phase $phase and arms nothing',
    async ({ phase, fail }) => {
      const wait = startWait();
      await fail();
      expect(wait.error).toEqual(new Error('boom'));
      expect(orchestrator.phase).toBe(phase);
      expect(clock.armedDelays()).toEqual([]);
    },
  );
});

describe('cancel', () => {
  it('during the first query: phase idle at once, "cancelled" when the answer comes, nothing asked or armed', async () => {
    const wait = startWait();
    orchestrator.cancel();
    expect(orchestrator.phase).toBe('idle');
    await answerStatus(NONE_WANTED);
    expect(wait.result).toBe('cancelled');
    expect(orchestrator.phase).toBe('idle');
    expect(script.scaleUps).toHaveLength(0);
    expect(clock.armedDelays()).toEqual([]);
  });

  it('while waiting: "cancelled" at once and no poll follows', async () => {
    const wait = startWait();
    await answerStatus(PENDING);
    orchestrator.cancel();
    await flush();
    expect(wait.result).toBe('cancelled');
    expect(orchestrator.phase).toBe('idle');
    expect(clock.armedDelays()).toEqual([]);
  });
});

describe('a second wait on the same orchestrator', () => {
  it('settles a first call that is already waiting with "cancelled" at once and takes over its timers', async () => {
    const first = startWait();
    await answerStatus(PROVISIONING);
    const second = startWait();
    await flush();
    expect(first.result).toBe('cancelled');
    expect(orchestrator.phase).toBe('checking');
    expect(clock.armedDelays()).toEqual([]);

    await answerStatus(PENDING);
    expect(clock.armedDelays()).toEqual(POLL_AND_DEADLINE);
    await advance(ECS_POLL_INTERVAL_MS);
    expect(script.statusQueries).toHaveLength(3);
    await answerStatus(RUNNING);
    expect(second.result).toBe('ready');
    expect(first.result).toBe('cancelled');
  });

  it.each([
    {
      answerOut: 'first status answer',
      reach: async () => undefined,
      arrive: () => answerStatus(NONE_WANTED, 0),
    },
    {
      answerOut: 'scale-up answer',
      reach: () => answerStatus(NONE_WANTED, 0),
      arrive: () => answerScaleUp(),
    },
    {
      answerOut: 'first status answer, which fails',
      reach: async () => undefined,
      arrive: () => answerStatus(new Error('boom'), 0),
    },
  ])(
    'settles a first call whose $answerOut is still out with "cancelled" when it arrives',
    async ({ reach, arrive }) => {
      const first = startWait();
      await reach();
      const second = startWait();
      await arrive();

      expect(first).toEqual({ result: 'cancelled' });
      expect(orchestrator.phase).toBe('checking');
      expect(clock.armedDelays()).toEqual([]);
      expect(script.scaleUps.length).toBeLessThanOrEqual(1);

      await answerStatus(PENDING, 1);
      expect(orchestrator.phase).toBe('starting');
      expect(clock.armedDelays()).toEqual(POLL_AND_DEADLINE);
      await advance(ECS_POLL_INTERVAL_MS);
      await answerStatus(RUNNING);
      expect(second.result).toBe('ready');
    },
  );
});
