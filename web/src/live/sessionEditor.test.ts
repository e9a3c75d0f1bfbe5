// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOG_LEVELS, logger } from '../foundation/logger';
import type { LifecyclePhase } from './lifecycleController';
import {
  configureSessionEditor,
  editsInFlight,
  loadSessionEditSnapshot,
  sessionEditOps,
  submitSessionEdit,
  toSessionEditSnapshot,
  type SessionEdit,
  type SessionEditDeps,
  type SessionEditResult,
} from './sessionEditor';

// The orchestration's re-announcement is recorded into the running scene's call log.
const orchestration = vi.hoisted(() => ({
  calls: null as string[] | null,
  fail: false,
}));
vi.mock('../vezorors/orchestration', () => ({
  getVezororOrchestration: () => ({
    resyncViewerDemand: (sessionId: string) => {
      orchestration.calls?.push(`resync ${sessionId}`);
      return orchestration.fail ? Promise.reject(new Error('demand down')) : Promise.resolve();
    },
  }),
}));

const HEARTBEAT_CONNECTION = 'c-heartbeat';

/** An answer of a fake operation: an Error rejects, anything else resolves. */
type Answer = unknown;

interface Script {
  update?: Answer;
  info?: Answer;
  /** One answer per restart, in order; true brings the session back to "live". */
  restarts?: Answer[];
}

/**
 * The boot's dependencies over one session whose lifecycle phase the fakes
 * move as the real wiring would. Every answer is held back until `settle`
 * hands out the pending ones, oldest first, one per turn of the event loop.
 */
function scene(phase: LifecyclePhase, script: Script = {}) {
  const calls: string[] = [];
  const pending: Array<() => void> = [];
  const phases = new Map<string, LifecyclePhase>([['s1', phase]]);
  const restarts = [...(script.restarts ?? [true])];

  const answer = <T>(entry: string, value: Answer, after?: () => void): Promise<T> => {
    calls.push(entry);
    return new Promise<T>((resolve, reject) =>
      pending.push(() => {
        after?.();
        if (value instanceof Error) reject(value);
        else resolve(value as T);
      }),
    );
  };
  const info = (sessionId: string) =>
    'info' in script ? script.info : { sessionId, sessionStatus: 'ACTIVE', inputLanguage: 'es' };

  const deps: SessionEditDeps = {
    fetchSessionInfo: (sessionId) => answer(`info ${sessionId}`, info(sessionId)),
    updateSessionWifi: (input) => answer(`UpdateSessionWifi ${JSON.stringify(input)}`, script.update ?? true),
    updateSessionSchedule: (input) =>
      answer(`UpdateSessionSchedule ${JSON.stringify(input)}`, script.update ?? input),
    updateHostSessionLanguage: (sessionId, connectionId, language) =>
      answer(`UpdateHostSessionLanguage ${sessionId} ${connectionId} ${language}`, script.update ?? {}),
    updateSessionContext: (variables) =>
      answer(`UpdateSessionContext ${JSON.stringify(variables)}`, script.update ?? true),
    updateSessionEndpointDelay: (sessionId, delay) =>
      answer(`UpdateSessionEndpointDelay ${sessionId} ${delay}`, script.update ?? true),
    getConnectionId: () => HEARTBEAT_CONNECTION,
    wasRecording: (sessionId) => (phases.get(sessionId) ?? 'idle') === 'live',
    stopAudio: (sessionId) => answer(`stop ${sessionId}`, undefined, () => phases.set(sessionId, 'idle')),
    restartAudio: (sessionId) => {
      const next = restarts.shift() ?? true;
      return answer(`restart ${sessionId}`, next, () => {
        if (next === true) phases.set(sessionId, 'live');
        else if (next === false) phases.set(sessionId, 'audio-failed');
      });
    },
  };

  async function settle<T>(work: Promise<T>): Promise<T> {
    let done = false;
    const watched = work.finally(() => {
      done = true;
    });
    // The caller takes the outcome once every answer is out.
    watched.catch(() => undefined);
    while (!done) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      pending.shift()?.();
    }
    return watched;
  }

  orchestration.calls = calls;
  configureSessionEditor(deps);
  return { calls, phases, deps, settle };
}

