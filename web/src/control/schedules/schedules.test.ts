import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../../foundation/logger';
import type { Venue } from '../../foundation/stores/hostStore';
import {
  blankScheduleWifi,
  expandScheduleName,
  firedLocalDate,
  isScheduleDue,
  nextScheduleFire,
  resolveScheduleDraft,
  scheduleAlarms,
  scheduleDeadline,
  scheduleEndInstant,
  scheduleRule,
  type ScheduleRecord,
} from './schedules';
import { defaultSessionDraft } from '../../foundation/cloud/drafts';
import { schedule } from './testing';

const BERLIN = 'Europe/Berlin';
const NY = 'America/New_York';
const at = (iso: string) => new Date(iso);
const ms = (iso: string) => Date.parse(iso);

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
  vi.restoreAllMocks();
});

describe('due test and next fire time in explicit zones', () => {
  // 2026-08-23 is a Sunday; Berlin is two hours ahead of UTC in summer.
  it.each([
    ['at the occurrence', schedule(), '2026-08-23T08:00:00.000Z', true],
    ['a moment before the window closes', schedule(), '2026-08-23T08:14:59.999Z', true],
    ['when the window closes', schedule(), '2026-08-23T08:15:00.000Z', false],
    ['a moment before the occurrence', schedule(), '2026-08-23T07:59:59.999Z', false],
    ['once fired on its date', schedule({ lastFiredLocalDate: '2026-08-23' }), '2026-08-23T08:05:00Z', false],
    ['fired the week before', schedule({ lastFiredLocalDate: '2026-08-16' }), '2026-08-23T08:05:00Z', true],
    ['midnight is a valid time', schedule({ hour: 0, minute: 0 }), '2026-08-22T22:01:00Z', true],
    ['switched off', schedule({ enabled: false }), '2026-08-23T08:00:00Z', false],
    ['without weekday', schedule({ weekday: '' }), '2026-08-23T08:00:00Z', false],
    ['without hour', schedule({ hour: undefined as unknown as number }), '2026-08-23T08:00:00Z', false],
    // A Saturday 23:55 window runs past midnight; its date stays Saturday's.
    [
      'Saturday 23:55 checked on Sunday 00:05',
      schedule({ weekday: 'SAT', hour: 23, minute: 55 }),
      '2026-08-22T22:05:00Z',
      true,
    ],
    // New York jumps from 02:00 to 03:00 on 2026-03-08: 02:30 fires at 03:00 (07:00 UTC).
    [
      'a start inside the spring gap, at the jump',
      schedule({ timeZone: NY, hour: 2, minute: 30 }),
      '2026-03-08T07:00:00Z',
      true,
    ],
    [
      'and not a minute before it',
      schedule({ timeZone: NY, hour: 2, minute: 30 }),
      '2026-03-08T06:59:00Z',
      false,
    ],
  ])('%s', (_what, record, iso, due) => {
    expect(isScheduleDue(record, at(iso))).toBe(due);
  });

  it('fires Sunday 10:00 in Berlin once, then waits a week', () => {
    const record = schedule();
    const check = at('2026-08-23T08:03:00Z');
    expect(nextScheduleFire(record, check)).toBe(check.getTime());
    const rule = scheduleRule(record)!;
    const fired = { ...record, lastFiredLocalDate: firedLocalDate(rule, check) };
    expect(fired.lastFiredLocalDate).toBe('2026-08-23');
    expect(isScheduleDue(fired, at('2026-08-23T08:10:00Z'))).toBe(false);
    expect(nextScheduleFire(fired, check)).toBe(ms('2026-08-30T08:00:00Z'));
    expect(nextScheduleFire(record, at('2026-08-23T07:00:00Z'))).toBe(ms('2026-08-23T08:00:00Z'));
  });

  it('takes the fire date of a window past midnight from its occurrence', () => {
    const rule = scheduleRule(schedule({ weekday: 'SAT', hour: 23, minute: 55 }))!;
    expect(firedLocalDate(rule, at('2026-08-22T22:05:00Z'))).toBe('2026-08-22');
  });

  it('fires a time the clock falls back over once, at its first reading', () => {
    // New York falls back from 02:00 to 01:00 on 2026-11-01: 01:30 reads at 05:30 and 06:30 UTC.
    const record = schedule({ timeZone: NY, hour: 1, minute: 30 });
    expect(isScheduleDue(record, at('2026-11-01T05:30:00Z'))).toBe(true);
    const fired = {
      ...record,
      lastFiredLocalDate: firedLocalDate(scheduleRule(record)!, at('2026-11-01T05:31:00Z')),
    };
    expect(isScheduleDue(fired, at('2026-11-01T06:30:00Z'))).toBe(false);
    expect(isScheduleDue(record, at('2026-11-01T06:35:00Z'))).toBe(false);
    expect(nextScheduleFire(fired, at('2026-11-01T06:30:00Z'))).toBe(ms('2026-11-08T06:30:00Z'));
  });

  it("follows the computer's zone for an empty zone, and keeps a named one", () => {
    const local = schedule({ timeZone: '' });
    const named = schedule({ timeZone: BERLIN });
    const berlinTen = at('2026-08-23T08:00:00Z');
    const newYorkTen = at('2026-08-23T14:00:00Z');
    process.env.TZ = BERLIN;
    expect([isScheduleDue(local, berlinTen), isScheduleDue(local, newYorkTen)]).toEqual([true, false]);
    process.env.TZ = NY;
    expect([isScheduleDue(local, berlinTen), isScheduleDue(local, newYorkTen)]).toEqual([false, true]);
    expect(isScheduleDue(named, berlinTen)).toBe(true);
  });

  it('treats an unknown zone as switched off, with one warning', () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const record = schedule({ id: 'sch-mars', timeZone: 'Mars/Olympus_Mons' });
    expect(isScheduleDue(record, at('2026-08-23T08:00:00Z'))).toBe(false);
    expect(nextScheduleFire(record, at('2026-08-23T08:00:00Z'))).toBeNull();
    expect(scheduleAlarms([record], at('2026-08-23T08:00:00Z'), () => ({ title: '', body: '' }))).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('schedules: unknown time zone, schedule treated as switched off', {
      scheduleId: 'sch-mars',
      timeZone: 'Mars/Olympus_Mons',
    });
  });
});

