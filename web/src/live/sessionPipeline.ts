// What the rest of the control window treats as the lifecycle of a session:
// one lifecycle controller, with the microphone prepared before its go-live
// begins, a refusal while another session here holds host ownership, and the
// capture dropped after every stop-like operation. A preparation that a later
// go-live or a stop has overtaken is discarded by the pipeline's own
// generation; the controller's generation guards the sequence itself.
import { runInAction } from 'mobx';
import type { CaptureGraph } from './captureGraph';
import type {
  AudioConfig,
  EndSummary,
  LifecycleController,
  LifecycleControllerDeps,
  LifecyclePhase,
  LifecycleStatus,
  SessionInfo,
  SwitchResult,
} from './lifecycleController';

export const anotherSessionMessage = 'This computer is already running another session';
export const MICROPHONE_UNAVAILABLE = 'Microphone unavailable';
export const PREPARATION_CANCELLED = 'Microphone preparation was cancelled';

/** The capture as the pipeline uses it. */
export type PipelineCapture = Pick<CaptureGraph, 'sampleRate' | 'start' | 'switchDevice' | 'stop'>;

/** The controller dependencies the pipeline supplies itself. */
type PipelineSupplied =
  'fetchSessionInfo' | 'getAudioConfig' | 'startCapture' | 'stopCapture' | 'switchCaptureDevice';

export interface SessionPipelineDeps {
  hostsAnotherSession?: (sessionId: string) => boolean;
  fetchSessionInfo(sessionId: string): Promise<SessionInfo | null>;
  getAudioUrl(): string;
  getSelectedDeviceId(): string | null;
  createCapture(deviceId: string | null): Promise<PipelineCapture>;
  ingestWorkletMessage(message: unknown): void;
  createController(deps: LifecycleControllerDeps): LifecycleController;
  controllerDeps: Omit<LifecycleControllerDeps, PipelineSupplied>;
}

export interface SessionPipeline {
  readonly status: Readonly<LifecycleStatus>;
  readonly hasHostOwnership: boolean;
  goLive(sessionId: string): Promise<LifecyclePhase>;
  resumeActiveSession(sessionId: string, connectionId?: string | null): Promise<LifecyclePhase>;
  retryAudio(): Promise<LifecyclePhase>;
  switchInputDevice(deviceId: string | null): Promise<SwitchResult>;
  stopRecording(): Promise<void>;
  handleRemoteTermination(): Promise<void>;
  exitSession(): Promise<void>;
  endSession(): Promise<EndSummary | null>;
  retryRelease(): Promise<void>;
}

type Owner = Pick<SessionPipeline, 'hasHostOwnership'> & {
  readonly status: Pick<LifecycleStatus, 'sessionId'>;
};

/**
 * Whether one of `pipelines` holds host ownership of a session other than
 * `sessionId`; without a session id, whether any of them holds it at all.
 */
export function isAnotherSessionHosted(pipelines: Iterable<Owner>, sessionId?: string | null): boolean {
  for (const pipeline of pipelines) {
    if (!pipeline.hasHostOwnership) continue;
    if (!sessionId || pipeline.status.sessionId !== sessionId) return true;
  }
  return false;
}

type Prepared = 'accepted' | 'declined';

