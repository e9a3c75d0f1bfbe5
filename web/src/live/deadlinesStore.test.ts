// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import { createDeadline, type DeadlineRecord } from './deadlines';
import { DEADLINES_STORAGE_KEY, DeadlinesStore, type DeadlineStorage } from './deadlinesStore';

const MIN = 60000;
const NOW = 1_700_000_000_000;

function memoryStorage(initial?: string) {
  const values = new Map<string, string>();
  if (initial !== undefined) values.set(DEADLINES_STORAGE_KEY, initial);
  const writes: string[] = [];
  const storage: DeadlineStorage = {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => {
      values.set(key, value);
      writes.push(value);
    },
  };
  return { storage, writes, stored: () => JSON.parse(values.get(DEADLINES_STORAGE_KEY) ?? 'null') };
}

function record(id: string, endsAt = NOW, userId = 'host-1'): DeadlineRecord {
  return createDeadline(
    { sessionId: id, sessionName: `Session ${id}` },
    { environment: 'prod', region: 'us', userId },
    endsAt,
  );
}

beforeEach(() => {
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('DeadlinesStore reading', () => {
  it.each([
    ['absent', undefined],
    ['not JSON', '{oops'],
    ['an object', '{"sessionId":"a","endsAt":1}'],
    ['a number', '42'],
  ])('starts empty when the stored value is %s', (_label, raw) => {
    expect(new DeadlinesStore(memoryStorage(raw).storage).deadlines).toEqual([]);
  });

  it('drops elements the alarms could not be built from, and keeps the rest in order', () => {
    const good = [record('a'), { ...record('b'), scheduleId: 'sch' }];
    const raw = JSON.stringify([
      good[0],
      null,
      'a',
      { ...record('x'), sessionId: 7 },
      { ...record('y'), endsAt: 'soon' },
      { ...record('z'), endsAt: null },
      { sessionName: 'no id', endsAt: NOW },
      good[1],
    ]);
    expect(new DeadlinesStore(memoryStorage(raw).storage).deadlines).toEqual(good);
  });

  it('works without storage and persists nothing', () => {
    const store = new DeadlinesStore(null);
    store.track(record('a'));
    expect(store.get('a')).toEqual(record('a'));
  });
});

describe('DeadlinesStore changes', () => {
  it('writes the whole list at every change, fields in their order', () => {
    const { storage, writes, stored } = memoryStorage();
    const store = new DeadlinesStore(storage);
    store.track(record('a', NOW + 30 * MIN));
    store.track({ ...record('b'), scheduleId: 'sch' });
    store.recordCloseFailure('b', NOW);
    store.dismissWarning('a');
    expect(writes).toHaveLength(4);
    expect(writes.at(-1)).toBe(
      JSON.stringify([
        { ...record('a', NOW + 30 * MIN), warningDismissedFor: NOW + 30 * MIN },
        { ...record('b'), closeAttempts: 1, nextCloseAttemptAt: NOW + 30000, scheduleId: 'sch' },
      ]),
    );
    expect(new DeadlinesStore(storage).deadlines).toEqual(stored());
  });

  it('writes a stored record read back and changed with the new fields in their places, not at the end', () => {
    const head = `"sessionId":"a","sessionName":"Session a","environment":"prod","region":"us","userId":"host-1","endsAt":${NOW}`;
    const { storage, writes } = memoryStorage(`[{${head},"scheduleId":"sch","startsAt":${NOW - 60 * MIN}}]`);
    const store = new DeadlinesStore(storage);
    store.recordCloseFailure('a', NOW);
    store.dismissWarning('a');
    expect(writes.at(-1)).toBe(
      `[{${head},"warningDismissedFor":${NOW},"closeAttempts":1,"nextCloseAttemptAt":${NOW + 30000},` +
        `"scheduleId":"sch","startsAt":${NOW - 60 * MIN}}]`,
    );
  });

  it('tracks one record per session, the newest last; an update keeps the place', () => {
    const store = new DeadlinesStore(memoryStorage().storage);
    store.track(record('a'));
    store.track(record('b'));
    store.track(record('a', NOW + MIN));
    expect(store.deadlines.map((r) => [r.sessionId, r.endsAt])).toEqual([
      ['b', NOW],
      ['a', NOW + MIN],
    ]);
    store.update('b', (r) => ({ ...r, sessionName: 'Renamed' }));
    expect(store.deadlines.map((r) => r.sessionName)).toEqual(['Renamed', 'Session a']);
  });

  it('lists the records of one scope only, in stored order', () => {
    const store = new DeadlinesStore(null);
    store.save([record('a'), record('b', NOW, 'host-2'), record('c')]);
    expect(store.list('prod', 'us', 'host-1').map((r) => r.sessionId)).toEqual(['a', 'c']);
    expect(store.list('prod', 'eu', 'host-1')).toEqual([]);
  });

  it('extends only valid minutes of a known session, closing that session’s warning only', () => {
    const store = new DeadlinesStore(memoryStorage().storage);
    store.track(record('a'));
    store.track(record('b'));
    store.recordCloseFailure('a', NOW);
    store.openWarning('a');
    for (const [id, minutes] of [
      ['a', 0],
      ['a', 241],
      ['a', 2.5],
      ['nobody', 15],
    ] as const)
      expect(store.extend(id, minutes)).toBe(false);
    expect(store.get('a')?.endsAt).toBe(NOW);

    expect(store.extend('b', 15)).toBe(true);
    expect(store.warning?.sessionId).toBe('a');
    expect(store.extend('a', 15)).toBe(true);
    expect(store.warning).toBeNull();
    expect(store.get('a')).toEqual(record('a', NOW + 15 * MIN));
  });

  it('opens a warning only for a known session, and the warning goes with its record', () => {
    const store = new DeadlinesStore(null);
    store.openWarning('a');
    expect(store.warningSessionId).toBeNull();
    store.track(record('a'));
    store.track(record('b'));
    store.openWarning('a');
    store.dismissWarning('b');
    expect(store.warning?.sessionId).toBe('a');
    store.dismissWarning('a');
    expect(store.warning).toBeNull();
    expect(store.get('a')?.warningDismissedFor).toBe(NOW);

    store.openWarning('b');
    store.forget('b');
    expect(store.warningSessionId).toBeNull();
    expect(store.deadlines.map((r) => r.sessionId)).toEqual(['a']);
  });

  it('keeps working when storage refuses a write', () => {
    const store = new DeadlinesStore({
      getItem: () => null,
      setItem: () => {
        throw new Error('quota exceeded');
      },
    });
    store.track(record('a'));
    expect(store.get('a')).toBeDefined();
    expect(logger.warn).toHaveBeenCalledWith('deadlinesStore: writing deadlines failed', {
      error: 'Error: quota exceeded',
    });
  });
});