describe('end instant and deadline', () => {
  it.each([
    [
      'the same evening',
      { hour: 21, endHour: 22, endMinute: 0 },
      '2026-08-23T19:00:00Z',
      '2026-08-23T20:00:00Z',
    ],
    ['past midnight', { hour: 22, endHour: 1, endMinute: 0 }, '2026-08-23T20:00:00Z', '2026-08-23T23:00:00Z'],
    [
      'equal to the start: a day later',
      { hour: 10, endHour: 10, endMinute: 0 },
      '2026-08-23T08:00:00Z',
      '2026-08-24T08:00:00Z',
    ],
    // Saturday 10:00 to Sunday 10:00 across New York's spring jump is 23 hours.
    [
      'a day later across a clock change',
      { timeZone: NY, weekday: 'SAT', endHour: 10, endMinute: 0 },
      '2026-03-07T15:00:00Z',
      '2026-03-08T14:00:00Z',
    ],
  ])('ends %s', (_what, overrides, start, end) => {
    expect(scheduleEndInstant(schedule(overrides), ms(start))).toBe(ms(end));
  });

  it('has no end without both end fields or without a rule', () => {
    expect(scheduleEndInstant(schedule({ endHour: 11 }), ms('2026-08-23T08:00:00Z'))).toBeNull();
    expect(scheduleEndInstant(schedule({ enabled: false, endHour: 11, endMinute: 0 }), 0)).toBeNull();
  });

  const session = { sessionId: 'sess-1', sessionName: 'Sunday service' };
  it('arms a deadline from the occurrence, not from the check', () => {
    const record = schedule({ endHour: 10, endMinute: 5 });
    expect(scheduleDeadline(record, session, at('2026-08-23T08:03:00Z'))).toEqual({
      sessionId: 'sess-1',
      sessionName: 'Sunday service',
      environment: 'prod',
      region: 'eu',
      userId: 'host-1',
      endsAt: ms('2026-08-23T08:05:00Z'),
      scheduleId: 'sch-1',
      startsAt: ms('2026-08-23T08:00:00Z'),
    });
    // The end has passed when the check comes at 10:07.
    expect(scheduleDeadline(record, session, at('2026-08-23T08:07:00Z'))).toBeNull();
    expect(scheduleDeadline(schedule(), session, at('2026-08-23T08:03:00Z'))).toBeNull();
  });
});

