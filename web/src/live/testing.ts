// A hand-turned clock for the one-shot timers that stores take as injected
// functions, so a test moves through minutes of waiting at once while the
// process's own timers (which network clients need) keep running.
import type { ClearTimeoutFn, SetTimeoutFn, TimerHandle } from '../foundation/timers';

interface ArmedTimer {
  dueAt: number;
  delayMs: number;
  order: number;
  callback: () => void;
}

export function manualTimers() {
  let now = 0;
  let order = 0;
  const armed = new Map<number, ArmedTimer>();

  const setTimeoutFn: SetTimeoutFn = (callback, delayMs) => {
    const id = ++order;
    armed.set(id, { dueAt: now + delayMs, delayMs, order: id, callback });
    return id as unknown as TimerHandle;
  };
  const clearTimeoutFn: ClearTimeoutFn = (handle) => {
    armed.delete(handle as unknown as number);
  };

  function nextDue(until: number): [number, ArmedTimer] | undefined {
    let next: [number, ArmedTimer] | undefined;
    for (const entry of armed) {
      const timer = entry[1];
      if (timer.dueAt > until) continue;
      if (
        next === undefined ||
        timer.dueAt < next[1].dueAt ||
        (timer.dueAt === next[1].dueAt && timer.order < next[1].order)
      )
        next = entry;
    }
    return next;
  }

  return {
    setTimeoutFn,
    clearTimeoutFn,
    /** Milliseconds since the clock was made. */
    now: () => now,
    /** Moves the clock on, firing every timer that falls due, in due order (ties in arming order). */
    advance(ms: number): void {
      const until = now + ms;
      for (let due = nextDue(until); due !== undefined; due = nextDue(until)) {
        armed.delete(due[0]);
        now = due[1].dueAt;
        due[1].callback();
      }
      now = until;
    },
    /** The delays of the timers still armed, shortest first. */
    armedDelays: () => [...armed.values()].map((timer) => timer.delayMs).sort((a, b) => a - b),
  };
}

export type ManualTimers = ReturnType<typeof manualTimers>;
