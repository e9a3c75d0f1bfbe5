// @vitest-environment node
import { reaction } from 'mobx';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import { deferred, flush } from '../foundation/stores/testing';
import type { AudioTransportError, AudioTransportState } from './audioPipeline';
import type { WorkerWaitResult } from './ecsOrchestrator';
import { runGoLiveSequence, runResumeActiveSequence } from './goLiveSequence';
import {
  ENDED_BY_SESSION_STATE,
  LIVE_WITH_CACHED_INFO,
  LifecycleController,
  type EndAnswer,
  type SessionInfo,
} from './lifecycleController';

const SESSION = 's1';
const MINTED = 'c-minted';
const CONFIG = { language: 'de', sampleRate: 44100, audioUrl: 'wss://audio.example/' };

/**
 * A controller over the real go-live sequences and fakes for everything else.
 * Each fake answers at once unless a test gives it a deferred answer; every
 * status an observer sees is kept as one short line.
 */
function setup() {
  const failureHandlers: Array<(error: AudioTransportError) => void> = [];
  const stateHandlers: Array<(state: AudioTransportState) => void> = [];
  const audio = {
    connect: vi.fn(async (_params: unknown) => true),
    disconnect: vi.fn(),
    restartAudio: vi.fn(async (_request: unknown) => true),
    setHostOwnershipActive: vi.fn(async (_active: boolean) => undefined),
    onTransportFailure: (handler: (error: AudioTransportError) => void) => failureHandlers.push(handler),
    onTransportStateChange: (handler: (state: AudioTransportState) => void) => stateHandlers.push(handler),
  };
  const hostStore = {
    startSession: vi.fn(async (_s: string, _c: string): Promise<unknown> => ({ sessionStatus: 'ACTIVE' })),
    exitSession: vi.fn(async (_s: string, _c: string) => true),
    endSession: vi.fn(async (_s: string, _c: string): Promise<EndAnswer | null> => ({
      sessionStatus: 'TERMINATED',
      participantCount: 7,
      languagesUsed: ['es'],
    })),
  };
  const sessionStore = {
    startHeartbeat: vi.fn(),
    stopHeartbeat: vi.fn(),
    api: {
      updateHostAudioStreamStatus: vi.fn(
        async (_s: string, _c: string, _a: boolean): Promise<unknown> => true,
      ),
      getMyHostConnection: vi.fn(
        async (_s: string): Promise<{ hostConnectionId?: string | null } | null> => null,
      ),
    },
  };
  const ecsOrchestrator = { ensureWorkerReady: vi.fn(async (): Promise<WorkerWaitResult> => 'ready') };
  const deps = {
    runGoLiveSequence: vi.fn(runGoLiveSequence),
    runResumeActiveSequence: vi.fn(runResumeActiveSequence),
    audioPipeline: audio,
    hostStore,
    sessionStore,
    ecsOrchestrator,
    getConnectionId: vi.fn(() => MINTED),
    fetchSessionInfo: vi.fn(async (_s: string): Promise<SessionInfo | null> => ({
      sessionStatus: 'ACTIVE',
      inputLanguage: 'fr',
    })),
    getAudioConfig: vi.fn(() => CONFIG),
    startCapture: vi.fn(async () => undefined),
    stopCapture: vi.fn(),
    switchCaptureDevice: vi.fn(async (_id: string | null) => true),
  };
  const lines: Array<{ level: string; message: string; fields?: Record<string, unknown> }> = [];
  for (const level of ['info', 'warn', 'error'] as const)
    vi.spyOn(logger, level).mockImplementation((message, fields) => {
      lines.push({ level, message, fields: fields as Record<string, unknown> });
    });

  const controller = new LifecycleController(deps);
  const seen: string[] = [];
  reaction(
    () => {
      const { phase, busy, reconnecting, detail } = controller.status;
      const flags = [busy && 'busy', reconnecting && 'reconnecting', controller.hasHostOwnership && 'owned'];
      return [phase, ...flags.filter(Boolean)].join(' ') + (detail === null ? '' : ` | ${detail}`);
    },
    (line) => seen.push(line),
  );
  /** The statuses seen since the last call. */
  const changes = () => seen.splice(0);
  const phaseLog = () =>
    lines.filter((line) => line.message === 'lifecycle phase').map((line) => line.fields);
  const failTransport = (error: AudioTransportError) => failureHandlers.forEach((handler) => handler(error));
  const reportState = (state: AudioTransportState) => stateHandlers.forEach((handler) => handler(state));
  return {
    controller,
    deps,
    audio,
    hostStore,
    sessionStore,
    ecsOrchestrator,
    changes,
    lines,
    phaseLog,
    failTransport,
    reportState,
  };
}

