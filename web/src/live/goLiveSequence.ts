// The ordered steps that take a session live, and where a superseded attempt
// stops. The steps themselves are the lifecycle controller's hooks for one
// attempt. Nothing here catches or undoes: a step that throws ends the
// sequence with its error, and whatever earlier steps set up stays for the
// controller's stop, exit, end or next attempt to deal with.
import type { WorkerWaitResult } from './ecsOrchestrator';

/** The service refused to start the session; its message says why. */
export class StartFailedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'StartFailedError';
  }
}

export interface GoLiveRequest {
  sessionId: string;
  /** The host connection id. */
  connectionId: string;
  /** The language spoken into the microphone. */
  language: string;
  /** Hz. */
  sampleRate: number;
}

export interface GoLiveHooks {
  startSession(sessionId: string, connectionId: string): Promise<unknown>;
  activateHostOwnership(): Promise<void> | void;
  /** True once this attempt has been superseded on its controller. */
  isCancelled(): boolean;
  fetchSessionInfo(sessionId: string): Promise<unknown>;
  /** Not awaited: the heartbeat runs beside the rest of the go-live. */
  startHeartbeat(sessionId: string, connectionId: string, userType: 'HOST'): void;
  ensureWorkerReady(): Promise<WorkerWaitResult>;
  /** True when the regional audio server reported ready for this session. */
  connectAudio(request: GoLiveRequest): Promise<boolean>;
  updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: true): Promise<unknown>;
  startCapture(): Promise<void> | void;
}

/** A session already active on the service is resumed without a start call. */
export type ResumeActiveHooks = Omit<GoLiveHooks, 'startSession'>;

export type GoLiveResult = 'live' | 'cancelled' | 'worker-timeout' | 'audio-failed';

export async function runCommonGoLiveSteps(
  request: GoLiveRequest,
  hooks: ResumeActiveHooks,
): Promise<GoLiveResult> {
  const { sessionId, connectionId } = request;

  await hooks.activateHostOwnership();
  if (hooks.isCancelled()) return 'cancelled';

  await hooks.fetchSessionInfo(sessionId);
  if (hooks.isCancelled()) return 'cancelled';

  hooks.startHeartbeat(sessionId, connectionId, 'HOST');

  const worker = await hooks.ensureWorkerReady();
  if (hooks.isCancelled() || worker === 'cancelled') return 'cancelled';
  if (worker !== 'ready') return 'worker-timeout';

  const connected = await hooks.connectAudio(request);
  if (hooks.isCancelled()) return 'cancelled';
  if (!connected) return 'audio-failed';

  await hooks.updateHostAudioStreamStatus(sessionId, connectionId, true);
  if (hooks.isCancelled()) return 'cancelled';

  await hooks.startCapture();
  if (hooks.isCancelled()) return 'cancelled';

  return 'live';
}

export async function runGoLiveSequence(request: GoLiveRequest, hooks: GoLiveHooks): Promise<GoLiveResult> {
  await hooks.startSession(request.sessionId, request.connectionId);
  if (hooks.isCancelled()) return 'cancelled';
  return runCommonGoLiveSteps(request, hooks);
}

export async function runResumeActiveSequence(
  request: GoLiveRequest,
  hooks: ResumeActiveHooks,
): Promise<GoLiveResult> {
  return runCommonGoLiveSteps(request, hooks);
}