// What the control panel hands in: a snapshot loaded earlier, now stale.
const stale = { sessionId: 's1', connectionId: 'c-stale', wasRecording: false };

const language: SessionEdit = { kind: 'language', inputLanguage: 'es' };
const delay: SessionEdit = { kind: 'delay', endpointDelayMs: 1500 };
const wifi: SessionEdit = { kind: 'wifi', wifiNetworkName: 'Hall', wifiPassword: 'p4ss', shareWifi: true };
const context: SessionEdit = {
  kind: 'context',
  sessionContext: { text: 'Sunday service' },
  sessionContextName: 'Sunday',
  sessionContextTemplateId: null,
  sessionContextDefaultId: 'd1',
};

const OK: SessionEditResult = { ok: true };
const failed: SessionEditResult = { ok: false, reason: 'failed' };

const stop = 'stop s1';
const read = 'info s1';
const restart = 'restart s1';
const resync = 'resync s1';
const languageUpdate = `UpdateHostSessionLanguage s1 ${HEARTBEAT_CONNECTION} es`;
const delayUpdate = 'UpdateSessionEndpointDelay s1 1500';

let logSpies: Array<ReturnType<typeof vi.spyOn>> = [];

beforeEach(() => {
  orchestration.fail = false;
  logSpies = LOG_LEVELS.map((level) => vi.spyOn(logger, level));
});

afterEach(() => {
  orchestration.calls = null;
  vi.restoreAllMocks();
});

