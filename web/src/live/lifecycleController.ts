// The go-live lifecycle of one hosted session on this computer: its observable
// status, and the keeper of host ownership (the connection id this computer
// hosts under, and the flag that keeps quit protection on through the audio
// transport). Ownership goes on when the service accepts a start or a resume
// begins, and off only when the service confirms a release or the session
// ended on its side; an unconfirmed release keeps it.
//
// Every operation resolves; failures end as a phase with a detail line. The
// operations are plain functions rather than actions, so that each group of
// status changes is a transaction of its own and an observer sees every one
// of them whole. A generation counter decides which of overlapping operations
// reaches the status: attempts and the stop-like operations advance it, a
// retry or a device switch only reads it.
import { makeAutoObservable, reaction, runInAction } from 'mobx';
import { errorText, logger } from '../foundation/logger';
import type {
  AudioConnectParams,
  AudioTransportError,
  AudioTransportState,
  RestartAudioRequest,
} from './audioPipeline';
import type { WorkerWaitResult } from './ecsOrchestrator';
import {
  StartFailedError,
  type GoLiveHooks,
  type GoLiveRequest,
  type GoLiveResult,
  type ResumeActiveHooks,
} from './goLiveSequence';

export type LifecyclePhase =
  | 'idle'
  | 'starting'
  | 'worker-starting'
  | 'connecting-audio'
  | 'live'
  | 'audio-failed'
  | 'release-unconfirmed'
  | 'ending'
  | 'ended';

export interface LifecycleStatus {
  phase: LifecyclePhase;
  sessionId: string | null;
  detail: string | null;
  busy: boolean;
  reconnecting: boolean;
}

export type ReleaseOperation = 'Exit' | 'End';
export type SwitchResult = 'not-live' | 'switched' | 'superseded' | 'failed';

/** What the next go-live streams, prepared by the session pipeline. */
export interface AudioConfig {
  language: string;
  sampleRate: number;
  audioUrl: string;
}

export interface EndSummary {
  participantCount?: number | null;
  languagesUsed?: readonly string[] | null;
}

export interface EndAnswer extends EndSummary {
  sessionStatus?: string | null;
}

export interface SessionInfo {
  sessionStatus?: string | null;
  inputLanguage?: string | null;
}

export interface LifecycleAudio {
  connect(params: AudioConnectParams): Promise<boolean>;
  disconnect(): void;
  restartAudio(request: RestartAudioRequest): Promise<boolean>;
  setHostOwnershipActive(active: boolean): Promise<void>;
  onTransportFailure?(handler: (error: AudioTransportError) => void): unknown;
  onTransportStateChange?(handler: (state: AudioTransportState) => void): unknown;
}

export interface LifecycleControllerDeps {
  runGoLiveSequence(request: GoLiveRequest, hooks: GoLiveHooks): Promise<GoLiveResult>;
  runResumeActiveSequence(request: GoLiveRequest, hooks: ResumeActiveHooks): Promise<GoLiveResult>;
  audioPipeline: LifecycleAudio;
  hostStore: {
    startSession(sessionId: string, connectionId: string): Promise<unknown>;
    exitSession(sessionId: string, connectionId: string): Promise<boolean>;
    endSession(sessionId: string, connectionId: string): Promise<EndAnswer | null>;
  };
  sessionStore: {
    startHeartbeat(sessionId: string, connectionId: string, userType: string): void;
    stopHeartbeat(): void;
    api: {
      updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
      getMyHostConnection(sessionId: string): Promise<{ hostConnectionId?: string | null } | null>;
    };
  };
  ecsOrchestrator: { ensureWorkerReady(): Promise<WorkerWaitResult> };
  getConnectionId(): string;
  fetchSessionInfo(sessionId: string): Promise<SessionInfo | null>;
  getAudioConfig(): AudioConfig;
  startCapture(): Promise<unknown>;
  stopCapture(): void;
  switchCaptureDevice(deviceId: string | null): Promise<boolean>;
}

export const LIVE_WITH_CACHED_INFO = 'Live — session info unavailable, using cached state';
export const ENDED_BY_SESSION_STATE = 'Session ended — confirmed by session state';
export const ENDED_REMOTELY = 'Session ended remotely';
const UNKNOWN_ERROR = 'Unknown error';

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : UNKNOWN_ERROR);
const isStartFailure = (error: unknown): error is Error =>
  error instanceof Error && error.name === 'StartFailedError';

// No error was raised: the release was refused or left unconfirmed.
const NO_ERROR = Symbol('no error');

