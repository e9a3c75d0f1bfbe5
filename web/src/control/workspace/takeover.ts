// Taking a session over from another computer, as the control-panel root
// tracks it: the wait dialog while the other host lets go, then either the
// claimed session's workspace or a notice on the sessions home.
import { errorMessage, logger } from '../../foundation/logger';
import type { HeartbeatStore, TakeoverResult } from '../../foundation/stores/heartbeatStore';
import type { TakeoverOutcome } from '../controlPanelState';

/** Fixed English texts of the sessions home. */
export const TAKEOVER_NOT_FOUND_NOTICE = 'Takeover result: not found';
export const TAKEOVER_CANCELLED_NOTICE = 'Takeover result: cancelled';
export const takeoverFailedNotice = (message: string) => `Takeover failed: ${message}`;

/** The root state that the takeover writes. */
export interface TakeoverRoot {
  hostsAnotherSession(sessionId: string): boolean;
  /** `session.anotherSessionRunning` in the interface language. */
  anotherSessionNotice(): string;
  setNotice(notice: string | null): void;
  setTakeoverWaiting(waiting: boolean): void;
  setWaitSeconds(seconds: number | undefined): void;
  setTakeoverOutcome(outcome: TakeoverOutcome | null): void;
  openSession(sessionId: string, outcome: TakeoverOutcome | null): void;
}

export interface TakeoverDeps {
  heartbeat: Pick<HeartbeatStore, 'initConnectionId' | 'waitForTakeover' | 'cancelTakeover'>;
  /** Lets the other computer's confirmation reach the heartbeat store; answers the unwatch. */
  watchHostForceDisconnect(sessionId: string, connectionId: string): () => void;
}

export interface Takeover {
  startTakeover(sessionId: string): Promise<void>;
  handleTakeoverResult(result: TakeoverResult): void;
  cancelTakeover(): void;
}

export function createTakeover(root: TakeoverRoot, deps: TakeoverDeps): Takeover {
  const handleTakeoverResult = (result: TakeoverResult) => {
    switch (result.kind) {
      case 'claimed':
        root.openSession(result.sessionId, 'claimed');
        return;
      case 'not-found':
        root.setTakeoverWaiting(false);
        root.setNotice(TAKEOVER_NOT_FOUND_NOTICE);
        root.setTakeoverOutcome('not-found');
        return;
      case 'cancelled':
        root.setTakeoverWaiting(false);
        root.setNotice(TAKEOVER_CANCELLED_NOTICE);
        root.setTakeoverOutcome('cancelled');
        return;
      default:
        root.setTakeoverWaiting(true);
        root.setWaitSeconds(result.waitSeconds);
        root.setTakeoverOutcome(result.kind);
    }
  };

  // The force-disconnect watch of the takeover in progress. Only a claimed
  // result may keep it: the opened session's host binding takes it over.
  let unwatchCurrent: (() => void) | null = null;
  const dropWatch = () => {
    const unwatch = unwatchCurrent;
    unwatchCurrent = null;
    unwatch?.();
  };

  const startTakeover = async (sessionId: string) => {
    if (root.hostsAnotherSession(sessionId)) {
      root.setNotice(root.anotherSessionNotice());
      return;
    }
    root.setTakeoverWaiting(true);
    root.setNotice(null);
    const connectionId = deps.heartbeat.initConnectionId();
    dropWatch();
    const unwatch = deps.watchHostForceDisconnect(sessionId, connectionId);
    unwatchCurrent = unwatch;
    let result: TakeoverResult;
    try {
      result = await deps.heartbeat.waitForTakeover(sessionId, connectionId);
    } catch (reason) {
      // A failed service call must not leave the wait dialog up with nothing behind it.
      const message = errorMessage(reason);
      logger.warn('startTakeover: takeover failed', { sessionId, error: message });
      if (unwatchCurrent === unwatch) dropWatch();
      root.setTakeoverWaiting(false);
      root.setNotice(takeoverFailedNotice(message));
      return;
    }
    if (result.kind === 'claimed') {
      if (unwatchCurrent === unwatch) unwatchCurrent = null;
    } else if (unwatchCurrent === unwatch) {
      // A watch left behind a final force-disconnect request would let the
      // other host's confirmation claim a session that nobody resumes.
      dropWatch();
    }
    handleTakeoverResult(result);
  };

  const cancelTakeover = () => {
    dropWatch();
    deps.heartbeat.cancelTakeover();
    root.setTakeoverWaiting(false);
    root.setNotice(TAKEOVER_CANCELLED_NOTICE);
  };

  return { startTakeover, handleTakeoverResult, cancelTakeover };
}