export function createSessionPipeline(deps: SessionPipelineDeps): SessionPipeline {
  let capture: PipelineCapture | null = null;
  // The start of the held capture, kept so that a second start on the same
  // graph does not open a second microphone stream.
  let started: Promise<void> | null = null;
  let generation = 0;
  let audioConfig: AudioConfig = { language: 'en', sampleRate: 48000, audioUrl: deps.getAudioUrl() };

  const hold = (next: PipelineCapture | null) => {
    capture = next;
    started = null;
  };

  const dropCapture = () => {
    const held = capture;
    hold(null);
    held?.stop();
  };

  const startCapture = async (): Promise<void> => {
    let current = capture;
    if (current === null) {
      // No generation test here: a retry's start creates the capture it needs.
      const created = await deps.createCapture(deps.getSelectedDeviceId());
      if (!created) throw new Error(PREPARATION_CANCELLED);
      if (capture !== null && capture !== created) {
        // Another start or preparation held one meanwhile; one graph per session.
        created.stop();
        current = capture;
      } else {
        hold(created);
        current = created;
      }
    }
    if (started === null) {
      const graph = current;
      const attempt = graph.start((message) => deps.ingestWorkletMessage(message));
      started = attempt;
      attempt.catch(() => {
        if (capture === graph && started === attempt) started = null;
      });
    }
    await started;
  };

  const controller = deps.createController({
    ...deps.controllerDeps,
    fetchSessionInfo: deps.fetchSessionInfo,
    getAudioConfig: () => audioConfig,
    startCapture,
    stopCapture: dropCapture,
    switchCaptureDevice: async (deviceId) => (capture === null ? false : capture.switchDevice(deviceId)),
  });

  const setStatus = (changes: Partial<LifecycleStatus>) =>
    runInAction(() => Object.assign(controller.status, changes));

  const prepareCapture = async (current: number): Promise<PipelineCapture | null> => {
    if (capture !== null) return capture;
    const created = await deps.createCapture(deps.getSelectedDeviceId());
    if (current !== generation) {
      created.stop();
      return null;
    }
    // Another preparation may have held one meanwhile; keep that one.
    if (capture !== null) {
      if (created !== capture) created.stop();
      return capture;
    }
    hold(created);
    return created;
  };

  const prepareGoLive = async (sessionId: string, current: number): Promise<Prepared> => {
    const info = await deps.fetchSessionInfo(sessionId);
    if (current !== generation) return 'declined';
    const prepared = await prepareCapture(current);
    if (prepared === null) return 'declined';
    audioConfig = {
      language: info?.inputLanguage || audioConfig.language,
      sampleRate: prepared.sampleRate,
      audioUrl: deps.getAudioUrl(),
    };
    return current === generation ? 'accepted' : 'declined';
  };

  const begin = async (sessionId: string, go: () => Promise<LifecyclePhase>): Promise<LifecyclePhase> => {
    if (deps.hostsAnotherSession?.(sessionId)) {
      setStatus({ phase: 'idle', sessionId, detail: anotherSessionMessage, busy: false });
      return 'idle';
    }
    const current = ++generation;
    let prepared: Prepared;
    try {
      prepared = await prepareGoLive(sessionId, current);
    } catch (error) {
      const detail = error instanceof Error ? error.message : MICROPHONE_UNAVAILABLE;
      setStatus({ phase: 'audio-failed', sessionId, detail, busy: false });
      return 'audio-failed';
    }
    if (prepared === 'declined' || current !== generation) return controller.status.phase;
    return go();
  };

  const stopLike =
    <T>(operation: () => Promise<T>) =>
    async (): Promise<T> => {
      generation += 1;
      try {
        return await operation();
      } finally {
        dropCapture();
      }
    };

  return {
    get status() {
      return controller.status;
    },
    get hasHostOwnership() {
      return controller.hasHostOwnership;
    },
    goLive: (sessionId) => begin(sessionId, () => controller.goLive(sessionId)),
    resumeActiveSession: (sessionId, connectionId) =>
      begin(sessionId, () => controller.resumeActiveSession(sessionId, connectionId)),
    retryAudio: () => controller.retryAudio(),
    switchInputDevice: (deviceId) => controller.switchInputDevice(deviceId),
    stopRecording: stopLike(() => controller.stopRecording()),
    handleRemoteTermination: stopLike(() => controller.handleRemoteTermination()),
    exitSession: stopLike(() => controller.exitSession()),
    endSession: stopLike(() => controller.endSession()),
    retryRelease: stopLike(() => controller.retryRelease()),
  };
}
