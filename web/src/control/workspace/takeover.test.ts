// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { TakeoverResult } from '../../foundation/stores/heartbeatStore';
import { deferred, flush } from '../../foundation/stores/testing';
import { ControlPanelState } from '../controlPanelState';
import { createTakeover, TAKEOVER_CANCELLED_NOTICE, TAKEOVER_NOT_FOUND_NOTICE } from './takeover';

function setup({ hostsAnother = false } = {}) {
  const state = new ControlPanelState();
  const log: string[] = [];
  const waits: Array<ReturnType<typeof deferred<TakeoverResult>>> = [];
  const takeover = createTakeover(
    {
      hostsAnotherSession: () => hostsAnother,
      anotherSessionNotice: () => 'This computer is already running another session',
      setNotice: state.setNotice,
      setTakeoverWaiting: state.setTakeoverWaiting,
      setWaitSeconds: state.setWaitSeconds,
      setTakeoverOutcome: state.setTakeoverOutcome,
      openSession: (sessionId, outcome) => {
        log.push(`open ${sessionId}`);
        state.sessionOpened(sessionId, outcome);
      },
    },
    {
      heartbeat: {
        initConnectionId: () => 'c1',
        waitForTakeover: (sessionId) => {
          log.push(`wait ${sessionId}`);
          const wait = deferred<TakeoverResult>();
          waits.push(wait);
          return wait.promise;
        },
        cancelTakeover: () => void log.push('cancel'),
      },
      watchHostForceDisconnect: (sessionId, connectionId) => {
        log.push(`watch ${sessionId} ${connectionId}`);
        return () => void log.push('unwatch');
      },
    },
  );
  return { state, log, waits, takeover };
}

const fields = (state: ControlPanelState) => ({
  waiting: state.takeoverWaiting,
  notice: state.notice,
  outcome: state.takeoverOutcome,
  waitSeconds: state.waitSeconds,
});

describe('takeover as the root tracks it', () => {
  it('is refused with the notice, and no wait, while this computer hosts another session', async () => {
    const { state, log, takeover } = setup({ hostsAnother: true });
    await takeover.startTakeover('s1');
    expect(fields(state)).toMatchObject({
      waiting: false,
      notice: 'This computer is already running another session',
    });
    expect(log).toEqual([]);
  });

  it.each<[string, TakeoverResult, ReturnType<typeof fields>, string[]]>([
    [
      'claimed',
      { kind: 'claimed', sessionId: 's1' },
      { waiting: false, notice: null, outcome: 'claimed', waitSeconds: undefined },
      ['open s1'],
    ],
    [
      'not-found',
      { kind: 'not-found', sessionId: 's1' },
      { waiting: false, notice: TAKEOVER_NOT_FOUND_NOTICE, outcome: 'not-found', waitSeconds: undefined },
      ['unwatch'],
    ],
    [
      'cancelled',
      { kind: 'cancelled', sessionId: 's1' },
      { waiting: false, notice: TAKEOVER_CANCELLED_NOTICE, outcome: 'cancelled', waitSeconds: undefined },
      ['unwatch'],
    ],
    [
      'force-disconnect-requested',
      { kind: 'force-disconnect-requested', waitSeconds: 12 },
      { waiting: true, notice: null, outcome: 'force-disconnect-requested', waitSeconds: 12 },
      ['unwatch'],
    ],
  ])('result %s', async (_kind, result, expected, after) => {
    const { state, log, waits, takeover } = setup();
    state.setNotice('Takeover result: cancelled');
    const started = takeover.startTakeover('s1');
    expect(fields(state)).toMatchObject({ waiting: true, notice: null });
    expect(log).toEqual(['watch s1 c1', 'wait s1']);
    waits[0]!.resolve(result);
    await started;
    expect(fields(state)).toEqual(expected);
    expect(log.slice(2)).toEqual(after);
  });

  it('cancel in the wait dialog ends the wait with the cancelled notice, keeping the outcome', async () => {
    const { state, log, waits, takeover } = setup();
    const started = takeover.startTakeover('s1');
    state.setTakeoverOutcome('force-disconnect-requested');
    takeover.cancelTakeover();
    expect(fields(state)).toMatchObject({
      waiting: false,
      notice: TAKEOVER_CANCELLED_NOTICE,
      outcome: 'force-disconnect-requested',
    });
    expect(log.slice(2)).toEqual(['unwatch', 'cancel']);
    waits[0]!.resolve({ kind: 'cancelled', sessionId: 's1' });
    await started;
    expect(fields(state)).toMatchObject({ waiting: false, outcome: 'cancelled' });
    expect(log.filter((line) => line === 'unwatch')).toHaveLength(1);
  });

  it('cancel after a final force-disconnect request removes the watch left by it', async () => {
    const { log, waits, takeover } = setup();
    const started = takeover.startTakeover('s1');
    waits[0]!.resolve({ kind: 'force-disconnect-requested', waitSeconds: 5 });
    await started;
    takeover.cancelTakeover();
    expect(log.filter((line) => line === 'unwatch')).toHaveLength(1);
    expect(log).toContain('cancel');
  });

  it('a failed wait takes the wait dialog down and unwatches', async () => {
    const { state, log, waits, takeover } = setup();
    const started = takeover.startTakeover('s1');
    waits[0]!.reject(new Error('network down'));
    await started;
    await flush();
    expect(fields(state)).toMatchObject({ waiting: false, notice: 'Takeover failed: network down' });
    expect(log).toContain('unwatch');
  });
});
