// Alarms that must fire while the control window is hidden or asleep: each
// group keeps its whole list on the native side, which wakes the window and
// sends "schedule-alarm"; the group's check then runs and the list goes again.
// Outside the desktop application one page timer stands in for the native side.
import { autorun } from 'mobx';
import { errorText, logger } from '../foundation/logger';
import { isAppWindow } from '../platform/core';
import { startTimeout, stopTimeout, type TimerHandle } from '../foundation/timers';

export interface ScheduleAlarm {
  id: string;
  fireAtMs: number;
  title: string;
  body: string;
}

export type AlarmGroup = 'schedule-start' | 'session-deadline';

export type Unsubscribe = () => void | Promise<void>;

export interface AlarmPort {
  setAlarms(alarms: ScheduleAlarm[]): Promise<void>;
  onAlarm(callback: () => void): Promise<Unsubscribe>;
}

export const SET_SCHEDULE_ALARMS = 'set_schedule_alarms';
export const SCHEDULE_ALARM_EVENT = 'schedule-alarm';
/** The longest delay the page's timer accepts. */
export const TIMER_BOUND_MS = 2147483647;

export type AlarmCommand = (name: string, args: Record<string, unknown>) => Promise<unknown>;
export type AlarmListen = (
  event: string,
  handler: (event: { payload: unknown }) => void,
) => Promise<Unsubscribe>;

export function alarmGroupOf(payload: unknown): string | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const group = (payload as { group?: unknown }).group;
  return typeof group === 'string' ? group : undefined;
}

export function nativeAlarmPort(invoke: AlarmCommand, listen: AlarmListen, group: string): AlarmPort {
  return {
    async setAlarms(alarms) {
      await invoke(SET_SCHEDULE_ALARMS, { group, alarms });
    },
    onAlarm(callback) {
      return listen(SCHEDULE_ALARM_EVENT, (event) => {
        if (alarmGroupOf(event.payload) === group) callback();
      });
    },
  };
}

export interface TimerPortDeps {
  now?: () => number;
  startTimeout?: (callback: () => void, delayMs: number) => TimerHandle;
  stopTimeout?: (handle: TimerHandle) => void;
}

export function timerAlarmPort(deps: TimerPortDeps = {}): AlarmPort {
  const now = deps.now ?? Date.now;
  const start = deps.startTimeout ?? startTimeout;
  const stop = deps.stopTimeout ?? stopTimeout;
  let stored: (() => void) | null = null;
  let pending: TimerHandle | null = null;
  const cancel = () => {
    if (pending !== null) stop(pending);
    pending = null;
  };
  return {
    async setAlarms(alarms) {
      cancel();
      if (alarms.length === 0) return;
      const earliest = Math.min(...alarms.map((alarm) => alarm.fireAtMs));
      const delay = Math.min(Math.max(earliest - now(), 0), TIMER_BOUND_MS);
      pending = start(() => {
        pending = null;
        stored?.();
      }, delay);
    },
    async onAlarm(callback) {
      stored = callback;
      return () => {
        if (stored === callback) stored = null;
        cancel();
      };
    },
  };
}

export async function openAlarmPort(group: string): Promise<AlarmPort> {
  if (!isAppWindow()) return timerAlarmPort();
  const [{ invoke }, { listen }] = await Promise.all([
    import('../platform/core'),
    import('../platform/event'),
  ]);
  return nativeAlarmPort(invoke, listen, group);
}

export interface RunAlarmsOptions {
  alarms: (moment: Date) => ScheduleAlarm[];
  check: (moment: Date) => void;
  port: AlarmPort;
  now?: () => Date;
}

const systemNow = () => new Date();

export function runAlarms({ alarms, check, port, now = systemNow }: RunAlarmsOptions): () => void {
  let stopped = false;
  let unsubscribe: Unsubscribe | null = null;
  const send = (list: ScheduleAlarm[]) => {
    port.setAlarms(list).catch((reason: unknown) => {
      logger.warn('alarmRunner: syncing native alarms failed', { error: errorText(reason) });
    });
  };

  check(now());
  // Tracked: a change of anything `alarms` reads sends the list again.
  const endTracking = autorun(() => send(alarms(now())));

  port
    .onAlarm(() => {
      if (stopped) return;
      check(now());
      send(alarms(now()));
    })
    .then(
      (release) => {
        if (stopped)
          void Promise.resolve()
            .then(release)
            .catch(() => undefined);
        else unsubscribe = release;
      },
      (reason: unknown) => {
        logger.warn('alarmRunner: listening for native alarms failed', { error: errorText(reason) });
      },
    );

  return () => {
    if (stopped) return;
    stopped = true;
    endTracking();
    send([]);
    const release = unsubscribe;
    unsubscribe = null;
    if (release)
      void Promise.resolve()
        .then(release)
        .catch(() => undefined);
  };
}

export interface AlarmRunnerOptions {
  alarms: (moment: Date) => ScheduleAlarm[];
  check: (moment: Date) => void;
  now?: () => Date;
}

export function startAlarmRunner(
  group: string,
  options: AlarmRunnerOptions,
  open: (group: string) => Promise<AlarmPort> = openAlarmPort,
): () => void {
  let stopped = false;
  let stopRunning: (() => void) | null = null;
  open(group).then(
    (port) => {
      if (stopped) return;
      stopRunning = runAlarms({ ...options, port });
    },
    (reason: unknown) => {
      logger.error('alarmRunner: native alarms unavailable', { group, error: errorText(reason) });
    },
  );
  return () => {
    stopped = true;
    stopRunning?.();
    stopRunning = null;
  };
}
