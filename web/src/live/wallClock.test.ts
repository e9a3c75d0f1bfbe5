import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  latestOccurrence,
  localDateKey,
  nextOccurrence,
  occurrenceEnd,
  resolveWallClock,
  shiftWallClockDays,
  wallClockParts,
  weeklyOccurrences,
  type WallClock,
  type WallClockResolution,
  type Weekday,
} from './wallClock';

const NY = 'America/New_York';
const SYDNEY = 'Australia/Sydney';
const at = (iso: string): number => Date.parse(iso);
const clock = (year: number, month: number, day: number, hour: number, minute: number): WallClock => ({
  year,
  month,
  day,
  hour,
  minute,
});

afterEach(() => vi.restoreAllMocks());

describe('wallClockParts', () => {
  it.each([
    ['just before the spring jump', '2026-03-08T06:59:00Z', NY, [2026, 3, 8, 1, 59, 'SUN']],
    ['just after it', '2026-03-08T07:00:00Z', NY, [2026, 3, 8, 3, 0, 'SUN']],
    // An "h24" or 12-hour reading would give 24 or 12 here.
    ['midnight', '2026-03-09T04:00:00Z', NY, [2026, 3, 9, 0, 0, 'MON']],
    ['a date ahead of UTC', '2026-10-03T16:00:00Z', SYDNEY, [2026, 10, 4, 3, 0, 'SUN']],
  ] as const)('%s', (_what, iso, zone, [year, month, day, hour, minute, weekday]) => {
    expect(wallClockParts(at(iso), zone)).toEqual({ year, month, day, hour, minute, weekday });
  });

  it('reads the weekday by its first three letters, and as "SUN" when they name none', () => {
    const real = Intl.DateTimeFormat.prototype.formatToParts;
    const withWeekday = (value: string) =>
      vi.spyOn(Intl.DateTimeFormat.prototype, 'formatToParts').mockImplementation(function (
        this: Intl.DateTimeFormat,
        date?: Date | number,
      ) {
        return real.call(this, date).map((p) => (p.type === 'weekday' ? { ...p, value } : p));
      });
    withWeekday('Wednesday');
    expect(wallClockParts(at('2026-03-08T12:00:00Z'), 'UTC').weekday).toBe('WED');
    withWeekday('Xyz');
    expect(wallClockParts(at('2026-03-08T12:00:00Z'), 'UTC').weekday).toBe('SUN');
  });

  it('throws for an unknown zone on every call, caching nothing for it', () => {
    expect(() => wallClockParts(0, 'Mars/Olympus_Mons')).toThrow(RangeError);
    expect(() => wallClockParts(0, 'Mars/Olympus_Mons')).toThrow(RangeError);
    expect(() => resolveWallClock(clock(2026, 1, 1, 0, 0), 'Mars/Olympus_Mons')).toThrow(RangeError);
  });
});

describe('resolveWallClock', () => {
  it.each<[string, WallClock, string, WallClockResolution]>([
    [
      'New York spring gap',
      clock(2026, 3, 8, 2, 30),
      NY,
      { instant: at('2026-03-08T07:00Z'), resolution: 'gap' },
    ],
    [
      'New York autumn overlap',
      clock(2026, 11, 1, 1, 30),
      NY,
      {
        instant: at('2026-11-01T05:30Z'),
        resolution: 'overlap',
        alternativeInstant: at('2026-11-01T06:30Z'),
      },
    ],
    [
      'Sydney spring gap',
      clock(2026, 10, 4, 2, 30),
      SYDNEY,
      { instant: at('2026-10-03T16:00Z'), resolution: 'gap' },
    ],
    [
      'an ordinary time',
      clock(2026, 3, 8, 10, 0),
      NY,
      { instant: at('2026-03-08T14:00Z'), resolution: 'exact' },
    ],
    // No reading ever falls on 30 February: the first reading past it.
    [
      'a date that does not exist',
      clock(2026, 2, 30, 10, 0),
      'UTC',
      { instant: at('2026-03-01T00:00Z'), resolution: 'gap' },
    ],
    // Beyond every reading of the window: the naive instant.
    [
      'a time past the window',
      clock(2026, 2, 28, 10, -6000),
      'UTC',
      { instant: at('2026-02-24T06:00Z'), resolution: 'gap' },
    ],
  ])('%s', (_what, wanted, zone, expected) => {
    expect(resolveWallClock(wanted, zone)).toEqual(expected);
  });

  it('shifts by calendar days across a month end and a zone change', () => {
    // 2026-02-28 + 8 days is the spring-forward Sunday in New York.
    expect(shiftWallClockDays(clock(2026, 2, 28, 2, 30), 8, NY)).toEqual({
      instant: at('2026-03-08T07:00Z'),
      resolution: 'gap',
    });
    expect(shiftWallClockDays(clock(2026, 1, 1, 9, 0), -1, 'UTC').instant).toBe(at('2025-12-31T09:00Z'));
  });
});

