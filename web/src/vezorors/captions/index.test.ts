// @vitest-environment node
import { describe, expect, it } from 'vitest';
import * as captions from './index';

describe('the caption renderer entry', () => {
  it.each([
    ['createTypewriter', 'captionTypewriter'],
    ['selectCaptionLines', 'layoutCaptionLines'],
    ['createTextMeasurer', 'createCanvasMeasurer'],
    ['withOpacity', 'colorWithOpacity'],
  ] as const)('offers %s as the same function as %s', (alias, name) => {
    expect(captions[alias]).toBe(captions[name]);
  });
});
