import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createHostMonitorGateway,
  desiredKey,
  VezororViewerDemand,
  viewerDemandGate,
  type DemandEntry,
  type HeartbeatResult,
  type HostMonitorApi,
  type HostMonitorScope,
} from './viewerDemand';

interface Call {
  at: number;
  op: 'join' | 'update' | 'heartbeat' | 'leave';
  languages?: string[];
  scope: HostMonitorScope;
}

/** A gateway that records every call with the fake clock's time; answers are swapped per test. */
function recordingApi() {
  const calls: Call[] = [];
  const answers = {
    sync: async (): Promise<boolean> => true,
    heartbeat: async (): Promise<HeartbeatResult> => ({ success: true, status: 'OK' }),
    leave: async (): Promise<boolean> => true,
  };
  const langs = (entries: readonly DemandEntry[]) => entries.map((e) => e.language);
  const api: HostMonitorApi = {
    sync(scope, entries, join) {
      calls.push({
        at: Date.now(),
        op: join ? 'join' : 'update',
        languages: langs(entries),
        scope: { ...scope },
      });
      return answers.sync();
    },
    heartbeat(scope, entries) {
      calls.push({ at: Date.now(), op: 'heartbeat', languages: langs(entries), scope: { ...scope } });
      return answers.heartbeat();
    },
    leave(scope) {
      calls.push({ at: Date.now(), op: 'leave', scope: { ...scope } });
      return answers.leave();
    },
  };
  const ops = () => calls.map((c) => (c.languages ? `${c.op} ${c.languages.join(',')}` : c.op));
  return { api, calls, answers, ops };
}

function tracker() {
  const recorder = recordingApi();
  let connections = 0;
  const visible: (() => void)[] = [];
  const demand = new VezororViewerDemand(recorder.api, {
    makeInstanceId: () => 'inst',
    makeConnectionId: () => `conn-${++connections}`,
    onVisibilityRegained: (callback) => {
      visible.push(callback);
      return () => visible.splice(visible.indexOf(callback), 1);
    },
  });
  return { demand, visible, ...recorder };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => vi.useRealTimers());

describe('desiredKey', () => {
  it.each([
    [[], ''],
    [['en'], 'en'],
    [['fr', 'en', 'de-AT', 'de'], 'de|de-AT|en|fr'],
    [['pt-br', 'pt-BR', 'pt'], 'pt|pt-BR|pt-br'],
  ])('of %j is %j', (languages, key) => {
    const entries = new Map(languages.map((l) => [l, { outputId: l, language: l }]));
    expect(desiredKey({ entries })).toBe(key);
  });
});

