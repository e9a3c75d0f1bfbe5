// A hosted session can be given a deadline at which it turns off by itself.
// These are the record's rules; they follow from the clock alone, so nothing
// stored marks a deadline as ending soon or due.
import type { ScheduleAlarm } from './alarmRunner';

export interface DeadlineRecord {
  sessionId: string;
  sessionName: string;
  environment: string;
  region: string;
  userId: string;
  endsAt: number;
  /** The `endsAt` for which the host dismissed the warning. */
  warningDismissedFor?: number;
  /** Failed automatic closes since the deadline was set or last extended. */
  closeAttempts?: number;
  /** The next automatic close is not tried before this instant. */
  nextCloseAttemptAt?: number;
  scheduleId?: string;
  startsAt?: number;
}

export interface DeadlineSession {
  sessionId: string;
  sessionName: string;
}

export interface DeadlineScope {
  environment: string;
  region: string;
  userId: string;
}

export type DeadlineState = 'running' | 'ending-soon' | 'due';
export type DeadlineAlarmKind = 'warning' | 'end';

export const MINUTE_MS = 60000;
export const WARNING_LEAD_MS = 15 * MINUTE_MS;
export const PRESET_MINUTES = [15, 30, 60] as const;
export const MAX_EXTENSION_MINUTES = 240;
const FIRST_RETRY_DELAY_MS = 30000;
const LONGEST_RETRY_DELAY_MS = 600000;

export function createDeadline(
  session: DeadlineSession,
  scope: DeadlineScope,
  endsAt: number,
): DeadlineRecord {
  return {
    sessionId: session.sessionId,
    sessionName: session.sessionName,
    environment: scope.environment,
    region: scope.region,
    userId: scope.userId,
    endsAt,
  };
}

export function deadlineState(record: DeadlineRecord, now: number): DeadlineState {
  if (now >= record.endsAt) return 'due';
  if (now >= record.endsAt - WARNING_LEAD_MS) return 'ending-soon';
  return 'running';
}

export function needsWarning(record: DeadlineRecord, now: number): boolean {
  return deadlineState(record, now) === 'ending-soon' && record.warningDismissedFor !== record.endsAt;
}

export function remainingMinutes(record: DeadlineRecord, now: number): number {
  return Math.max(0, Math.ceil((record.endsAt - now) / MINUTE_MS));
}

export function isValidExtension(minutes: unknown): minutes is number {
  return (
    typeof minutes === 'number' &&
    Number.isInteger(minutes) &&
    minutes >= 1 &&
    minutes <= MAX_EXTENSION_MINUTES
  );
}

const FIELD_ORDER: readonly (keyof DeadlineRecord)[] = [
  'sessionId',
  'sessionName',
  'environment',
  'region',
  'userId',
  'endsAt',
  'warningDismissedFor',
  'closeAttempts',
  'nextCloseAttemptAt',
  'scheduleId',
  'startsAt',
];

/** The record with its fields in their stored order, whatever order a change added them in. */
export function inFieldOrder(record: DeadlineRecord): DeadlineRecord {
  const ordered: Record<string, unknown> = {};
  for (const field of FIELD_ORDER) if (record[field] !== undefined) ordered[field] = record[field];
  for (const [field, value] of Object.entries(record)) if (!(field in ordered)) ordered[field] = value;
  return ordered as unknown as DeadlineRecord;
}

/** The deadline moved later; a new series of close attempts begins. */
export function extendDeadline(record: DeadlineRecord, minutes: number): DeadlineRecord {
  const { closeAttempts: _attempts, nextCloseAttemptAt: _next, ...rest } = record;
  return { ...rest, endsAt: record.endsAt + minutes * MINUTE_MS };
}

export function withWarningDismissed(record: DeadlineRecord): DeadlineRecord {
  return inFieldOrder({ ...record, warningDismissedFor: record.endsAt });
}

export function closeRetryDelay(attempt: number): number {
  return Math.min(FIRST_RETRY_DELAY_MS * 2 ** (attempt - 1), LONGEST_RETRY_DELAY_MS);
}

export function withCloseFailure(record: DeadlineRecord, now: number): DeadlineRecord {
  const attempt = (record.closeAttempts ?? 0) + 1;
  return inFieldOrder({
    ...record,
    closeAttempts: attempt,
    nextCloseAttemptAt: now + closeRetryDelay(attempt),
  });
}

export function closeRetryPending(record: DeadlineRecord, now: number): boolean {
  return record.nextCloseAttemptAt !== undefined && record.nextCloseAttemptAt > now;
}

export type DeadlineAlarmTexts = (
  record: DeadlineRecord,
  kind: DeadlineAlarmKind,
) => Pick<ScheduleAlarm, 'title' | 'body'>;

export function deadlineAlarms(
  records: readonly DeadlineRecord[],
  now: number,
  texts: DeadlineAlarmTexts,
): ScheduleAlarm[] {
  const alarms: ScheduleAlarm[] = [];
  const alarm = (record: DeadlineRecord, suffix: string, fireAtMs: number, kind: DeadlineAlarmKind) =>
    alarms.push({ id: `${record.sessionId}:${suffix}`, fireAtMs, ...texts(record, kind) });
  for (const record of records) {
    if (record.endsAt <= now) {
      if (closeRetryPending(record, now)) alarm(record, 'retry', record.nextCloseAttemptAt as number, 'end');
      continue;
    }
    const warningAt = record.endsAt - WARNING_LEAD_MS;
    if (warningAt > now) alarm(record, 'warning', warningAt, 'warning');
    alarm(record, 'end', record.endsAt, 'end');
  }
  return alarms;
}
