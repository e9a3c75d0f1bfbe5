// Keeps one connection of a session alive at the service: a beat at once,
// one every period and one whenever the window shows again; every answered
// beat reports its round trip, and a rejected one stops the heartbeat before
// its owner hears of it. Answers that arrive after a stop change nothing.
import { NO_DATA_MESSAGE, type ConnectionGateway, type HeartbeatAnswer } from '../../foundation/graphql';
import { errorText, logger } from '../../foundation/logger';
import { epochMs } from '../../foundation/stores/liveSessionStore';
import {
  onVisibilityRegained as sharedOnVisibilityRegained,
  startInterval,
  stopInterval,
  type ClearIntervalFn,
  type OnVisibilityRegained,
  type SetIntervalFn,
} from '../../foundation/timers';

export const CONNECTION_HEARTBEAT_INTERVAL_MS = 30_000;

export interface ConnectionHeartbeatDeps {
  api: Pick<ConnectionGateway, 'heartbeat' | 'reportLatency'>;
  intervalMs?: number;
  onVisibilityRegained?: OnVisibilityRegained;
  // Seams for tests.
  setIntervalFn?: SetIntervalFn;
  clearIntervalFn?: ClearIntervalFn;
  /** Milliseconds with fractions, never going back. */
  monotonicNow?: () => number;
}

export interface ConnectionHeartbeatHandle {
  stop(): void;
}

export function connectionHeartbeat(
  sessionId: string,
  connectionId: string,
  userType: string,
  onRejected: (status: string | null) => void,
  deps: ConnectionHeartbeatDeps,
): ConnectionHeartbeatHandle {
  const { api } = deps;
  const intervalMs = deps.intervalMs ?? CONNECTION_HEARTBEAT_INTERVAL_MS;
  const onVisibilityRegained = deps.onVisibilityRegained ?? sharedOnVisibilityRegained;
  const setIntervalFn = deps.setIntervalFn ?? startInterval;
  const clearIntervalFn = deps.clearIntervalFn ?? stopInterval;
  const now = deps.monotonicNow ?? (() => performance.now());
  const fields = { sessionId, connectionId, userType };

  let stopped = false;

  const beat = async () => {
    if (stopped) return;
    const sentAt = now();
    let answer: HeartbeatAnswer;
    try {
      const value = await api.heartbeat({ sessionId, connectionId, userType });
      if (!value) throw new Error(NO_DATA_MESSAGE);
      answer = value;
    } catch (error) {
      logger.warn('connectionHeartbeat: send failed', { ...fields, error: errorText(error) });
      return;
    }
    if (stopped) return;

    const totalRttMs = Math.round(now() - sentAt);
    const received = epochMs(answer.serverReceivedAt);
    const responded = epochMs(answer.serverRespondedAt);
    const serverProcessingMs = received !== null && responded !== null ? responded - received : null;
    // Reported on the side, a rejected beat included: its outcome matters to nobody here.
    try {
      api.reportLatency({ sessionId, totalRttMs, serverProcessingMs, userType }).catch(() => undefined);
    } catch {
      // A report that cannot even start is as unimportant as one that fails.
    }

    if (answer.success === false) {
      const status = answer.status ?? null;
      logger.warn('connectionHeartbeat: rejected', { ...fields, status });
      handle.stop();
      onRejected(status);
    }
  };

  logger.info('connectionHeartbeat: starting', fields);
  const timer = setIntervalFn(() => void beat(), intervalMs);
  const stopVisibility = onVisibilityRegained(() => {
    logger.info('connectionHeartbeat: catch-up on visibility regain', fields);
    void beat();
  });

  const handle: ConnectionHeartbeatHandle = {
    stop() {
      if (stopped) return;
      stopped = true;
      logger.info('connectionHeartbeat: stopping', fields);
      clearIntervalFn(timer);
      stopVisibility();
    },
  };
  void beat();
  return handle;
}
