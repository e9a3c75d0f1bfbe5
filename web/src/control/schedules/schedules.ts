// Weekly schedules kept on this computer: the records, their weekly rule, when
// one is due, when it fires next, when its session ends and the alarms that
// wake the window for it. Pure functions over the platform's time-zone data;
// the store and the runner keep and act on the records.
import { defaultSessionDraft, type SessionFormDraft } from '../../foundation/cloud/drafts';
import { errorMessage, logger } from '../../foundation/logger';
import type { Venue } from '../../foundation/stores/hostStore';
import type { ScheduleAlarm } from '../../live/alarmRunner';
import { createDeadline, type DeadlineRecord, type DeadlineSession } from '../../live/deadlines';
import {
  latestOccurrence,
  localDateKey,
  nextOccurrence,
  occurrenceEnd,
  type Weekday,
  type WeeklySpec,
} from '../../live/wallClock';
import { expandNameTemplate } from '../createSession/expandNameTemplate';

export type ScheduleOutcome = 'started' | 'skipped' | 'error';

export interface ScheduleRun {
  /** Milliseconds since the Unix epoch. */
  firedAt: number;
  outcome: ScheduleOutcome;
  reason?: string;
  sessionId?: string;
}

/**
 * One schedule. Stored records are not checked: a record may lack any field,
 * and one without its weekday, hour or minute behaves as switched off.
 */
export interface ScheduleRecord {
  id: string;
  environment: string;
  region: string;
  userId: string;
  name: string;
  venueId: string;
  weekday: Weekday | string;
  hour: number;
  minute: number;
  endHour?: number;
  endMinute?: number;
  /** Empty: the computer's zone at the moment of evaluation. */
  timeZone: string;
  nameTemplate: string;
  draft?: SessionFormDraft;
  enabled: boolean;
  autoStart: boolean;
  vezororLayoutId?: string;
  lastFiredLocalDate?: string;
  runHistory?: ScheduleRun[];
}

export type WeeklyRule = WeeklySpec;

/** A schedule stays due this long after its occurrence. */
export const DUE_WINDOW_MS = 900_000;
export const RUN_HISTORY_LIMIT = 20;

export function scheduleScopeKey(environment: string, region: string, userId: string): string {
  return `${environment}:${region}:${userId}`;
}

function hasText(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

/** Schedules never store a Wi-Fi password: a firing takes the venue's. */
export function blankScheduleWifi(record: ScheduleRecord): ScheduleRecord {
  const draft = record.draft as Partial<SessionFormDraft> | null | undefined;
  if (typeof draft !== 'object' || draft === null || !hasText(draft.wifiPassword)) return record;
  return { ...record, draft: { ...draft, wifiPassword: '' } as SessionFormDraft };
}

export function resolveScheduleDraft(record: ScheduleRecord, venue: Venue): SessionFormDraft {
  const stored = record.draft;
  const base: SessionFormDraft =
    typeof stored === 'object' && stored !== null ? { ...stored } : defaultSessionDraft(venue);
  const venueWifiName = venue.wifiNetworkName;
  return {
    ...base,
    wifiNetworkName:
      venueWifiName !== null && venueWifiName !== undefined ? venueWifiName : base.wifiNetworkName,
    wifiPassword: venue.wifiPassword ?? '',
  };
}

export function scheduleAutoStart(record: ScheduleRecord): boolean {
  return record.autoStart !== false;
}

/** The computer's zone, read afresh each time: it may change while the app runs. */
export function computerTimeZone(): string {
  return new Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

const knownZones = new Map<string, boolean>();
const reportedZones = new Set<string>();

function isKnownTimeZone(timeZone: string): boolean {
  let known = knownZones.get(timeZone);
  if (known === undefined) {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone });
      known = true;
    } catch {
      known = false;
    }
    knownZones.set(timeZone, known);
  }
  return known;
}

/**
 * The weekly rule of a record, or null when it has none. A zone the platform
 * does not know would make every evaluation throw; such a record counts as
 * switched off, and says so once.
 */