describe('live edits of a session', () => {
  it.each<{
    name: string;
    phase: LifecyclePhase;
    edit: SessionEdit;
    script?: Script;
    result: SessionEditResult;
    calls: string[];
    after: LifecyclePhase;
  }>([
    {
      name: 'Wi-Fi of a live session: no stop',
      phase: 'live',
      edit: wifi,
      result: OK,
      calls: [
        'UpdateSessionWifi {"sessionId":"s1","wifiNetworkName":"Hall","wifiPassword":"p4ss","shareWifi":true}',
        read,
      ],
      after: 'live',
    },
    {
      name: 'Wi-Fi answered false still counts',
      phase: 'live',
      edit: wifi,
      script: { update: false },
      result: OK,
      calls: [expect.stringMatching(/^UpdateSessionWifi /) as unknown as string, read],
      after: 'live',
    },
    {
      name: 'schedule of a live session: no stop',
      phase: 'live',
      edit: { kind: 'schedule', expectedStartAt: 1767600000000, expectedEndAt: null },
      result: OK,
      calls: [
        'UpdateSessionSchedule {"sessionId":"s1","expectedStartAt":1767600000000,"expectedEndAt":null}',
        read,
      ],
      after: 'live',
    },
    {
      name: 'language of an idle session: no stop, a re-sync',
      phase: 'idle',
      edit: language,
      result: OK,
      calls: [languageUpdate, read, resync],
      after: 'idle',
    },
    {
      name: 'language of a session whose audio failed: no stop, a re-sync',
      phase: 'audio-failed',
      edit: language,
      result: OK,
      calls: [languageUpdate, read, resync],
      after: 'audio-failed',
    },
    {
      name: 'language of a live session: stop, update, read, restart, re-sync',
      phase: 'live',
      edit: language,
      result: OK,
      calls: [stop, languageUpdate, read, restart, resync],
      after: 'live',
    },
    {
      name: 'context of a live session: restart, no re-sync',
      phase: 'live',
      edit: context,
      result: OK,
      calls: [
        stop,
        'UpdateSessionContext {"sessionId":"s1","sessionContext":{"text":"Sunday service"},' +
          '"sessionContextName":"Sunday","sessionContextTemplateId":null,"sessionContextDefaultId":"d1"}',
        read,
        restart,
      ],
      after: 'live',
    },
    {
      name: 'delay of a live session: restart, no re-sync',
      phase: 'live',
      edit: delay,
      result: OK,
      calls: [stop, delayUpdate, read, restart],
      after: 'live',
    },
    {
      name: 'TERMINATED after a live language edit: the audio stays stopped',
      phase: 'live',
      edit: language,
      script: { info: { sessionId: 's1', sessionStatus: 'TERMINATED' } },
      result: { ok: false, reason: 'terminated' },
      calls: [stop, languageUpdate, read],
      after: 'idle',
    },
    {
      name: 'no session after the update: not terminated',
      phase: 'live',
      edit: delay,
      script: { info: null },
      result: OK,
      calls: [stop, delayUpdate, read, restart],
      after: 'live',
    },
    {
      name: 'a failing delay update while live: one restart attempt',
      phase: 'live',
      edit: delay,
      script: { update: new Error('service error') },
      result: failed,
      calls: [stop, delayUpdate, restart],
      after: 'live',
    },
    {
      name: 'a failing read after the update while live: one restart attempt',
      phase: 'live',
      edit: language,
      script: { info: new Error('read failed') },
      result: failed,
      calls: [stop, languageUpdate, read, restart],
      after: 'live',
    },
    {
      name: 'a failing update of an idle session: nothing to restart',
      phase: 'idle',
      edit: language,
      script: { update: new Error('GraphQL response had no data') },
      result: failed,
      calls: [languageUpdate],
      after: 'idle',
    },
    {
      name: 'a restart answering false: no second one',
      phase: 'live',
      edit: language,
      script: { restarts: [false, true] },
      result: failed,
      calls: [stop, languageUpdate, read, restart],
      after: 'audio-failed',
    },
    {
      name: 'a restart that fails gets one more, whose failure is ignored',
      phase: 'live',
      edit: delay,
      script: { restarts: [new Error('socket gone'), new Error('still gone')] },
      result: failed,
      calls: [stop, delayUpdate, read, restart, restart],
      after: 'idle',
    },
  ])('$name', async ({ phase, edit, script, result, calls, after }) => {
    const s = scene(phase, script);

    expect(await s.settle(submitSessionEdit(stale, edit))).toEqual(result);
    await s.settle(Promise.resolve());

    expect(s.calls).toEqual(calls);
    expect(s.phases.get('s1')).toBe(after);
    expect(editsInFlight.size).toBe(0);
    for (const spy of logSpies) expect(spy).not.toHaveBeenCalled();
  });

  it('refuses a second edit of the session at once and sends nothing for it', async () => {
    const s = scene('live');
    s.phases.set('s2', 'live');

    const first = submitSessionEdit(stale, language);
    const second = await submitSessionEdit(stale, wifi);
    expect(second).toEqual({ ok: false, reason: 'busy' });
    expect(s.calls).toEqual([stop]);

    // Another session is not held up by the first one.
    const other = submitSessionEdit({ sessionId: 's2' }, delay);
    expect(await s.settle(Promise.all([first, other]))).toEqual([OK, OK]);
    expect(s.calls.filter((call) => call.includes('s1'))).toEqual([
      stop,
      languageUpdate,
      read,
      restart,
      resync,
    ]);
    expect(s.calls.filter((call) => call.includes('s2'))).toEqual([
      'stop s2',
      'UpdateSessionEndpointDelay s2 1500',
      'info s2',
      'restart s2',
    ]);

    // Once the first is over, the session takes edits again.
    expect(await s.settle(submitSessionEdit(stale, wifi))).toEqual(OK);
  });

  it('keeps the edit a success when the re-sync fails', async () => {
    const s = scene('idle');
    orchestration.fail = true;
    expect(await s.settle(submitSessionEdit(stale, language))).toEqual(OK);
    expect(s.calls.at(-1)).toBe(resync);
  });

  it('answers failed when the fresh values cannot be taken', async () => {
    const s = scene('live');
    s.deps.wasRecording = () => {
      throw new Error('no lifecycle');
    };
    expect(await submitSessionEdit(stale, language)).toEqual(failed);
    expect(s.calls).toEqual([]);
  });
});

