import { afterEach, describe, expect, it, vi } from 'vitest';
import { colorWithOpacity } from './color';
import { breakLongWord, createCanvasMeasurer, layoutCaptionLines, wrapCaptionText } from './layout';
import { splitScriptureReferences } from './scripture';
import type { CaptionItem, CaptionTextStyle, TextMeasurer } from './types';

// Every code unit is 10 px wide, so widths read as lengths.
const measurer: TextMeasurer = { measureText: (text) => text.length * 10 };
const style: CaptionTextStyle = { fontFamily: 'Inter', fontSizePx: 42, fontWeight: 600, lineHeight: 1.2 };

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('splitScriptureReferences', () => {
  const ref = (text: string) => ({ text, isReference: true });
  const plain = (text: string) => ({ text, isReference: false });

  it.each([
    ['JOHN 3', [ref('JOHN 3')]],
    ['John 3-4', [ref('John 3'), plain('-4')]],
    ['John 3:16–18', [ref('John 3:16–18')]],
    ['Juan 3:16 – 18', [ref('Juan 3:16 – 18')]],
    ['Primeira Coríntios 13:4', [ref('Primeira Coríntios 13:4')]],
    ['1 Corinthians 13:4-7', [ref('1 Corinthians 13:4-7')]],
    ['III John 1', [ref('III John 1')]],
    ['Psalms 23 and Salmo 1', [ref('Psalms 23'), plain(' and '), ref('Salmo 1')]],
    ['ÊXODO 3 or êxodo 4', [ref('ÊXODO 3'), plain(' or '), ref('êxodo 4')]],
    ['JOÃO 3:16', [ref('JOÃO 3:16')]],
    ['Remark 5', [plain('Re'), ref('mark 5')]],
    ['Read John 3:16 today', [plain('Read '), ref('John 3:16'), plain(' today')]],
    ['Romans, then more', [plain('Romans, then more')]],
    ['Song of Solomon\u00a02', [ref('Song of Solomon\u00a02')]],
    ['', [plain('')]],
  ])('%j', (text, expected) => {
    const segments = splitScriptureReferences(text);
    expect(segments).toEqual(expected);
    expect(segments.map((segment) => segment.text).join('')).toBe(text);
  });
});

describe('colorWithOpacity', () => {
  it.each([
    ['#abc', 50, 'rgba(170, 187, 204, 0.5)'],
    ['#F5F5F0', 88, 'rgba(245, 245, 240, 0.88)'],
    [' #ABCDEF ', 0, 'rgba(171, 205, 239, 0)'],
    ['abc', 100, 'rgba(170, 187, 204, 1)'],
    ['rgb(1, 2, 3)', 88, 'rgba(1, 2, 3, 0.88)'],
    ['RGB( 1.5 ,2,3 )', 100, 'rgba(1.5, 2, 3, 1)'],
    ['#000', 140, 'rgba(0, 0, 0, 1)'],
    ['#000', -5, 'rgba(0, 0, 0, 0)'],
    ['red', 88, 'red'],
    ['#abcd', 88, '#abcd'],
    ['rgb(1, 2)', 88, 'rgb(1, 2)'],
  ])('%j at %j percent gives %j', (color, percent, expected) => {
    expect(colorWithOpacity(color, percent)).toBe(expected);
  });
});

describe('measuring', () => {
  it('sets the font shorthand and measures whole texts through one context', () => {
    const fonts: string[] = [];
    const context = {
      set font(value: string) {
        fonts.push(value);
      },
      measureText: (text: string) => ({ width: text.length * 7 }),
    };
    const getContext = vi
      .spyOn(HTMLCanvasElement.prototype, 'getContext')
      .mockReturnValue(context as unknown as CanvasRenderingContext2D);
    const canvas = createCanvasMeasurer();
    expect(canvas.measureText('', style)).toBe(0);
    expect(canvas.measureText('abc', style)).toBe(21);
    expect(canvas.measureText('abcd', { ...style, fontSizePx: 20 })).toBe(28);
    expect(fonts).toEqual(['600 42px Inter', '600 20px Inter']);
    expect(getContext).toHaveBeenCalledTimes(1);
  });

  it('estimates 0.6 × the font size per unit without a 2D context', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    expect(createCanvasMeasurer().measureText('0123456789', style)).toBe(252);
  });
});

