// Wall-clock times in a named time zone, turned into instants and back, and
// the occurrences of a weekly time. The platform's time-zone database decides
// every offset; nothing here knows a zone's rules. Only formatToParts and the
// hourCycle option are used, which both engines the app runs on (the web view
// and Node in tests) offer alike.

export const WEEKDAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'] as const;
export type Weekday = (typeof WEEKDAYS)[number];

/** A calendar date and a time of day without a zone. */
export interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

export interface ZonedWallClock extends WallClock {
  weekday: Weekday;
}

export type Resolution = 'exact' | 'overlap' | 'gap';

export interface WallClockResolution {
  instant: number;
  resolution: Resolution;
  /** With "overlap" only: the second instant at which the time occurs. */
  alternativeInstant?: number;
}

export interface WeeklySpec {
  weekday: Weekday;
  hour: number;
  minute: number;
  timeZone: string;
}

const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;
/** Half the window scanned around the naive instant: wider than any zone's offset from UTC. */
const SCAN_MINUTES = 2160;

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(timeZone);
  if (formatter === undefined) {
    // Constructed before it is cached: a zone the platform rejects throws
    // here and leaves no entry behind, so the next call throws again.
    formatter = new Intl.DateTimeFormat('en-US', {
      timeZone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
      weekday: 'short',
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

/** The zone's wall clock at an instant. */
export function wallClockParts(instant: number, timeZone: string): ZonedWallClock {
  const clock: ZonedWallClock = { year: 0, month: 0, day: 0, hour: 0, minute: 0, weekday: 'SUN' };
  for (const part of formatterFor(timeZone).formatToParts(instant)) {
    switch (part.type) {
      case 'year':
      case 'month':
      case 'day':
      case 'hour':
      case 'minute':
        clock[part.type] = Number(part.value);
        break;
      case 'weekday': {
        const name = part.value.slice(0, 3).toUpperCase();
        clock.weekday = (WEEKDAYS as readonly string[]).includes(name) ? (name as Weekday) : 'SUN';
        break;
      }
      default:
        break;
    }
  }
  return clock;
}

/**
 * The instant of a date and time read as UTC. Plain calendar arithmetic:
 * out-of-range days, months and minutes roll over, and years below 100 stay
 * what they are (Date.UTC would move them into the 1900s).
 */
function utcInstant(year: number, month: number, day: number, hour = 0, minute = 0): number {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, 0, 0);
  return date.getTime();
}

function sameDate(a: WallClock, b: WallClock): boolean {
  return a.year === b.year && a.month === b.month && a.day === b.day;
}

const minuteOfDay = (clock: WallClock): number => clock.hour * 60 + clock.minute;

const orderKey = (clock: WallClock): number =>
  clock.year * 100_000_000 + clock.month * 1_000_000 + clock.day * 10_000 + clock.hour * 100 + clock.minute;

// A scan converts 4321 minutes, and every evaluation of a weekly time asks for
// the same few dates again, so answers are kept by zone and wall-clock time.
// The zone rules do not change while the page runs.
const RESOLVED_LIMIT = 4096;
const resolved = new Map<string, WallClockResolution>();

/** The instant at which the zone's clock reads a wall-clock time, and how it was found. */
export function resolveWallClock(wanted: WallClock, timeZone: string): WallClockResolution {
  const key = `${timeZone}|${wanted.year}|${wanted.month}|${wanted.day}|${wanted.hour}|${wanted.minute}`;
  const known = resolved.get(key);
  if (known !== undefined) return { ...known };
  const answer = scanWallClock(wanted, timeZone);
  if (resolved.size >= RESOLVED_LIMIT) resolved.clear();
  resolved.set(key, answer);
  return { ...answer };
}

function scanWallClock(wanted: WallClock, timeZone: string): WallClockResolution {
  const naive = utcInstant(wanted.year, wanted.month, wanted.day, wanted.hour, wanted.minute);
  const wantedMinute = minuteOfDay(wanted);
  const hits: number[] = [];
  let laterSameDay: number | null = null;
  const readings: Array<[number, ZonedWallClock]> = [];

  // The whole window is always scanned: stopping at the first hit would
  // miss the second reading of a time the clock went back over.
  for (let offset = -SCAN_MINUTES; offset <= SCAN_MINUTES; offset += 1) {
    const instant = naive + offset * MINUTE_MS;
    const clock = wallClockParts(instant, timeZone);
    readings.push([instant, clock]);
    if (sameDate(clock, wanted) && clock.hour === wanted.hour && clock.minute === wanted.minute) {
      hits.push(instant);
    } else if (laterSameDay === null && sameDate(clock, wanted) && minuteOfDay(clock) > wantedMinute) {
      laterSameDay = instant;
    }
  }

  const [first, second] = hits;
  if (first !== undefined && second !== undefined) {
    return { instant: first, resolution: 'overlap', alternativeInstant: second };
  }
  if (first !== undefined) return { instant: first, resolution: 'exact' };
  if (laterSameDay !== null) return { instant: laterSameDay, resolution: 'gap' };

  // No reading on the wanted date at all (a date that does not exist, or a
  // day the zone skipped): the first reading past the wanted time.
  const wantedKey = orderKey(wanted);
  const after = readings.find(([, clock]) => orderKey(clock) > wantedKey);
  return { instant: after ? after[0] : naive, resolution: 'gap' };
}

/** The same time of day a whole number of calendar days later (or earlier), resolved in the zone. */
export function shiftWallClockDays(clock: WallClock, days: number, timeZone: string): WallClockResolution {
  const date = new Date(utcInstant(clock.year, clock.month, clock.day + days));
  return resolveWallClock(
    {
      year: date.getUTCFullYear(),
      month: date.getUTCMonth() + 1,
      day: date.getUTCDate(),
      hour: clock.hour,
      minute: clock.minute,
    },
    timeZone,
  );
}

const twoDigits = (value: number): string => String(value).padStart(2, '0');

/** The zone's calendar date of an instant, as YYYY-MM-DD. */
export function localDateKey(instant: number, timeZone: string): string {
  const { year, month, day } = wallClockParts(instant, timeZone);
  return `${year}-${twoDigits(month)}-${twoDigits(day)}`;
}

/** The occurrences of a weekly time from a week before today's date in its zone to a week after. */
export function weeklyOccurrences(spec: WeeklySpec, now: number): number[] {
  const today = wallClockParts(now, spec.timeZone);
  const reference = utcInstant(today.year, today.month, today.day);
  const occurrences: number[] = [];
  for (let offset = -7; offset <= 7; offset += 1) {
    const date = new Date(reference + offset * DAY_MS);
    if (WEEKDAYS[date.getUTCDay()] !== spec.weekday) continue;
    const { instant } = resolveWallClock(
      {
        year: date.getUTCFullYear(),
        month: date.getUTCMonth() + 1,
        day: date.getUTCDate(),
        hour: spec.hour,
        minute: spec.minute,
      },
      spec.timeZone,
    );
    occurrences.push(instant);
  }
  return occurrences;
}

/** The last occurrence not later than now; null for a weekday that is not one of the seven names. */
export function latestOccurrence(spec: WeeklySpec, now: number): number | null {
  const past = weeklyOccurrences(spec, now).filter((instant) => instant <= now);
  return past.length > 0 ? Math.max(...past) : null;
}

/** The first occurrence strictly later than now; null for a weekday that is not one of the seven names. */
export function nextOccurrence(spec: WeeklySpec, now: number): number | null {
  const future = weeklyOccurrences(spec, now).filter((instant) => instant > now);
  return future.length > 0 ? Math.min(...future) : null;
}

/** The first time after the start at which the zone's clock reads the end time, on the start's date or the next. */
export function occurrenceEnd(start: number, endHour: number, endMinute: number, timeZone: string): number {
  const { year, month, day } = wallClockParts(start, timeZone);
  const end: WallClock = { year, month, day, hour: endHour, minute: endMinute };
  const sameDay = resolveWallClock(end, timeZone);
  if (sameDay.instant > start) return sameDay.instant;
  return shiftWallClockDays(end, 1, timeZone).instant;
}
