// @vitest-environment node
import { runInAction } from 'mobx';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../../foundation/logger';
import { AlertsStore } from '../../foundation/stores/alertsStore';
import { HostStore } from '../../foundation/stores/hostStore';
import {
  runAlarms,
  type AlarmPort,
  type AlarmRunnerOptions,
  type ScheduleAlarm,
} from '../../live/alarmRunner';
import type { DeadlineRecord } from '../../live/deadlines';
import type { ScheduleFireResult, ScheduleFiringDeps } from './fireSchedule';
import {
  SCHEDULE_ALARM_GROUP,
  VENUE_WAIT_MS,
  scheduleRunner,
  type ScheduleRunnerDeps,
} from './scheduleRunner';
import type { ScheduleRecord } from './schedules';
import { SchedulesStore, type ScheduleStorage } from './schedulesStore';
import { schedule } from './testing';

const SCOPE = { environment: 'prod', region: 'eu', userId: 'host-1' };
const SUNDAY_TEN = Date.parse('2026-08-23T08:00:00Z');
const STARTED: ScheduleFireResult = {
  outcome: 'started',
  session: { sessionId: 'sess-1', sessionName: 'Grace Hall morning', venueId: 'venue-1' },
};

const TEXTS: Record<string, string> = {
  'schedules.alarmTitle': 'Scheduled session starting',
  'schedules.alertStarted': '{{name}} created automatically — press Start Session to go live.',
  'schedules.alertSkipped': '{{name}} did not start: {{reason}}',
};
const translate = (key: string, options: Record<string, unknown> = {}) =>
  (TEXTS[key] ?? key).replace(/\{\{(\w+)\}\}/g, (_m, name: string) => String(options[name]));

class Storage implements ScheduleStorage {
  values = new Map<string, string>();
  refuse = false;
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuse) throw new Error('quota exceeded');
    this.values.set(key, value);
  }
}

