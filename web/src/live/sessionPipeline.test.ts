// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import { deferred, flush, type Deferred } from '../foundation/stores/testing';
import type { AudioConnectParams, RestartAudioRequest } from './audioPipeline';
import { runGoLiveSequence, runResumeActiveSequence } from './goLiveSequence';
import { createLifecycleController, type SessionInfo } from './lifecycleController';
import {
  anotherSessionMessage,
  createSessionPipeline,
  isAnotherSessionHosted,
  type PipelineCapture,
  type SessionPipeline,
} from './sessionPipeline';

const A = 'session-a';
const B = 'session-b';

interface FakeCapture extends PipelineCapture {
  start: ReturnType<typeof vi.fn<(onMessage: (data: unknown) => void) => Promise<void>>>;
  stop: ReturnType<typeof vi.fn<() => void>>;
  switchDevice: ReturnType<typeof vi.fn<(deviceId: string | null) => Promise<boolean>>>;
  /** Hands a worklet message to every callback the capture was started with. */
  emit(message: unknown): void;
}

function fakeCapture(sampleRate = 44100): FakeCapture {
  const callbacks: Array<(data: unknown) => void> = [];
  return {
    sampleRate,
    start: vi.fn(async (onMessage: (data: unknown) => void) => void callbacks.push(onMessage)),
    stop: vi.fn(),
    switchDevice: vi.fn(async () => true),
    emit: (message) => callbacks.forEach((callback) => callback(message)),
  };
}

/**
 * A pipeline over the real controller and go-live sequences; the services,
 * the transport and the captures are fakes that answer at once unless a test
 * hands them a deferred answer.
 */
function setup(options: { hostsAnotherSession?: (sessionId: string) => boolean } = {}) {
  const captures: FakeCapture[] = [];
  const pendingCaptures: Array<Deferred<FakeCapture>> = [];
  let audioUrl = 'wss://audio.one.test';
  const deps = {
    hostsAnotherSession: options.hostsAnotherSession,
    fetchSessionInfo: vi.fn(async (_id: string): Promise<SessionInfo | null> => ({
      sessionStatus: 'ACTIVE',
    })),
    getAudioUrl: vi.fn(() => audioUrl),
    getSelectedDeviceId: vi.fn((): string | null => 'mic-1'),
    createCapture: vi.fn(async (_deviceId: string | null): Promise<PipelineCapture> => {
      const pending = pendingCaptures.shift();
      const capture = pending ? await pending.promise : fakeCapture();
      captures.push(capture);
      return capture;
    }),
    ingestWorkletMessage: vi.fn((_message: unknown) => undefined),
    createController: createLifecycleController,
    controllerDeps: {
      runGoLiveSequence,
      runResumeActiveSequence,
      audioPipeline: {
        connect: vi.fn(async (_params: AudioConnectParams) => true),
        disconnect: vi.fn(),
        restartAudio: vi.fn(async (request: RestartAudioRequest) => {
          request.stopCapture();
          await request.startCapture();
          return true;
        }),
        setHostOwnershipActive: vi.fn(async (_active: boolean) => undefined),
      },
      hostStore: {
        startSession: vi.fn(async (_s: string, _c: string): Promise<unknown> => ({
          sessionStatus: 'ACTIVE',
        })),
        exitSession: vi.fn(async () => true),
        endSession: vi.fn(async () => ({
          sessionStatus: 'TERMINATED',
          participantCount: 4,
          languagesUsed: ['es'],
        })),
      },
      sessionStore: {
        startHeartbeat: vi.fn(),
        stopHeartbeat: vi.fn(),
        api: {
          updateHostAudioStreamStatus: vi.fn(async (): Promise<unknown> => true),
          getMyHostConnection: vi.fn(async () => null),
        },
      },
      ecsOrchestrator: { ensureWorkerReady: vi.fn(async () => 'ready' as const) },
      getConnectionId: () => 'c-1',
    },
  };
  vi.spyOn(logger, 'info').mockImplementation(() => undefined);
  const pipeline = createSessionPipeline(deps);
  return {
    pipeline,
    deps,
    captures,
    /** The next capture creation waits for the returned answer. */
    holdNextCapture: () => {
      const pending = deferred<FakeCapture>();
      pendingCaptures.push(pending);
      return pending;
    },
    setAudioUrl: (url: string) => (audioUrl = url),
    connects: () => deps.controllerDeps.audioPipeline.connect.mock.calls.map(([params]) => params),
  };
}

afterEach(() => vi.restoreAllMocks());

describe('isAnotherSessionHosted', () => {
  const owner = (sessionId: string | null, owns: boolean) => ({
    hasHostOwnership: owns,
    status: { sessionId },
  });
  it.each([
    ['another session owned', [owner(A, true)], B, true],
    ['the same session owned', [owner(A, true)], A, false],
    ['another session not owned', [owner(A, false)], B, false],
    ['no id, one owned', [owner(null, false), owner(A, true)], undefined, true],
    ['no id, none owned', [owner(A, false)], undefined, false],
    ['no entries', [], B, false],
  ])('%s', (_name, pipelines, sessionId, expected) => {
    expect(isAnotherSessionHosted(pipelines, sessionId)).toBe(expected);
  });
});

