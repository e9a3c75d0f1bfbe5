// The control window's one registry of named subscriptions. When the realtime
// connection comes back after a disruption it confirms the sign-in and opens
// every registered subscription again; one that will not open raises the
// alert and keeps being retried on its own, with a growing delay.
//
// The client library never refuses a subscription at once: a refused start, a
// start that is never acknowledged or an unauthorized connection arrive later
// on the subscription's error. Such an error counts as a failed attempt here,
// exactly like a subscription that cannot be opened at all, so a refused feed
// is retried instead of dying silently. A refusal of the sign-in's tokens is
// the exception: retrying on the same tokens cannot help, so it starts the
// sign-in check that a reconnection starts.
import type { DocumentNode } from 'graphql';
import type { GraphqlAuthMode } from '../graphql/client';
import { errorText, logger } from '../logger';
import {
  startTimeout,
  stopTimeout,
  type ClearTimeoutFn,
  type SetTimeoutFn,
  type TimerHandle,
} from '../timers';
import type { SubscriptionHandle, SubscriptionHandlers, SubscriptionSpec } from './bridge';

export const RECONNECT_DELAY_MS = 500;
export const PASS_ATTEMPTS = 3;
export const ATTEMPT_BACKOFF_MS = 100;
export const ENTRY_GAP_MS = 100;
export const SOLO_RETRY_FIRST_MS = 5000;
export const SOLO_RETRY_MAX_MS = 30000;
/** A service that refuses renewed tokens as well gets one forced renewal per this gap, not one per attempt. */
export const REFUSAL_CHECK_GAP_MS = 30000;

const DISRUPTED_STATES = new Set(['ConnectionDisrupted', 'ConnectionDisruptedPendingNetwork']);
const CONNECTED = 'Connected';

// How the client reports the service refusing the tokens, on the connection or
// on one start: the marks the client itself takes for an authorization failure.
const SIGN_IN_REFUSED = /Unauthorized|NotAuthorized|Token expired/;

export function isSignInRefused(error: Error): boolean {
  return SIGN_IN_REFUSED.test(error.message);
}

/**
 * What opens a subscription: the bridge, with its optional ways of closing by
 * id. With `handover` it keeps what is open under the id until the new one is
 * ready, and then closes it.
 */
export interface SubscribeFn {
  (spec: SubscriptionSpec): SubscriptionHandle;
  unregister?(id: string): boolean;
  unregisterAll?(): void;
}

export interface SubscriptionManagerDeps {
  ensureValidSession(forceRefresh: boolean): Promise<boolean>;
  subscribe: SubscribeFn;
  onSessionExpired(): void;
  onSubscriptionFailed?(id: string): void;
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
}

export interface RegisterOptions {
  authMode?: GraphqlAuthMode;
}

/** How the open subscription of an entry came about, which decides what its failure leads to. */
type AttemptKind = { type: 'open'; index: number } | { type: 'solo'; delay: number };

interface Attempt {
  kind: AttemptKind;
  handle: SubscriptionHandle | null;
  failed: boolean;
}

export interface SubscriptionEntry {
  id: string;
  query: DocumentNode;
  variables: Record<string, unknown>;
  handlers: SubscriptionHandlers;
  authMode?: GraphqlAuthMode;
  subscription: SubscriptionHandle | null;
  /** The attempt whose subscription is the current one. */
  attempt: Attempt | null;
}

export class SubscriptionManager {
  readonly registry = new Map<string, SubscriptionEntry>();
  wasDisrupted = false;
  reconnectTimer: TimerHandle | null = null;
  readonly soloRetryTimers = new Map<string, TimerHandle>();
  /** Told after every registration has been dropped at once, so owners know theirs are gone. */
  readonly dropListeners = new Set<() => void>();
  /** While `handleReconnection` waits for the sign-in check. */
  private sessionCheckRunning = false;
  private lastRefusalCheckAt = Number.NEGATIVE_INFINITY;
  private readonly setTimeoutFn: SetTimeoutFn;
  private readonly clearTimeoutFn: ClearTimeoutFn;

  constructor(private readonly deps: SubscriptionManagerDeps) {
    this.setTimeoutFn = deps.setTimeoutFn ?? startTimeout;
    this.clearTimeoutFn = deps.clearTimeoutFn ?? stopTimeout;
  }

  register(
    id: string,
    query: DocumentNode,
    variables: Record<string, unknown>,
    handlers: SubscriptionHandlers,
    options: RegisterOptions = {},
  ): void {
    if (this.registry.has(id)) this.unregister(id);
    const entry: SubscriptionEntry = {
      id,
      query,
      variables,
      handlers,
      subscription: null,
      attempt: null,
      ...(options.authMode ? { authMode: options.authMode } : {}),
    };
    this.open(entry, { type: 'open', index: 0 }, false);
    this.registry.set(id, entry);
  }