/** The runner over a fake native side: alarm lists are kept, alarms are raised by hand. */
function setUp(
  records: ScheduleRecord[],
  options: { fire?: ScheduleRunnerDeps['fireSchedule']; loading?: boolean } = {},
) {
  let now = SUNDAY_TEN + 60_000;
  const sent: ScheduleAlarm[][] = [];
  let raise: (() => void) | null = null;
  const port: AlarmPort = {
    setAlarms: async (alarms) => void sent.push(alarms),
    onAlarm: async (callback) => {
      raise = callback;
      return () => {
        raise = null;
      };
    },
  };
  const groups: string[] = [];
  const startAlarmRunner = (group: string, runner: AlarmRunnerOptions) => {
    groups.push(group);
    return runAlarms({ ...runner, port, now: () => new Date(now) });
  };
  const storage = new Storage();
  const store = new SchedulesStore(storage);
  for (const record of records) store.upsert(record);
  const host = new HostStore();
  runInAction(() => {
    host.venues = [{ venueId: 'venue-1', venueName: 'Grace Hall' }];
    host.bootstrapLoading = options.loading ?? false;
  });
  const alerts = new AlertsStore();
  const tracked: DeadlineRecord[] = [];
  const opened: string[] = [];
  const timers: Array<() => void> = [];
  const fired: Array<{ id: string; fired: string | undefined }> = [];
  const fire =
    options.fire ??
    (async (record: ScheduleRecord) => {
      fired.push({ id: record.id, fired: store.get(record.id)?.lastFiredLocalDate });
      return STARTED;
    });
  const stop = scheduleRunner(SCOPE, {
    host,
    alerts,
    isBusy: () => false,
    openSession: (id) => opened.push(id),
    translate,
    deadlines: { track: (record) => tracked.push(record) },
    store,
    firing: {} as ScheduleFiringDeps,
    fireSchedule: fire,
    startAlarmRunner,
    startTimeout: (callback) => {
      timers.push(callback);
      return 0 as unknown as ReturnType<typeof setTimeout>;
    },
    stopTimeout: () => undefined,
  });
  return {
    store,
    storage,
    host,
    alerts,
    tracked,
    opened,
    fired,
    sent,
    groups,
    timers,
    stop,
    setNow: (value: number) => (now = value),
    raise: () => raise?.(),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.restoreAllMocks());

describe('scheduleRunner', () => {
  it('fires a due schedule at start: marked first, then run, deadline, alert and opened session', async () => {
    const t = setUp([
      schedule({ id: 'due', endHour: 11, endMinute: 30 }),
      schedule({ id: 'other-host', userId: 'host-2' }),
    ]);
    await settle();
    expect(t.groups).toEqual([SCHEDULE_ALARM_GROUP]);
    expect(t.fired).toEqual([{ id: 'due', fired: '2026-08-23' }]);
    expect(t.store.get('due')?.runHistory).toEqual([
      { firedAt: SUNDAY_TEN + 60_000, outcome: 'started', sessionId: 'sess-1' },
    ]);
    expect(t.tracked).toEqual([
      expect.objectContaining({
        sessionId: 'sess-1',
        endsAt: Date.parse('2026-08-23T09:30:00Z'),
        scheduleId: 'due',
        startsAt: SUNDAY_TEN,
      }),
    ]);
    expect(t.alerts.items.map((item) => item.message)).toEqual([
      'Grace Hall morning created automatically — press Start Session to go live.',
    ]);
    expect(t.opened).toEqual(['sess-1']);
    expect(t.store.get('other-host')?.runHistory).toBeUndefined();
    // Once marked, the schedule's alarm is next week's.
    expect(t.sent.at(-1)).toEqual([
      {
        id: 'due',
        fireAtMs: Date.parse('2026-08-30T08:00:00Z'),
        title: 'Scheduled session starting',
        body: 'Sunday service',
      },
    ]);
  });

  it('alerts a skipped or failed firing with the schedule name and reason, and opens nothing', async () => {
    const fire = async (record: ScheduleRecord): Promise<ScheduleFireResult> =>
      record.id === 'busy'
        ? { outcome: 'skipped', reason: 'This computer is already running another session' }
        : { outcome: 'error', reason: 'Venue not found' };
    const t = setUp(
      [schedule({ id: 'busy', nameTemplate: '{venue} 1' }), schedule({ id: 'lost', venueId: 'venue-9' })],
      { fire },
    );
    await settle();
    expect(t.alerts.items.map((item) => item.message).sort()).toEqual([
      'Grace Hall 1 did not start: This computer is already running another session',
      'Sunday service did not start: Venue not found',
    ]);
    expect(t.store.get('lost')?.runHistory).toEqual([
      { firedAt: SUNDAY_TEN + 60_000, outcome: 'error', reason: 'Venue not found' },
    ]);
    expect(t.opened).toEqual([]);
    expect(t.tracked).toEqual([]);
  });

  it('opens nothing for a schedule without auto start', async () => {
    const t = setUp([schedule({ autoStart: false })]);
    await settle();
    expect(t.alerts.count).toBe(1);
    expect(t.opened).toEqual([]);
  });

  it('checks every schedule of the scope on each alarm, and clears the group when stopped', async () => {
    const t = setUp([schedule({ id: 'later', hour: 11 })]);
    await settle();
    expect(t.fired).toEqual([]);
    expect(t.sent.at(-1)?.map((alarm) => alarm.fireAtMs)).toEqual([SUNDAY_TEN + 3_600_000]);
    t.setNow(SUNDAY_TEN + 3_600_000);
    t.raise();
    await settle();
    expect(t.fired.map((entry) => entry.id)).toEqual(['later']);
    t.raise();
    await settle();
    expect(t.fired).toHaveLength(1);
    t.stop();
    expect(t.sent.at(-1)).toEqual([]);
  });

  it('goes on with the check when the storage refuses to mark a schedule fired', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const t = setUp([schedule({ id: 'one' }), schedule({ id: 'two' })], { loading: true });
    t.storage.refuse = true;
    runInAction(() => (t.host.bootstrapLoading = false));
    await settle();
    expect(t.fired.map((entry) => entry.id)).toEqual(['one', 'two']);
    expect(t.store.get('one')?.lastFiredLocalDate).toBe('2026-08-23');
    expect(warn).toHaveBeenCalledWith('scheduleRunner: marking the schedule fired failed', {
      scheduleId: 'one',
      error: 'quota exceeded',
    });
    // The run is lost to the storage too, yet the session is alerted and opened.
    expect(t.opened).toEqual(['sess-1', 'sess-1']);
  });

  it('waits for the venues before its first check, at most 30 seconds', async () => {
    const t = setUp([schedule()], { loading: true });
    await settle();
    expect(t.groups).toEqual([]);
    runInAction(() => (t.host.bootstrapLoading = false));
    await settle();
    expect(t.fired).toHaveLength(1);

    const slow = setUp([schedule()], { loading: true });
    expect(slow.timers).toHaveLength(1);
    slow.timers[0]!();
    await settle();
    expect(slow.groups).toEqual([SCHEDULE_ALARM_GROUP]);
    expect(slow.fired).toHaveLength(1);

    const gone = setUp([schedule()], { loading: true });
    gone.stop();
    runInAction(() => (gone.host.bootstrapLoading = false));
    gone.timers[0]?.();
    await settle();
    expect(gone.groups).toEqual([]);
    expect(VENUE_WAIT_MS).toBe(30_000);
  });
});