describe('the another-session refusal', () => {
  it('refuses B while A owns: one status update, no service call, no capture', async () => {
    const { pipeline, deps } = setup({ hostsAnotherSession: (id) => id === B });
    const seen: string[] = [];
    const { reaction } = await import('mobx');
    const dispose = reaction(
      () => ({ ...pipeline.status }),
      (status) => seen.push(`${status.phase} ${status.sessionId} ${status.detail} ${status.busy}`),
    );
    expect(await pipeline.goLive(B)).toBe('idle');
    expect(await pipeline.resumeActiveSession(B, 'c-9')).toBe('idle');
    dispose();
    expect(seen).toEqual([`idle ${B} ${anotherSessionMessage} false`]);
    expect(deps.fetchSessionInfo).not.toHaveBeenCalled();
    expect(deps.controllerDeps.hostStore.startSession).not.toHaveBeenCalled();
    expect(deps.createCapture).not.toHaveBeenCalled();
  });

  it('leaves a preparation under way alone: the refusal takes no generation', async () => {
    const { pipeline, deps } = setup({ hostsAnotherSession: (id) => id === B });
    const info = deferred<SessionInfo | null>();
    deps.fetchSessionInfo.mockReturnValueOnce(info.promise);
    const first = pipeline.goLive(A);
    expect(await pipeline.goLive(B)).toBe('idle');
    info.resolve({ inputLanguage: 'fr' });
    expect(await first).toBe('live');
    expect(pipeline.status.sessionId).toBe(A);
  });

  it('does not refuse A for its own ownership after a failed audio start', async () => {
    let pipeline: SessionPipeline | null = null;
    const fixture = setup({
      hostsAnotherSession: (id) => isAnotherSessionHosted(pipeline ? [pipeline] : [], id),
    });
    pipeline = fixture.pipeline;
    fixture.deps.controllerDeps.audioPipeline.connect.mockResolvedValueOnce(false);
    expect(await pipeline.goLive(A)).toBe('audio-failed');
    expect(pipeline.hasHostOwnership).toBe(true);
    expect(await pipeline.goLive(A)).toBe('live');
    expect(await pipeline.goLive(B)).toBe('idle');
    expect(pipeline.status.detail).toBe(anotherSessionMessage);
  });
});

describe('preparing a go-live', () => {
  it.each([
    ['the session language', [{ inputLanguage: 'fr' }], 'fr'],
    ['no language on a fresh pipeline', [{}], 'en'],
    ['no info after a language', [{ inputLanguage: 'fr' }, null], 'fr'],
    ['an empty language after a language', [{ inputLanguage: 'de' }, { inputLanguage: '' }], 'de'],
  ])('%s', async (_name, infos, language) => {
    const { pipeline, deps, connects, setAudioUrl, captures } = setup();
    for (const [index, info] of (infos as Array<SessionInfo | null>).entries()) {
      deps.fetchSessionInfo.mockResolvedValue(info);
      setAudioUrl(`wss://audio.${index}.test`);
      expect(await pipeline.goLive(A)).toBe('live');
      await pipeline.stopRecording();
    }
    expect(connects().at(-1)).toMatchObject({
      language,
      sampleRate: captures[0]!.sampleRate,
      audioUrl: `wss://audio.${infos.length - 1}.test`,
    });
    expect(deps.createCapture).toHaveBeenLastCalledWith('mic-1');
  });

  it.each([
    [
      'the capture creation fails',
      'capture',
      new Error('Worklet module failed to load'),
      'Worklet module failed to load',
    ],
    ['the capture creation throws a non-error', 'capture', 'nope', 'Microphone unavailable'],
    ['the session read fails', 'info', new Error('Network error'), 'Network error'],
  ])(
    '%s: "audio-failed" with its message, the controller not started',
    async (_name, where, error, detail) => {
      const { pipeline, deps } = setup();
      if (where === 'capture') deps.createCapture.mockRejectedValueOnce(error);
      else deps.fetchSessionInfo.mockRejectedValueOnce(error);
      expect(await pipeline.goLive(A)).toBe('audio-failed');
      expect(pipeline.status).toMatchObject({ phase: 'audio-failed', sessionId: A, detail, busy: false });
      expect(deps.controllerDeps.hostStore.startSession).not.toHaveBeenCalled();
      if (where === 'info') expect(deps.createCapture).not.toHaveBeenCalled();
    },
  );

  it.each(['info', 'capture', 'configuration'] as const)(
    'stopRecording during the %s step: go-live declines, the controller never starts',
    async (step) => {
      const { pipeline, deps, holdNextCapture, captures } = setup();
      const info = deferred<SessionInfo | null>();
      if (step === 'info') deps.fetchSessionInfo.mockReturnValueOnce(info.promise);
      const pending = step === 'capture' ? holdNextCapture() : null;
      let stopping: Promise<void> | null = null;
      // The audio address is read while the configuration is set.
      if (step === 'configuration')
        deps.getAudioUrl.mockImplementationOnce(() => {
          stopping = pipeline.stopRecording();
          return 'wss://audio.one.test';
        });
      const going = pipeline.goLive(A);
      await flush();
      if (step !== 'configuration') await pipeline.stopRecording();
      info.resolve({});
      const created = fakeCapture();
      pending?.resolve(created);
      expect(await going).toBe('idle');
      await stopping;
      expect(deps.controllerDeps.hostStore.startSession).not.toHaveBeenCalled();
      if (step === 'info') expect(deps.createCapture).not.toHaveBeenCalled();
      else expect((step === 'capture' ? created : captures[0]!).stop).toHaveBeenCalledOnce();
    },
  );

  it('a second go-live while the first creates its capture: the first capture is stopped, the second streams', async () => {
    const { pipeline, holdNextCapture, captures } = setup();
    const first = holdNextCapture();
    const going = pipeline.goLive(A);
    await flush();
    expect(await pipeline.goLive(A)).toBe('live');
    const streaming = captures.at(-1)!;
    const late = fakeCapture(16000);
    first.resolve(late);
    expect(await going).toBe('live');
    expect(late.stop).toHaveBeenCalledOnce();
    expect(late.start).not.toHaveBeenCalled();
    expect(streaming.start).toHaveBeenCalledOnce();
    expect(streaming.stop).not.toHaveBeenCalled();
    expect(await pipeline.switchInputDevice('mic-2')).toBe('switched');
    expect(streaming.switchDevice).toHaveBeenCalledWith('mic-2');
  });

  it('resumes with the same arguments after the preparation', async () => {
    const { pipeline, deps } = setup();
    expect(await pipeline.resumeActiveSession(A, 'c-taken')).toBe('live');
    expect(deps.controllerDeps.hostStore.startSession).not.toHaveBeenCalled();
    expect(deps.controllerDeps.sessionStore.startHeartbeat).toHaveBeenCalledWith(A, 'c-taken', 'HOST');
  });
});