type Fixture = ReturnType<typeof setup>;

async function live(f: Fixture): Promise<void> {
  expect(await f.controller.goLive(SESSION)).toBe('live');
  f.changes();
  f.lines.splice(0);
}

const GOING_LIVE = [
  'starting busy',
  'starting busy owned',
  'worker-starting busy owned',
  'connecting-audio busy owned',
];

afterEach(() => {
  vi.restoreAllMocks();
});

describe('going live', () => {
  it.each([
    { name: 'every step succeeds', tune: () => {}, phase: 'live', last: 'live owned' },
    {
      name: 'the session info is missing',
      tune: (f: Fixture) => f.deps.fetchSessionInfo.mockResolvedValueOnce(null),
      phase: 'live',
      last: `live owned | ${LIVE_WITH_CACHED_INFO}`,
    },
    {
      name: 'the worker times out',
      tune: (f: Fixture) => f.ecsOrchestrator.ensureWorkerReady.mockResolvedValueOnce('timed-out'),
      phase: 'audio-failed',
      seen: GOING_LIVE.slice(0, 3),
      last: 'audio-failed owned | Worker timed out',
    },
    {
      name: 'the audio server never gets ready',
      tune: (f: Fixture) => f.audio.connect.mockResolvedValueOnce(false),
      phase: 'audio-failed',
      last: 'audio-failed owned | Audio connection failed',
    },
    {
      name: 'the session info read fails',
      tune: (f: Fixture) => f.deps.fetchSessionInfo.mockRejectedValueOnce(new Error('info down')),
      phase: 'audio-failed',
      seen: GOING_LIVE.slice(0, 2),
      last: 'audio-failed owned | info down',
    },
    {
      name: 'the stream report fails',
      tune: (f: Fixture) =>
        f.sessionStore.api.updateHostAudioStreamStatus.mockRejectedValueOnce(new Error('report refused')),
      phase: 'audio-failed',
      last: 'audio-failed owned | report refused',
    },
    {
      name: 'the capture start throws a non-error',
      tune: (f: Fixture) => f.deps.startCapture.mockRejectedValueOnce('no mic'),
      phase: 'audio-failed',
      last: 'audio-failed owned | Unknown error',
    },
  ])('$name', async ({ tune, phase, seen = GOING_LIVE, last }) => {
    const f = setup();
    tune(f);
    expect(await f.controller.goLive(SESSION)).toBe(phase);
    expect(f.changes()).toEqual([...seen, last]);
    expect(f.controller.status.sessionId).toBe(SESSION);
    // What the attempt set up stays for the next retry, stop, exit or end.
    expect(f.audio.setHostOwnershipActive.mock.calls).toEqual([[true]]);
    expect(f.sessionStore.stopHeartbeat).not.toHaveBeenCalled();
    expect(f.audio.disconnect).not.toHaveBeenCalled();
    expect(f.phaseLog().at(-1)).toEqual({
      sessionId: SESSION,
      connectionId: MINTED,
      phase,
      detail: last.split(' | ')[1],
    });
  });

  it('streams with the prepared configuration under the minted connection id', async () => {
    const f = setup();
    await f.controller.goLive(SESSION);
    expect(f.hostStore.startSession).toHaveBeenCalledWith(SESSION, MINTED);
    expect(f.sessionStore.startHeartbeat).toHaveBeenCalledWith(SESSION, MINTED, 'HOST');
    expect(f.audio.connect).toHaveBeenCalledWith({
      audioUrl: CONFIG.audioUrl,
      sessionId: SESSION,
      language: CONFIG.language,
      connectionId: MINTED,
      sampleRate: CONFIG.sampleRate,
    });
    expect(f.sessionStore.api.updateHostAudioStreamStatus).toHaveBeenCalledWith(SESSION, MINTED, true);
    // A second go-live keeps the cached id.
    await f.controller.goLive(SESSION);
    expect(f.deps.getConnectionId).toHaveBeenCalledTimes(1);
    expect(f.phaseLog().map((fields) => fields?.phase)).toEqual([
      'starting',
      'worker-starting',
      'connecting-audio',
      'live',
      'starting',
      'worker-starting',
      'connecting-audio',
      'live',
    ]);
  });

  it.each([
    { name: 'null', answer: () => Promise.resolve(null), detail: 'Start failed: session API returned null' },
    {
      name: 'an error',
      answer: () => Promise.reject(new Error('Session not found')),
      detail: 'Start failed: Session not found',
    },
    { name: 'a non-error', answer: () => Promise.reject('nope'), detail: 'Start failed: unknown' },
  ])('a start answered with $name ends idle and takes no ownership', async ({ answer, detail }) => {
    const f = setup();
    f.hostStore.startSession.mockImplementationOnce(answer);
    expect(await f.controller.goLive(SESSION)).toBe('idle');
    expect(f.changes()).toEqual(['starting busy', `idle | ${detail}`]);
    expect(f.controller.hasHostOwnership).toBe(false);
    expect(f.audio.setHostOwnershipActive).not.toHaveBeenCalled();
    expect(f.sessionStore.startHeartbeat).not.toHaveBeenCalled();
  });

  it('a failed later start leaves the ownership an earlier one took', async () => {
    const f = setup();
    await live(f);
    f.hostStore.startSession.mockResolvedValueOnce(null);
    expect(await f.controller.goLive(SESSION)).toBe('idle');
    expect(f.changes()).toEqual([
      'starting busy owned',
      'idle owned | Start failed: session API returned null',
    ]);
  });

  it('a second go-live during the worker wait is the only one the status shows', async () => {
    const f = setup();
    const firstWait = deferred<WorkerWaitResult>();
    f.ecsOrchestrator.ensureWorkerReady.mockReturnValueOnce(firstWait.promise);
    const first = f.controller.goLive(SESSION);
    await flush();
    expect(f.changes()).toEqual(GOING_LIVE.slice(0, 3));

    const secondWait = deferred<WorkerWaitResult>();
    f.ecsOrchestrator.ensureWorkerReady.mockReturnValueOnce(secondWait.promise);
    const second = f.controller.goLive('s2');
    await flush();
    expect(f.changes()).toEqual(['starting busy owned', 'worker-starting busy owned']);

    // The first wait ends only now; its attempt must not connect or touch the status.
    firstWait.resolve('ready');
    expect(await first).toBe('worker-starting');
    expect(f.changes()).toEqual([]);
    expect(f.audio.connect).not.toHaveBeenCalled();

    secondWait.resolve('ready');
    expect(await second).toBe('live');
    expect(f.changes()).toEqual(['connecting-audio busy owned', 'live owned']);
    expect(f.controller.status.sessionId).toBe('s2');
    expect(f.audio.connect).toHaveBeenCalledTimes(1);
  });

  it('an attempt whose sequence goes on after it was superseded changes nothing', async () => {
    const f = setup();
    const gate = deferred<void>();
    f.deps.runGoLiveSequence.mockImplementationOnce(async (request, hooks) => {
      await gate.promise;
      await hooks.ensureWorkerReady();
      await hooks.connectAudio(request);
      return 'audio-failed';
    });
    const attempt = f.controller.goLive(SESSION);
    await f.controller.stopRecording();
    f.changes();
    gate.resolve();
    expect(await attempt).toBe('idle');
    expect(f.changes()).toEqual([]);
    // Its worker wait would have cut short the wait of the attempt that superseded it.
    expect(f.ecsOrchestrator.ensureWorkerReady).not.toHaveBeenCalled();
    expect(f.audio.connect).not.toHaveBeenCalled();
  });

  it('a superseded attempt that fails changes nothing, busy included', async () => {
    const f = setup();
    const connect = deferred<boolean>();
    f.audio.connect.mockReturnValueOnce(connect.promise);
    const attempt = f.controller.goLive(SESSION);
    await flush();
    f.changes();
    await f.controller.stopRecording();
    expect(f.changes()).toEqual(['idle owned']);
    connect.reject(new Error('late failure'));
    expect(await attempt).toBe('idle');
    expect(f.changes()).toEqual([]);
  });

  it('stopRecording while the worker starts ends idle and keeps ownership and the heartbeat', async () => {
    const f = setup();
    const wait = deferred<WorkerWaitResult>();
    f.ecsOrchestrator.ensureWorkerReady.mockReturnValueOnce(wait.promise);
    const attempt = f.controller.goLive(SESSION);
    await flush();
    f.changes();
    await f.controller.stopRecording();
    expect(f.changes()).toEqual(['idle owned']);
    expect(f.sessionStore.api.updateHostAudioStreamStatus).toHaveBeenLastCalledWith(SESSION, MINTED, false);
    wait.resolve('ready');
    expect(await attempt).toBe('idle');
    expect(f.changes()).toEqual([]);
    expect(f.audio.connect).not.toHaveBeenCalled();
    expect(f.sessionStore.stopHeartbeat).not.toHaveBeenCalled();
    expect(f.controller.hasHostOwnership).toBe(true);
  });

  it('resuming takes ownership in the same change as "starting" and uses the given connection id', async () => {
    const f = setup();
    f.sessionStore.api.updateHostAudioStreamStatus.mockRejectedValueOnce(new Error('report refused'));
    expect(await f.controller.resumeActiveSession(SESSION, 'c-taken')).toBe('audio-failed');
    expect(f.changes()).toEqual([
      'starting busy owned',
      'worker-starting busy owned',
      'connecting-audio busy owned',
      'audio-failed owned | report refused',
    ]);
    expect(f.hostStore.startSession).not.toHaveBeenCalled();
    expect(f.deps.getConnectionId).not.toHaveBeenCalled();
    expect(f.sessionStore.startHeartbeat).toHaveBeenCalledWith(SESSION, 'c-taken', 'HOST');
    expect(f.audio.connect).toHaveBeenCalledWith(expect.objectContaining({ connectionId: 'c-taken' }));
    expect(f.controller.getOwnedContext()).toEqual({ sessionId: SESSION, connectionId: 'c-taken' });
  });
});

