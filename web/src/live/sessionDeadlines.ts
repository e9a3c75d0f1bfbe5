// The control-panel root's side of deadlines: while a host is signed in with a
// profile, the deadlines of that host's scope run through the alarm runner of
// group "session-deadline", and the warning dialog is fed from the store.
import { reaction } from 'mobx';
import { useCallback, useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { formatClockTime } from '../foundation/clock';
import { alertsStore as windowAlerts } from '../foundation/stores/alertsStore';
import { heartbeatStore as windowHeartbeat } from '../foundation/stores/heartbeatStore';
import { hostStore as windowHostStore } from '../foundation/stores/hostStore';
import { profileStore as windowProfile } from '../foundation/stores/profileStore';
import { regionStore as windowRegion } from '../foundation/region';
import { startAlarmRunner, type AlarmRunnerOptions } from './alarmRunner';
import {
  closeDeadlineSession,
  createDeadlineCheck,
  type CloseResult,
  type DeadlineLifecycle,
} from './deadlineCheck';
import { deadlineAlarms, type DeadlineRecord, type DeadlineScope } from './deadlines';
import { deadlinesStore as windowDeadlines, type DeadlinesStore } from './deadlinesStore';
import { ensureConnectionId } from './lifecycle';
import { ownedLifecycles as windowOwnedLifecycles } from './quitHandling';

export const DEADLINE_ALARM_GROUP = 'session-deadline';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface DeadlineHostStore {
  readonly hostedSessions: readonly { sessionId: string; sessionStatus: string }[];
  readonly error: string;
  endSession(sessionId: string, connectionId: string): Promise<unknown>;
}

export interface DeadlineHeartbeatStore {
  readonly connectionId: string | null;
  initConnectionId(): string;
}

export interface DeadlineProfileStore {
  readonly profile: { cognitoUsername: string } | null;
}

export interface DeadlineRegionStore {
  readonly currentRegionCode: string;
  readonly environment: string;
}

export interface DeadlineAlerts {
  push(message: string): void;
}

/** The host's scope, or null without a profile. */
export function deadlineScope(
  region: DeadlineRegionStore,
  profile: DeadlineProfileStore,
): DeadlineScope | null {
  const userId = profile.profile?.cognitoUsername;
  if (!userId) return null;
  return { environment: region.environment, region: region.currentRegionCode, userId };
}

function sameScope(a: DeadlineScope | null, b: DeadlineScope | null): boolean {
  if (a === null || b === null) return a === b;
  return a.environment === b.environment && a.region === b.region && a.userId === b.userId;
}

/**
 * The root's extend handler: moves the deadline and tells the host the new
 * closing time. False when nothing changed.
 */
export function extendDeadlineWithAlert(
  deadlines: Pick<DeadlinesStore, 'extend' | 'get'>,
  alerts: DeadlineAlerts,
  t: Translate,
  sessionId: string,
  minutes: number,
): boolean {
  if (!deadlines.extend(sessionId, minutes)) return false;
  const record = deadlines.get(sessionId);
  if (record)
    alerts.push(t('deadline.extended', { name: record.sessionName, time: formatClockTime(record.endsAt) }));
  return true;
}

export interface SessionDeadlinesOptions {
  deadlines?: DeadlinesStore;
  hostStore?: DeadlineHostStore;
  heartbeatStore?: DeadlineHeartbeatStore;
  profileStore?: DeadlineProfileStore;
  regionStore?: DeadlineRegionStore;
  alertsStore?: DeadlineAlerts;
  /** The lifecycles holding host ownership; read at each close. The window's registry unless given. */
  ownedLifecycles?: () => readonly DeadlineLifecycle[];
  startRunner?: (group: string, options: AlarmRunnerOptions) => () => void;
  /** The current time for the failure count; the system clock unless given. */
  now?: () => number;
}

export interface SessionDeadlines {
  /** The deadline whose warning dialog is open, if any. */
  readonly warning: DeadlineRecord | null;
  /** Extends the warned deadline by `minutes` and tells the host the new time. */
  extend(minutes: number): void;
  /** Keeps the warned deadline as it is and closes the dialog for it. */
  dismiss(): void;
}

interface WiringDeps {
  deadlines: DeadlinesStore;
  hostStore: DeadlineHostStore;
  heartbeatStore: DeadlineHeartbeatStore;
  alerts: DeadlineAlerts;
  scope: DeadlineScope;
  t: Translate;
  owned: () => readonly DeadlineLifecycle[];
  now: () => number;
}

/** Starts the runner for one scope; answers the function that stops it. */
export function runSessionDeadlines(
  deps: WiringDeps,
  startRunner: (group: string, options: AlarmRunnerOptions) => () => void = startAlarmRunner,
): () => void {
  const { deadlines, hostStore, heartbeatStore, alerts, scope, t, owned, now } = deps;
  const records = () => deadlines.list(scope.environment, scope.region, scope.userId);
  const report = (record: DeadlineRecord, result: CloseResult) =>
    alerts.push(
      result.ended
        ? t('deadline.ended', { name: record.sessionName })
        : t('deadline.closeFailed', { name: record.sessionName, reason: result.reason ?? '' }),
    );
  const check = createDeadlineCheck({
    deadlines: records,
    sessionStatus: (sessionId) =>
      hostStore.hostedSessions.find((session) => session.sessionId === sessionId)?.sessionStatus,
    close: (sessionId) =>
      closeDeadlineSession(sessionId, {
        ownedLifecycle: (id) => owned().find((lifecycle) => lifecycle.status?.sessionId === id),
        endOnBackend: async (id) =>
          (await hostStore.endSession(id, ensureConnectionId(heartbeatStore))) != null,
        lastError: () => hostStore.error,
      }),
    forget: (sessionId) => deadlines.forget(sessionId),
    openWarning: (sessionId) => deadlines.openWarning(sessionId),
    recordCloseFailure: (sessionId) => deadlines.recordCloseFailure(sessionId, now()),
    report,
  });
  return startRunner(DEADLINE_ALARM_GROUP, {
    alarms: (moment) =>
      deadlineAlarms(records(), moment.getTime(), (record, kind) => ({
        title: t(kind === 'warning' ? 'deadline.warningAlarmTitle' : 'deadline.endAlarmTitle'),
        body: record.sessionName,
      })),
    check,
  });
}

/**
 * The root's deadline effect and warning handlers. The runner restarts when
 * the region, environment, signed-in user, a store or the interface language
 * changes, and stops while no profile is loaded.
 */
export function useSessionDeadlines(options: SessionDeadlinesOptions = {}): SessionDeadlines {
  const {
    deadlines = windowDeadlines,
    hostStore = windowHostStore,
    heartbeatStore = windowHeartbeat,
    profileStore = windowProfile,
    regionStore = windowRegion,
    alertsStore = windowAlerts,
    startRunner = startAlarmRunner,
  } = options;
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  // Read afresh at every use, so a new list or clock does not restart the runner.
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });

  useEffect(() => {
    const translate: Translate = (key, values) => i18n.t(key, values ?? {});
    let stop: (() => void) | null = null;
    const stopRunning = () => {
      stop?.();
      stop = null;
    };
    const endWatching = reaction(
      () => deadlineScope(regionStore, profileStore),
      (scope) => {
        stopRunning();
        if (scope === null) return;
        stop = runSessionDeadlines(
          {
            deadlines,
            hostStore,
            heartbeatStore,
            alerts: alertsStore,
            scope,
            t: translate,
            owned: () => (latest.current.ownedLifecycles ?? windowOwnedLifecycles)(),
            now: () => (latest.current.now ?? Date.now)(),
          },
          startRunner,
        );
      },
      { fireImmediately: true, equals: sameScope },
    );
    return () => {
      endWatching();
      stopRunning();
    };
  }, [
    deadlines,
    hostStore,
    heartbeatStore,
    profileStore,
    regionStore,
    alertsStore,
    startRunner,
    i18n,
    language,
  ]);

  const warning = deadlines.warning;
  const warnedId = warning?.sessionId ?? null;
  const extend = useCallback(
    (minutes: number) => {
      if (warnedId !== null)
        extendDeadlineWithAlert(
          deadlines,
          alertsStore,
          (key, values) => t(key, values ?? {}),
          warnedId,
          minutes,
        );
    },
    [deadlines, alertsStore, t, warnedId],
  );
  const dismiss = useCallback(() => {
    if (warnedId !== null) deadlines.dismissWarning(warnedId);
  }, [deadlines, warnedId]);
  return { warning, extend, dismiss };
}
