// The session that is open in the workspace: its audience, what the status
// stream last said about it, and the time since it started. The session
// bindings enter and leave it and feed it the subscription updates; every
// answer that arrives after the store has moved on is dropped by generation.
import { makeAutoObservable, observable } from 'mobx';
import { isActiveViewer, USERS_REPOLL_INTERVAL_MS, type SessionUser } from '../constants';
import { errorText, logger } from '../logger';
import {
  startInterval,
  stopInterval,
  type ClearIntervalFn,
  type SetIntervalFn,
  type TimerHandle,
} from '../timers';

const GATEWAY_NOT_CONFIGURED = 'GraphQL gateway not configured';
const ELAPSED_TICK_MS = 1000;

export type LatencyQuality = 'excellent' | 'good' | 'fair' | 'poor';

/** What the store learns from the session information. */
export interface SessionInfoSummary {
  sessionId: string;
  sessionStatus: string | null;
  terminationReason: string | null;
  startedAt: number | null;
}

export interface LiveSessionApi {
  getSessionUsers(sessionId: string, includeStale: boolean): Promise<SessionUser[]>;
  fetchSessionInfo(sessionId: string): Promise<SessionInfoSummary | null>;
}

export interface SessionUsersUpdate {
  sessionId?: string | null;
  user?: (Partial<SessionUser> & { cognitoUsername?: string | null }) | null;
}

export interface SessionStatusUpdate {
  sessionId?: string | null;
  type?: string | null;
  hostConnectionStatus?: string | null;
  sessionStatus?: string | null;
  audioStreamActive?: boolean | null;
  inputLanguage?: string | null;
  inputLanguageName?: string | null;
  hostLatencyMs?: number | null;
  expectedStartAt?: string | null;
  expectedEndAt?: string | null;
  timestamp?: string | null;
}

export interface LiveSessionDependencies {
  setIntervalFn?: SetIntervalFn;
  clearIntervalFn?: ClearIntervalFn;
}

/**
 * Milliseconds since the Unix epoch from a number or from a date text; the
 * service sends its times as ISO texts.
 */
export function epochMs(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
}

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';

const notConfigured: LiveSessionApi = {
  getSessionUsers: () => Promise.reject(new Error(GATEWAY_NOT_CONFIGURED)),
  fetchSessionInfo: () => Promise.reject(new Error(GATEWAY_NOT_CONFIGURED)),
};

export class LiveSessionStore {
  sessionId: string | null = null;
  users: SessionUser[] = [];
  sessionStatus: string | null = null;
  hostConnectionStatus: string | null = null;
  audioStreamActive: boolean | null = null;
  inputLanguage: string | null = null;
  inputLanguageName: string | null = null;
  hostLatencyMs: number | null = null;
  expectedStartAt: string | null = null;
  expectedEndAt: string | null = null;
  isEndingSoon = false;
  silenceDetected = false;
  isSessionTerminated = false;
  isDisplaced = false;
  requiresTeardown = false;
  terminationReason: string | null = null;
  sessionStartedAt: number | null = null;
  elapsedMs = 0;

  // Private fields stay outside MobX: dependencies, timers and counters are
  // nothing a screen should re-render for.
  #api: LiveSessionApi = notConfigured;
  // Boxed so that a source set after a screen first read the quality still
  // reaches that screen.
  #latencySource = observable.box<(() => LatencyQuality | null) | null>(null, { deep: false });
  #unregisterSubscriptionById: ((id: string) => unknown) | null = null;
  #setIntervalFn: SetIntervalFn;
  #clearIntervalFn: ClearIntervalFn;
  #repollTimer: TimerHandle | null = null;
  #elapsedTimer: TimerHandle | null = null;
  #enterEpoch = 0;
  #trackedSubscriptions = new Set<string>();

  constructor(deps: LiveSessionDependencies = {}) {
    this.#setIntervalFn = deps.setIntervalFn ?? startInterval;
    this.#clearIntervalFn = deps.clearIntervalFn ?? stopInterval;
    makeAutoObservable(this, {}, { autoBind: true });
  }

  get audienceUsers(): SessionUser[] {
    return this.users.filter(isActiveViewer);
  }

  get latencyQuality(): LatencyQuality | null {
    const source = this.#latencySource.get();
    return source ? source() : null;
  }

