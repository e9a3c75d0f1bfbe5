import { observable, runInAction } from 'mobx';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { logger } from '../foundation/logger';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import {
  alarmGroupOf,
  nativeAlarmPort,
  openAlarmPort,
  runAlarms,
  startAlarmRunner,
  timerAlarmPort,
  TIMER_BOUND_MS,
  type AlarmPort,
  type ScheduleAlarm,
} from './alarmRunner';

const alarm = (id: string, fireAtMs: number): ScheduleAlarm => ({ id, fireAtMs, title: 't', body: 'b' });
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function fakePort(options: { failSend?: boolean; failListen?: boolean } = {}) {
  const sent: ScheduleAlarm[][] = [];
  let fire: (() => void) | null = null;
  const unsubscribe = vi.fn();
  const port: AlarmPort = {
    async setAlarms(list) {
      sent.push(list);
      if (options.failSend) throw new Error('bridge down');
    },
    async onAlarm(callback) {
      if (options.failListen) throw new Error('no events');
      fire = callback;
      return unsubscribe;
    },
  };
  return { port, sent, unsubscribe, fire: () => fire?.() };
}

let warn: MockInstance<typeof logger.warn>;
let error: MockInstance<typeof logger.error>;
beforeEach(() => {
  warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
  error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('alarmGroupOf', () => {
  it.each([
    [{ group: 'schedule-start', id: 'a' }, 'schedule-start'],
    [{ group: 3 }, undefined],
    [{}, undefined],
    [null, undefined],
    ['schedule-start', undefined],
  ])('%j → %j', (payload, group) => {
    expect(alarmGroupOf(payload)).toBe(group);
  });
});

describe('runAlarms', () => {
  function start(options: { failSend?: boolean; failListen?: boolean } = {}) {
    const fake = fakePort(options);
    const clock = { at: 1000 };
    const lead = observable.box(60_000);
    const events: string[] = [];
    const stop = runAlarms({
      port: fake.port,
      now: () => new Date(clock.at),
      check: (moment) => events.push(`check@${moment.getTime()}`),
      alarms: (moment) => {
        events.push(`alarms@${moment.getTime()}`);
        return [alarm('a', moment.getTime() + lead.get())];
      },
    });
    return { ...fake, clock, lead, events, stop };
  }

  it('checks once, then sends; an observable change sends again', async () => {
    const run = start();
    expect(run.events).toEqual(['check@1000', 'alarms@1000']);
    expect(run.sent).toEqual([[alarm('a', 61_000)]]);
    run.clock.at = 2000;
    runInAction(() => run.lead.set(5000));
    expect(run.events.slice(2)).toEqual(['alarms@2000']);
    expect(run.sent.at(-1)).toEqual([alarm('a', 7000)]);
    run.stop();
  });

  it('an alarm of the group checks, then sends; after stop an alarm does nothing', async () => {
    const run = start();
    await flush();
    run.clock.at = 61_000;
    run.fire();
    expect(run.events.slice(2)).toEqual(['check@61000', 'alarms@61000']);
    expect(run.sent.at(-1)).toEqual([alarm('a', 121_000)]);

    run.stop();
    expect(run.sent.at(-1)).toEqual([]);
    await flush();
    expect(run.unsubscribe).toHaveBeenCalledTimes(1);
    const sends = run.sent.length;
    run.fire();
    runInAction(() => run.lead.set(1));
    expect(run.sent.length).toBe(sends);
    expect(run.events.slice(4)).toEqual([]);
  });

  it('stop before the subscription completes unsubscribes once it does', async () => {
    const run = start();
    run.stop();
    expect(run.unsubscribe).not.toHaveBeenCalled();
    await flush();
    expect(run.unsubscribe).toHaveBeenCalledTimes(1);
  });

  it('failed sends and a failed subscription are logged and the runner goes on', async () => {
    const run = start({ failSend: true, failListen: true });
    await flush();
    runInAction(() => run.lead.set(1));
    await flush();
    expect(run.sent.length).toBe(2);
    expect(warn.mock.calls).toEqual(
      expect.arrayContaining([
        ['alarmRunner: syncing native alarms failed', { error: 'Error: bridge down' }],
        ['alarmRunner: listening for native alarms failed', { error: 'Error: no events' }],
      ]),
    );
    run.stop();
  });
});

describe('startAlarmRunner', () => {
  const options = { alarms: () => [alarm('a', 5)], check: vi.fn() };

  it('runs once the port opens; stop sends [] and unsubscribes', async () => {
    const fake = fakePort();
    const stop = startAlarmRunner('session-deadline', options, async () => fake.port);
    expect(fake.sent).toEqual([]);
    await flush();
    expect(fake.sent).toEqual([[alarm('a', 5)]]);
    stop();
    await flush();
    expect(fake.sent.at(-1)).toEqual([]);
    expect(fake.unsubscribe).toHaveBeenCalledTimes(1);
  });

  it('stopped before the port opens: nothing is ever sent or checked', async () => {
    const fake = fakePort();
    const check = vi.fn();
    let open: (port: AlarmPort) => void = () => undefined;
    const stop = startAlarmRunner(
      'session-deadline',
      { ...options, check },
      () => new Promise((r) => (open = r)),
    );
    stop();
    open(fake.port);
    await flush();
    expect(fake.sent).toEqual([]);
    expect(check).not.toHaveBeenCalled();
  });

  it('an unopenable port logs once and runs nothing', async () => {
    const check = vi.fn();
    startAlarmRunner('schedule-start', { ...options, check }, () => Promise.reject(new Error('no bridge')));
    await flush();
    expect(error.mock.calls).toEqual([
      ['alarmRunner: native alarms unavailable', { group: 'schedule-start', error: 'Error: no bridge' }],
    ]);
    expect(check).not.toHaveBeenCalled();
  });
});

describe('nativeAlarmPort over the fake platform', () => {
  let fake: FakePlatform;
  beforeEach(() => {
    fake = installFakePlatform();
  });
  afterEach(() => fake.uninstall());

  it('sends the group and its list, and answers only its own group', async () => {
    const port = await openAlarmPort('session-deadline');
    await port.setAlarms([alarm('s1', 99)]);
    expect(fake.callsOf('set_schedule_alarms')).toEqual([
      { group: 'session-deadline', alarms: [alarm('s1', 99)] },
    ]);

    const fired = vi.fn();
    const stop = await port.onAlarm(fired);
    fake.emit('schedule-alarm', { group: 'schedule-start', id: 'x' });
    fake.emit('schedule-alarm', { id: 'x' });
    fake.emit('schedule-alarm', null);
    fake.emit('schedule-alarm', { group: 'session-deadline', id: 's1' });
    expect(fired.mock.calls).toEqual([[]]);
    await stop();
    fake.emit('schedule-alarm', { group: 'session-deadline', id: 's1' });
    expect(fired).toHaveBeenCalledTimes(1);
  });

  it('a refused command fails the send', async () => {
    fake.fail('set_schedule_alarms', 'invalid args');
    const { invoke } = await import('../platform/core');
    const { listen } = await import('../platform/event');
    await expect(nativeAlarmPort(invoke, listen, 'schedule-start').setAlarms([])).rejects.toBeDefined();
  });
});

describe('timerAlarmPort', () => {
  it.each([
    ['the earliest alarm', [alarm('b', 9000), alarm('a', 4000)], 3000],
    ['0 for the past', [alarm('a', 500)], 0],
    ['capped at the timer bound', [alarm('a', 1000 + TIMER_BOUND_MS + 5)], TIMER_BOUND_MS],
  ])('delay: %s', async (_name, alarms, delay) => {
    vi.useFakeTimers({ now: 1000 });
    const port = timerAlarmPort();
    const fired = vi.fn();
    await port.onAlarm(fired);
    await port.setAlarms(alarms);
    if (delay > 0) {
      vi.advanceTimersByTime(delay - 1);
      expect(fired).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(delay > 0 ? 1 : 0);
    expect(fired).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(TIMER_BOUND_MS);
    expect(fired).toHaveBeenCalledTimes(1);
  });

  it('[] cancels, a new list replaces the timer, unsubscribe cancels', async () => {
    vi.useFakeTimers({ now: 0 });
    const port = timerAlarmPort();
    const fired = vi.fn();
    const stop = await port.onAlarm(fired);
    await port.setAlarms([alarm('a', 100)]);
    await port.setAlarms([]);
    vi.advanceTimersByTime(1000);
    expect(fired).not.toHaveBeenCalled();

    await port.setAlarms([alarm('a', Date.now() + 100)]);
    await port.setAlarms([alarm('a', Date.now() + 300)]);
    vi.advanceTimersByTime(299);
    expect(fired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fired).toHaveBeenCalledTimes(1);

    await port.setAlarms([alarm('a', Date.now() + 2000)]);
    await stop();
    vi.advanceTimersByTime(5000);
    expect(fired).toHaveBeenCalledTimes(1);
  });

  it('outside an application window the port is a timer port', async () => {
    vi.useFakeTimers({ now: 0 });
    const port = await openAlarmPort('schedule-start');
    const fired = vi.fn();
    await port.onAlarm(fired);
    await port.setAlarms([alarm('a', 10)]);
    vi.advanceTimersByTime(10);
    expect(fired).toHaveBeenCalledTimes(1);
  });
});
