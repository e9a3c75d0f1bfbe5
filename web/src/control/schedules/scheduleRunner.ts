// Stand-in for the weekly-schedule runner until schedules are built: it keeps
// the "schedule-start" alarm group empty for the signed-in host's scope.
import type { AlertsStore } from '../../foundation/stores/alertsStore';
import type { HostStore } from '../../foundation/stores/hostStore';
import { startAlarmRunner } from '../../live/alarmRunner';

export interface UserScope {
  environment: string;
  region: string;
  userId: string;
}

export interface ScheduleRunnerDeps {
  host: HostStore;
  alerts: AlertsStore;
  /** The host counts as busy while a session is selected or hosted here. */
  isBusy: () => boolean;
  /** The root's latest `openSession`. */
  openSession: (sessionId: string) => void;
  translate: (key: string, options?: Record<string, unknown>) => string;
}

export function scheduleRunner(_scope: UserScope, _deps: ScheduleRunnerDeps): () => void {
  return startAlarmRunner('schedule-start', { alarms: () => [], check: () => undefined });
}