  /** The ids of the open session's subscriptions. */
  trackedSubscriptionIds(): string[] {
    return [...this.#trackedSubscriptions];
  }

  setApi(api: LiveSessionApi): void {
    this.#api = api;
  }

  setLatencyQualitySource(source: () => LatencyQuality | null): void {
    this.#latencySource.set(source);
  }

  setSubscriptionUnregister(unregister: (id: string) => unknown): void {
    this.#unregisterSubscriptionById = unregister;
  }

  trackSubscription(id: string): void {
    this.#trackedSubscriptions.add(id);
  }

  untrackSubscription(id: string): void {
    this.#trackedSubscriptions.delete(id);
  }

  async enterSession(sessionId: string): Promise<void> {
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    const epoch = ++this.#enterEpoch;
    this.resetFields(sessionId);

    try {
      const info = await this.#api.fetchSessionInfo(sessionId);
      if (!this.#entering(epoch)) return;
      // A start time that arrived meanwhile (the host just started the
      // session) is not wiped by an answer that knows none.
      const startedAt = epochMs(info?.startedAt);
      if (startedAt !== null) this.setStartedAt(startedAt);
    } catch (error) {
      if (!this.#entering(epoch)) return;
      logger.warn('liveSessionStore: fetchSessionInfo failed', { sessionId, error: errorText(error) });
    }

    // A failed first fetch leaves the audience empty; the re-poll and the
    // clock still start, so the next poll can fill it in.
    await this.refreshUsers(epoch);
    if (!this.#entering(epoch)) return;
    this.startUsersRepoll(epoch);
    this.startElapsedTicker();
  }

  /**
   * Whether the entering of this generation may go on. The status stream is
   * open while entering runs, so the session can end under it; the
   * termination has stopped the timers and closed the subscriptions, and an
   * entering that carried on would start them again on an ended session.
   */
  #entering(epoch: number): boolean {
    return epoch === this.#enterEpoch && !this.isSessionTerminated;
  }

  leaveSession(): void {
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    this.#enterEpoch += 1;
    this.resetFields(null);
    this.#trackedSubscriptions.clear();
  }

  handleSessionUsersUpdate(update: SessionUsersUpdate): void {
    if (this.sessionId === null || update.sessionId !== this.sessionId) return;
    const incoming = update.user;
    if (!incoming || !filled(incoming.cognitoUsername)) return;
    const fields = Object.fromEntries(
      Object.entries(incoming).filter(([, value]) => value !== undefined),
    ) as Partial<SessionUser>;
    const index = this.users.findIndex((u) => u.cognitoUsername === incoming.cognitoUsername);
    if (index === -1) {
      this.users.push(fields as SessionUser);
    } else {
      this.users[index] = { ...this.users[index], ...fields } as SessionUser;
    }
  }

  handleSessionStatusUpdate(update: SessionStatusUpdate): void {
    // Updates that reach the store while it holds no session (a late one
    // after leaving) belong to nothing on screen.
    if (this.sessionId === null || update.sessionId !== this.sessionId) return;
    switch (update.type) {
      case 'HOST_ONLINE':
        this.hostConnectionStatus = filled(update.hostConnectionStatus)
          ? update.hostConnectionStatus
          : 'ONLINE';
        if (this.sessionStartedAt === null) void this.hydrateStartedAt();
        return;
      case 'HOST_OFFLINE':
        this.hostConnectionStatus = filled(update.hostConnectionStatus)
          ? update.hostConnectionStatus
          : 'OFFLINE';
        this.audioStreamActive = false;
        return;
      case 'SESSION_TERMINATED':
        this.sessionStatus = filled(update.sessionStatus) ? update.sessionStatus : 'TERMINATED';
        this.markTerminated();
        return;
      case 'AUTO_SILENCE':
      case 'AUTO_NO_HOST':
        this.sessionStatus = 'TERMINATED';
        this.markTerminated();
        return;
      case 'CONNECTION_TAKEOVER':
        this.isDisplaced = true;
        this.requiresTeardown = true;
        return;
      case 'SESSION_ENDING_SOON':
        this.isEndingSoon = true;
        return;
      case 'SILENCE_DETECTED':
        this.silenceDetected = true;
        return;
      case 'AUDIO_RESUMED':
        this.silenceDetected = false;
        return;
      case 'AUDIO_STREAM_CHANGED':
        if (typeof update.audioStreamActive === 'boolean') this.audioStreamActive = update.audioStreamActive;
        return;
      case 'LANGUAGE_CHANGED':
        if (filled(update.inputLanguage)) this.inputLanguage = update.inputLanguage;
        if (filled(update.inputLanguageName)) this.inputLanguageName = update.inputLanguageName;
        return;
      case 'HOST_LATENCY':
        this.hostLatencyMs = typeof update.hostLatencyMs === 'number' ? update.hostLatencyMs : null;
        return;
      case 'SCHEDULE_UPDATE':
        if ('expectedStartAt' in update) this.expectedStartAt = update.expectedStartAt ?? null;
        if ('expectedEndAt' in update) this.expectedEndAt = update.expectedEndAt ?? null;
        return;
      default:
        // "WIFI_UPDATE" and types this build does not know change nothing.
        return;
    }
  }

  /** The start time of a session this window started; a text start time is read as a date. */
  applySessionStart(startedAt?: number | string | null, sessionId?: string | null): void {
    if (this.sessionId === null) return;
    if (sessionId !== undefined && sessionId !== null && sessionId !== this.sessionId) return;
    // The clock of an ended session stays where the termination froze it.
    if (this.isSessionTerminated) return;
    const at = epochMs(startedAt);
    if (at !== null) {
      this.setStartedAt(at);
      this.updateElapsedMs();
    } else {
      void this.hydrateStartedAt();
    }
  }

  async refreshUsers(epoch: number = this.#enterEpoch): Promise<void> {
    const sessionId = this.sessionId;
    if (sessionId === null) return;
    try {
      const users = await this.#api.getSessionUsers(sessionId, false);
      if (epoch !== this.#enterEpoch) return;
      this.setUsers(users);
    } catch (error) {
      if (epoch !== this.#enterEpoch) return;
      logger.warn('liveSessionStore: refreshUsers failed', { sessionId, error: errorText(error) });
    }
  }

  startUsersRepoll(epoch: number = this.#enterEpoch): void {
    this.stopUsersRepoll();
    const handle = this.#setIntervalFn(() => {
      if (epoch !== this.#enterEpoch) {
        this.#clearIntervalFn(handle);
        if (this.#repollTimer === handle) this.#repollTimer = null;
        return;
      }
      void this.refreshUsers(epoch);
    }, USERS_REPOLL_INTERVAL_MS);
    this.#repollTimer = handle;
  }

  stopUsersRepoll(): void {
    if (this.#repollTimer !== null) {
      this.#clearIntervalFn(this.#repollTimer);
      this.#repollTimer = null;
    }
  }

  startElapsedTicker(): void {
    this.stopElapsedTicker();
    this.updateElapsedMs();
    this.#elapsedTimer = this.#setIntervalFn(() => this.updateElapsedMs(), ELAPSED_TICK_MS);
  }

  stopElapsedTicker(): void {
    if (this.#elapsedTimer !== null) {
      this.#clearIntervalFn(this.#elapsedTimer);
      this.#elapsedTimer = null;
    }
  }

  updateElapsedMs(): void {
    if (this.sessionStartedAt === null) return;
    this.elapsedMs = Math.max(0, Date.now() - this.sessionStartedAt);
  }

  async hydrateStartedAt(): Promise<void> {
    const epoch = this.#enterEpoch;
    const sessionId = this.sessionId;
    if (sessionId === null) return;
    let startedAt: number | null = null;
    try {
      startedAt = epochMs((await this.#api.fetchSessionInfo(sessionId))?.startedAt);
    } catch (error) {
      if (epoch === this.#enterEpoch) {
        logger.warn('liveSessionStore: hydrateStartedAt failed', { sessionId, error: errorText(error) });
      }
    }
    // Started before the session ended, landed after: the frozen clock must
    // not jump.
    if (epoch !== this.#enterEpoch || this.isSessionTerminated) return;
    if (startedAt !== null) this.setStartedAt(startedAt);
    else if (this.sessionStartedAt === null) this.setStartedAt(Date.now());
    this.updateElapsedMs();
  }

  handleTerminationCleanup(): void {
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    this.unsubscribeTrackedSubscriptions();
    void this.fetchTerminationReason();
  }

  unsubscribeTrackedSubscriptions(): void {
    // Emptied before closing: closing a subscription can call back into the
    // store (untrack, or a last update) while this loop runs.
    const ids = [...this.#trackedSubscriptions];
    this.#trackedSubscriptions.clear();
    for (const id of ids) {
      try {
        this.#unregisterSubscriptionById?.(id);
      } catch (error) {
        logger.warn('liveSessionStore: unsubscribe failed', { id, error: errorText(error) });
      }
    }
  }

  async fetchTerminationReason(): Promise<void> {
    const epoch = this.#enterEpoch;
    const sessionId = this.sessionId;
    if (sessionId === null) return;
    try {
      const info = await this.#api.fetchSessionInfo(sessionId);
      if (epoch !== this.#enterEpoch) return;
      this.setTerminationReason(info?.terminationReason ?? null);
    } catch (error) {
      if (epoch !== this.#enterEpoch) return;
      logger.warn('liveSessionStore: fetchTerminationReason failed', {
        sessionId,
        error: errorText(error),
      });
    }
  }

  private markTerminated(): void {
    this.isSessionTerminated = true;
    this.requiresTeardown = true;
    this.handleTerminationCleanup();
  }

  private setUsers(users: SessionUser[]): void {
    this.users = users;
  }

  private setStartedAt(at: number): void {
    this.sessionStartedAt = at;
  }

  private setTerminationReason(reason: string | null): void {
    this.terminationReason = reason;
  }

  private resetFields(sessionId: string | null): void {
    this.sessionId = sessionId;
    this.users = [];
    this.sessionStatus = null;
    this.hostConnectionStatus = null;
    this.audioStreamActive = null;
    this.inputLanguage = null;
    this.inputLanguageName = null;
    this.hostLatencyMs = null;
    this.expectedStartAt = null;
    this.expectedEndAt = null;
    this.isEndingSoon = false;
    this.silenceDetected = false;
    this.isSessionTerminated = false;
    this.isDisplaced = false;
    this.requiresTeardown = false;
    this.terminationReason = null;
    this.sessionStartedAt = null;
    this.elapsedMs = 0;
  }
}

export const liveSessionStore = new LiveSessionStore();
