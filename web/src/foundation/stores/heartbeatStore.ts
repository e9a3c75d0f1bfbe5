// The HOST heartbeat of the session this window hosts, the latency it
// measures, and the takeover of a session that another computer hosts.
// Answers that arrive after a stop or restart are dropped by generation.
import { makeAutoObservable } from 'mobx';
import { HEARTBEAT_INTERVAL_MS, STALE_HOST_THRESHOLD_MS } from '../constants';
import { stubConnectionGateway, type ConnectionGateway } from '../graphql';
import { errorText, logger } from '../logger';
import {
  onVisibilityRegained as defaultOnVisibilityRegained,
  startInterval,
  startTimeout,
  stopInterval,
  stopTimeout,
  type ClearIntervalFn,
  type ClearTimeoutFn,
  type OnVisibilityRegained,
  type SetIntervalFn,
  type SetTimeoutFn,
  type TimerHandle,
} from '../timers';
import { epochMs, type LatencyQuality } from './liveSessionStore';

export const FAILURES_BEFORE_FAILING = 3;
export const TAKEOVER_EXTRA_WAIT_MS = 2000;
export const CLAIM_REFUSED = 'Host session claim refused';

export type HeartbeatGateway = Pick<
  ConnectionGateway,
  | 'heartbeat'
  | 'reportLatency'
  | 'getMyHostConnection'
  | 'claimHostSession'
  | 'requestHostForceDisconnect'
  | 'confirmHostDisconnect'
>;

export type TakeoverResult =
  | { kind: 'claimed'; sessionId: string }
  | { kind: 'not-found'; sessionId: string }
  | { kind: 'force-disconnect-requested'; waitSeconds: number }
  | { kind: 'cancelled'; sessionId: string };

export interface ForceDisconnectUpdate {
  sessionId?: string | null;
  type?: string | null;
  targetConnectionId?: string | null;
  requestingConnectionId?: string | null;
}

export interface HeartbeatDependencies {
  gateway?: HeartbeatGateway;
  setIntervalFn?: SetIntervalFn;
  clearIntervalFn?: ClearIntervalFn;
  onVisibilityRegained?: OnVisibilityRegained;
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
  /** The monotonic high-resolution clock the round trip is read from. */
  monotonicNow?: () => number;
  randomUUID?: () => string;
}

export function latencyBand(ms: number): LatencyQuality {
  if (ms < 150) return 'excellent';
  if (ms < 300) return 'good';
  if (ms < 500) return 'fair';
  return 'poor';
}

/** A host connection that has not shown life for longer than the threshold may be claimed at once. */
export function isStaleHost(hostLastActiveAt: number | null | undefined, now: number = Date.now()): boolean {
  return typeof hostLastActiveAt !== 'number' || now - hostLastActiveAt > STALE_HOST_THRESHOLD_MS;
}

const waitKey = (sessionId: string, connectionId: string) => `${sessionId}:${connectionId}`;
const sessionOfKey = (key: string) => key.slice(0, key.indexOf(':'));

interface TakeoverWaiter {
  resolve(result: TakeoverResult): void;
  reject(reason: unknown): void;
}

export class HeartbeatStore {
  currentSessionId: string | null = null;
  currentConnectionId: string | null = null;
  connectionId: string | null = null;
  isHeartbeatRejected = false;
  isSessionTerminated = false;
  heartbeatFailing = false;
  currentLatencyMs: number | null = null;
  latencyQuality: LatencyQuality | null = null;
  isDisplaced = false;
  displacedSessionId: string | null = null;

  #api: HeartbeatGateway;
  #setIntervalFn: SetIntervalFn;
  #clearIntervalFn: ClearIntervalFn;
  #onVisibilityRegained: OnVisibilityRegained;
  #setTimeoutFn: SetTimeoutFn;
  #clearTimeoutFn: ClearTimeoutFn;
  #monotonicNow: () => number;
  #randomUUID: () => string;
  #heartbeatTimer: TimerHandle | null = null;
  #stopVisibility: (() => void) | null = null;
  #heartbeatGeneration = 0;
  #consecutiveHeartbeatFailures = 0;
  #takeoverWaiters = new Map<string, TakeoverWaiter>();
  #takeoverTimers = new Map<string, TimerHandle>();
  #takeoverCancelled = false;
  /** The takeover this store is running, until it ends or is cancelled. */
  #takeoverInProgress: string | null = null;