export function scheduleRule(record: ScheduleRecord): WeeklyRule | null {
  if (record.enabled === false) return null;
  if (typeof record.weekday !== 'string' || record.weekday === '') return null;
  if (typeof record.hour !== 'number' || typeof record.minute !== 'number') return null;
  const timeZone =
    typeof record.timeZone === 'string' && record.timeZone !== '' ? record.timeZone : computerTimeZone();
  if (!isKnownTimeZone(timeZone)) {
    const key = `${record.id}\u0000${timeZone}`;
    if (!reportedZones.has(key)) {
      reportedZones.add(key);
      logger.warn('schedules: unknown time zone, schedule treated as switched off', {
        scheduleId: record.id,
        timeZone,
      });
    }
    return null;
  }
  return { weekday: record.weekday as Weekday, hour: record.hour, minute: record.minute, timeZone };
}

export function firedLocalDate(rule: WeeklyRule, now: Date): string {
  const instant = latestOccurrence(rule, now.getTime()) ?? now.getTime();
  return localDateKey(instant, rule.timeZone);
}

export function isScheduleDue(record: ScheduleRecord, now: Date): boolean {
  const rule = scheduleRule(record);
  if (rule === null) return false;
  const at = now.getTime();
  const latest = latestOccurrence(rule, at);
  if (latest === null || at - latest >= DUE_WINDOW_MS) return false;
  return record.lastFiredLocalDate !== localDateKey(latest, rule.timeZone);
}

export function nextScheduleFire(record: ScheduleRecord, now: Date): number | null {
  const rule = scheduleRule(record);
  if (rule === null) return null;
  if (isScheduleDue(record, now)) return now.getTime();
  return nextOccurrence(rule, now.getTime());
}

export function scheduleEndInstant(record: ScheduleRecord, start: number): number | null {
  const rule = scheduleRule(record);
  if (rule === null) return null;
  if (typeof record.endHour !== 'number' || typeof record.endMinute !== 'number') return null;
  return occurrenceEnd(start, record.endHour, record.endMinute, rule.timeZone);
}

export function scheduleDeadline(
  record: ScheduleRecord,
  session: DeadlineSession,
  now: Date,
): DeadlineRecord | null {
  const rule = scheduleRule(record);
  if (rule === null) return null;
  const start = latestOccurrence(rule, now.getTime());
  if (start === null) return null;
  const end = scheduleEndInstant(record, start);
  if (end === null || end <= now.getTime()) return null;
  return { ...createDeadline(session, record, end), scheduleId: record.id, startsAt: start };
}

export function expandScheduleName(
  record: ScheduleRecord,
  venue: Venue | null | undefined,
  at: Date,
): string {
  // A template of blanks names nothing; the schedule's own name stands in.
  const template = record.nameTemplate?.trim() ? record.nameTemplate : record.name || '';
  const label = venue ? venue.venueName || venue.displayName || venue.venueId : undefined;
  return expandNameTemplate(template, at, label ? { venueName: label } : {});
}

export type ScheduleAlarmDescriber = (
  record: ScheduleRecord,
  fireAtMs: number,
) => Pick<ScheduleAlarm, 'title' | 'body'>;

export function scheduleAlarms(
  records: readonly ScheduleRecord[],
  now: Date,
  describe: ScheduleAlarmDescriber,
): ScheduleAlarm[] {
  const alarms: ScheduleAlarm[] = [];
  for (const record of records) {
    const fireAtMs = nextScheduleFire(record, now);
    if (fireAtMs === null) continue;
    const { title, body } = describe(record, fireAtMs);
    alarms.push({ id: record.id, fireAtMs, title, body });
  }
  return alarms;
}

/** A failure's message, or the failure as text when it carries none. */
export function failureMessage(reason: unknown): string {
  // Not every thrown value with a message is an Error here (a DOMException of
  // the storage, in some engines).
  if (typeof reason === 'object' && reason !== null && typeof (reason as Error).message === 'string')
    return (reason as Error).message;
  return errorMessage(reason);
}

/** The message of a failure, or the fallback when it carries none. */
export function failureReason(reason: unknown, fallback: string): string {
  if (typeof reason === 'string') return reason || fallback;
  if (typeof reason === 'object' && reason !== null && typeof (reason as Error).message === 'string')
    return (reason as Error).message || fallback;
  return fallback;
}