  unregister(id: string): boolean {
    const entry = this.registry.get(id);
    if (entry === undefined) return false;
    const closed = this.deps.subscribe.unregister?.(id) ?? false;
    if (!closed) entry.subscription?.unsubscribe();
    this.registry.delete(id);
    this.cancelSoloRetry(id);
    return true;
  }

  unregisterAll(): void {
    if (this.deps.subscribe.unregisterAll) this.deps.subscribe.unregisterAll();
    else for (const entry of this.registry.values()) entry.subscription?.unsubscribe();
    this.registry.clear();
    for (const id of [...this.soloRetryTimers.keys()]) this.cancelSoloRetry(id);
    for (const listener of [...this.dropListeners]) {
      try {
        listener();
      } catch (reason) {
        logger.warn('subscriptionManager: drop listener failed', { error: errorText(reason) });
      }
    }
  }

  /** Calls the listener after each `unregisterAll`; answers a function that stops this. */
  onUnregisterAll(listener: () => void): () => void {
    this.dropListeners.add(listener);
    return () => {
      this.dropListeners.delete(listener);
    };
  }

  handleConnectionState(state: string): void {
    if (DISRUPTED_STATES.has(state)) {
      this.wasDisrupted = true;
    } else if (state === CONNECTED && this.wasDisrupted) {
      this.wasDisrupted = false;
      this.scheduleReconnect();
    }
  }

  scheduleReconnect(): void {
    if (this.reconnectTimer !== null) this.clearTimeoutFn(this.reconnectTimer);
    this.reconnectTimer = this.setTimeoutFn(() => {
      this.reconnectTimer = null;
      this.handleReconnection().catch((reason: unknown) =>
        logger.error('subscriptionManager: reconnection failed', { error: errorText(reason) }),
      );
    }, RECONNECT_DELAY_MS);
  }

  async handleReconnection(): Promise<void> {
    if (this.registry.size === 0) return;
    let valid = false;
    this.sessionCheckRunning = true;
    try {
      valid = await this.deps.ensureValidSession(true);
    } catch (reason) {
      // The sign-in store's check never fails; a substitute that does counts as "not signed in".
      logger.warn('subscriptionManager: session check failed', { error: errorText(reason) });
    } finally {
      this.sessionCheckRunning = false;
    }
    if (!valid) {
      logger.warn('subscriptionManager: session expired, dropping subscriptions', {
        count: this.registry.size,
      });
      this.unregisterAll();
      this.deps.onSessionExpired();
      return;
    }
    await this.resubscribeAll();
  }

  async resubscribeAll(): Promise<void> {
    const snapshot = [...this.registry.values()];
    logger.info('subscriptionManager: resubscribing', { count: snapshot.length });
    for (const entry of snapshot) {
      if (!this.isCurrent(entry)) continue;
      // The open subscription is not closed first: the client may have
      // carried it over the disruption, and an update published before its
      // successor is acknowledged would reach neither. It hands over instead.
      let opened = false;
      for (let n = 0; n < PASS_ATTEMPTS && this.isCurrent(entry); n += 1) {
        try {
          this.open(entry, { type: 'open', index: n });
          opened = true;
          break;
        } catch (reason) {
          logger.warn('subscriptionManager: resubscribe attempt failed', {
            id: entry.id,
            attempt: n + 1,
            error: errorText(reason),
          });
          if (n < PASS_ATTEMPTS - 1) await this.wait(ATTEMPT_BACKOFF_MS * 2 ** n);
        }
      }
      if (!opened && this.isCurrent(entry)) this.giveUpPass(entry.id);
      await this.wait(ENTRY_GAP_MS);
    }
  }

  scheduleSoloRetry(id: string, delayMs: number): void {
    this.schedule(id, delayMs, () => this.retrySoloEntry(id, delayMs));
  }

  retrySoloEntry(id: string, delayMs: number): void {
    const entry = this.registry.get(id);
    if (entry === undefined) return;
    try {
      this.open(entry, { type: 'solo', delay: delayMs });
      logger.info('subscriptionManager: solo retry opened', { id });
    } catch (reason) {
      logger.warn('subscriptionManager: solo retry failed', { id, error: errorText(reason) });
      this.scheduleSoloRetry(id, nextSoloDelay(delayMs));
    }
  }

  cancelSoloRetry(id: string): void {
    const timer = this.soloRetryTimers.get(id);
    if (timer === undefined) return;
    this.clearTimeoutFn(timer);
    this.soloRetryTimers.delete(id);
  }

