import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captionTypewriter, type TypewriterSnapshot } from './typewriter';

const text = (units: number, fill = 'a') => fill.repeat(units);

let changes: TypewriterSnapshot[];
const start = () => {
  changes = [];
  // The window's own timers, faked.
  return captionTypewriter({ onChange: (snapshot) => changes.push(snapshot) });
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('captionTypewriter', () => {
  it.each([
    ['a partial of 30 trimmed units shows at once', `  ${text(30)}  `, true, 34, false],
    ['a partial of 31 units is typed from its start', text(31), true, 0, true],
    ['a partial of 50 units is typed from its start', text(50), true, 0, true],
    ['a partial of 100 units shows 70 at once', text(100), true, 70, true],
    ['a final of any length shows at once', text(100), false, 100, false],
  ])('%s', (_name, value, isPartial, revealedIndex, isAnimating) => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: value, isPartial });
    expect(typewriter.getSnapshot()).toEqual({
      resultId: 'r1',
      fullText: value,
      revealedText: value.slice(0, revealedIndex),
      revealedIndex,
      isPartial,
      showCaret: isPartial,
      isAnimating,
      justCorrected: false,
    });
    expect(changes).toHaveLength(1);
  });

  it('types one unit per 50 ms: a 100-unit partial reaches its end after 1.5 s', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(100), isPartial: true });
    vi.advanceTimersByTime(50);
    expect(typewriter.getSnapshot()).toMatchObject({
      revealedIndex: 71,
      revealedText: text(71),
      isAnimating: true,
    });
    vi.advanceTimersByTime(1400);
    expect(typewriter.getSnapshot().revealedIndex).toBe(99);
    vi.advanceTimersByTime(50);
    expect(typewriter.getSnapshot()).toMatchObject({
      revealedIndex: 100,
      isAnimating: false,
      showCaret: true,
    });
    expect(changes).toHaveLength(31);
    vi.advanceTimersByTime(1000);
    expect(changes).toHaveLength(31);
  });

  it.each([
    // Revealed 10 of a 40-unit partial, then extended.
    ['an extension leaving 60 is typed in full', 70, 10, 3000],
    ['an extension leaving 61 jumps to 30 before the end', 71, 41, 1500],
  ])('%s', (_name, extendedLength, revealedIndex, typingMs) => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    vi.advanceTimersByTime(500);
    expect(typewriter.getSnapshot().revealedIndex).toBe(10);
    typewriter.update({ resultId: 'r1', text: text(extendedLength), isPartial: true });
    expect(typewriter.getSnapshot()).toMatchObject({
      revealedIndex,
      isAnimating: true,
      justCorrected: false,
    });
    vi.advanceTimersByTime(typingMs - 50);
    expect(typewriter.getSnapshot().revealedIndex).toBe(extendedLength - 1);
    vi.advanceTimersByTime(50);
    expect(typewriter.getSnapshot()).toMatchObject({ revealedIndex: extendedLength, isAnimating: false });
  });

  it('an extension of a text shown at once types only the new units', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(28), isPartial: true });
    typewriter.update({ resultId: 'r1', text: text(28) + text(12, 'b'), isPartial: true });
    expect(typewriter.getSnapshot()).toMatchObject({ revealedIndex: 28, isAnimating: true });
    vi.advanceTimersByTime(600);
    expect(typewriter.getSnapshot()).toMatchObject({ revealedIndex: 40, isAnimating: false });
  });

  it('a new result starts from its beginning', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    vi.advanceTimersByTime(500);
    typewriter.update({ resultId: 'r2', text: text(40), isPartial: true });
    expect(typewriter.getSnapshot()).toMatchObject({
      resultId: 'r2',
      revealedIndex: 0,
      justCorrected: false,
    });
  });

  it('marks a revision of a typed partial for 400 ms', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    typewriter.update({ resultId: 'r1', text: text(40, 'b'), isPartial: true });
    expect(typewriter.getSnapshot()).toMatchObject({
      revealedIndex: 40,
      isAnimating: false,
      justCorrected: true,
    });
    vi.advanceTimersByTime(399);
    expect(typewriter.getSnapshot().justCorrected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(typewriter.getSnapshot().justCorrected).toBe(false);
    expect(changes.at(-1)!.justCorrected).toBe(false);
  });

  it('the next update ends a correction mark', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    typewriter.update({ resultId: 'r1', text: text(40, 'b'), isPartial: true });
    vi.advanceTimersByTime(200);
    typewriter.update({ resultId: 'r1', text: text(40, 'b') + 'c', isPartial: true });
    expect(typewriter.getSnapshot().justCorrected).toBe(false);
    const count = changes.length;
    vi.advanceTimersByTime(400);
    // Only the one reveal step of the extension; the old mark's timer is gone.
    expect(changes.slice(count).map((snapshot) => snapshot.justCorrected)).toEqual([false]);
  });

  it.each([
    ['a revision of at most 30 units', text(30, 'b'), true],
    ['a final revision', text(40, 'b'), false],
  ])('%s shows at once without a mark', (_name, revision, isPartial) => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    typewriter.update({ resultId: 'r1', text: revision, isPartial });
    expect(typewriter.getSnapshot()).toMatchObject({ revealedIndex: revision.length, justCorrected: false });
  });

  it('dispose cancels both timers, stops typing and reports once more', () => {
    const typewriter = start();
    typewriter.update({ resultId: 'r1', text: text(40), isPartial: true });
    typewriter.update({ resultId: 'r1', text: text(40, 'b') + text(10), isPartial: true });
    typewriter.update({ resultId: 'r1', text: text(40, 'b') + text(20), isPartial: true });
    const before = changes.length;
    typewriter.dispose();
    expect(changes).toHaveLength(before + 1);
    expect(typewriter.getSnapshot().isAnimating).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(changes).toHaveLength(before + 1);
  });
});