export class LifecycleController {
  status: LifecycleStatus = {
    phase: 'idle',
    sessionId: null,
    detail: null,
    busy: false,
    reconnecting: false,
  };
  hostOwnershipActive = false;

  readonly deps: LifecycleControllerDeps;
  lifecycleGeneration = 0;
  retryInFlight = false;
  connectionId: string | null = null;
  pendingReleaseOperation: ReleaseOperation | null = null;

  constructor(deps: LifecycleControllerDeps) {
    this.deps = deps;
    makeAutoObservable(
      this,
      {
        deps: false,
        lifecycleGeneration: false,
        retryInFlight: false,
        connectionId: false,
        pendingReleaseOperation: false,
        getOrCreateConnectionId: false,
        getOwnedConnectionId: false,
        getOwnedContext: false,
        goLive: false,
        resumeActiveSession: false,
        retryAudio: false,
        switchInputDevice: false,
        stopRecording: false,
        handleRemoteTermination: false,
        exitSession: false,
        endSession: false,
        retryRelease: false,
        handleAudioTransportFailure: false,
        handleAudioTransportState: false,
      },
      { autoBind: true },
    );
    deps.audioPipeline.onTransportFailure?.(this.handleAudioTransportFailure);
    deps.audioPipeline.onTransportStateChange?.(this.handleAudioTransportState);
    reaction(
      () => this.status.phase,
      (phase) => {
        if (phase !== 'live') runInAction(() => (this.status.reconnecting = false));
      },
    );
  }

  get hasHostOwnership(): boolean {
    return this.hostOwnershipActive;
  }

  getOwnedConnectionId = (): string | null => (this.hostOwnershipActive ? this.connectionId : null);

  getOwnedContext = (): { sessionId: string; connectionId: string } | null => {
    const sessionId = this.status.sessionId;
    const connectionId = this.getOwnedConnectionId();
    return sessionId && connectionId ? { sessionId, connectionId } : null;
  };

  getOrCreateConnectionId = (): string => {
    if (this.connectionId) {
      logger.info('getOrCreateConnectionId: reused cached', { connectionId: this.connectionId });
      return this.connectionId;
    }
    this.connectionId = this.deps.getConnectionId();
    logger.info('getOrCreateConnectionId: minted (none cached on this controller)', {
      connectionId: this.connectionId,
    });
    return this.connectionId;
  };

  goLive = async (sessionId: string): Promise<LifecyclePhase> => {
    logger.info('goLive: starting', { sessionId });
    const generation = ++this.lifecycleGeneration;
    this.#apply({ phase: 'starting', sessionId, detail: null, busy: true }, true);
    const attempt = { missingInfo: false };
    try {
      const { request, audioUrl } = this.#request(sessionId, this.getOrCreateConnectionId());
      const result = await this.deps.runGoLiveSequence(request, {
        ...this.#hooks(generation, audioUrl, attempt),
        startSession: async (id, connectionId) => {
          let started: unknown;
          try {
            started = await this.deps.hostStore.startSession(id, connectionId);
          } catch (error) {
            throw new StartFailedError(`Start failed: ${error instanceof Error ? error.message : 'unknown'}`);
          }
          if (started === null || started === undefined)
            throw new StartFailedError('Start failed: session API returned null');
          // The service now counts this computer as the host, superseded or not.
          runInAction(() => {
            this.connectionId = connectionId;
            this.hostOwnershipActive = true;
          });
          return started;
        },
      });
      logger.info('goLive: sequence result', { sessionId, result });
      return this.#settleAttempt(generation, result, attempt.missingInfo);
    } catch (error) {
      if (generation !== this.lifecycleGeneration) return this.status.phase;
      if (isStartFailure(error)) {
        this.#apply({ phase: 'idle', detail: error.message, busy: false }, true);
        return 'idle';
      }
      this.#apply({ phase: 'audio-failed', detail: messageOf(error), busy: false }, true);
      return 'audio-failed';
    }
  };

  resumeActiveSession = async (sessionId: string, connectionId?: string | null): Promise<LifecyclePhase> => {
    logger.info('resumeActiveSession: starting', { sessionId, connectionId: connectionId ?? undefined });
    const generation = ++this.lifecycleGeneration;
    runInAction(() => {
      // Cached with the ownership, so the owned id is the taken-over one from the first moment.
      if (connectionId) this.connectionId = connectionId;
      this.status.phase = 'starting';
      this.status.sessionId = sessionId;
      this.status.detail = null;
      this.status.busy = true;
      this.hostOwnershipActive = true;
    });
    this.#logPhase();
    const attempt = { missingInfo: false };
    try {
      const { request, audioUrl } = this.#request(sessionId, connectionId || this.getOrCreateConnectionId());
      const result = await this.deps.runResumeActiveSequence(
        request,
        this.#hooks(generation, audioUrl, attempt),
      );
      logger.info('resumeActiveSession: sequence result', { sessionId, result });
      return this.#settleAttempt(generation, result, attempt.missingInfo);
    } catch (error) {
      if (generation !== this.lifecycleGeneration) return this.status.phase;
      this.#apply({ phase: 'audio-failed', detail: messageOf(error), busy: false }, true);
      return 'audio-failed';
    }
  };