  private isCurrent(entry: SubscriptionEntry): boolean {
    return this.registry.get(entry.id) === entry;
  }

  private giveUpPass(id: string): void {
    logger.warn('subscriptionManager: subscription could not be reopened', { id });
    this.deps.onSubscriptionFailed?.(id);
    this.scheduleSoloRetry(id, SOLO_RETRY_FIRST_MS);
  }

  /** One pending retry per id, whichever kind; a new one replaces it. */
  private schedule(id: string, delayMs: number, run: () => void): void {
    this.cancelSoloRetry(id);
    const timer = this.setTimeoutFn(() => {
      this.soloRetryTimers.delete(id);
      run();
    }, delayMs);
    this.soloRetryTimers.set(id, timer);
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.setTimeoutFn(resolve, ms));
  }

  /**
   * Opens the entry's subscription as the given attempt; throws when it
   * cannot be opened. Every opening after the first hands over from what is
   * open under the id.
   */
  private open(entry: SubscriptionEntry, kind: AttemptKind, handover = true): void {
    const attempt: Attempt = { kind, handle: null, failed: false };
    const handlers: SubscriptionHandlers = {
      next: (value) => entry.handlers.next(value),
      error: (error) => this.onAttemptError(entry, attempt, error),
    };
    const handle = this.deps.subscribe({
      id: entry.id,
      query: entry.query,
      variables: entry.variables,
      handlers,
      ...(entry.authMode ? { authMode: entry.authMode } : {}),
      ...(handover ? { handover: true } : {}),
    });
    attempt.handle = handle;
    entry.subscription = handle;
    entry.attempt = attempt;
  }

  private onAttemptError(entry: SubscriptionEntry, attempt: Attempt, error: Error): void {
    entry.handlers.error?.(error);
    if (attempt.failed) return;
    attempt.failed = true;
    // An error reported while the client is still opening the subscription
    // is handled once the entry holds it.
    if (attempt.handle === null) queueMicrotask(() => this.attemptFailed(entry, attempt, error));
    else this.attemptFailed(entry, attempt, error);
  }

  private attemptFailed(entry: SubscriptionEntry, attempt: Attempt, error: Error): void {
    if (!this.isCurrent(entry) || entry.attempt !== attempt) return;
    logger.warn('subscriptionManager: subscription failed', { id: entry.id, error: error.message });
    attempt.handle?.unsubscribe();
    if (isSignInRefused(error) && this.checkSignInAfterRefusal()) return;
    const { kind } = attempt;
    if (kind.type === 'solo') this.scheduleSoloRetry(entry.id, nextSoloDelay(kind.delay));
    else this.continueAttempts(entry, attempt, kind.index);
  }

  /**
   * The service refused the tokens. The client opens its connection again on
   * the stored tokens, which it renews only by their stated expiry, so the
   * connection never comes back and no "Connected" starts the sign-in check:
   * the refusal starts it. Its pass opens every entry again on renewed tokens,
   * or the sign-in is marked expired. Answers whether a check is coming that
   * will open this entry again.
   */
  private checkSignInAfterRefusal(): boolean {
    if (this.reconnectTimer !== null || this.sessionCheckRunning) return true;
    const now = Date.now();
    if (now - this.lastRefusalCheckAt < REFUSAL_CHECK_GAP_MS) return false;
    this.lastRefusalCheckAt = now;
    this.wasDisrupted = false;
    logger.warn('subscriptionManager: sign-in refused, checking the session');
    this.scheduleReconnect();
    return true;
  }

  /** After attempt `index` of the first three failed later: the next one after the same gap, else give up. */
  private continueAttempts(entry: SubscriptionEntry, failed: Attempt, index: number): void {
    if (index >= PASS_ATTEMPTS - 1) {
      this.giveUpPass(entry.id);
      return;
    }
    this.schedule(entry.id, ATTEMPT_BACKOFF_MS * 2 ** index, () => {
      if (!this.isCurrent(entry) || entry.attempt !== failed) return;
      try {
        this.open(entry, { type: 'open', index: index + 1 });
      } catch (reason) {
        logger.warn('subscriptionManager: resubscribe attempt failed', {
          id: entry.id,
          attempt: index + 2,
          error: errorText(reason),
        });
        this.continueAttempts(entry, failed, index + 1);
      }
    });
  }
}

function nextSoloDelay(delayMs: number): number {
  return Math.min(delayMs * 2, SOLO_RETRY_MAX_MS);
}

export function createSubscriptionManager(deps: SubscriptionManagerDeps): SubscriptionManager {
  return new SubscriptionManager(deps);
}
