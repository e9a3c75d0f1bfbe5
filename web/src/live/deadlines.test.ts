// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  createDeadline,
  deadlineAlarms,
  deadlineState,
  extendDeadline,
  isValidExtension,
  needsWarning,
  remainingMinutes,
  withCloseFailure,
  withWarningDismissed,
  type DeadlineRecord,
} from './deadlines';

const MIN = 60000;
const NOW = 1_700_000_000_000;
const scope = { environment: 'prod', region: 'us', userId: 'host-1' };

function record(id: string, endsAt: number, extra: Partial<DeadlineRecord> = {}): DeadlineRecord {
  return { ...createDeadline({ sessionId: id, sessionName: `Session ${id}` }, scope, endsAt), ...extra };
}

const texts = (r: DeadlineRecord, kind: 'warning' | 'end') => ({ title: kind, body: r.sessionName });

describe('deadline rules', () => {
  it('makes a record with the six mandatory fields in their order', () => {
    expect(Object.keys(record('a', NOW))).toEqual([
      'sessionId',
      'sessionName',
      'environment',
      'region',
      'userId',
      'endsAt',
    ]);
  });

  it.each([
    ['61 s left', NOW + 61000, 2],
    ['60 s left', NOW + 60000, 1],
    ['1 ms left', NOW + 1, 1],
    ['no time left', NOW, 0],
    ['past', NOW - 5 * MIN, 0],
  ])('counts the remaining minutes up: %s', (_label, endsAt, minutes) => {
    expect(remainingMinutes(record('a', endsAt), NOW)).toBe(minutes);
  });

  it.each([
    [1, true],
    [240, true],
    [0, false],
    [241, false],
    [2.5, false],
    [Number.NaN, false],
    ['', false],
    [' ', false],
    ['15', false],
  ])('accepts %j as an extension: %s', (minutes, valid) => {
    expect(isValidExtension(minutes)).toBe(valid);
  });

  it.each([
    ['16 min ahead', NOW + 16 * MIN, 'running', false],
    ['exactly 15 min ahead', NOW + 15 * MIN, 'ending-soon', true],
    ['1 min ahead', NOW + MIN, 'ending-soon', true],
    ['at the end', NOW, 'due', false],
  ])('tells the state %s', (_label, endsAt, state, warn) => {
    expect(deadlineState(record('a', endsAt), NOW)).toBe(state);
    expect(needsWarning(record('a', endsAt), NOW)).toBe(warn);
  });

  it('needs no warning once the host dismissed it for this end, and again after an extension', () => {
    const dismissed = withWarningDismissed(record('a', NOW + 10 * MIN));
    expect(needsWarning(dismissed, NOW)).toBe(false);
    const extended = extendDeadline(dismissed, 1);
    expect(extended.warningDismissedFor).toBe(NOW + 10 * MIN);
    expect(needsWarning(extended, NOW)).toBe(true);
  });

  it('waits 30, 60, 120, 240, 480, then 600 s after each failed close', () => {
    let current = record('a', NOW);
    const delays: number[] = [];
    for (let attempt = 1; attempt <= 7; attempt++) {
      current = withCloseFailure(current, NOW);
      expect(current.closeAttempts).toBe(attempt);
      delays.push(((current.nextCloseAttemptAt as number) - NOW) / 1000);
    }
    expect(delays).toEqual([30, 60, 120, 240, 480, 600, 600]);
  });

  it('extends by starting a new series and keeping every other field in place', () => {
    const failed = withCloseFailure(
      record('a', NOW, { warningDismissedFor: NOW, scheduleId: 'sch', startsAt: NOW - 60 * MIN }),
      NOW,
    );
    const extended = extendDeadline(failed, 15);
    expect(extended).toEqual({
      ...record('a', NOW + 15 * MIN, {
        warningDismissedFor: NOW,
        scheduleId: 'sch',
        startsAt: NOW - 60 * MIN,
      }),
    });
    expect(Object.keys(extended)).toEqual([
      'sessionId',
      'sessionName',
      'environment',
      'region',
      'userId',
      'endsAt',
      'warningDismissedFor',
      'scheduleId',
      'startsAt',
    ]);
  });
});

describe('deadlineAlarms', () => {
  it.each([
    ['16 min ahead: warning and end', record('a', NOW + 16 * MIN), ['a:warning', 'a:end']],
    ['15 min ahead: end only', record('a', NOW + 15 * MIN), ['a:end']],
    [
      'past, retry pending',
      record('a', NOW - MIN, { closeAttempts: 1, nextCloseAttemptAt: NOW + 30000 }),
      ['a:retry'],
    ],
    ['past, retry due', record('a', NOW - MIN, { closeAttempts: 1, nextCloseAttemptAt: NOW }), []],
    ['past, never tried', record('a', NOW - MIN), []],
  ])('%s', (_label, r, ids) => {
    expect(deadlineAlarms([r], NOW, texts).map((alarm) => alarm.id)).toEqual(ids);
  });

  it('builds the alarms record by record in list order, with the texts of each kind', () => {
    const alarms = deadlineAlarms(
      [
        record('b', NOW + 20 * MIN),
        record('a', NOW - MIN, { closeAttempts: 2, nextCloseAttemptAt: NOW + 60000 }),
      ],
      NOW,
      texts,
    );
    expect(alarms).toEqual([
      { id: 'b:warning', fireAtMs: NOW + 5 * MIN, title: 'warning', body: 'Session b' },
      { id: 'b:end', fireAtMs: NOW + 20 * MIN, title: 'end', body: 'Session b' },
      { id: 'a:retry', fireAtMs: NOW + 60000, title: 'end', body: 'Session a' },
    ]);
  });
});
