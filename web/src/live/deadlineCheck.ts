// The check that warns before a deadline and closes the session at it. It runs
// when the alarm runner starts and after every alarm of its group; it keeps no
// timer of its own, so a hidden or sleeping window misses nothing.
import { errorMessage, errorText, logger } from '../foundation/logger';
import type { EndSummary, LifecycleStatus } from './lifecycleController';
import { closeRetryPending, deadlineState, needsWarning, type DeadlineRecord } from './deadlines';

export interface CloseResult {
  ended: boolean;
  reason?: string;
}

export interface DeadlineCheckDeps {
  deadlines(): readonly DeadlineRecord[];
  sessionStatus(sessionId: string): string | null | undefined;
  close(sessionId: string): Promise<CloseResult>;
  forget(sessionId: string): void;
  openWarning(sessionId: string): void;
  recordCloseFailure(sessionId: string): void;
  report(record: DeadlineRecord, result: CloseResult): void;
}

export type DeadlineCheck = (moment: Date) => void;

export function createDeadlineCheck(deps: DeadlineCheckDeps): DeadlineCheck {
  // A close can outlast the next alarm; it must not be started a second time.
  const inFlight = new Set<string>();

  const closeOne = async (record: DeadlineRecord): Promise<void> => {
    const { sessionId } = record;
    inFlight.add(sessionId);
    try {
      let result: CloseResult;
      try {
        result = await deps.close(sessionId);
      } catch (reason) {
        result = { ended: false, reason: errorMessage(reason) };
      }
      if (result.ended) {
        deps.forget(sessionId);
        deps.report(record, result);
        return;
      }
      const seen = record.closeAttempts ?? 0;
      logger.warn('sessionDeadlineCheck: automatic close failed', {
        sessionId,
        attempt: seen + 1,
        reason: result.reason ?? '',
      });
      deps.recordCloseFailure(sessionId);
      // One alert per series; an extension clears the count and starts a new one.
      if (seen === 0) deps.report(record, result);
    } catch (reason) {
      logger.error('sessionDeadlineCheck: handling a close failed', {
        sessionId,
        error: errorText(reason),
      });
    } finally {
      inFlight.delete(sessionId);
    }
  };

  return (moment) => {
    const now = moment.getTime();
    for (const record of [...deps.deadlines()]) {
      if (inFlight.has(record.sessionId)) continue;
      if (deps.sessionStatus(record.sessionId) === 'TERMINATED') {
        deps.forget(record.sessionId);
        continue;
      }
      if (deadlineState(record, now) === 'due') {
        if (!closeRetryPending(record, now)) void closeOne(record);
      } else if (needsWarning(record, now)) {
        deps.openWarning(record.sessionId);
      }
    }
  };
}

export interface DeadlineLifecycle {
  readonly status?: Pick<LifecycleStatus, 'sessionId' | 'phase'>;
  readonly hasHostOwnership: boolean;
  endSession(): Promise<EndSummary | null>;
}

export interface CloseDeadlineDeps {
  ownedLifecycle(sessionId: string): DeadlineLifecycle | null | undefined;
  endOnBackend(sessionId: string): Promise<boolean>;
  lastError(): string;
}

export async function closeDeadlineSession(
  sessionId: string,
  { ownedLifecycle, endOnBackend, lastError }: CloseDeadlineDeps,
): Promise<CloseResult> {
  const lifecycle = ownedLifecycle(sessionId);
  let ended: boolean;
  if (lifecycle) {
    const summary = await lifecycle.endSession();
    // An end the service confirmed only through the session's state answers
    // no summary, yet the lifecycle has let go of the session and ended it.
    ended = summary !== null || (!lifecycle.hasHostOwnership && lifecycle.status?.phase === 'ended');
  } else {
    ended = await endOnBackend(sessionId);
  }
  return ended ? { ended: true } : { ended: false, reason: lastError() };
}