describe('vezororViewerDemand', () => {
  it('joins, updates, skips a confirmed language, heartbeats, and leaves with the last language', async () => {
    const { demand, calls, ops } = tracker();
    await demand.ensure('s1', 'en');
    expect(calls[0]).toMatchObject({
      op: 'join',
      scope: { sessionId: 's1', instanceId: 'inst', monitorSetId: 's1', connectionId: 'conn-1' },
    });
    await demand.ensure('s1', 'fr');
    await demand.ensure('s1', 'en');
    expect(ops()).toEqual(['join en', 'heartbeat en', 'update en,fr']);

    await vi.advanceTimersByTimeAsync(30000);
    expect(calls.at(-1)).toMatchObject({ at: 30000, op: 'heartbeat', languages: ['en', 'fr'] });

    await demand.release('s1', 'en');
    await demand.release('s1', 'fr');
    expect(ops().slice(-2)).toEqual(['update fr', 'leave']);
    expect(demand.sessions.has('s1')).toBe(false);
    const before = calls.length;
    await vi.advanceTimersByTimeAsync(90000);
    expect(calls).toHaveLength(before);

    await demand.ensure('s1', 'de');
    expect(calls.at(-2)).toMatchObject({ op: 'join', scope: { instanceId: 'inst', connectionId: 'conn-2' } });
  });

  it('runs the reconciliations of one session one after another', async () => {
    const { demand, answers, ops } = tracker();
    let settle: (accepted: boolean) => void = () => undefined;
    answers.sync = () => new Promise((resolve) => (settle = resolve));
    const first = demand.ensure('s1', 'en');
    await vi.advanceTimersByTimeAsync(0);
    const second = demand.ensure('s1', 'fr');
    await vi.advanceTimersByTimeAsync(0);
    expect(ops()).toEqual(['join en']);
    answers.sync = async () => true;
    settle(true);
    await Promise.all([first, second]);
    // The heartbeat sends the entries as they are when it goes out.
    expect(ops()).toEqual(['join en', 'heartbeat en,fr', 'update en,fr']);
  });

  it('sends nothing when the last language of a set that never joined is released', async () => {
    const { demand, answers, ops } = tracker();
    answers.sync = async () => false;
    await demand.ensure('s1', 'en');
    await demand.release('s1', 'en');
    await vi.advanceTimersByTimeAsync(120000);
    expect(ops()).toEqual(['join en']);
    expect(demand.sessions.size).toBe(0);
  });

  it('retries an unconfirmed demand after 5, 10, 20, 30, 30 s, and reconcileNow starts the series again', async () => {
    const { demand, answers, calls } = tracker();
    let attempt = 0;
    answers.sync = async () => {
      attempt += 1;
      if (attempt % 2 === 0) throw new Error('network down');
      return false;
    };
    await demand.ensure('s1', 'en');
    await vi.advanceTimersByTimeAsync(95000);
    expect(calls.map((c) => c.at)).toEqual([0, 5000, 15000, 35000, 65000, 95000]);
    expect(calls.every((c) => c.op === 'join')).toBe(true);

    await demand.reconcileNow('s1');
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.map((c) => c.at).slice(6)).toEqual([95000, 100000]);

    answers.sync = async () => true;
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls.map((c) => `${c.op}@${c.at}`).slice(8)).toEqual(['join@110000', 'heartbeat@110000']);
    await demand.reconcileNow('s1');
    expect(calls).toHaveLength(10);
  });

  it('re-joins after a rejected heartbeat, and a heartbeat that cannot be sent only waits for the next', async () => {
    const { demand, answers, ops, calls } = tracker();
    await demand.ensure('s1', 'en');
    answers.heartbeat = async () => {
      throw new Error('offline');
    };
    await vi.advanceTimersByTimeAsync(30000);
    answers.heartbeat = async () => ({ success: false, status: 'UNKNOWN_SET' });
    await vi.advanceTimersByTimeAsync(30000);
    expect(demand.sessions.get('s1')).toMatchObject({
      joined: false,
      confirmedKey: null,
      heartbeatRunning: false,
    });
    answers.heartbeat = async () => ({ success: true, status: 'OK' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(ops()).toEqual([
      'join en',
      'heartbeat en',
      'heartbeat en',
      'heartbeat en',
      'join en',
      'heartbeat en',
    ]);
    expect(calls.at(-2)).toMatchObject({ at: 65000, scope: { connectionId: 'conn-1' } });
    await vi.advanceTimersByTimeAsync(30000);
    expect(ops().slice(6)).toEqual(['heartbeat en']);
  });

  it('drops a terminated session without leaving or retrying', async () => {
    const { demand, answers, ops } = tracker();
    await demand.ensure('s1', 'en');
    answers.heartbeat = async () => ({ success: false, status: 'SESSION_TERMINATED' });
    await vi.advanceTimersByTimeAsync(30000);
    expect(demand.sessions.has('s1')).toBe(false);
    await demand.release('s1', 'en');
    await vi.advanceTimersByTimeAsync(120000);
    expect(ops()).toEqual(['join en', 'heartbeat en', 'heartbeat en']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sends a catch-up heartbeat when the window becomes visible again, until the loop stops', async () => {
    const { demand, visible, ops } = tracker();
    await demand.ensure('s1', 'en');
    await demand.ensure('s2', 'fr');
    expect(visible).toHaveLength(2);
    for (const callback of [...visible]) callback();
    await vi.advanceTimersByTimeAsync(0);
    expect(ops().filter((op) => op.startsWith('heartbeat'))).toEqual([
      'heartbeat en',
      'heartbeat fr',
      'heartbeat en',
      'heartbeat fr',
    ]);
    await demand.release('s1', 'en');
    expect(visible).toHaveLength(1);
  });
});

describe('viewerDemandGate', () => {
  it('forwards new demand only while the switch is on, and a release always', async () => {
    let on = false;
    const { demand, ops } = tracker();
    const makeTracker = vi.fn(() => demand);
    const gate = viewerDemandGate(() => on, makeTracker);

    await gate.ensure('s1', 'en');
    await gate.reconcileNow('s1');
    await gate.release('s1', 'en');
    expect(makeTracker).not.toHaveBeenCalled();

    on = true;
    await gate.ensure('s1', 'en');
    on = false;
    await gate.ensure('s1', 'fr');
    await gate.release('s1', 'en');
    expect(makeTracker).toHaveBeenCalledTimes(1);
    expect(ops()).toEqual(['join en', 'heartbeat en', 'leave']);
  });
});

describe('hostMonitorGateway', () => {
  const scope = { sessionId: 's1', instanceId: 'i', monitorSetId: 's1', connectionId: 'c' };
  const entries = [{ outputId: 'en', language: 'en' }];
  const withErrors = { data: null, errors: [{ message: 'Session not found' }] };

  function gateway(answer: () => unknown) {
    const sent: { operation: string; variables: unknown }[] = [];
    const api = createHostMonitorGateway((call) => {
      const definition = call.query.definitions[0] as { name?: { value: string } };
      sent.push({ operation: definition.name?.value ?? '', variables: call.variables });
      return answer();
    });
    return { api, sent };
  }

  it('sends the set with the purpose VEZOROR, and the scope alone to leave', async () => {
    const { api, sent } = gateway(async () => ({ data: {} }));
    await api.sync(scope, entries, true);
    await api.sync(scope, entries, false);
    await api.heartbeat(scope, entries);
    await api.leave(scope);
    const input = { ...scope, entries: [{ outputId: 'en', language: 'en', purposes: ['VEZOROR'] }] };
    expect(sent).toEqual([
      { operation: 'JoinHostMonitor', variables: { input } },
      { operation: 'UpdateHostMonitor', variables: { input } },
      { operation: 'HostMonitorHeartbeat', variables: { input } },
      { operation: 'LeaveHostMonitor', variables: { input: scope } },
    ]);
    expect(Object.keys((sent[0]?.variables as { input: object }).input)).toEqual([
      'sessionId',
      'instanceId',
      'monitorSetId',
      'connectionId',
      'entries',
    ]);
  });

  it.each([
    ['an answer with errors', async () => withErrors],
    // The client library rejects with the whole answer when it holds errors.
    ['a rejection carrying errors', async () => Promise.reject(withErrors)],
  ])('treats %s as a refusal', async (_name, answer) => {
    const { api } = gateway(answer);
    await expect(api.sync(scope, entries, true)).resolves.toBe(false);
    await expect(api.leave(scope)).resolves.toBe(false);
    await expect(api.heartbeat(scope, entries)).resolves.toEqual({ success: false, status: 'GRAPHQL_ERROR' });
  });

  it.each([
    [{ hostMonitorHeartbeat: { success: true, status: 'OK' } }, { success: true, status: 'OK' }],
    [
      { hostMonitorHeartbeat: { success: false, status: 'SESSION_TERMINATED' } },
      { success: false, status: 'SESSION_TERMINATED' },
    ],
    [{ hostMonitorHeartbeat: null }, { success: false, status: null }],
    [{}, { success: false, status: null }],
  ])('reads the heartbeat answer %j as %j', async (data, result) => {
    const { api } = gateway(async () => ({ data }));
    await expect(api.heartbeat(scope, entries)).resolves.toEqual(result);
  });

  it('passes a failed request on to the caller', async () => {
    const { api } = gateway(async () => Promise.reject(new Error('socket hang up')));
    await expect(api.sync(scope, entries, true)).rejects.toThrow('socket hang up');
  });
});
