// The deadlines of every host who signed in on this computer, kept in the
// page's local storage as one list. Every change is written at once, so a
// deadline survives a crash or a restart of the application.
import { makeAutoObservable } from 'mobx';
import { errorText, logger } from '../foundation/logger';
import {
  extendDeadline,
  isValidExtension,
  withCloseFailure,
  withWarningDismissed,
  type DeadlineRecord,
} from './deadlines';

export const DEADLINES_STORAGE_KEY = 'vezoror.sessionDeadlines';

export type DeadlineStorage = Pick<Storage, 'getItem' | 'setItem'>;

function pageStorage(): DeadlineStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// The native side refuses a whole alarm list when one alarm lacks its id or
// instant, so an element without them would silence every deadline.
function isUsableRecord(value: unknown): value is DeadlineRecord {
  if (typeof value !== 'object' || value === null) return false;
  const { sessionId, endsAt } = value as Partial<Record<keyof DeadlineRecord, unknown>>;
  return typeof sessionId === 'string' && typeof endsAt === 'number' && Number.isFinite(endsAt);
}

function readDeadlines(storage: DeadlineStorage | null): DeadlineRecord[] {
  if (storage === null) return [];
  let raw: string | null;
  try {
    raw = storage.getItem(DEADLINES_STORAGE_KEY);
  } catch (reason) {
    logger.warn('deadlinesStore: reading stored deadlines failed', { error: errorText(reason) });
    return [];
  }
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isUsableRecord);
  } catch {
    return [];
  }
}

export class DeadlinesStore {
  deadlines: DeadlineRecord[];
  warningSessionId: string | null = null;

  #storage: DeadlineStorage | null;

  constructor(storage: DeadlineStorage | null = pageStorage()) {
    this.#storage = storage;
    this.deadlines = readDeadlines(storage);
    makeAutoObservable(this, {}, { autoBind: true });
  }

  get warning(): DeadlineRecord | null {
    const id = this.warningSessionId;
    if (id === null) return null;
    return this.get(id) ?? null;
  }

  save(list: DeadlineRecord[]): void {
    this.deadlines = list;
    if (this.#storage === null) return;
    try {
      this.#storage.setItem(DEADLINES_STORAGE_KEY, JSON.stringify(list));
    } catch (reason) {
      logger.warn('deadlinesStore: writing deadlines failed', { error: errorText(reason) });
    }
  }

  get(sessionId: string): DeadlineRecord | undefined {
    return this.deadlines.find((record) => record.sessionId === sessionId);
  }

  list(environment: string, region: string, userId: string): DeadlineRecord[] {
    return this.deadlines.filter(
      (record) => record.environment === environment && record.region === region && record.userId === userId,
    );
  }

  track(record: DeadlineRecord): void {
    this.save([...this.deadlines.filter((each) => each.sessionId !== record.sessionId), record]);
  }

  update(sessionId: string, change: (record: DeadlineRecord) => DeadlineRecord): void {
    if (this.get(sessionId) === undefined) return;
    this.save(this.deadlines.map((record) => (record.sessionId === sessionId ? change(record) : record)));
  }

  extend(sessionId: string, minutes: number): boolean {
    if (!isValidExtension(minutes) || this.get(sessionId) === undefined) return false;
    this.update(sessionId, (record) => extendDeadline(record, minutes));
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
    return true;
  }

  recordCloseFailure(sessionId: string, now: number): void {
    this.update(sessionId, (record) => withCloseFailure(record, now));
  }

  openWarning(sessionId: string): void {
    if (this.get(sessionId) !== undefined) this.warningSessionId = sessionId;
  }

  dismissWarning(sessionId: string): void {
    this.update(sessionId, withWarningDismissed);
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
  }

  forget(sessionId: string): void {
    if (this.get(sessionId) !== undefined)
      this.save(this.deadlines.filter((record) => record.sessionId !== sessionId));
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
  }
}

export const deadlinesStore = new DeadlinesStore();
