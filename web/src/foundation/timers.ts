// Thin wrappers over the page's timers. Stores take these as their defaults
// for the injectable `setIntervalFn` / `clearIntervalFn` / `onVisibilityRegained`
// so tests can hand in fakes.

export type TimerHandle = ReturnType<typeof setInterval>;
export type SetIntervalFn = (callback: () => void, delayMs: number) => TimerHandle;
export type ClearIntervalFn = (handle: TimerHandle) => void;
export type SetTimeoutFn = (callback: () => void, delayMs: number) => TimerHandle;
export type ClearTimeoutFn = (handle: TimerHandle) => void;
export type OnVisibilityRegained = (callback: () => void) => () => void;

export interface TimerDependencies {
  setIntervalFn: SetIntervalFn;
  clearIntervalFn: ClearIntervalFn;
  onVisibilityRegained: OnVisibilityRegained;
}

export const startInterval: SetIntervalFn = (callback, delayMs) => globalThis.setInterval(callback, delayMs);

export const stopInterval: ClearIntervalFn = (handle) => globalThis.clearInterval(handle);

export const startTimeout: SetTimeoutFn = (callback, delayMs) =>
  globalThis.setTimeout(callback, delayMs) as unknown as TimerHandle;

export const stopTimeout: ClearTimeoutFn = (handle) => globalThis.clearTimeout(handle);

export const onVisibilityRegained: OnVisibilityRegained = (callback) => {
  if (typeof document === 'undefined') return () => undefined;
  const listener = () => {
    if (document.visibilityState === 'visible') callback();
  };
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
};

export const defaultTimerDependencies: TimerDependencies = {
  setIntervalFn: startInterval,
  clearIntervalFn: stopInterval,
  onVisibilityRegained,
};
