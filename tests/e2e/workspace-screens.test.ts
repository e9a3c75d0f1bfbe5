// The live panel and the share dialog in Chromium: their look over the real
// design tokens, and the QR download as the browser receives it.
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { callModule, fixtureModule, useScreenBrowser } from './harness/screenBrowser';

const FIXTURE = fixtureModule('./fixtures/workspaceScreens.ts', import.meta.url);
const JOIN = 'https://viewer.example/join/abc?region=US';

const browser = useScreenBrowser();

async function open(call: string): Promise<Page> {
  const { page, errors } = await browser.newPage({ width: 900, height: 640 });
  await callModule(page, FIXTURE, call);
  expect(errors).toEqual([]);
  return page;
}

describe('live panel in Chromium', () => {
  it('lays out the status row, the one banner and the viewers with the tokens', async () => {
    const page = await open('mountLivePanel()');
    await page.waitForSelector('.live-panel-table');
    const look = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector) as Element);
      const elapsed = style('.live-panel-elapsed');
      const banner = style('.live-panel-banner');
      const th = style('.live-panel-table th');
      const td = style('.live-panel-table td');
      return {
        panel: [
          style('.live-panel').display,
          style('.live-panel').flexDirection,
          style('.live-panel').rowGap,
        ],
        status: [style('.live-panel-status').alignItems, style('.live-panel-status').columnGap],
        elapsed: [elapsed.fontSize, elapsed.fontWeight, elapsed.fontFamily.includes('monospace')],
        banner: [banner.paddingTop, banner.paddingLeft, banner.borderTopLeftRadius, banner.fontSize],
        bannerTone: document.querySelector('.live-panel-banner')?.getAttribute('data-tone'),
        table: [style('.live-panel-table').borderCollapse, style('.live-panel-table').fontSize],
        th: [th.textAlign, th.paddingTop, th.paddingLeft, th.fontWeight, th.borderBottomWidth],
        td: [td.paddingTop, td.paddingLeft, td.borderBottomStyle],
        flagMargin: style('.live-panel-flag').marginRight,
        tableFillsPanel:
          (document.querySelector('.live-panel-table') as HTMLElement).offsetWidth ===
          (document.querySelector('.live-panel') as HTMLElement).offsetWidth,
      };
    });
    expect(look).toEqual({
      panel: ['flex', 'column', '12px'],
      status: ['center', '12px'],
      elapsed: ['18px', '600', true],
      banner: ['8px', '12px', '10px', '12px'],
      bannerTone: 'warn',
      table: ['collapse', '12px'],
      th: ['start', '4px', '8px', '500', '1px'],
      td: ['8px', '8px', 'solid'],
      flagMargin: '4px',
      tableFillsPanel: true,
    });
    await browser.chrome.screenshot(page, 'live-panel');

    await page.getByRole('button', { name: 'Disconnect u-anon' }).click();
    await page.getByRole('dialog', { name: 'Disconnect this viewer?' }).waitFor();
    await browser.chrome.screenshot(page, 'live-panel-confirm');
    await page.close();
  });
});

describe('share dialog in Chromium', () => {
  it('shows the QR code at its size and downloads it as session-abc-qr.png with the same bytes', async () => {
    const page = await open(`mountShareDialog('abc', ${JSON.stringify(JOIN)})`);
    const image = page.getByRole('img', { name: 'Join QR code' });
    await image.waitFor();
    const box = await image.boundingBox();
    expect([box?.width, box?.height]).toEqual([200, 200]);
    expect(await image.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe(
      'rgb(255, 255, 255)',
    );
    await browser.chrome.screenshot(page, 'share-dialog');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download join QR code' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('session-abc-qr.png');
    const qr = (await page.evaluate('window.__qrDataUrl')) as string;
    const saved = await readFile((await download.path()) as string);
    expect(saved.equals(Buffer.from(qr.slice(qr.indexOf(',') + 1), 'base64'))).toBe(true);
    await page.close();
  });
});
