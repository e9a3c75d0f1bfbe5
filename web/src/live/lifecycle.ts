// The per-session go-live controllers of the control window. Until going live
// is built, every controller stays idle: nothing is recording, stopping is
// immediate and a retry reaches no further than where it stands.
import { createCapture, defaultCaptureDeps, type CaptureGraph } from './captureGraph';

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
}

export class LifecycleController {
  readonly status: LifecycleStatus = { phase: 'idle' };

  constructor(readonly sessionId: string) {}

  /** Whether this computer holds host ownership of the session. */
  get ownsHost(): boolean {
    return false;
  }

  /**
   * A capture of `deviceId` (the default microphone for null) on its own audio
   * context with the worklet loaded; the microphone opens at its start.
   */
  prepareCapture(deviceId: string | null): Promise<CaptureGraph> {
    return createCapture(defaultCaptureDeps(), { deviceId });
  }

  async stopRecording(): Promise<void> {}

  /** Answers the phase reached; "live" on success. */
  async retryAudio(): Promise<LifecyclePhase> {
    return this.status.phase;
  }
}

const controllers = new Map<string, LifecycleController>();

/**
 * The controller of `sessionId`, created idle on first request and kept for the
 * run; without an id, the live one, else the one kept under the empty id.
 */
export function getSessionLifecycle(sessionId?: string | null): LifecycleController {
  if (sessionId === undefined || sessionId === null) {
    for (const controller of controllers.values()) if (controller.status.phase === 'live') return controller;
    sessionId = '';
  }
  let controller = controllers.get(sessionId);
  if (controller === undefined) {
    controller = new LifecycleController(sessionId);
    controllers.set(sessionId, controller);
  }
  return controller;
}

/** The controllers that hold host ownership. */
export function ownedSessionLifecycles(): LifecycleController[] {
  return [...controllers.values()].filter((controller) => controller.ownsHost);
}

export const lifecycleRegistry = { getSessionLifecycle, ownedSessionLifecycles };
