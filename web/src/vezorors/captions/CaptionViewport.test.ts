import { act, cleanup, render } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../../foundation/logger';
import type { CaptionSettings, PartialOf } from '../model';
import { CaptionViewport, type CaptionViewportProps } from './CaptionViewport';
import type { TextMeasurer, TranslationEvent } from './types';

// 10 px per code unit; the box is 600 px wide, so a line holds 52 units.
const measurer: TextMeasurer = { measureText: (text) => text.length * 10 };
const entry = (
  resultId: string,
  translatedText: string,
  isPartial: boolean,
  extra: Partial<TranslationEvent> = {},
) => ({ resultId, translatedText, isPartial, targetLanguage: 'en', ...extra }) as TranslationEvent;

let view: ReturnType<typeof render> | null = null;
const show = (
  translations: TranslationEvent[],
  appearance: PartialOf<CaptionSettings> = {},
  extra: Partial<CaptionViewportProps> = {},
) => {
  const element = createElement(CaptionViewport, { translations, appearance, measurer, ...extra });
  if (view) view.rerender(element);
  else view = render(element);
  return view.container;
};
const box = () => view!.container.querySelector<HTMLElement>('[data-testid="caption-viewport"]')!;
const lines = () => [...view!.container.querySelectorAll<HTMLElement>('[data-testid="caption-line"]')];
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 600 });
});
afterEach(() => {
  cleanup();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
});

describe('CaptionViewport box', () => {
  it('draws an empty box of full height with the settings inline', () => {
    show([]);
    const element = box();
    expect(element.className).toBe('caption-viewport caption-viewport--full-width');
    expect(element.dataset.revealedIndex).toBe('0');
    expect(element.style.minHeight).toBe('137px');
    expect(element.style.maxHeight).toBe('137px');
    expect(element.style.backgroundColor).toBe('rgba(245, 245, 240, 0.88)');
    expect(element.style).toMatchObject({
      fontSize: '42px',
      fontWeight: '600',
      lineHeight: '1.2',
      overflow: 'hidden',
    });
    expect(lines()).toHaveLength(0);
    expect(view!.container.querySelector('.caption-viewport-sub-label')).toBeNull();
  });

  it('shows the sub-label after the box in its own style, and rounded corners without full width', () => {
    show([], {
      subLabelText: 'Live',
      subLabelItalic: false,
      subLabelFontSizePx: 20,
      fullWidthBackground: false,
      maxLines: 3,
    });
    expect(box().className).toBe('caption-viewport');
    expect(box().style.minHeight).toBe(`${Math.round(3 * 42 * 1.2 + 36)}px`);
    const label = view!.container.querySelector<HTMLElement>('[data-testid="caption-viewport-sub-label"]')!;
    expect(box().nextElementSibling).toBe(label);
    expect(label.textContent).toBe('Live');
    expect(label.style).toMatchObject({ fontStyle: 'normal', fontSize: '20px' });
  });
});

describe('CaptionViewport lines', () => {
  it('renders markup in caption text as text, partial or final', () => {
    show([entry('r1', '<b>x</b><img src=x onerror=alert(1)>', false), entry('r2', '<b>y</b>', true)]);
    expect(lines().map((line) => line.textContent)).toEqual([
      '<b>x</b><img src=x onerror=alert(1)>',
      '<b>y</b>|',
    ]);
    expect(view!.container.querySelector('b, img')).toBeNull();
  });

  it('bolds references in final lines only, the rest in spans', () => {
    show([entry('r1', 'Read John 3:16 today', false), entry('r2', 'Read John 3:16 now', true)]);
    const [final, partial] = lines();
    expect([...final!.children].map((child) => `${child.tagName}:${child.textContent}`)).toEqual([
      'SPAN:Read ',
      'STRONG:John 3:16',
      'SPAN: today',
    ]);
    expect(final!.querySelector('strong')!.className).toBe('caption-viewport__reference');
    expect(partial!.querySelector('strong')).toBeNull();
  });

  it('puts the caret behind the last line of the typed partial only', () => {
    show([
      entry('r1', 'earlier', true),
      entry('r2', `${'word '.repeat(12)}end`, true, { targetLanguage: undefined }),
    ]);
    advance(1500);
    const texts = lines().map((line) => line.textContent);
    expect(texts).toEqual(['word word word word word word word word word word', 'word word end|']);
    expect(texts.filter((line) => line!.endsWith('|'))).toHaveLength(1);
    expect(lines()[1]!.querySelector('.caption-viewport__caret')!.textContent).toBe('|');
  });

  it.each([
    ['an rtl target language', { targetLanguage: 'ar-EG' }, true],
    ['an rtl event language', { targetLanguage: undefined, language: 'he' }, true],
    ['no language takes the viewport language', { targetLanguage: undefined, language: undefined }, true],
    ['an ltr language', { targetLanguage: 'en' }, false],
  ])('%s', (_name, extra, rtl) => {
    show(
      [entry('r1', 'سلام', false, extra)],
      { language: 'fa' },
      { rtlLanguageCodes: new Set(['ar', 'he', 'fa']) },
    );
    const [line] = lines();
    expect(line!.getAttribute('dir')).toBe(rtl ? 'rtl' : 'ltr');
    expect(line!.style.textAlign).toBe(rtl ? 'right' : 'left');
  });

  it.each([
    ['scrolling', ['one', 'two']],
    ['replace', ['two']],
  ] as const)('with maxLines 2 in %s mode', (displayMode, expected) => {
    show([entry('r1', 'one', false), entry('r2', 'two', false)], { displayMode });
    expect(lines().map((line) => line.textContent)).toEqual(expected);
  });

  it('keeps each result on one line until the width is first read', () => {
    delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
    show([entry('r1', 'x '.repeat(80), false)]);
    expect(lines()).toHaveLength(1);
  });
});

