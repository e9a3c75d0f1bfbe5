import { afterEach, describe, expect, it, vi } from 'vitest';
import { onVisibilityRegained, startInterval, startTimeout, stopInterval, stopTimeout } from './timers';

afterEach(() => {
  vi.useRealTimers();
});

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('timers', () => {
  it('runs and cancels intervals and timeouts on the page timers', () => {
    vi.useFakeTimers();
    const tick = vi.fn();
    const once = vi.fn();
    const interval = startInterval(tick, 1000);
    const timeout = startTimeout(once, 1500);
    vi.advanceTimersByTime(3000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(once).toHaveBeenCalledTimes(1);
    stopInterval(interval);
    const cancelled = startTimeout(once, 10);
    stopTimeout(cancelled);
    vi.advanceTimersByTime(5000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(once).toHaveBeenCalledTimes(1);
    stopTimeout(timeout);
  });
});

describe('onVisibilityRegained', () => {
  it('fires only when the page becomes visible, until stopped', () => {
    const callback = vi.fn();
    const stop = onVisibilityRegained(callback);
    setVisibility('hidden');
    expect(callback).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith();
    stop();
    setVisibility('hidden');
    setVisibility('visible');
    expect(callback).toHaveBeenCalledTimes(1);
  });
});
