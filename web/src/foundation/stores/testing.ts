// Small helpers shared by the store tests: deferred answers and interval
// timers that can be counted.
import { vi } from 'vitest';
import type { TimerHandle } from '../timers';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every already-settled promise chain run. */
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

/**
 * Interval functions over the (fake) page timers that remember which
 * intervals are still running, so a test can see a timer that leaked.
 */
export function countedIntervals() {
  const live = new Map<TimerHandle, number>();
  return {
    setIntervalFn: vi.fn((callback: () => void, delayMs: number) => {
      const handle = globalThis.setInterval(callback, delayMs);
      live.set(handle, delayMs);
      return handle;
    }),
    clearIntervalFn: vi.fn((handle: TimerHandle) => {
      globalThis.clearInterval(handle);
      live.delete(handle);
    }),
    /** The delays of the intervals still running. */
    running: () => [...live.values()].sort((a, b) => a - b),
  };
}