describe('localDateKey', () => {
  it("gives the zone's date, zero-padded", () => {
    // 23:30 on 8 March in New York is already the 9th in UTC.
    expect(localDateKey(at('2026-03-09T03:30:00Z'), NY)).toBe('2026-03-08');
    expect(localDateKey(at('2026-03-09T03:30:00Z'), 'UTC')).toBe('2026-03-09');
  });
});

describe('weekly occurrences', () => {
  // Monday 2026-03-09 20:00 in New York (EDT since the day before).
  const MONDAY_NOW = at('2026-03-10T00:00:00Z');
  const spec = (weekday: Weekday, hour = 19, minute = 0) => ({ weekday, hour, minute, timeZone: NY });

  it.each<[Weekday, string[]]>([
    ['MON', ['2026-03-03T00:00Z', '2026-03-09T23:00Z', '2026-03-16T23:00Z']],
    ['WED', ['2026-03-05T00:00Z', '2026-03-11T23:00Z']],
    ['SUN', ['2026-03-08T23:00Z', '2026-03-15T23:00Z']],
  ])('for %s on a Monday', (weekday, expected) => {
    expect(weeklyOccurrences(spec(weekday), MONDAY_NOW)).toEqual(expected.map(at));
  });

  it("go by the zone's date, not the UTC date", () => {
    // Already Tuesday in UTC, still Monday in New York.
    expect(weeklyOccurrences(spec('TUE'), MONDAY_NOW)).toEqual(
      ['2026-03-04T00:00Z', '2026-03-10T23:00Z'].map(at),
    );
  });

  it('at an occurrence exactly: the latest is it, the next a week later', () => {
    const occurrence = at('2026-03-09T23:00Z');
    expect(latestOccurrence(spec('MON'), occurrence)).toBe(occurrence);
    expect(nextOccurrence(spec('MON'), occurrence)).toBe(at('2026-03-16T23:00Z'));
    expect(latestOccurrence(spec('MON'), occurrence - 1)).toBe(at('2026-03-03T00:00Z'));
  });

  it('a weekday outside the seven names has none', () => {
    const odd = { ...spec('MON'), weekday: 'mon' as Weekday };
    expect(weeklyOccurrences(odd, MONDAY_NOW)).toEqual([]);
    expect(latestOccurrence(odd, MONDAY_NOW)).toBeNull();
    expect(nextOccurrence(odd, MONDAY_NOW)).toBeNull();
  });
});

describe('occurrenceEnd', () => {
  // 22:00 on Friday 2026-03-06 in New York (EST).
  const START = at('2026-03-07T03:00:00Z');

  it.each([
    ['an earlier time: next day', 1, 0, '2026-03-07T06:00Z'],
    ['a later time: same day', 23, 0, '2026-03-07T04:00Z'],
    ['the start time itself: next day', 22, 0, '2026-03-08T03:00Z'],
  ])('%s', (_what, hour, minute, expected) => {
    expect(occurrenceEnd(START, hour, minute, NY)).toBe(at(expected));
  });

  it('an end inside a forward jump is the first minute after it', () => {
    // Start 01:00 EST on the spring-forward day; 02:30 does not exist.
    expect(occurrenceEnd(at('2026-03-08T06:00:00Z'), 2, 30, NY)).toBe(at('2026-03-08T07:00Z'));
    // From 03:30 EDT the gap's 03:00 is earlier than the start: next day.
    expect(occurrenceEnd(at('2026-03-08T07:30:00Z'), 2, 30, NY)).toBe(at('2026-03-09T06:30Z'));
  });
});
