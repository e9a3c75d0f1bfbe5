// Waits until the cloud service's audio workers run before a go-live opens its
// audio connection: one status query, one scale-up when nothing is wanted, then
// a status poll until a worker task runs or the deadline passes.
//
// Every call of `ensureWorkerReady` gets its own generation. A newer call, or
// `cancel`, settles an older one with "cancelled"; from then on the older call
// arms no timer and leaves the phase alone, so it can never strand the go-live
// that awaits it.
import { makeAutoObservable, runInAction } from 'mobx';
import {
  startTimeout,
  stopTimeout,
  type ClearTimeoutFn,
  type SetTimeoutFn,
  type TimerHandle,
} from '../foundation/timers';

export const ECS_POLL_INTERVAL_MS = 10_000;
export const ECS_WAIT_TIMEOUT_MS = 180_000;
export const ECS_SCALE_UP_REASON = 'host_audio_start';

export type EcsPhase =
  'idle' | 'checking' | 'requesting' | 'starting' | 'provisioning' | 'ready' | 'timed-out';
export type WorkerWaitResult = 'ready' | 'timed-out' | 'cancelled';

/**
 * The three counts read from the service's answer, integers that it may leave
 * out; the answer's other fields are not read.
 */
export interface EcsServiceStatus {
  runningCount?: unknown;
  desiredCount?: unknown;
  pendingCount?: unknown;
}

export interface EcsApi {
  getEcsServiceStatus(): Promise<EcsServiceStatus>;
  /** Its answer is not read. */
  requestEcsScaleUp(reason: string): Promise<unknown>;
}

export interface EcsTimers {
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
}

// A count the service leaves out is taken as none.
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

const waitingPhase = (status: EcsServiceStatus): EcsPhase =>
  count(status.pendingCount) > 0 ? 'starting' : 'provisioning';

export class EcsOrchestrator {
  phase: EcsPhase = 'idle';

  readonly api: EcsApi;
  cancelled = false;
  pollTimer: TimerHandle | null = null;
  timeoutTimer: TimerHandle | null = null;
  settle: ((result: WorkerWaitResult) => void) | null = null;

  #setTimeoutFn: SetTimeoutFn;
  #clearTimeoutFn: ClearTimeoutFn;
  #generation = 0;

  constructor(api: EcsApi, timers: EcsTimers = {}) {
    this.api = api;
    this.#setTimeoutFn = timers.setTimeoutFn ?? startTimeout;
    this.#clearTimeoutFn = timers.clearTimeoutFn ?? stopTimeout;
    makeAutoObservable(
      this,
      { api: false, cancelled: false, pollTimer: false, timeoutTimer: false, settle: false },
      { autoBind: true },
    );
  }

  async ensureWorkerReady(): Promise<WorkerWaitResult> {
    const generation = ++this.#generation;
    this.#clearTimers();
    // An earlier call still waiting would otherwise never return.
    this.#takeSettle()?.('cancelled');
    this.cancelled = false;
    this.#setPhase('checking');

    let status: EcsServiceStatus;
    try {
      status = await this.api.getEcsServiceStatus();
    } catch (error) {
      // Nobody waits for the answer of a call that was cancelled or superseded.
      if (this.#isStale(generation)) return 'cancelled';
      throw error;
    }
    if (this.#isStale(generation)) return 'cancelled';

    if (count(status.runningCount) > 0) {
      this.finish('ready');
      return 'ready';
    }

    if (count(status.desiredCount) === 0) {
      this.#setPhase('requesting');
      try {
        await this.api.requestEcsScaleUp(ECS_SCALE_UP_REASON);
      } catch (error) {
        if (this.#isStale(generation)) return 'cancelled';
        throw error;
      }
      if (this.#isStale(generation)) return 'cancelled';
    } else {
      this.#setPhase(waitingPhase(status));
    }

    return new Promise<WorkerWaitResult>((resolve) => {
      this.settle = resolve;
      this.timeoutTimer = this.#setTimeoutFn(() => {
        if (!this.#isStale(generation)) this.finish('timed-out');
      }, ECS_WAIT_TIMEOUT_MS);
      this.#armPoll(generation);
    });
  }

  cancel(): void {
    this.cancelled = true;
    this.finish('cancelled');
  }

  /** Ends the current wait with `result`. */
  finish(result: WorkerWaitResult): void {
    this.#clearTimers();
    this.#setPhase(result === 'cancelled' ? 'idle' : result);
    this.#takeSettle()?.(result);
  }

  #armPoll(generation: number): void {
    this.pollTimer = this.#setTimeoutFn(() => {
      this.pollTimer = null;
      void this.#poll(generation);
    }, ECS_POLL_INTERVAL_MS);
  }

  async #poll(generation: number): Promise<void> {
    let status: EcsServiceStatus | null = null;
    try {
      status = await this.api.getEcsServiceStatus();
    } catch {
      // One failed query says nothing about the worker: keep polling until the
      // deadline, so a worker that comes up meanwhile is still seen.
    }
    if (!this.#isWaiting(generation)) return;
    if (status !== null && count(status.runningCount) > 0) {
      this.finish('ready');
      return;
    }
    if (status !== null) this.#setPhase(waitingPhase(status));
    this.#armPoll(generation);
  }

  #isStale(generation: number): boolean {
    return this.cancelled || generation !== this.#generation;
  }

  /** Whether the wait of `generation` has begun and not ended. */
  #isWaiting(generation: number): boolean {
    return !this.#isStale(generation) && this.settle !== null;
  }

  #takeSettle(): ((result: WorkerWaitResult) => void) | null {
    const settle = this.settle;
    this.settle = null;
    return settle;
  }

  #clearTimers(): void {
    if (this.pollTimer !== null) this.#clearTimeoutFn(this.pollTimer);
    if (this.timeoutTimer !== null) this.#clearTimeoutFn(this.timeoutTimer);
    this.pollTimer = null;
    this.timeoutTimer = null;
  }

  // Also called after an await, where the bound action no longer holds.
  #setPhase(phase: EcsPhase): void {
    runInAction(() => {
      this.phase = phase;
    });
  }
}

export function createEcsOrchestrator(api: EcsApi, timers: EcsTimers = {}): EcsOrchestrator {
  return new EcsOrchestrator(api, timers);
}
