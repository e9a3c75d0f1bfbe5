// Every schedule of this computer, of every host and region, in one list in
// the control window's local storage. Each change is written at once.
import { makeAutoObservable } from 'mobx';
import { errorText, logger } from '../../foundation/logger';
import {
  RUN_HISTORY_LIMIT,
  blankScheduleWifi,
  firedLocalDate,
  isScheduleDue,
  scheduleRule,
  scheduleScopeKey,
  type ScheduleRecord,
  type ScheduleRun,
} from './schedules';

export const SCHEDULES_STORAGE_KEY = 'vezoror.schedules';
/** Where stored text that could not be read whole is kept before it is overwritten. */
export const UNREADABLE_SCHEDULES_KEY = 'vezoror.schedules.unreadable';

export type ScheduleStorage = Pick<Storage, 'getItem' | 'setItem'>;

function pageStorage(): ScheduleStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

const isRecordObject = (value: unknown): value is ScheduleRecord =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The store's own fields go last, in their order, so a stored record reads in field order. */
function withTail(
  record: ScheduleRecord,
  tail: Pick<ScheduleRecord, 'lastFiredLocalDate' | 'runHistory'>,
): ScheduleRecord {
  const { lastFiredLocalDate, runHistory, ...rest } = record;
  const out: ScheduleRecord = { ...rest };
  const fired = 'lastFiredLocalDate' in tail ? tail.lastFiredLocalDate : lastFiredLocalDate;
  const history = 'runHistory' in tail ? tail.runHistory : runHistory;
  if (fired !== undefined) out.lastFiredLocalDate = fired;
  if (history !== undefined) out.runHistory = history;
  return out;
}

export class SchedulesStore {
  records: ScheduleRecord[] = [];
  readonly storage: ScheduleStorage | null;

  // Text read at hydrate that did not survive whole; copied aside before the
  // first write replaces it, so a damaged list can still be recovered by hand.
  #unreadable: string | null = null;

  constructor(storage: ScheduleStorage | null = pageStorage()) {
    this.storage = storage;
    makeAutoObservable<this>(this, { storage: false }, { autoBind: true });
    this.hydrate();
  }

  hydrate(): void {
    this.#unreadable = null;
    const storage = this.storage;
    if (storage === null) return;
    let raw: string | null;
    try {
      raw = storage.getItem(SCHEDULES_STORAGE_KEY);
    } catch (reason) {
      logger.warn('schedulesStore: reading stored schedules failed', { error: errorText(reason) });
      this.records = [];
      return;
    }
    if (raw === null || raw === '') {
      this.records = [];
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = undefined;
    }
    if (!Array.isArray(parsed)) {
      logger.warn('schedulesStore: stored schedules unreadable', { length: raw.length });
      this.#unreadable = raw;
      this.records = [];
      return;
    }
    const kept = parsed.filter(isRecordObject);
    if (kept.length !== parsed.length) {
      logger.warn('schedulesStore: stored schedules had unreadable entries', {
        dropped: parsed.length - kept.length,
      });
      this.#unreadable = raw;
    }
    const blanked = kept.map(blankScheduleWifi);
    this.records = blanked;
    if (blanked.some((record, index) => record !== kept[index])) {
      try {
        this.persist();
      } catch (reason) {
        logger.warn('schedulesStore: removing stored Wi-Fi passwords failed', {
          error: errorText(reason),
        });
      }
    }
  }

  /** A refused write throws; `records` has already changed. */
  persist(): void {
    const storage = this.storage;
    if (storage === null) return;
    if (this.#unreadable !== null) {
      storage.setItem(UNREADABLE_SCHEDULES_KEY, this.#unreadable);
      this.#unreadable = null;
    }
    storage.setItem(SCHEDULES_STORAGE_KEY, JSON.stringify(this.records));
  }

  upsert(record: ScheduleRecord): void {
    const clean = blankScheduleWifi(record);
    this.records = [...this.records.filter((each) => each.id !== clean.id), clean];
    this.persist();
  }

  remove(id: string): void {
    this.records = this.records.filter((each) => each.id !== id);
    this.persist();
  }

  get(id: string): ScheduleRecord | undefined {
    return this.records.find((each) => each.id === id);
  }

  markFired(id: string, now: Date): void {
    const record = this.get(id);
    if (record === undefined) return;
    const rule = scheduleRule(record);
    if (rule === null) return;
    this.upsert(withTail(record, { lastFiredLocalDate: firedLocalDate(rule, now) }));
  }

  recordRun(id: string, run: ScheduleRun): void {
    const record = this.get(id);
    if (record === undefined) return;
    const history = Array.isArray(record.runHistory) ? record.runHistory : [];
    this.upsert(withTail(record, { runHistory: [...history, run].slice(-RUN_HISTORY_LIMIT) }));
  }

  list(environment: string, region: string, userId: string): ScheduleRecord[] {
    const key = scheduleScopeKey(environment, region, userId);
    return this.records.filter(
      (record) => scheduleScopeKey(record.environment, record.region, record.userId) === key,
    );
  }

  dueNow(environment: string, region: string, userId: string, now: Date): ScheduleRecord[] {
    return this.list(environment, region, userId).filter((record) => isScheduleDue(record, now));
  }
}

export const schedulesStore = new SchedulesStore();