describe('recovering the audio', () => {
  it('two retries at once: the second answers the current phase and changes nothing', async () => {
    const f = setup();
    await live(f);
    f.failTransport({ code: 'SERVER_DISCONNECT', message: 'Audio server disconnected' });
    f.changes();
    const restart = deferred<boolean>();
    f.audio.restartAudio.mockReturnValueOnce(restart.promise);
    const first = f.controller.retryAudio();
    expect(await f.controller.retryAudio()).toBe('audio-failed');
    await flush();
    expect(f.changes()).toEqual(['audio-failed busy owned']);
    expect(f.audio.restartAudio).toHaveBeenCalledTimes(1);
    restart.resolve(true);
    expect(await first).toBe('live');
    expect(f.changes()).toEqual(['live owned']);
    expect(f.controller.retryInFlight).toBe(false);
  });

  it.each([
    {
      name: 'before any go-live',
      prepare: async () => {},
      seen: ['idle busy', 'idle | No session to retry'],
    },
    {
      name: 'without ownership',
      prepare: async (f: Fixture) => {
        f.hostStore.startSession.mockResolvedValueOnce(null);
        await f.controller.goLive(SESSION);
      },
      seen: ['idle busy', 'idle | No HOST ownership to retry'],
    },
  ])('a retry $name ends idle without touching the audio', async ({ prepare, seen }) => {
    const f = setup();
    await prepare(f);
    f.changes();
    expect(await f.controller.retryAudio()).toBe('idle');
    // The begin row and the answer are separate changes.
    expect(f.changes()).toEqual(seen);
    expect(f.audio.restartAudio).not.toHaveBeenCalled();
    expect(f.deps.fetchSessionInfo).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'the current input language', info: { inputLanguage: 'it' }, language: 'it' },
    { name: 'the last language when the info has none', info: null, language: undefined },
    { name: 'the last language when the info fails', info: new Error('info down'), language: undefined },
  ])('a retry after a stop reconnects with $name', async ({ info, language }) => {
    const f = setup();
    await live(f);
    await f.controller.stopRecording();
    f.changes();
    if (info instanceof Error) f.deps.fetchSessionInfo.mockRejectedValueOnce(info);
    else f.deps.fetchSessionInfo.mockResolvedValueOnce(info);
    expect(await f.controller.retryAudio()).toBe('live');
    expect(f.changes()).toEqual(['idle busy owned', 'live owned']);
    expect(f.audio.restartAudio).toHaveBeenCalledWith({
      sessionId: SESSION,
      connectionId: MINTED,
      language,
      stopCapture: f.deps.stopCapture,
      startCapture: f.deps.startCapture,
    });
    expect(f.lines.some((line) => line.message.startsWith('retryAudio: session info unavailable'))).toBe(
      info instanceof Error,
    );
  });

  it.each([
    { name: 'reports failure', answer: () => Promise.resolve(false), detail: 'Audio retry failed' },
    { name: 'throws', answer: () => Promise.reject(new Error('socket gone')), detail: 'socket gone' },
    { name: 'throws a non-error', answer: () => Promise.reject(7), detail: 'Unknown error' },
  ])('a restart that $name ends in "audio-failed"', async ({ answer, detail }) => {
    const f = setup();
    await live(f);
    f.audio.restartAudio.mockImplementationOnce(answer);
    expect(await f.controller.retryAudio()).toBe('audio-failed');
    expect(f.changes()).toEqual(['live busy owned', `audio-failed owned | ${detail}`]);
  });

  it.each([
    { name: 'reading the session info', wait: 'info' },
    { name: 'restarting the audio', wait: 'restart' },
  ])('a retry overtaken by a stop while $name changes nothing when it ends', async ({ wait }) => {
    const f = setup();
    await live(f);
    const info = deferred<SessionInfo | null>();
    const restart = deferred<boolean>();
    if (wait === 'info') f.deps.fetchSessionInfo.mockReturnValueOnce(info.promise);
    else f.audio.restartAudio.mockReturnValueOnce(restart.promise);
    const retry = f.controller.retryAudio();
    await flush();
    await f.controller.stopRecording();
    f.changes();
    info.resolve({ inputLanguage: 'it' });
    restart.resolve(true);
    expect(await retry).toBe('idle');
    expect(f.changes()).toEqual([]);
    expect(f.audio.restartAudio).toHaveBeenCalledTimes(wait === 'info' ? 0 : 1);
    expect(f.controller.status).toMatchObject({ phase: 'idle', busy: false });
  });

  it('a transport failure is ignored while connecting and fails the audio while live', async () => {
    const f = setup();
    const connect = deferred<boolean>();
    f.audio.connect.mockReturnValueOnce(connect.promise);
    const attempt = f.controller.goLive(SESSION);
    await flush();
    f.changes();
    f.failTransport({ code: 'SERVER_DISCONNECT', message: 'Audio server disconnected' });
    expect(f.changes()).toEqual([]);
    expect(f.deps.stopCapture).not.toHaveBeenCalled();
    connect.resolve(true);
    expect(await attempt).toBe('live');
    f.changes();

    f.failTransport({ code: 'RECONNECT_FAILED', message: 'Audio connection lost' });
    expect(f.changes()).toEqual(['audio-failed owned | Audio connection lost']);
    expect(f.deps.stopCapture).toHaveBeenCalledTimes(1);
    expect(f.lines.find((line) => line.level === 'warn')).toMatchObject({
      message: 'audio transport lost while live',
      fields: { sessionId: SESSION, code: 'RECONNECT_FAILED' },
    });
    expect(f.sessionStore.stopHeartbeat).not.toHaveBeenCalled();
  });

  it('reconnecting follows the transport only while live and no observer sees it outside "live"', async () => {
    const f = setup();
    f.reportState('reconnecting');
    await live(f);
    f.reportState('reconnecting');
    f.reportState('ready');
    f.reportState('reconnecting');
    expect(f.changes()).toEqual(['live reconnecting owned', 'live owned', 'live reconnecting owned']);
    f.failTransport({ code: 'TIMEOUT', message: 'Audio reconnection timed out' });
    expect(f.changes()).toEqual(['audio-failed owned | Audio reconnection timed out']);
    f.reportState('reconnecting');
    expect(f.changes()).toEqual([]);
    // Leaving "live" any other way clears it too.
    await f.controller.retryAudio();
    f.reportState('reconnecting');
    f.changes();
    await f.controller.stopRecording();
    expect(f.changes()).toEqual(['live busy reconnecting owned', 'idle owned']);
  });

  it.each([
    { name: 'outside "live"', live: false, answer: () => Promise.resolve(true), result: 'not-live' },
    { name: 'to an opened device', live: true, answer: () => Promise.resolve(true), result: 'switched' },
    {
      name: 'overtaken by a newer switch',
      live: true,
      answer: () => Promise.resolve(false),
      result: 'superseded',
    },
    {
      name: 'to a device that cannot open',
      live: true,
      answer: () => Promise.reject(new Error('busy')),
      result: 'failed',
    },
  ])('switching the microphone $name', async ({ live: isLive, answer, result }) => {
    const f = setup();
    if (isLive) await live(f);
    f.deps.switchCaptureDevice.mockImplementationOnce(answer);
    expect(await f.controller.switchInputDevice('mic-2')).toBe(result);
    expect(f.deps.switchCaptureDevice).toHaveBeenCalledTimes(isLive ? 1 : 0);
    expect(f.changes()).toEqual([]);
  });

  it('a switch that a stop overtakes is superseded even when the device failed', async () => {
    const f = setup();
    await live(f);
    const opening = deferred<boolean>();
    f.deps.switchCaptureDevice.mockReturnValueOnce(opening.promise);
    const switching = f.controller.switchInputDevice(null);
    await f.controller.stopRecording();
    opening.reject(new Error('gone'));
    expect(await switching).toBe('superseded');
    expect(f.lines.some((line) => line.level === 'warn')).toBe(false);
  });

  it('a stop whose stream report fails is still idle, with the message', async () => {
    const f = setup();
    await live(f);
    f.sessionStore.api.updateHostAudioStreamStatus.mockRejectedValueOnce(new Error('offline'));
    await f.controller.stopRecording();
    expect(f.changes()).toEqual(['live busy owned', 'idle owned | offline']);
    expect(f.deps.stopCapture).toHaveBeenCalled();
    expect(f.audio.disconnect).toHaveBeenCalled();
  });
});