describe('scheduleAlarms', () => {
  it('gives the next occurrence, now for a due schedule, and nothing without a rule', () => {
    const now = at('2026-08-23T08:05:00Z');
    const describe = vi.fn((record: ScheduleRecord, fireAtMs: number) => ({
      title: 'Starting',
      body: `${record.name}@${fireAtMs}`,
    }));
    const alarms = scheduleAlarms(
      [
        schedule({ id: 'due' }),
        schedule({ id: 'off', enabled: false }),
        schedule({ id: 'waiting', weekday: 'MON' }),
        schedule({ id: 'fired', lastFiredLocalDate: '2026-08-23' }),
      ],
      now,
      describe,
    );
    expect(alarms).toEqual([
      { id: 'due', fireAtMs: now.getTime(), title: 'Starting', body: `Sunday service@${now.getTime()}` },
      {
        id: 'waiting',
        fireAtMs: ms('2026-08-24T08:00:00Z'),
        title: 'Starting',
        body: `Sunday service@${ms('2026-08-24T08:00:00Z')}`,
      },
      {
        id: 'fired',
        fireAtMs: ms('2026-08-30T08:00:00Z'),
        title: 'Starting',
        body: `Sunday service@${ms('2026-08-30T08:00:00Z')}`,
      },
    ]);
  });
});

describe('drafts and names of a firing', () => {
  const venue: Venue = {
    venueId: 'venue-1',
    venueName: 'Grace Hall',
    displayName: 'Grace',
    wifiNetworkName: 'grace-guest',
    wifiPassword: 'hymns',
    email: 'office@grace.test',
  };

  it('takes the Wi-Fi details from the venue at firing time', () => {
    const draft = { ...defaultSessionDraft(), wifiNetworkName: 'old', wifiPassword: '', inputLanguage: 'en' };
    expect(resolveScheduleDraft(schedule({ draft }), venue)).toMatchObject({
      inputLanguage: 'en',
      wifiNetworkName: 'grace-guest',
      wifiPassword: 'hymns',
    });
    const bare = { venueId: 'venue-1', wifiNetworkName: null, wifiPassword: null };
    expect(resolveScheduleDraft(schedule({ draft }), bare)).toMatchObject({
      wifiNetworkName: 'old',
      wifiPassword: '',
    });
    // Without a stored draft, the venue's default one.
    expect(resolveScheduleDraft(schedule(), venue)).toMatchObject({
      statsEmail: 'office@grace.test',
      wifiPassword: 'hymns',
    });
  });

  it('never keeps a Wi-Fi password on a record', () => {
    const record = schedule({ draft: { ...defaultSessionDraft(), wifiPassword: 'secret' } });
    expect(blankScheduleWifi(record).draft?.wifiPassword).toBe('');
    const clean = schedule({ draft: defaultSessionDraft() });
    expect(blankScheduleWifi(clean)).toBe(clean);
    expect(blankScheduleWifi(schedule())).toEqual(schedule());
  });

  it.each([
    ['the name when the template is empty', schedule(), venue, 'Sunday service'],
    [
      'the name when the template is only blanks',
      schedule({ nameTemplate: ' \t  ' }),
      venue,
      'Sunday service',
    ],
    ['the venue name', schedule({ nameTemplate: '{venue} service' }), venue, 'Grace Hall service'],
    ['the display name next', schedule({ nameTemplate: '$venue' }), { ...venue, venueName: null }, 'Grace'],
    ['the venue id last', schedule({ nameTemplate: '$venue' }), { venueId: 'venue-1' }, 'venue-1'],
    ['the token without a venue', schedule({ nameTemplate: '{venue} service' }), null, '{venue} service'],
  ])('names the session after %s', (_what, record, which, expected) => {
    expect(expandScheduleName(record, which, at('2026-08-23T08:00:00Z'))).toBe(expected);
  });
});