  retryAudio = async (): Promise<LifecyclePhase> => {
    if (this.retryInFlight) return this.status.phase;
    logger.info('retryAudio: starting', { sessionId: this.status.sessionId ?? undefined });
    const generation = this.lifecycleGeneration;
    this.retryInFlight = true;
    try {
      this.#apply({ busy: true, detail: null }, false);
      const sessionId = this.status.sessionId;
      if (!sessionId) {
        this.#apply({ phase: 'idle', detail: 'No session to retry', busy: false }, true);
        return 'idle';
      }
      const connectionId = this.getOwnedConnectionId();
      if (!connectionId) {
        this.#setNoHostOwnership('retry');
        return 'idle';
      }
      let language: string | undefined;
      try {
        const info = await this.deps.fetchSessionInfo(sessionId);
        if (typeof info?.inputLanguage === 'string' && info.inputLanguage !== '')
          language = info.inputLanguage;
      } catch (error) {
        logger.warn('retryAudio: session info unavailable, keeping the current language', {
          sessionId,
          error: errorText(error),
        });
      }
      if (generation !== this.lifecycleGeneration) return this.status.phase;
      const restarted = await this.deps.audioPipeline.restartAudio({
        sessionId,
        connectionId,
        language,
        stopCapture: this.deps.stopCapture,
        startCapture: this.deps.startCapture,
      });
      if (generation !== this.lifecycleGeneration) return this.status.phase;
      if (restarted) {
        this.#apply({ phase: 'live', reconnecting: false, detail: null, busy: false }, true);
        return 'live';
      }
      this.#apply({ phase: 'audio-failed', detail: 'Audio retry failed', busy: false }, true);
      return 'audio-failed';
    } catch (error) {
      if (generation !== this.lifecycleGeneration) return this.status.phase;
      this.#apply({ phase: 'audio-failed', detail: messageOf(error), busy: false }, true);
      return 'audio-failed';
    } finally {
      this.retryInFlight = false;
    }
  };

  switchInputDevice = async (deviceId: string | null): Promise<SwitchResult> => {
    if (this.status.phase !== 'live') return 'not-live';
    const generation = this.lifecycleGeneration;
    try {
      const switched = await this.deps.switchCaptureDevice(deviceId);
      if (generation !== this.lifecycleGeneration) return 'superseded';
      return switched ? 'switched' : 'superseded';
    } catch (error) {
      if (generation !== this.lifecycleGeneration) return 'superseded';
      logger.warn('switchInputDevice: new microphone unavailable, keeping the current one', {
        sessionId: this.status.sessionId ?? undefined,
        error: errorText(error),
      });
      return 'failed';
    }
  };

  stopRecording = async (): Promise<void> => {
    logger.info('stopRecording: starting', { sessionId: this.status.sessionId ?? undefined });
    this.lifecycleGeneration += 1;
    this.#apply({ busy: true }, false);
    try {
      const sessionId = this.status.sessionId;
      const connectionId = this.getOwnedConnectionId();
      this.#tearDownAudio();
      if (sessionId && connectionId)
        await this.deps.sessionStore.api.updateHostAudioStreamStatus(sessionId, connectionId, false);
      this.#apply({ phase: 'idle', detail: null, busy: false }, true);
    } catch (error) {
      this.#apply({ phase: 'idle', detail: messageOf(error), busy: false }, true);
    }
  };

  handleRemoteTermination = async (): Promise<void> => {
    if (this.getOwnedContext() === null) return;
    logger.info('handleRemoteTermination: starting', { sessionId: this.status.sessionId ?? undefined });
    this.lifecycleGeneration += 1;
    this.#apply({ phase: 'ending', busy: true }, true);
    try {
      // The session is over on the service whatever the local teardown does.
      try {
        this.#tearDownAudio();
      } catch (error) {
        logger.warn('handleRemoteTermination: audio teardown failed', { error: errorText(error) });
      }
      this.#clearHostOwnership();
      this.deps.sessionStore.stopHeartbeat();
      await this.deps.audioPipeline.setHostOwnershipActive(false);
      this.#apply({ phase: 'ended', detail: ENDED_REMOTELY, busy: false }, true);
    } catch (error) {
      this.#setReleasedWithProtectionError('Remote termination', error);
    }
  };