describe('releasing the host role', () => {
  it('an exit the host connection contradicts stays unconfirmed until a repeat is confirmed', async () => {
    const f = setup();
    await live(f);
    f.sessionStore.api.getMyHostConnection.mockResolvedValueOnce({ hostConnectionId: MINTED });
    await f.controller.exitSession();
    expect(f.changes()).toEqual([
      'ending busy owned',
      'release-unconfirmed owned | Exit unconfirmed; HOST ownership remains protected',
    ]);
    expect(f.deps.stopCapture).toHaveBeenCalled();
    expect(f.audio.disconnect).toHaveBeenCalled();
    expect(f.sessionStore.stopHeartbeat).not.toHaveBeenCalled();
    expect(f.audio.setHostOwnershipActive).not.toHaveBeenCalledWith(false);
    expect(f.controller.pendingReleaseOperation).toBe('Exit');

    await f.controller.retryRelease();
    // The detail stays while the repeat runs; ownership goes before the end is shown.
    const unconfirmed = 'Exit unconfirmed; HOST ownership remains protected';
    expect(f.changes()).toEqual([
      `ending busy owned | ${unconfirmed}`,
      `ending busy | ${unconfirmed}`,
      'ended',
    ]);
    expect(f.hostStore.exitSession.mock.calls).toEqual([
      [SESSION, MINTED],
      [SESSION, MINTED],
    ]);
    expect(f.sessionStore.stopHeartbeat).toHaveBeenCalledTimes(1);
    expect(f.audio.setHostOwnershipActive).toHaveBeenLastCalledWith(false);
    expect(f.controller.pendingReleaseOperation).toBeNull();
    expect(f.controller.connectionId).toBeNull();
    // The next go-live takes a fresh id from the heartbeat store.
    await f.controller.goLive(SESSION);
    expect(f.deps.getConnectionId).toHaveBeenCalledTimes(2);
  });

  it.each([
    {
      name: 'the exit is refused',
      tune: (f: Fixture) => f.hostStore.exitSession.mockResolvedValueOnce(false),
      detail: 'Exit unconfirmed; HOST ownership remains protected',
      asked: 0,
    },
    {
      name: 'GetMyHostConnection fails',
      tune: (f: Fixture) =>
        f.sessionStore.api.getMyHostConnection.mockRejectedValueOnce(new Error('Network error')),
      detail: 'Exit unconfirmed; HOST ownership remains protected: Network error',
      asked: 1,
    },
    {
      name: 'the exit call throws',
      tune: (f: Fixture) => f.hostStore.exitSession.mockRejectedValueOnce(new Error('boom')),
      detail: 'Exit unconfirmed; HOST ownership remains protected: boom',
      asked: 0,
    },
  ])('an exit where $name is unconfirmed', async ({ tune, detail, asked }) => {
    const f = setup();
    await live(f);
    tune(f);
    await f.controller.exitSession();
    expect(f.changes().at(-1)).toBe(`release-unconfirmed owned | ${detail}`);
    expect(f.sessionStore.api.getMyHostConnection).toHaveBeenCalledTimes(asked);
    expect(f.controller.getOwnedConnectionId()).toBe(MINTED);
  });

  it('an exit confirmed by another host on the connection releases', async () => {
    const f = setup();
    await live(f);
    f.sessionStore.api.getMyHostConnection.mockResolvedValueOnce({ hostConnectionId: 'c-other' });
    await f.controller.exitSession();
    expect(f.changes()).toEqual(['ending busy owned', 'ending busy', 'ended']);
  });

  it.each([
    {
      name: 'answered "TERMINATED"',
      answer: { sessionStatus: 'TERMINATED', participantCount: 3, languagesUsed: ['es', 'fr'] },
      info: null,
      detail: null,
      result: { participantCount: 3, languagesUsed: ['es', 'fr'] },
      infoReads: 0,
    },
    {
      name: 'answered "ACTIVE" while the info says "TERMINATED"',
      answer: { sessionStatus: 'ACTIVE', participantCount: 2, languagesUsed: ['de'] },
      info: { sessionStatus: 'TERMINATED' },
      detail: ENDED_BY_SESSION_STATE,
      result: { participantCount: 2, languagesUsed: ['de'] },
      infoReads: 1,
    },
    {
      name: 'without an answer while the info says "TERMINATED"',
      answer: null,
      info: { sessionStatus: 'TERMINATED' },
      detail: ENDED_BY_SESSION_STATE,
      result: null,
      infoReads: 1,
    },
  ])('an end $name is confirmed', async ({ answer, info, detail, result, infoReads }) => {
    const f = setup();
    await live(f);
    f.deps.fetchSessionInfo.mockClear();
    f.hostStore.endSession.mockResolvedValueOnce(answer);
    f.deps.fetchSessionInfo.mockResolvedValueOnce(info);
    expect(await f.controller.endSession()).toEqual(result);
    expect(f.changes()).toEqual([
      'ending busy owned',
      'ending busy',
      detail === null ? 'ended' : `ended | ${detail}`,
    ]);
    expect(f.deps.fetchSessionInfo).toHaveBeenCalledTimes(infoReads);
    expect(f.controller.hasHostOwnership).toBe(false);
    expect(f.sessionStore.stopHeartbeat).toHaveBeenCalledTimes(1);
  });

  it('an end the session state does not confirm stays unconfirmed and its repeat ends it', async () => {
    const f = setup();
    await live(f);
    f.hostStore.endSession.mockResolvedValueOnce({ sessionStatus: 'ACTIVE' });
    f.deps.fetchSessionInfo.mockResolvedValueOnce({ sessionStatus: 'ACTIVE' });
    expect(await f.controller.endSession()).toBeNull();
    expect(f.changes().at(-1)).toBe(
      'release-unconfirmed owned | End unconfirmed; HOST ownership remains protected',
    );
    await f.controller.retryRelease();
    expect(f.changes().at(-1)).toBe('ended');
    expect(f.hostStore.endSession).toHaveBeenCalledTimes(2);
    expect(f.hostStore.exitSession).not.toHaveBeenCalled();
  });

  it.each([
    { operation: 'exit', run: (c: LifecycleController) => c.exitSession(), result: undefined },
    { operation: 'end', run: (c: LifecycleController) => c.endSession(), result: null },
  ])('an $operation without ownership calls no service', async ({ operation, run, result }) => {
    const f = setup();
    f.hostStore.startSession.mockResolvedValueOnce(null);
    await f.controller.goLive(SESSION);
    f.changes();
    expect(await run(f.controller)).toBe(result);
    expect(f.changes()).toEqual([`idle | No HOST ownership to ${operation}`]);
    expect(f.hostStore.exitSession).not.toHaveBeenCalled();
    expect(f.hostStore.endSession).not.toHaveBeenCalled();
    expect(f.deps.stopCapture).not.toHaveBeenCalled();
  });

  it('a remote termination without ownership changes and logs nothing', async () => {
    const f = setup();
    await f.controller.handleRemoteTermination();
    expect(f.changes()).toEqual([]);
    expect(f.lines).toEqual([]);
    expect(f.deps.stopCapture).not.toHaveBeenCalled();
  });

  it('a remote termination releases without a service call and supersedes a waiting retry', async () => {
    const f = setup();
    await live(f);
    const restart = deferred<boolean>();
    f.audio.restartAudio.mockReturnValueOnce(restart.promise);
    const retry = f.controller.retryAudio();
    await flush();
    f.changes();
    await f.controller.handleRemoteTermination();
    expect(f.changes()).toEqual(['ending busy owned', 'ending busy', 'ended | Session ended remotely']);
    restart.resolve(true);
    expect(await retry).toBe('ended');
    expect(f.changes()).toEqual([]);
    expect(f.hostStore.exitSession).not.toHaveBeenCalled();
    expect(f.hostStore.endSession).not.toHaveBeenCalled();
    expect(f.sessionStore.stopHeartbeat).toHaveBeenCalledTimes(1);
    expect(f.audio.setHostOwnershipActive).toHaveBeenLastCalledWith(false);
  });

  it.each([
    {
      name: 'an end',
      run: (c: LifecycleController) => c.endSession(),
      error: new Error('ACL refused'),
      detail: 'End completed, but local quit protection could not be released: ACL refused',
    },
    {
      name: 'an exit',
      run: (c: LifecycleController) => c.exitSession(),
      error: new Error('ACL refused'),
      detail: 'Exit completed, but local quit protection could not be released: ACL refused',
    },
    {
      name: 'a remote termination',
      run: (c: LifecycleController) => c.handleRemoteTermination(),
      error: 'no bridge',
      detail: 'Remote termination completed, but local quit protection could not be released: Unknown error',
    },
  ])('quit protection failing after $name: ended, without ownership', async ({ run, error, detail }) => {
    const f = setup();
    await live(f);
    f.audio.setHostOwnershipActive.mockRejectedValueOnce(error);
    await run(f.controller);
    expect(f.changes().at(-1)).toBe(`ended | ${detail}`);
    expect(f.controller.hasHostOwnership).toBe(false);
    expect(f.controller.pendingReleaseOperation).toBeNull();
  });
});