  constructor(deps: HeartbeatDependencies = {}) {
    this.#api = deps.gateway ?? stubConnectionGateway;
    this.#setIntervalFn = deps.setIntervalFn ?? startInterval;
    this.#clearIntervalFn = deps.clearIntervalFn ?? stopInterval;
    this.#onVisibilityRegained = deps.onVisibilityRegained ?? defaultOnVisibilityRegained;
    this.#setTimeoutFn = deps.setTimeoutFn ?? startTimeout;
    this.#clearTimeoutFn = deps.clearTimeoutFn ?? stopTimeout;
    this.#monotonicNow = deps.monotonicNow ?? (() => performance.now());
    this.#randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
    makeAutoObservable(this, {}, { autoBind: true });
  }

  setGateway(gateway: HeartbeatGateway): void {
    this.#api = gateway;
  }

  startHeartbeat(sessionId: string, connectionId: string, userType: string): void {
    this.stopHeartbeat();
    this.#heartbeatGeneration += 1;
    this.currentSessionId = sessionId;
    this.currentConnectionId = connectionId;
    this.isHeartbeatRejected = false;
    this.isSessionTerminated = false;
    this.heartbeatFailing = false;
    this.isDisplaced = false;
    this.displacedSessionId = null;
    this.#consecutiveHeartbeatFailures = 0;
    logger.info('startHeartbeat', { sessionId, connectionId, userType });

    const beat = () => void this.sendHeartbeat(sessionId, connectionId, userType);
    this.#heartbeatTimer = this.#setIntervalFn(beat, HEARTBEAT_INTERVAL_MS);
    this.#stopVisibility = this.#onVisibilityRegained(() => {
      logger.info('heartbeat: catch-up on visibility regain', { sessionId, connectionId });
      beat();
    });
    beat();
  }

  stopHeartbeat(): void {
    this.#heartbeatGeneration += 1;
    if (this.#heartbeatTimer !== null) {
      logger.info('stopHeartbeat', {
        sessionId: this.currentSessionId,
        connectionId: this.currentConnectionId,
      });
      this.#clearIntervalFn(this.#heartbeatTimer);
      this.#heartbeatTimer = null;
    }
    this.#stopVisibility?.();
    this.#stopVisibility = null;
    this.currentSessionId = null;
  }

  async sendHeartbeat(sessionId: string, connectionId: string, userType: string): Promise<boolean> {
    const generation = this.#heartbeatGeneration;
    const sentAt = this.#monotonicNow();
    let answer;
    try {
      answer = await this.#api.heartbeat({ sessionId, connectionId, userType });
    } catch (error) {
      if (generation === this.#heartbeatGeneration) this.noteFailedHeartbeat(sessionId, connectionId, error);
      return false;
    }
    const success = answer.success === true;
    if (generation !== this.#heartbeatGeneration) return success;

    const totalRttMs = Math.round(this.#monotonicNow() - sentAt);
    const received = epochMs(answer.serverReceivedAt);
    const responded = epochMs(answer.serverRespondedAt);
    const serverProcessingMs = received !== null && responded !== null ? responded - received : null;
    this.noteAnsweredHeartbeat(totalRttMs);
    // Reported on the side: its outcome matters to nobody here.
    this.#api.reportLatency({ sessionId, totalRttMs, serverProcessingMs, userType }).catch(() => undefined);

    if (answer.success === false) this.noteRejectedHeartbeat(sessionId, connectionId, answer.status ?? null);
    return success;
  }

  initConnectionId(): string {
    const previous = this.connectionId;
    const next = this.#randomUUID();
    this.connectionId = next;
    logger.info('initConnectionId: minted', { previous, next });
    return next;
  }

  async takeOverSession(sessionId: string, connectionId: string): Promise<TakeoverResult> {
    const connection = await this.#api.getMyHostConnection(sessionId);
    if (!connection) {
      logger.info('takeOverSession: not-found', { sessionId, connectionId });
      return { kind: 'not-found', sessionId };
    }
    const hostLastActiveAt = connection.hostLastActiveAt;
    if (isStaleHost(hostLastActiveAt)) {
      const claim = (await this.#api.claimHostSession(sessionId, connectionId)) as {
        success?: boolean | null;
        sessionId?: string | null;
      };
      // The service may still refuse (the old host came back meanwhile);
      // that is no claim.
      if (claim.success !== true) {
        logger.warn('takeOverSession: claim refused', { sessionId, connectionId, hostLastActiveAt });
        throw new Error(CLAIM_REFUSED);
      }
      logger.info('takeOverSession: claimed (stale existing connection)', {
        sessionId,
        connectionId,
        hostLastActiveAt,
      });
      return { kind: 'claimed', sessionId: claim.sessionId ?? sessionId };
    }
    const reply = await this.#api.requestHostForceDisconnect(sessionId, connectionId);
    const waitSeconds = typeof reply.waitSeconds === 'number' ? reply.waitSeconds : 0;
    logger.info('takeOverSession: force-disconnect-requested (existing connection still fresh)', {
      sessionId,
      connectionId,
      waitSeconds,
    });
    return { kind: 'force-disconnect-requested', waitSeconds };
  }

  async waitForTakeover(sessionId: string, connectionId: string): Promise<TakeoverResult> {
    this.#takeoverCancelled = false;
    const key = waitKey(sessionId, connectionId);
    this.#takeoverInProgress = key;
    let first: TakeoverResult;
    try {
      first = await this.takeOverSession(sessionId, connectionId);
    } catch (error) {
      if (this.#takeoverInProgress === key) this.#takeoverInProgress = null;
      throw error;
    }
    if (this.#takeoverCancelled) {
      if (this.#takeoverInProgress === key) this.#takeoverInProgress = null;
      return { kind: 'cancelled', sessionId };
    }
    if (first.kind !== 'force-disconnect-requested') {
      if (this.#takeoverInProgress === key) this.#takeoverInProgress = null;
      return first;
    }

    // A wait still pending under the same key is superseded, not left hanging.
    this.endWait(key, { kind: 'cancelled', sessionId });
    return new Promise<TakeoverResult>((resolve, reject) => {
      const waiter: TakeoverWaiter = { resolve, reject };
      this.#takeoverWaiters.set(key, waiter);
      const timer = this.#setTimeoutFn(
        () => void this.retryTakeover(sessionId, connectionId, waiter),
        (first.waitSeconds + TAKEOVER_EXTRA_WAIT_MS / 1000) * 1000,
      );
      this.#takeoverTimers.set(key, timer);
    });
  }

  cancelTakeover(): void {
    this.#takeoverCancelled = true;
    this.#takeoverInProgress = null;
    for (const key of [...this.#takeoverWaiters.keys()]) {
      this.endWait(key, { kind: 'cancelled', sessionId: sessionOfKey(key) });
    }
  }

  async handleForceDisconnectEvent(update: ForceDisconnectUpdate, connectionId: string): Promise<void> {
    const sessionId = update.sessionId;
    if (!sessionId || update.targetConnectionId !== connectionId) return;
    if (update.type === 'DISCONNECT_REQUEST') {
      logger.info('handleForceDisconnectEvent: DISCONNECT_REQUEST for this connection', {
        sessionId,
        connectionId,
      });
      this.stopHeartbeat();
      this.isDisplaced = true;
      this.displacedSessionId = sessionId;
      const requesting = update.requestingConnectionId;
      if (requesting) {
        try {
          await this.#api.confirmHostDisconnect(sessionId, requesting);
        } catch (error) {
          logger.warn('handleForceDisconnectEvent: confirm failed', {
            sessionId,
            connectionId,
            error: errorText(error),
          });
        }
      }
    } else if (update.type === 'DISCONNECT_CONFIRMED') {
      // A confirmation for a takeover that was cancelled or has ended must not
      // claim a session that nobody here will resume.
      if (this.#takeoverCancelled || this.#takeoverInProgress !== waitKey(sessionId, connectionId)) {
        logger.info(
          'handleForceDisconnectEvent: DISCONNECT_CONFIRMED without a takeover in progress, ignored',
          {
            sessionId,
            connectionId,
          },
        );
        return;
      }
      logger.info('handleForceDisconnectEvent: DISCONNECT_CONFIRMED, claiming', { sessionId, connectionId });
      try {
        const claim = (await this.#api.claimHostSession(sessionId, connectionId)) as {
          success?: boolean | null;
          sessionId?: string | null;
        };
        if (claim.success !== true) throw new Error(CLAIM_REFUSED);
        if (this.#takeoverInProgress === waitKey(sessionId, connectionId)) this.#takeoverInProgress = null;
        this.resolveTakeoverWait(sessionId, connectionId, {
          kind: 'claimed',
          sessionId: claim.sessionId ?? sessionId,
        });
      } catch (error) {
        // The wait stays pending: its timer makes the further attempt.
        logger.warn('handleForceDisconnectEvent: claim failed', {
          sessionId,
          connectionId,
          error: errorText(error),
        });
      }
    }
  }

  resolveTakeoverWait(sessionId: string, connectionId: string, result: TakeoverResult): void {
    this.endWait(waitKey(sessionId, connectionId), result);
  }

  private async retryTakeover(
    sessionId: string,
    connectionId: string,
    waiter: TakeoverWaiter,
  ): Promise<void> {
    const key = waitKey(sessionId, connectionId);
    this.#takeoverTimers.delete(key);
    if (this.#takeoverWaiters.get(key) !== waiter) return;
    logger.info('waitForTakeover: wait elapsed, retrying', { sessionId, connectionId });
    let result: TakeoverResult;
    try {
      result = await this.takeOverSession(sessionId, connectionId);
    } catch (error) {
      // Settled with the failure, so the caller is not left waiting for ever.
      if (this.#takeoverWaiters.get(key) === waiter) {
        this.#takeoverWaiters.delete(key);
        if (this.#takeoverInProgress === key) this.#takeoverInProgress = null;
        waiter.reject(error);
      }
      return;
    }
    if (this.#takeoverWaiters.get(key) !== waiter) return;
    // A second force-disconnect request keeps the takeover open for the
    // confirmation; any other answer ends it.
    if (result.kind !== 'force-disconnect-requested' && this.#takeoverInProgress === key) {
      this.#takeoverInProgress = null;
    }
    this.endWait(key, result);
  }

  private endWait(key: string, result: TakeoverResult): void {
    const timer = this.#takeoverTimers.get(key);
    if (timer !== undefined) this.#clearTimeoutFn(timer);
    this.#takeoverTimers.delete(key);
    const waiter = this.#takeoverWaiters.get(key);
    this.#takeoverWaiters.delete(key);
    waiter?.resolve(result);
  }

  private noteAnsweredHeartbeat(totalRttMs: number): void {
    this.#consecutiveHeartbeatFailures = 0;
    this.heartbeatFailing = false;
    this.currentLatencyMs = totalRttMs;
    this.latencyQuality = latencyBand(totalRttMs);
  }

  private noteFailedHeartbeat(sessionId: string, connectionId: string, error: unknown): void {
    logger.warn('heartbeat: send failed', { sessionId, connectionId, error: errorText(error) });
    this.#consecutiveHeartbeatFailures += 1;
    if (this.#consecutiveHeartbeatFailures >= FAILURES_BEFORE_FAILING) this.heartbeatFailing = true;
  }

  private noteRejectedHeartbeat(sessionId: string, connectionId: string, status: string | null): void {
    if (status === 'SESSION_TERMINATED') {
      logger.warn('heartbeat: session terminated', { sessionId, connectionId });
      this.isSessionTerminated = true;
    } else {
      logger.warn('heartbeat: rejected', { sessionId, connectionId, status });
      this.isHeartbeatRejected = true;
      this.isDisplaced = true;
      this.displacedSessionId = sessionId;
    }
    this.stopHeartbeat();
  }
}

export const heartbeatStore = new HeartbeatStore();