describe('snapshots of a session', () => {
  it.each([
    {
      name: 'an info without delay, Wi-Fi texts or sharing',
      info: { sessionId: 's1', sessionStatus: 'ACTIVE', inputLanguage: 'de' },
      expected: {
        endpointDelayMs: 2000,
        wifiNetworkName: '',
        wifiPassword: '',
        shareWifi: false,
        expectedStartAt: null,
        expectedEndAt: null,
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      },
    },
    {
      name: 'an info with every value',
      info: {
        sessionId: 's1',
        sessionStatus: 'ACTIVE',
        inputLanguage: 'de',
        endpointDelayMs: 0,
        wifiNetworkName: 'Hall',
        wifiPassword: 'p4ss',
        shareWifi: true,
        expectedStartAt: 1767600000000,
        expectedEndAt: 1767607200000,
        sessionContextTemplateId: 't1',
        sessionContextDefaultId: 'd1',
        venue: { wifiNetworkName: 'Venue net', wifiPassword: 'venue pass' },
      },
      expected: {
        endpointDelayMs: 0,
        wifiNetworkName: 'Hall',
        wifiPassword: 'p4ss',
        shareWifi: true,
        expectedStartAt: 1767600000000,
        expectedEndAt: 1767607200000,
        sessionContextTemplateId: 't1',
        sessionContextDefaultId: 'd1',
      },
    },
    {
      name: 'an info whose numbers are not numbers',
      info: {
        sessionId: 's1',
        sessionStatus: 'ACTIVE',
        inputLanguage: 'de',
        endpointDelayMs: '1500',
        expectedStartAt: '2026-01-05T08:00:00Z',
        shareWifi: null,
      },
      expected: { endpointDelayMs: 2000, expectedStartAt: null, shareWifi: false },
    },
  ])('$name', ({ info, expected }) => {
    expect(toSessionEditSnapshot(info, 'c1', true)).toEqual(
      expect.objectContaining({
        sessionId: 's1',
        connectionId: 'c1',
        sessionStatus: 'ACTIVE',
        wasRecording: true,
        inputLanguage: 'de',
        ...expected,
      }),
    );
  });

  it('loads a snapshot with the connection and recording flag of the moment', async () => {
    const s = scene('live');
    expect(await s.settle(loadSessionEditSnapshot('s1'))).toMatchObject({
      sessionId: 's1',
      connectionId: HEARTBEAT_CONNECTION,
      wasRecording: true,
      inputLanguage: 'es',
    });
  });

  it.each([
    { name: 'no session', info: null, load: null },
    { name: 'a failing read', info: new Error('read failed'), load: 'rejects' },
  ])('loads nothing for $name', async ({ info, load }) => {
    const s = scene('idle', { info });
    const loading = s.settle(loadSessionEditSnapshot('s1'));
    if (load === 'rejects') await expect(loading).rejects.toThrow('read failed');
    else expect(await loading).toBeNull();
  });

  it('reads back a placeholder for a session the service does not return', async () => {
    const s = scene('live', { info: null });
    const ops = sessionEditOps();
    expect(await s.settle(ops!.fetchSessionInfo('s1'))).toEqual({
      sessionId: 's1',
      connectionId: HEARTBEAT_CONNECTION,
      sessionStatus: 'UNKNOWN',
      wasRecording: true,
      inputLanguage: 'en',
      endpointDelayMs: 2000,
    });
    expect(ops!.updateSessionWifi).toBe(s.deps.updateSessionWifi);
  });
});

describe('before the boot configured the editor', () => {
  it('fails every edit and loads no snapshot', async () => {
    vi.resetModules();
    const fresh = await import('./sessionEditor');
    expect(fresh.sessionEditOps()).toBeNull();
    expect(await fresh.submitSessionEdit(stale, language)).toEqual(failed);
    expect(await fresh.loadSessionEditSnapshot('s1')).toBeNull();
  });
});