describe('CaptionViewport typing and corrections', () => {
  it('types a 100-unit partial from 70 to 100 in 1.5 s', () => {
    show([entry('r1', 'a'.repeat(100), true)]);
    expect(box().dataset.revealedIndex).toBe('70');
    advance(750);
    expect(box().dataset.revealedIndex).toBe('85');
    advance(750);
    expect(box().dataset.revealedIndex).toBe('100');
  });

  it.each([
    [true, 'true'],
    [false, null],
  ])('marks a revised line for 400 ms when highlightCorrections is %s', (highlightCorrections, mark) => {
    show([entry('r1', 'a'.repeat(40), true)], { highlightCorrections });
    show([entry('r1', 'b'.repeat(40), true)], { highlightCorrections });
    expect(lines()[0]!.getAttribute('data-corrected')).toBe(mark);
    expect(lines()[0]!.classList.contains('caption-viewport__line--corrected')).toBe(mark !== null);
    advance(400);
    expect(lines()[0]!.getAttribute('data-corrected')).toBeNull();
  });
});

describe('CaptionViewport silence clear', () => {
  it('holds a 500 ms setting for 2000 ms, fades for 180 ms, then empties the box', () => {
    const warn = vi.spyOn(logger, 'warn');
    show([entry('r1', 'Amen.', false)], { clearAfterSilenceMs: 500, subLabelText: 'Live' });
    advance(1999);
    expect(box().classList.contains('caption-viewport--clearing')).toBe(false);
    advance(1);
    expect(box().classList.contains('caption-viewport--clearing')).toBe(true);
    expect(warn).toHaveBeenCalledWith('CaptionViewport: clearing after silence', {
      resultId: 'r1',
      silenceMs: 2000,
    });
    expect(lines()).toHaveLength(1);
    advance(180);
    expect(lines()).toHaveLength(0);
    expect(box().style.minHeight).toBe('137px');
    expect(view!.container.querySelector('[data-testid="caption-viewport-sub-label"]')).not.toBeNull();
  });

  it('shows again with the older lines on the next result, and on a new hold setting', () => {
    const older = entry('r1', 'First.', false);
    show([older], { clearAfterSilenceMs: 15000 });
    advance(15180);
    expect(lines()).toHaveLength(0);
    show([older, entry('r2', 'Second.', false)], { clearAfterSilenceMs: 15000 });
    expect(lines().map((line) => line.textContent)).toEqual(['First.', 'Second.']);
    expect(box().classList.contains('caption-viewport--clearing')).toBe(false);
    advance(15180);
    expect(lines()).toHaveLength(0);
    show([older, entry('r2', 'Second.', false)], { clearAfterSilenceMs: 30000 });
    expect(lines()).toHaveLength(2);
    advance(29999);
    expect(lines()).toHaveLength(2);
  });

  it('never clears a partial newest entry, nor an empty box', () => {
    show([entry('r1', 'Still speaking', true)], { clearAfterSilenceMs: 15000 });
    advance(600_000);
    expect(lines()).toHaveLength(1);
    cleanup();
    view = null;
    show([], { clearAfterSilenceMs: 15000 });
    advance(600_000);
    expect(box().classList.contains('caption-viewport--clearing')).toBe(false);
  });

  it('stops its timers when it goes away', () => {
    const warn = vi.spyOn(logger, 'warn');
    show([entry('r1', 'a'.repeat(100), true)]);
    show([entry('r1', 'a'.repeat(100), false)], { clearAfterSilenceMs: 15000 });
    cleanup();
    view = null;
    expect(vi.getTimerCount()).toBe(0);
    advance(20000);
    expect(warn).not.toHaveBeenCalled();
  });
});
