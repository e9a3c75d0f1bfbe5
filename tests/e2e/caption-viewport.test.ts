// The caption viewport in Chromium with the Inter font the overlay pages ask
// for: the box's height, the wrapping against real glyph widths, the typing
// pace on the window's own timers (on a clock the test moves), and
// right-to-left lines.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { fixtureModule, useScreenBrowser } from './harness/screenBrowser';

const PAGE_MODULE = fixtureModule('./harness/captionPage.ts', import.meta.url);

const browser = useScreenBrowser();
let page: Page;
let errors: string[] = [];

// Kept as text: the test runner rewrites dynamic imports in functions it compiles.
const show = (state: unknown, on: Page = page) =>
  on.evaluate(`import(${JSON.stringify(PAGE_MODULE)}).then((m) => m.showCaptions(${JSON.stringify(state)}))`);

const partial = (resultId: string, translatedText: string, extra: object = {}) => ({
  resultId,
  translatedText,
  originalText: translatedText,
  isPartial: true,
  targetLanguage: 'en',
  ...extra,
});
const final = (resultId: string, translatedText: string, extra: object = {}) => ({
  ...partial(resultId, translatedText, extra),
  isPartial: false,
});

const SERMON =
  'Today we read from John 3:16 and the words that follow it, a passage that has carried comfort to ' +
  'many generations of listeners gathered in this hall and in countless others like it around the world.';

beforeAll(async () => {
  ({ page, errors } = await browser.newPage({ width: 800, height: 400 }));
});

describe('caption viewport in Chromium', () => {
  it('uses Inter, is 137 px high at 600 px wide and wraps within 520 px', async () => {
    await show({ translations: [final('r1', SERMON)] });
    const layout = await page.evaluate(async () => {
      await document.fonts.ready;
      const box = document.querySelector<HTMLElement>('[data-testid="caption-viewport"]')!;
      const lines = [...box.querySelectorAll<HTMLElement>('[data-testid="caption-line"]')].map((line) => {
        const range = document.createRange();
        range.selectNodeContents(line);
        return {
          text: line.textContent,
          width: range.getBoundingClientRect().width,
          height: line.getBoundingClientRect().height,
        };
      });
      return {
        height: box.getBoundingClientRect().height,
        width: box.clientWidth,
        fontFamily: getComputedStyle(box).fontFamily,
        interAvailable: document.fonts.check('600 42px Inter'),
        lines,
      };
    });
    expect(errors).toEqual([]);
    expect(layout.fontFamily).toBe('Inter, "Segoe UI", sans-serif');
    expect(layout.height).toBe(137);
    expect(layout.width).toBe(600);
    expect(layout.lines).toHaveLength(2);
    for (const line of layout.lines) {
      expect(line.width).toBeLessThanOrEqual(520);
      // One rendered line each: the measured wrap and the browser's agree.
      expect(Math.round(line.height)).toBe(50);
    }
    // A full line leaves less than a word's room.
    expect(layout.lines[0]!.width).toBeGreaterThan(400);
    expect(SERMON.endsWith(layout.lines.map((line) => line.text).join(' '))).toBe(true);
    console.info(
      'caption viewport screenshot:',
      await browser.chrome.screenshot(page, 'caption-viewport-final'),
    );
  });

  it('types a 100-unit partial from 70 to 100 in 1.5 s of the page clock', async () => {
    // A page of its own, on a clock that moves only when told to.
    const { page: typing, errors: typingErrors } = await browser.newPage({ width: 800, height: 400 });
    await typing.clock.install();
    await show({ translations: [final('r0', 'Amen.')] }, typing);
    await typing.clock.pauseAt(Date.now() + 60_000);
    const text = 'a'.repeat(45) + ' ' + 'b'.repeat(54);
    await show({ translations: [final('r0', 'Amen.'), partial('r1', text)] }, typing);
    const revealed = () =>
      typing.evaluate(
        () => document.querySelector<HTMLElement>('[data-testid="caption-viewport"]')!.dataset.revealedIndex,
      );
    expect(await revealed()).toBe('70');
    // One unit per 50 ms: with the clock stopped a moment short of 1.5 s the
    // last unit is still to come, and it comes at 1.5 s.
    await typing.clock.runFor(50);
    await expect.poll(revealed).toBe('71');
    await typing.clock.runFor(1449);
    await expect.poll(revealed).toBe('99');
    await typing.clock.runFor(1);
    await expect.poll(revealed).toBe('100');
    expect(await typing.locator('.caption-viewport__caret').count()).toBe(1);
    expect(typingErrors).toEqual([]);
    console.info(
      'caption viewport screenshot:',
      await browser.chrome.screenshot(typing, 'caption-viewport-partial'),
    );
    await typing.close();
  });

  it('sets a right-to-left line right-aligned with dir="rtl"', async () => {
    await show({
      translations: [
        final('r1', 'Good morning.'),
        final('r2', 'صباح الخير للجميع', { targetLanguage: 'ar' }),
      ],
      rtlLanguageCodes: ['ar'],
    });
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-testid="caption-line"]')].map((line) => {
        const range = document.createRange();
        range.selectNodeContents(line);
        const text = range.getBoundingClientRect();
        const box = line.getBoundingClientRect();
        return {
          dir: line.getAttribute('dir'),
          align: getComputedStyle(line).textAlign,
          leftGap: text.left - box.left,
          rightGap: box.right - text.right,
        };
      }),
    );
    expect(lines[0]).toMatchObject({ dir: 'ltr', align: 'left' });
    expect(lines[0]!.leftGap).toBeLessThan(1);
    expect(lines[1]).toMatchObject({ dir: 'rtl', align: 'right' });
    expect(lines[1]!.rightGap).toBeLessThan(1);
    expect(lines[1]!.leftGap).toBeGreaterThan(100);
    console.info(
      'caption viewport screenshot:',
      await browser.chrome.screenshot(page, 'caption-viewport-rtl'),
    );
  });
});
