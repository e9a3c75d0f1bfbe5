import { describe, expect, it } from 'vitest';
import { markDrawingMode } from '.';

describe('markDrawingMode', () => {
  it.each([
    [true, 'off'],
    [false, undefined],
  ])('in an application window %s marks compositing %s', (inAppWindow, expected) => {
    const root = document.createElement('html');
    markDrawingMode(root, inAppWindow);
    expect(root.dataset.compositing).toBe(expected);
  });
});