describe('the held capture', () => {
  it('a go-live while live reuses the running capture and starts it only once', async () => {
    const { pipeline, deps, captures } = setup();
    expect(await pipeline.goLive(A)).toBe('live');
    expect(await pipeline.goLive(A)).toBe('live');
    expect(deps.createCapture).toHaveBeenCalledOnce();
    expect(captures[0]!.start).toHaveBeenCalledOnce();
    captures[0]!.emit({ type: 'level', level: 0.5 });
    expect(deps.ingestWorkletMessage).toHaveBeenCalledTimes(1);
    expect(captures[0]!.stop).not.toHaveBeenCalled();
  });

  it('a failed start is tried again on the next start', async () => {
    const failing = fakeCapture();
    failing.start.mockRejectedValueOnce(new Error('Permission denied'));
    const fixture = setup();
    fixture.deps.createCapture.mockResolvedValueOnce(failing);
    expect(await fixture.pipeline.goLive(A)).toBe('audio-failed');
    expect(fixture.pipeline.status.detail).toBe('Permission denied');
    expect(await fixture.pipeline.retryAudio()).toBe('live');
    expect(fixture.deps.createCapture).toHaveBeenCalledTimes(2);
  });

  it('a retry after a stop creates and starts a capture of its own', async () => {
    const { pipeline, deps, captures } = setup();
    await pipeline.goLive(A);
    await pipeline.stopRecording();
    expect(captures[0]!.stop).toHaveBeenCalled();
    expect(await pipeline.retryAudio()).toBe('live');
    expect(captures).toHaveLength(2);
    expect(captures[1]!.start).toHaveBeenCalledOnce();
    expect(await pipeline.switchInputDevice('mic-2')).toBe('switched');
    expect(captures[1]!.switchDevice).toHaveBeenCalledWith('mic-2');
    expect(deps.getSelectedDeviceId).toHaveBeenCalled();
  });

  it('endSession answers the summary and holds no capture afterwards', async () => {
    const { pipeline, deps, captures } = setup();
    await pipeline.goLive(A);
    expect(await pipeline.endSession()).toEqual({ participantCount: 4, languagesUsed: ['es'] });
    expect(pipeline.hasHostOwnership).toBe(false);
    expect(captures[0]!.stop).toHaveBeenCalled();
    expect(await pipeline.switchInputDevice('mic-2')).toBe('not-live');
    expect(await pipeline.goLive(A)).toBe('live');
    expect(deps.createCapture).toHaveBeenCalledTimes(2);
  });

  it.each(['exitSession', 'retryRelease', 'handleRemoteTermination'] as const)(
    '%s leaves no capture held, whatever the controller did',
    async (operation) => {
      const { pipeline, deps, captures } = setup();
      await pipeline.goLive(A);
      await pipeline[operation]();
      expect(captures[0]!.stop).toHaveBeenCalled();
      await pipeline.goLive(A);
      expect(deps.createCapture).toHaveBeenCalledTimes(2);
    },
  );
});