  exitSession = async (): Promise<void> => {
    const owned = this.getOwnedContext();
    if (owned === null) {
      this.#setNoHostOwnership('exit');
      return;
    }
    logger.info('exitSession: starting', { sessionId: owned.sessionId });
    this.lifecycleGeneration += 1;
    this.#apply({ phase: 'ending', busy: true }, true);
    let released = false;
    try {
      this.#tearDownAudio();
      const accepted = await this.deps.hostStore.exitSession(owned.sessionId, owned.connectionId);
      if (!accepted || !(await this.#isHostOwnershipReleased(owned.sessionId, owned.connectionId))) {
        this.#setUnconfirmedRelease('Exit');
        return;
      }
      released = true;
      await this.#release();
      this.#apply({ phase: 'ended', detail: null, busy: false }, true);
    } catch (error) {
      if (released) this.#setReleasedWithProtectionError('Exit', error);
      else this.#setUnconfirmedRelease('Exit', error);
    }
  };

  endSession = async (): Promise<EndSummary | null> => {
    const owned = this.getOwnedContext();
    if (owned === null) {
      this.#setNoHostOwnership('end');
      return null;
    }
    logger.info('endSession: starting', { sessionId: owned.sessionId });
    this.lifecycleGeneration += 1;
    this.#apply({ phase: 'ending', busy: true }, true);
    let released = false;
    try {
      this.#tearDownAudio();
      const answer = await this.deps.hostStore.endSession(owned.sessionId, owned.connectionId);
      const direct = answer?.sessionStatus === 'TERMINATED';
      if (!direct && !(await this.#isSessionTerminated(owned.sessionId))) {
        this.#setUnconfirmedRelease('End');
        return null;
      }
      released = true;
      await this.#release();
      this.#apply({ phase: 'ended', detail: direct ? null : ENDED_BY_SESSION_STATE, busy: false }, true);
      return answer
        ? { participantCount: answer.participantCount, languagesUsed: answer.languagesUsed }
        : null;
    } catch (error) {
      if (released) this.#setReleasedWithProtectionError('End', error);
      else this.#setUnconfirmedRelease('End', error);
      return null;
    }
  };

  retryRelease = async (): Promise<void> => {
    logger.info('retryRelease: starting', {
      sessionId: this.status.sessionId ?? undefined,
      pendingReleaseOperation: this.pendingReleaseOperation ?? undefined,
    });
    if (this.pendingReleaseOperation === 'Exit') await this.exitSession();
    else if (this.pendingReleaseOperation === 'End') await this.endSession();
  };

  handleAudioTransportFailure = (failure: AudioTransportError): void => {
    if (this.status.phase !== 'live') return;
    logger.warn('audio transport lost while live', {
      sessionId: this.status.sessionId ?? undefined,
      code: failure.code,
    });
    try {
      this.deps.stopCapture();
    } catch (error) {
      logger.warn('audio transport lost while live: capture stop failed', { error: errorText(error) });
    }
    this.#apply({ phase: 'audio-failed', detail: failure.message }, true);
  };

  handleAudioTransportState = (state: AudioTransportState): void => {
    if (this.status.phase !== 'live') return;
    logger.info('audio transport state while live', { sessionId: this.status.sessionId ?? undefined, state });
    this.#apply({ reconnecting: state === 'reconnecting' }, false);
  };

  #request(sessionId: string, connectionId: string): { request: GoLiveRequest; audioUrl: string } {
    const { language, sampleRate, audioUrl } = this.deps.getAudioConfig();
    return { request: { sessionId, connectionId, language, sampleRate }, audioUrl };
  }

  #hooks(generation: number, audioUrl: string, attempt: { missingInfo: boolean }): ResumeActiveHooks {
    const current = () => generation === this.lifecycleGeneration;
    return {
      activateHostOwnership: () => this.deps.audioPipeline.setHostOwnershipActive(true),
      isCancelled: () => !current(),
      fetchSessionInfo: async (sessionId) => {
        const info = await this.deps.fetchSessionInfo(sessionId);
        if (info !== null && info !== undefined) return info;
        attempt.missingInfo = true;
        return { sessionId, sessionStatus: 'ACTIVE' };
      },
      startHeartbeat: (sessionId, connectionId, userType) =>
        this.deps.sessionStore.startHeartbeat(sessionId, connectionId, userType),
      ensureWorkerReady: async () => {
        // A superseded attempt must not restart the wait the newer one is in.
        if (!current()) return 'cancelled';
        this.#apply({ phase: 'worker-starting' }, true);
        return this.deps.ecsOrchestrator.ensureWorkerReady();
      },
      connectAudio: async (request) => {
        if (!current()) return false;
        this.#apply({ phase: 'connecting-audio' }, true);
        return this.deps.audioPipeline.connect({
          audioUrl,
          sessionId: request.sessionId,
          language: request.language,
          connectionId: request.connectionId,
          sampleRate: request.sampleRate,
        });
      },
      updateHostAudioStreamStatus: (sessionId, connectionId, active) =>
        this.deps.sessionStore.api.updateHostAudioStreamStatus(sessionId, connectionId, active),
      startCapture: async () => {
        await this.deps.startCapture();
      },
    };
  }

