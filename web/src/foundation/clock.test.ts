import { autorun } from 'mobx';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ClockFormatStore,
  defaultClockFormat,
  formatClockTime,
  formatDateTime,
  loadSystemClockFormat,
  weekdayLabel,
  type SystemClockFormat,
} from './clock';
import { logger } from './logger';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
  vi.restoreAllMocks();
});

// 2026-03-10 15:05 UTC
const INSTANT = Date.UTC(2026, 2, 10, 15, 5);

describe('weekdayLabel', () => {
  it.each(['UTC', 'Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/Los_Angeles', 'Asia/Kolkata'])(
    'does not depend on the computer zone (%s)',
    (tz) => {
      process.env.TZ = tz;
      expect(weekdayLabel(0, 'en')).toBe('Sunday');
      expect(weekdayLabel(6, 'en')).toBe('Saturday');
      expect(weekdayLabel(1, 'de')).toBe('Montag');
    },
  );
});

describe('formatClockTime', () => {
  it.each<[string, SystemClockFormat, string, RegExp]>([
    ['de forced to 12-hour', { locale: 'de', hour12: true }, 'UTC', /^3:05\s?(PM|nachm\.)$/i],
    ['de 24-hour', { locale: 'de', hour12: false }, 'UTC', /^15:05$/],
    ['en-US 24-hour', { locale: 'en-US', hour12: false }, 'UTC', /^15:05$/],
    ['en-US 12-hour', { locale: 'en-US', hour12: true }, 'UTC', /^3:05\sPM$/],
    ['computer zone is used', { locale: 'en-GB', hour12: false }, 'Asia/Kolkata', /^20:35$/],
    ['zone west of UTC', { locale: 'en-US', hour12: true }, 'Pacific/Pago_Pago', /^4:05\sAM$/],
  ])('%s', (_name, format, tz, expected) => {
    process.env.TZ = tz;
    expect(formatClockTime(INSTANT, new ClockFormatStore(format))).toMatch(expected);
    expect(formatClockTime(new Date(INSTANT), new ClockFormatStore(format))).toMatch(expected);
  });

  it('keeps working with a locale the engine rejects', () => {
    process.env.TZ = 'UTC';
    const store = new ClockFormatStore({ locale: 'not a locale!', hour12: false });
    expect(formatClockTime(INSTANT, store)).toMatch(/15.05/);
  });
});

describe('formatDateTime', () => {
  it('uses medium date, short time and the 12-hour choice', () => {
    process.env.TZ = 'UTC';
    const store = new ClockFormatStore({ locale: 'en-US', hour12: true });
    expect(formatDateTime(INSTANT, undefined, store)).toMatch(/^Mar 10, 2026,? (at )?3:05\sPM$/);
    store.set({ locale: 'de', hour12: false });
    expect(formatDateTime(INSTANT, undefined, store)).toMatch(/^10\.03\.2026, 15:05$/);
  });

  it('formats in a given IANA zone, else the computer zone', () => {
    process.env.TZ = 'Pacific/Kiritimati'; // UTC+14: already the 11th
    const store = new ClockFormatStore({ locale: 'en-GB', hour12: false });
    expect(formatDateTime(INSTANT, null, store)).toMatch(/^11 Mar 2026,? 05:05$/);
    expect(formatDateTime(INSTANT, 'Europe/Berlin', store)).toMatch(/^10 Mar 2026,? 16:05$/);
  });
});

describe('formatters follow the store', () => {
  it('re-run an observer when the format changes', () => {
    process.env.TZ = 'UTC';
    const store = new ClockFormatStore({ locale: 'en-US', hour12: false });
    const seen: string[] = [];
    const stop = autorun(() => seen.push(formatClockTime(INSTANT, store)));
    store.set({ locale: 'en-US', hour12: true });
    stop();
    expect(seen).toHaveLength(2);
    expect(seen[0]).toBe('15:05');
    expect(seen[1]).toMatch(/^3:05\sPM$/);
  });
});

describe('loadSystemClockFormat', () => {
  const initial = { locale: 'en-US', hour12: false };

  it('stores a non-null answer', async () => {
    const store = new ClockFormatStore(initial);
    await loadSystemClockFormat(async () => ({ locale: 'de-DE', hour12: true }), store);
    expect(store.format).toEqual({ locale: 'de-DE', hour12: true });
  });

  it('keeps the default on null without a warning', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const store = new ClockFormatStore(initial);
    await loadSystemClockFormat(async () => null, store);
    expect(store.format).toEqual(initial);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<SystemClockFormat | null>, string]>([
    [
      'a refusal',
      () => Promise.reject('Command system_clock_format not allowed by ACL'),
      'Command system_clock_format not allowed by ACL',
    ],
    ['a thrown error', () => Promise.reject(new Error('bridge gone')), 'Error: bridge gone'],
    ['a malformed answer', async () => ({ locale: 5 }) as never, 'Error: unexpected clock format answer'],
  ])('warns and keeps the default on %s, never rejecting', async (_name, reader, error) => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const store = new ClockFormatStore(initial);
    await expect(loadSystemClockFormat(reader, store)).resolves.toBeUndefined();
    expect(store.format).toEqual(initial);
    expect(warn).toHaveBeenCalledWith('clockFormat: reading the system clock format failed', { error });
  });

  it.each([
    ['control window', 'control', { locale: 'de-DE', hour12: true }, false],
    ['overlay window (refused)', 'ov-s1-o1', initial, true],
  ] as const)('reads through the platform in the %s', async (_name, label, expected, warns) => {
    const { installFakePlatform } = await import('../platform/fake');
    const platform = installFakePlatform({
      label,
      answers: { system_clock_format: { locale: 'de-DE', hour12: true } },
    });
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    try {
      const store = new ClockFormatStore(initial);
      await loadSystemClockFormat(undefined, store);
      expect(store.format).toEqual(expected);
      expect(warn).toHaveBeenCalledTimes(warns ? 1 : 0);
    } finally {
      platform.uninstall();
    }
  });

  it('answers null outside an application window with the default reader', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const store = new ClockFormatStore(initial);
    await loadSystemClockFormat(undefined, store);
    expect(store.format).toEqual(initial);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('page default format', () => {
  it.each<[string, SystemClockFormat]>([
    ['en-US', { locale: 'en-US', hour12: true }],
    ['de-DE', { locale: 'de-DE', hour12: false }],
    ['en-GB', { locale: 'en-GB', hour12: false }],
    ['en-US-u-hc-h23', { locale: 'en-US-u-hc-h23', hour12: false }],
    ['de-DE-u-hc-h12', { locale: 'de-DE-u-hc-h12', hour12: true }],
    ['ja-JP-u-hc-h11', { locale: 'ja-JP-u-hc-h11', hour12: true }],
    ['en-US-u-hc-h24', { locale: 'en-US-u-hc-h24', hour12: false }],
  ])('%s gives %j', (locale, expected) => {
    expect(defaultClockFormat(locale)).toEqual(expected);
  });

  it('is where a store without a format starts', () => {
    expect(new ClockFormatStore().format).toEqual(defaultClockFormat());
  });
});
