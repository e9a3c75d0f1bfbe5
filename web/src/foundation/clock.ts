import { makeAutoObservable } from 'mobx';
import { isAppWindow } from '../platform/core';
import { errorText, logger } from './logger';

export { isAppWindow } from '../platform/core';

export interface SystemClockFormat {
  locale: string;
  hour12: boolean;
}

export type ClockFormatReader = () => Promise<SystemClockFormat | null>;

/**
 * The clock format a formatter that shows the hour resolves to for a locale
 * (the page's default locale when none is given). A locale's own preference
 * can be overridden by its "-u-hc-" extension; "h24" counts 1 to 24 and is a
 * 24-hour clock.
 */
export function defaultClockFormat(locale?: string): SystemClockFormat {
  const options = new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions();
  return { locale: options.locale, hour12: options.hourCycle === 'h11' || options.hourCycle === 'h12' };
}

export class ClockFormatStore {
  format: SystemClockFormat;

  constructor(initial: SystemClockFormat = defaultClockFormat()) {
    this.format = initial;
    makeAutoObservable(this, {}, { autoBind: true });
  }

  set(format: SystemClockFormat): void {
    this.format = format;
  }
}

export const clockFormatStore = new ClockFormatStore();

async function readNativeClockFormat(): Promise<SystemClockFormat | null> {
  if (!isAppWindow()) return null;
  const { invoke } = await import('../platform/core');
  return invoke<SystemClockFormat | null>('system_clock_format');
}

function isClockFormat(value: unknown): value is SystemClockFormat {
  if (typeof value !== 'object' || value === null) return false;
  const { locale, hour12 } = value as Record<string, unknown>;
  return typeof locale === 'string' && typeof hour12 === 'boolean';
}

/** Reads the system clock format once and keeps it for the page's life; never rejects. */
export async function loadSystemClockFormat(
  reader: ClockFormatReader = readNativeClockFormat,
  store: ClockFormatStore = clockFormatStore,
): Promise<void> {
  try {
    const format = await reader();
    if (format === null || format === undefined) return;
    // A malformed answer would make every later format call throw; keep the default.
    if (!isClockFormat(format)) throw new Error('unexpected clock format answer');
    store.set({ locale: format.locale, hour12: format.hour12 });
  } catch (reason) {
    logger.warn('clockFormat: reading the system clock format failed', { error: errorText(reason) });
  }
}

export type Instant = Date | number;

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  // A locale tag or zone the engine rejects must not break a render: drop the
  // offending part and keep the rest.
  const { timeZone: _zone, ...withoutZone } = options;
  const attempts: [string | undefined, Intl.DateTimeFormatOptions][] = [
    [locale, options],
    [undefined, options],
    [locale, withoutZone],
  ];
  for (const [tag, opts] of attempts) {
    try {
      return new Intl.DateTimeFormat(tag, opts);
    } catch {
      // try the next, safer combination
    }
  }
  return new Intl.DateTimeFormat(undefined, withoutZone);
}

/** Hour and two-digit minute in the computer's zone, in the system clock format. */
export function formatClockTime(instant: Instant, store: ClockFormatStore = clockFormatStore): string {
  const { locale, hour12 } = store.format;
  return formatter(locale, { hour: 'numeric', minute: '2-digit', hour12 }).format(instant);
}

/** Medium date and short time, in the given IANA zone or the computer's. */
export function formatDateTime(
  instant: Instant,
  timeZone?: string | null,
  store: ClockFormatStore = clockFormatStore,
): string {
  const { locale, hour12 } = store.format;
  const options: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short', hour12 };
  if (timeZone) options.timeZone = timeZone;
  return formatter(locale, options).format(instant);
}

// 2026-08-23 12:00 UTC is a Sunday; formatting in UTC keeps the name
// independent of the computer's zone.
const REFERENCE_SUNDAY_MS = Date.UTC(2026, 7, 23, 12, 0, 0);
const DAY_MS = 86_400_000;

/** Full weekday name; index 0 is Sunday. */
export function weekdayLabel(index: number, locale?: string): string {
  return formatter(locale, { weekday: 'long', timeZone: 'UTC' }).format(REFERENCE_SUNDAY_MS + index * DAY_MS);
}