describe('wrapCaptionText', () => {
  it.each([
    ['an empty text', '', 100, ['']],
    ['white space only', '   ', 100, ['']],
    ['a width of 0 keeps the text whole', 'one two three', 0, ['one two three']],
    ['a negative width too', 'one two', -5, ['one two']],
    ['words fill lines, blanks never begin or end one', 'hello world  foo', 110, ['hello world', 'foo']],
    ['a line may hold exactly the width', 'aaaaa bbbb', 100, ['aaaaa bbbb']],
    ['a long word is cut between clusters, no hyphen', 'abcdefghij', 40, ['abcd', 'efgh', 'ij']],
    ['a long word after a line starts a line of its own', 'ab abcdefghij', 40, ['ab', 'abcd', 'efgh', 'ij']],
    ['a cluster wider than the line keeps a line of its own', 'a👍🏽b', 30, ['a', '👍🏽', 'b']],
    [
      'a punctuation mark that does not fit begins the next line',
      'hello, world',
      50,
      ['hello', ',', 'world'],
    ],
  ])('%s', (_name, text, width, expected) => {
    expect(wrapCaptionText(text, width, measurer, style)).toEqual(expected);
  });

  it('breaks a word between grapheme clusters, never inside one', () => {
    expect(breakLongWord('e\u0301e\u0301e\u0301', 20, measurer, style)).toEqual([
      'e\u0301',
      'e\u0301',
      'e\u0301',
    ]);
    expect(breakLongWord('', 20, measurer, style)).toEqual([]);
  });

  it('without a segmenter splits at white space and cuts code points', async () => {
    vi.stubGlobal('Intl', { ...Intl, Segmenter: undefined });
    vi.resetModules();
    const bare = await import('./layout');
    expect(bare.wrapCaptionText('hello, world', 60, measurer, style)).toEqual(['hello,', 'world']);
    expect(bare.breakLongWord('a👍🏽', 20, measurer, style)).toEqual(['a', '👍', '🏽']);
  });
});

describe('layoutCaptionLines', () => {
  // At 100 px every line holds 10 units.
  const item = (resultId: string, units: number, isPartial = false): CaptionItem => ({
    resultId,
    text: Array.from({ length: units / 10 }, () => 'x'.repeat(9)).join(' '),
    isPartial,
    isRtl: resultId === 'rtl',
  });
  const shown = (items: CaptionItem[], mode: 'scrolling' | 'replace', maxWidthPx = 100) =>
    layoutCaptionLines({ items, maxWidthPx, maxLines: 2, mode, measurer, style }).map(
      (line) => line.resultId,
    );

  it.each([
    ['no items give no lines', [], 'scrolling', []],
    ['a newest result of 3 lines shows its last 2', [item('a', 10), item('b', 30)], 'scrolling', ['b', 'b']],
    [
      'an earlier 2-line result does not fit beside 1 line',
      [item('a', 10), item('b', 20), item('c', 10)],
      'scrolling',
      ['c'],
    ],
    [
      'two 1-line results show both, oldest first',
      [item('a', 10), item('b', 10), item('c', 10)],
      'scrolling',
      ['b', 'c'],
    ],
    ['replace shows only the newest result', [item('a', 10), item('b', 10)], 'replace', ['b']],
    ['replace cuts the newest to its last lines', [item('a', 10), item('b', 30)], 'replace', ['b', 'b']],
  ] as const)('%s', (_name, items, mode, expected) => {
    expect(shown([...items], mode)).toEqual(expected);
  });

  it('copies the result fields to every line and gives one line per result before the width is known', () => {
    const lines = layoutCaptionLines({
      items: [item('a', 30), item('rtl', 30, true)],
      maxWidthPx: 0,
      maxLines: 2,
      mode: 'scrolling',
      measurer,
      style,
    });
    expect(lines.map(({ resultId, isPartial, isRtl }) => [resultId, isPartial, isRtl])).toEqual([
      ['a', false, false],
      ['rtl', true, true],
    ]);
    expect(lines[1]!.text).toHaveLength(29);
  });
});
