// The deadline panel and warning dialog in Chromium, over the real design
// tokens: the pickers' boxes and the dialog's content as the host sees them.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { callModule, fixtureModule, useScreenBrowser } from './harness/screenBrowser';

const FIXTURE = fixtureModule('./fixtures/deadlineScreens.ts', import.meta.url);

const browser = useScreenBrowser();

async function open(call: string): Promise<Page> {
  const { page, errors } = await browser.newPage({ width: 900, height: 760 });
  await callModule(page, FIXTURE, call);
  expect(errors).toEqual([]);
  return page;
}

describe('deadline screens in Chromium', () => {
  it('stacks the pickers with their gaps and lays the presets in a wrapping row', async () => {
    const page = await open('mountDeadlinePanels()');
    await page.waitForSelector('.panel-set .minutes-picker');
    const look = await page.evaluate(() => {
      const box = (selector: string) => {
        const style = getComputedStyle(document.querySelector(selector) as Element);
        return [style.display, style.flexDirection, style.flexWrap, style.rowGap, style.columnGap];
      };
      const presets = [...document.querySelectorAll('.panel-unset .minutes-picker__presets button')].map(
        (button) => (button as HTMLElement).getBoundingClientRect().top,
      );
      return {
        picker: box('.panel-unset .minutes-picker'),
        presets: box('.panel-unset .minutes-picker__presets'),
        oneRow: new Set(presets).size === 1,
        legends: [...document.querySelectorAll('legend')].map((legend) => legend.textContent),
        texts: (document.querySelector('.panel-set') as HTMLElement).innerText,
      };
    });
    expect(look.picker).toEqual(['flex', 'column', 'nowrap', '12px', '12px']);
    expect(look.presets).toEqual(['flex', 'row', 'wrap', '8px', '8px']);
    expect(look.oneRow).toBe(true);
    expect(look.legends).toEqual(['Auto turn off', 'Scheduled session']);
    expect(look.texts).toMatch(/Started .+\n+Closes automatically at .+ · 42 min left\n+Need more time\?/);
    await browser.chrome.screenshot(page, 'deadline-panels');
  });

  it('shows the warning dialog with the time left in strong type', async () => {
    const page = await open('mountWarningDialog()');
    const dialog = await page.waitForSelector('[role="dialog"]');
    expect(await dialog.evaluate((element) => (element as HTMLElement).innerText)).toMatch(
      /Session ending soon[\s\S]*Sunday Service will close automatically at .+\.\n+15 min left[\s\S]*\+15 min[\s\S]*Close at /,
    );
    expect(await page.$eval('.ui-dialog-body strong', (e) => getComputedStyle(e).fontWeight)).toBe('700');
    await browser.chrome.screenshot(page, 'deadline-warning-dialog');
  });
});
