// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { WorkerWaitResult } from './ecsOrchestrator';
import {
  runGoLiveSequence,
  runResumeActiveSequence,
  StartFailedError,
  type GoLiveHooks,
  type GoLiveRequest,
} from './goLiveSequence';

const REQUEST: GoLiveRequest = { sessionId: 's1', connectionId: 'c1', language: 'en-US', sampleRate: 48000 };

type HookName = keyof GoLiveHooks;
type Step = Exclude<HookName, 'isCancelled'>;

interface Script {
  /** `isCancelled` answers true from the check that follows this step on. */
  cancelAfter?: Step;
  worker?: WorkerWaitResult;
  connected?: boolean;
  throwFrom?: Step;
}

/** Hooks that record every call with its arguments and answer as the script says. */
function recordingHooks(script: Script = {}) {
  const calls: Array<[HookName, ...unknown[]]> = [];
  let cancelled = false;
  const thrown = new Error(`${script.throwFrom} failed`);
  const step =
    <R>(name: Step, answer: R) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (name === script.cancelAfter) cancelled = true;
      if (name === script.throwFrom) return Promise.reject(thrown);
      return Promise.resolve(answer);
    };
  const hooks: GoLiveHooks = {
    startSession: step('startSession', { sessionStatus: 'ACTIVE' }),
    activateHostOwnership: step('activateHostOwnership', undefined),
    isCancelled: () => {
      calls.push(['isCancelled']);
      return cancelled;
    },
    fetchSessionInfo: step('fetchSessionInfo', { sessionId: 's1' }),
    startHeartbeat: (...args) => {
      calls.push(['startHeartbeat', ...args]);
      if (script.cancelAfter === 'startHeartbeat') cancelled = true;
      if (script.throwFrom === 'startHeartbeat') throw thrown;
    },
    ensureWorkerReady: step('ensureWorkerReady', script.worker ?? 'ready'),
    connectAudio: step('connectAudio', script.connected ?? true),
    updateHostAudioStreamStatus: step('updateHostAudioStreamStatus', true),
    startCapture: step('startCapture', undefined),
  };
  const names = () => calls.map(([name]) => name).filter((name) => name !== 'isCancelled');
  return { hooks, calls, names, thrown };
}

const COMMON_STEPS: Array<[HookName, ...unknown[]]> = [
  ['activateHostOwnership'],
  ['isCancelled'],
  ['fetchSessionInfo', 's1'],
  ['isCancelled'],
  ['startHeartbeat', 's1', 'c1', 'HOST'],
  ['ensureWorkerReady'],
  ['isCancelled'],
  ['connectAudio', REQUEST],
  ['isCancelled'],
  ['updateHostAudioStreamStatus', 's1', 'c1', true],
  ['isCancelled'],
  ['startCapture'],
  ['isCancelled'],
];

const SEQUENCES = [
  {
    name: 'go-live',
    run: runGoLiveSequence,
    order: [['startSession', 's1', 'c1'], ['isCancelled'], ...COMMON_STEPS] as Array<
      [HookName, ...unknown[]]
    >,
  },
  { name: 'resume', run: runResumeActiveSequence, order: COMMON_STEPS },
];

const stepsOf = (order: Array<[HookName, ...unknown[]]>) =>
  order.map(([name]) => name).filter((name): name is Step => name !== 'isCancelled');

describe.each(SEQUENCES)('the $name sequence', ({ run, order }) => {
  const steps = stepsOf(order);

  it('calls its hooks in order, checking for supersession after each awaited step, and goes live', async () => {
    const { hooks, calls } = recordingHooks();
    expect(await run(REQUEST, hooks)).toBe('live');
    expect(calls).toEqual(order);
  });

  it.each(steps)(
    'superseded after %s: "cancelled" at the next check, nothing called after it',
    async (step) => {
      const { hooks, names } = recordingHooks({ cancelAfter: step });
      expect(await run(REQUEST, hooks)).toBe('cancelled');
      // The heartbeat is the one step without a check of its own: the worker wait still runs.
      const stop = step === 'startHeartbeat' ? steps.indexOf('ensureWorkerReady') : steps.indexOf(step);
      expect(names()).toEqual(steps.slice(0, stop + 1));
    },
  );

  it.each([
    {
      outcome: 'worker wait timed out',
      script: { worker: 'timed-out' },
      result: 'worker-timeout',
      last: 'ensureWorkerReady',
    },
    {
      outcome: 'worker wait cancelled',
      script: { worker: 'cancelled' },
      result: 'cancelled',
      last: 'ensureWorkerReady',
    },
    {
      outcome: 'audio not ready',
      script: { connected: false },
      result: 'audio-failed',
      last: 'connectAudio',
    },
  ] as const)('$outcome → "$result", nothing called after $last', async ({ script, result, last }) => {
    const { hooks, names } = recordingHooks(script);
    expect(await run(REQUEST, hooks)).toBe(result);
    expect(names()).toEqual(steps.slice(0, steps.indexOf(last) + 1));
  });

  it.each(steps)('a throw from %s passes through unchanged and nothing runs after it', async (step) => {
    const { hooks, names, thrown } = recordingHooks({ throwFrom: step });
    await expect(run(REQUEST, hooks)).rejects.toBe(thrown);
    expect(names()).toEqual(steps.slice(0, steps.indexOf(step) + 1));
  });

  it('does not wait for the heartbeat', async () => {
    const { hooks } = recordingHooks();
    // A heartbeat whose first beat never answers must not hold the go-live.
    hooks.startHeartbeat = (() => new Promise(() => undefined)) as unknown as GoLiveHooks['startHeartbeat'];
    expect(await run(REQUEST, hooks)).toBe('live');
  });
});

describe('StartFailedError', () => {
  it('is an Error named "StartFailedError" with the thrower\'s message', () => {
    const error = new StartFailedError('Start failed: session API returned null');
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('StartFailedError');
    expect(error.message).toBe('Start failed: session API returned null');
    expect(String(error)).toBe('StartFailedError: Start failed: session API returned null');
  });
});
