// Reveals the newest partial result one code unit per step, never more than
// 3 s (60 units) behind the newest text, and flags a revision of typed text
// for a moment so the viewport can mark it.
import { startTimeout, stopTimeout, type TimerHandle } from '../../foundation/timers';

export interface TypewriterSnapshot {
  resultId: string | null;
  fullText: string;
  revealedText: string;
  revealedIndex: number;
  isPartial: boolean;
  showCaret: boolean;
  isAnimating: boolean;
  justCorrected: boolean;
}

export interface TypewriterUpdate {
  resultId: string;
  text: string;
  isPartial: boolean;
}

export interface TimerScheduler<H = unknown> {
  setTimer(callback: () => void, delayMs: number): H;
  clearTimer(handle: H): void;
}

export interface CaptionTypewriter {
  update(update: TypewriterUpdate): void;
  getSnapshot(): TypewriterSnapshot;
  dispose(): void;
}

export interface CaptionTypewriterOptions {
  scheduler?: TimerScheduler;
  onChange?: (snapshot: TypewriterSnapshot) => void;
}

export const TYPING_STEP_MS = 50;
export const INSTANT_LENGTH = 30;
export const LAG_LIMIT = 60;
export const LAG_AFTER_JUMP = 30;
export const CORRECTION_MARK_MS = 400;

export const windowScheduler: TimerScheduler<TimerHandle> = {
  setTimer: startTimeout,
  clearTimer: stopTimeout,
};

export const emptyTypewriterSnapshot: Readonly<TypewriterSnapshot> = Object.freeze({
  resultId: null,
  fullText: '',
  revealedText: '',
  revealedIndex: 0,
  isPartial: false,
  showCaret: false,
  isAnimating: false,
  justCorrected: false,
});

export function captionTypewriter({
  scheduler = windowScheduler as TimerScheduler,
  onChange = () => undefined,
}: CaptionTypewriterOptions = {}): CaptionTypewriter {
  let snapshot: TypewriterSnapshot = { ...emptyTypewriterSnapshot };
  let lastText = '';
  let revealTimer: unknown = null;
  let correctionTimer: unknown = null;

  const publish = (next: TypewriterSnapshot) => {
    snapshot = next;
    onChange(snapshot);
  };
  const cancel = () => {
    if (revealTimer !== null) scheduler.clearTimer(revealTimer);
    if (correctionTimer !== null) scheduler.clearTimer(correctionTimer);
    revealTimer = null;
    correctionTimer = null;
  };
  const step = () => {
    revealTimer = null;
    if (!snapshot.isAnimating || snapshot.resultId === null) return;
    const revealedIndex = Math.min(snapshot.revealedIndex + 1, snapshot.fullText.length);
    const done = revealedIndex >= snapshot.fullText.length;
    publish({
      ...snapshot,
      revealedIndex,
      revealedText: snapshot.fullText.slice(0, revealedIndex),
      isAnimating: !done,
    });
    if (!done) revealTimer = scheduler.setTimer(step, TYPING_STEP_MS);
  };

  return {
    update({ resultId, text, isPartial }) {
      cancel();
      const instant = !isPartial || text.trim().length <= INSTANT_LENGTH;
      let start: number;
      let corrected = false;
      if (instant) start = text.length;
      else if (resultId === snapshot.resultId && text.startsWith(lastText)) start = snapshot.revealedIndex;
      else if (resultId === snapshot.resultId) {
        start = text.length;
        corrected = true;
      } else start = 0;
      if (!instant && text.length - start > LAG_LIMIT) start = text.length - LAG_AFTER_JUMP;
      lastText = text;
      const isAnimating = !instant && start < text.length;
      publish({
        resultId,
        fullText: text,
        revealedText: text.slice(0, start),
        revealedIndex: start,
        isPartial,
        showCaret: isPartial,
        isAnimating,
        justCorrected: corrected,
      });
      if (isAnimating) revealTimer = scheduler.setTimer(step, TYPING_STEP_MS);
      if (corrected) {
        correctionTimer = scheduler.setTimer(() => {
          correctionTimer = null;
          publish({ ...snapshot, justCorrected: false });
        }, CORRECTION_MARK_MS);
      }
    },
    getSnapshot: () => snapshot,
    dispose() {
      cancel();
      publish({ ...snapshot, isAnimating: false });
    },
  };
}

export const createTypewriter = captionTypewriter;
