// The weekly-schedule runner of one signed-in host's scope. It keeps one native
// alarm per schedule in the "schedule-start" group and, when it starts and on
// each of those alarms, fires every schedule that is due: marks it, creates
// its session, records the run, arms the turn-off, alerts and opens the
// session when auto start is on.
import { when } from 'mobx';
import { logger } from '../../foundation/logger';
import type { AlertsStore } from '../../foundation/stores/alertsStore';
import type { HostStore, Venue } from '../../foundation/stores/hostStore';
import { startTimeout, stopTimeout, type TimerHandle } from '../../foundation/timers';
import { startAlarmRunner as startNativeAlarmRunner, type AlarmRunnerOptions } from '../../live/alarmRunner';
import type { DeadlineRecord } from '../../live/deadlines';
import { deadlinesStore as windowDeadlines } from '../../live/deadlinesStore';
import type { EnumerateDevices } from '../../live/micAccess';
import {
  fireSchedule as fireOne,
  scheduleFiringDeps,
  type ScheduleFireResult,
  type ScheduleFiringDeps,
} from './fireSchedule';
import {
  expandScheduleName,
  failureMessage,
  scheduleAlarms,
  scheduleAutoStart,
  scheduleDeadline,
  type ScheduleRecord,
  type ScheduleRun,
} from './schedules';
import { schedulesStore as windowSchedules, type SchedulesStore } from './schedulesStore';

export const SCHEDULE_ALARM_GROUP = 'schedule-start';
/** The first check waits this long at most for the venues to arrive. */
export const VENUE_WAIT_MS = 30_000;

export interface UserScope {
  environment: string;
  region: string;
  userId: string;
}

export interface ScheduleRunnerDeps {
  host: HostStore;
  alerts: Pick<AlertsStore, 'push'>;
  /** The host counts as busy while a session is selected or hosted here. */
  isBusy: () => boolean;
  /** The root's latest `openSession`. */
  openSession: (sessionId: string) => void;
  translate: (key: string, options?: Record<string, unknown>) => string;
  deadlines?: { track(record: DeadlineRecord): void };
  store?: SchedulesStore;
  enumerateDevices?: EnumerateDevices;
  /** Replaces the whole dependency set of each firing. */
  firing?: ScheduleFiringDeps;
  fireSchedule?: typeof fireOne;
  startAlarmRunner?: (group: string, options: AlarmRunnerOptions) => () => void;
  startTimeout?: (callback: () => void, delayMs: number) => TimerHandle;
  stopTimeout?: (handle: TimerHandle) => void;
}

export function scheduleRunner(scope: UserScope, deps: ScheduleRunnerDeps): () => void {
  const { environment, region, userId } = scope;
  const {
    host,
    alerts,
    isBusy,
    openSession,
    translate,
    deadlines = windowDeadlines,
    store = windowSchedules,
    fireSchedule = fireOne,
    startAlarmRunner = startNativeAlarmRunner,
  } = deps;
  const startTimer = deps.startTimeout ?? startTimeout;
  const stopTimer = deps.stopTimeout ?? stopTimeout;
  const firing =
    deps.firing ??
    scheduleFiringDeps({
      host,
      hasLocalSession: isBusy,
      ...(deps.enumerateDevices ? { enumerateDevices: deps.enumerateDevices } : {}),
    });

  const venueOf = (record: ScheduleRecord): Venue | null =>
    host.venues.find((venue) => venue.venueId === record.venueId) ?? null;

  const alarms = (moment: Date) =>
    scheduleAlarms(store.list(environment, region, userId), moment, (record, fireAtMs) => ({
      title: translate('schedules.alarmTitle'),
      body: expandScheduleName(record, venueOf(record), new Date(fireAtMs)),
    }));

  // Runs whether or not the runner has stopped since: the session exists.
  const finish = (record: ScheduleRecord, result: ScheduleFireResult, moment: Date) => {
    const run: ScheduleRun = {
      firedAt: moment.getTime(),
      outcome: result.outcome,
      ...(result.reason !== undefined ? { reason: result.reason } : {}),
      ...(result.session ? { sessionId: result.session.sessionId } : {}),
    };
    try {
      store.recordRun(record.id, run);
    } catch (reason) {
      logger.warn('scheduleRunner: recording the run failed', {
        scheduleId: record.id,
        error: failureMessage(reason),
      });
    }
    const session = result.session;
    if (result.outcome === 'started' && session) {
      const deadline = scheduleDeadline(record, session, moment);
      if (deadline) deadlines.track(deadline);
      alerts.push(translate('schedules.alertStarted', { name: session.sessionName }));
      if (scheduleAutoStart(record)) openSession(session.sessionId);
      return;
    }
    alerts.push(
      translate('schedules.alertSkipped', {
        name: expandScheduleName(record, venueOf(record), moment),
        reason: result.reason ?? '',
      }),
    );
  };

  const check = (moment: Date) => {
    for (const record of store.dueNow(environment, region, userId, moment)) {
      // Marked before the firing starts, so an alarm that arrives meanwhile
      // does not fire the same occurrence again. A full storage must not
      // skip the rest of the check: the record is marked in memory all the same.
      try {
        store.markFired(record.id, moment);
      } catch (reason) {
        logger.warn('scheduleRunner: marking the schedule fired failed', {
          scheduleId: record.id,
          error: failureMessage(reason),
        });
      }
      fireSchedule(record, firing, moment).then(
        (result) => finish(record, result, moment),
        (reason: unknown) => {
          logger.warn('scheduleRunner: firing failed', {
            scheduleId: record.id,
            error: failureMessage(reason),
          });
        },
      );
    }
  };

  let stopped = false;
  let stopAlarms: (() => void) | null = null;
  let endWait: (() => void) | null = null;
  let timer: TimerHandle | null = null;

  const begin = () => {
    endWait?.();
    endWait = null;
    if (timer !== null) stopTimer(timer);
    timer = null;
    if (stopped || stopAlarms !== null) return;
    stopAlarms = startAlarmRunner(SCHEDULE_ALARM_GROUP, { alarms, check });
  };

  // A schedule due at sign-in would otherwise be checked against venues that
  // have not arrived yet and fail for good with "Venue not found".
  if (host.bootstrapLoading) {
    endWait = when(() => !host.bootstrapLoading, begin);
    timer = startTimer(begin, VENUE_WAIT_MS);
  } else {
    begin();
  }

  return () => {
    stopped = true;
    endWait?.();
    endWait = null;
    if (timer !== null) stopTimer(timer);
    timer = null;
    stopAlarms?.();
    stopAlarms = null;
  };
}
