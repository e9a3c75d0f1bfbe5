// Clears the caption box once the newest result has been final and unchanged
// for the whole hold: showing → fading (the stylesheet's 0.18 s fade) →
// cleared. A partial newest result is never cleared.
import { logger } from '../../foundation/logger';
import { windowScheduler, type TimerScheduler } from './typewriter';

export type SilencePhase = 'showing' | 'fading' | 'cleared';

export const MIN_SILENCE_HOLD_MS = 2000;
export const FADE_MS = 180;

export interface NewestEntry {
  resultId: string;
  isPartial: boolean;
}

export interface SilenceClock {
  /** Called whenever the newest entry or the hold setting changes: shows the box again and starts a new hold. */
  follow(newest: NewestEntry | null, clearAfterSilenceMs: number): void;
  dispose(): void;
}

export function silenceClock(
  onChange: (phase: SilencePhase) => void,
  scheduler: TimerScheduler = windowScheduler as TimerScheduler,
): SilenceClock {
  let silenceTimer: unknown = null;
  let fadeTimer: unknown = null;
  const cancel = () => {
    if (silenceTimer !== null) scheduler.clearTimer(silenceTimer);
    if (fadeTimer !== null) scheduler.clearTimer(fadeTimer);
    silenceTimer = null;
    fadeTimer = null;
  };
  return {
    follow(newest, clearAfterSilenceMs) {
      cancel();
      onChange('showing');
      if (newest === null || newest.isPartial) return;
      const silenceMs = Math.max(clearAfterSilenceMs, MIN_SILENCE_HOLD_MS);
      silenceTimer = scheduler.setTimer(() => {
        silenceTimer = null;
        logger.warn('CaptionViewport: clearing after silence', { resultId: newest.resultId, silenceMs });
        onChange('fading');
        fadeTimer = scheduler.setTimer(() => {
          fadeTimer = null;
          onChange('cleared');
        }, FADE_MS);
      }, silenceMs);
    },
    dispose: cancel,
  };
}