  #settleAttempt(generation: number, result: GoLiveResult, missingInfo: boolean): LifecyclePhase {
    if (generation !== this.lifecycleGeneration || result === 'cancelled') return this.status.phase;
    if (result === 'live') {
      this.#apply(
        {
          phase: 'live',
          reconnecting: false,
          detail: missingInfo ? LIVE_WITH_CACHED_INFO : null,
          busy: false,
        },
        true,
      );
      return 'live';
    }
    const detail = result === 'worker-timeout' ? 'Worker timed out' : 'Audio connection failed';
    this.#apply({ phase: 'audio-failed', detail, busy: false }, true);
    return 'audio-failed';
  }

  // Capture first, then the connection; the connection is closed even when the
  // capture fails to stop, and the first failure is passed on.
  #tearDownAudio(): void {
    let failure: { error: unknown } | null = null;
    try {
      this.deps.stopCapture();
    } catch (error) {
      failure = { error };
    }
    try {
      this.deps.audioPipeline.disconnect();
    } catch (error) {
      failure ??= { error };
    }
    if (failure) throw failure.error;
  }

  async #isHostOwnershipReleased(sessionId: string, connectionId: string): Promise<boolean> {
    const host = await this.deps.sessionStore.api.getMyHostConnection(sessionId);
    return host === null || host === undefined || host.hostConnectionId !== connectionId;
  }

  async #isSessionTerminated(sessionId: string): Promise<boolean> {
    const info = await this.deps.fetchSessionInfo(sessionId);
    return info?.sessionStatus === 'TERMINATED';
  }

  async #release(): Promise<void> {
    this.#clearHostOwnership();
    this.deps.sessionStore.stopHeartbeat();
    await this.deps.audioPipeline.setHostOwnershipActive(false);
  }

  #clearHostOwnership(): void {
    logger.info('clearHostOwnership', {
      connectionId: this.connectionId ?? undefined,
      sessionId: this.status.sessionId ?? undefined,
    });
    this.pendingReleaseOperation = null;
    runInAction(() => {
      this.hostOwnershipActive = false;
      this.connectionId = null;
    });
  }

  #setNoHostOwnership(operation: 'retry' | 'exit' | 'end'): void {
    this.#apply({ phase: 'idle', detail: `No HOST ownership to ${operation}`, busy: false }, true);
  }

  #setUnconfirmedRelease(operation: ReleaseOperation, error: unknown = NO_ERROR): void {
    this.pendingReleaseOperation = operation;
    const base = `${operation} unconfirmed; HOST ownership remains protected`;
    const detail = error instanceof Error ? `${base}: ${error.message}` : base;
    this.#apply({ phase: 'release-unconfirmed', detail, busy: false }, true);
  }

  #setReleasedWithProtectionError(operation: ReleaseOperation | 'Remote termination', error: unknown): void {
    const detail = `${operation} completed, but local quit protection could not be released: ${messageOf(error)}`;
    this.#apply({ phase: 'ended', detail, busy: false }, true);
  }

  #apply(changes: Partial<LifecycleStatus>, logged: boolean): void {
    runInAction(() => Object.assign(this.status, changes));
    if (logged) this.#logPhase();
  }

  #logPhase(): void {
    logger.info('lifecycle phase', {
      sessionId: this.status.sessionId ?? undefined,
      connectionId: this.connectionId ?? undefined,
      phase: this.status.phase,
      detail: this.status.detail ?? undefined,
    });
  }
}

export function createLifecycleController(deps: LifecycleControllerDeps): LifecycleController {
  return new LifecycleController(deps);
}
