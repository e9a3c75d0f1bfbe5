// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSessionDraft } from '../../foundation/cloud/drafts';
import { logger } from '../../foundation/logger';
import type { ScheduleRun } from './schedules';
import {
  SCHEDULES_STORAGE_KEY,
  SchedulesStore,
  UNREADABLE_SCHEDULES_KEY,
  type ScheduleStorage,
} from './schedulesStore';
import { schedule } from './testing';

/** Web storage in memory that keeps every write in order, and can be made to refuse them. */
class MemoryStorage implements ScheduleStorage {
  readonly values = new Map<string, string>();
  readonly writes: string[] = [];
  refuse = false;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuse) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.writes.push(key);
    this.values.set(key, value);
  }
  stored(): unknown {
    return JSON.parse(this.values.get(SCHEDULES_STORAGE_KEY) ?? 'null');
  }
}

const ids = (store: SchedulesStore) => store.records.map((record) => record.id);
const run = (n: number): ScheduleRun => ({ firedAt: n, outcome: 'started', sessionId: `s${n}` });

afterEach(() => vi.restoreAllMocks());

describe('schedulesStore hydrate', () => {
  const good = schedule({ id: 'good' });
  it.each([
    ['text that is not JSON', '[{"id":', [], true],
    ['a value that is not an array', '{"id":"good"}', [], true],
    ['an array with a null and a number', JSON.stringify([null, good, 7]), ['good'], true],
    ['an empty text', '', [], false],
    ['a readable list', JSON.stringify([good]), ['good'], false],
  ])('keeps what it can of %s, and the raw text when something was lost', (_what, raw, kept, saved) => {
    vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const storage = new MemoryStorage({ [SCHEDULES_STORAGE_KEY]: raw });
    const store = new SchedulesStore(storage);
    expect(ids(store)).toEqual(kept);
    // Nothing is written until a change.
    expect(storage.writes).toEqual([]);

    store.upsert(schedule({ id: 'new' }));
    expect(storage.writes).toEqual(
      saved ? [UNREADABLE_SCHEDULES_KEY, SCHEDULES_STORAGE_KEY] : [SCHEDULES_STORAGE_KEY],
    );
    if (saved) expect(storage.getItem(UNREADABLE_SCHEDULES_KEY)).toBe(raw);
    expect((storage.stored() as { id: string }[]).map((record) => record.id)).toEqual([...kept, 'new']);

    // Copied aside once only: later writes leave the copy alone.
    store.remove('new');
    expect(storage.writes.filter((key) => key === UNREADABLE_SCHEDULES_KEY)).toHaveLength(saved ? 1 : 0);
  });

  it('drops a stored Wi-Fi password at once', () => {
    const withPassword = schedule({ draft: { ...defaultSessionDraft(), wifiPassword: 'hymns' } });
    const storage = new MemoryStorage({ [SCHEDULES_STORAGE_KEY]: JSON.stringify([withPassword]) });
    const store = new SchedulesStore(storage);
    expect(store.records[0]?.draft?.wifiPassword).toBe('');
    expect(storage.getItem(SCHEDULES_STORAGE_KEY)).not.toContain('hymns');
  });

  it('keeps records in memory without storage', () => {
    const store = new SchedulesStore(null);
    store.upsert(schedule());
    expect(ids(store)).toEqual(['sch-1']);
  });
});

describe('schedulesStore changes', () => {
  const setUp = () => {
    const storage = new MemoryStorage();
    const store = new SchedulesStore(storage);
    store.upsert(schedule({ id: 'a' }));
    store.upsert(schedule({ id: 'b', userId: 'host-2' }));
    store.upsert(schedule({ id: 'c' }));
    return { storage, store };
  };

  it('moves every written record last and writes the whole list', () => {
    const { storage, store } = setUp();
    store.upsert(
      schedule({ id: 'a', name: 'Renamed', draft: { ...defaultSessionDraft(), wifiPassword: 'x' } }),
    );
    expect(ids(store)).toEqual(['b', 'c', 'a']);
    expect(store.get('a')?.draft?.wifiPassword).toBe('');
    expect((storage.stored() as { id: string }[]).map((record) => record.id)).toEqual(['b', 'c', 'a']);

    const before = storage.writes.length;
    store.remove('missing');
    expect(ids(store)).toEqual(['b', 'c', 'a']);
    expect(storage.writes.length).toBe(before + 1);
  });

  it('lists and finds due records of one scope only', () => {
    const { store } = setUp();
    const sunday = new Date('2026-08-23T08:01:00Z');
    expect(store.list('prod', 'eu', 'host-1').map((record) => record.id)).toEqual(['a', 'c']);
    expect(store.dueNow('prod', 'eu', 'host-2', sunday).map((record) => record.id)).toEqual(['b']);
    store.markFired('a', sunday);
    expect(store.dueNow('prod', 'eu', 'host-1', sunday).map((record) => record.id)).toEqual(['c']);
  });

  it('marks the fired date only on records with a rule', () => {
    const { store } = setUp();
    store.upsert(schedule({ id: 'off', enabled: false }));
    store.upsert(schedule({ id: 'bare', weekday: '' }));
    const order = ids(store);
    const late = new Date('2026-08-22T22:05:00Z');
    store.markFired('off', late);
    store.markFired('bare', late);
    store.markFired('missing', late);
    expect(ids(store)).toEqual(order);
    expect(store.get('off')?.lastFiredLocalDate).toBeUndefined();

    store.upsert(schedule({ id: 'sat', weekday: 'SAT', hour: 23, minute: 55 }));
    store.markFired('sat', late);
    expect(store.get('sat')?.lastFiredLocalDate).toBe('2026-08-22');
  });

  it('keeps the last 20 runs, oldest first, after the other fields', () => {
    const { storage, store } = setUp();
    for (let n = 1; n <= 21; n += 1) store.recordRun('a', run(n));
    store.markFired('a', new Date('2026-08-23T08:01:00Z'));
    const history = store.get('a')?.runHistory ?? [];
    expect(history).toHaveLength(20);
    expect(history[0]).toEqual(run(2));
    expect(history[19]).toEqual(run(21));
    const stored = (storage.stored() as Record<string, unknown>[]).find((record) => record.id === 'a')!;
    expect(Object.keys(stored).slice(-2)).toEqual(['lastFiredLocalDate', 'runHistory']);
    store.recordRun('missing', run(1));
    expect(store.get('missing')).toBeUndefined();
  });

  it('changes the records even when the storage refuses the write', () => {
    const { storage, store } = setUp();
    storage.refuse = true;
    expect(() => store.markFired('a', new Date('2026-08-23T08:01:00Z'))).toThrow(DOMException);
    expect(store.get('a')?.lastFiredLocalDate).toBe('2026-08-23');
  });
});
