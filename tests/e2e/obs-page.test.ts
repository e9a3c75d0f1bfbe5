// The browser-source page as streaming software loads it: the harness serves
// the web UI built into the application, Chromium loads /tab/ pages from it,
// and the frames come over the real socket.
import { readFile } from 'node:fs/promises';
import { PNG } from 'pngjs';
import type { Page, WebSocket as PageSocket } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type ChromiumSession } from './harness/chromium';
import { haveHarness, ObsHarness } from './harness/obsHarness';

const HARNESS_ARGS = ['--embedded', '--lan-ip', '127.0.0.1'];

const config = (tabId: string, vezororId: string, extra: Record<string, unknown> = {}) => ({
  tabId,
  vezororId,
  type: 'config',
  sessionId: 's1',
  vezororType: 'translation',
  language: 'de',
  locked: true,
  ...extra,
});
const translation = (tabId: string, vezororId: string, resultId: string, translatedText: string) => ({
  tabId,
  vezororId,
  type: 'translation',
  sessionId: 's1',
  resultId,
  translatedText,
  originalText: 'source',
  isPartial: false,
  targetLanguage: 'de',
  language: 'de',
});

async function showOverlay(
  harness: ObsHarness,
  tabId: string,
  vezororId: string,
  text: string,
  resultId = 'r1',
) {
  await harness.send({ cmd: 'register', topic: { tabId, vezororId, sessionId: 's1' } });
  await harness.send({ cmd: 'publish', frame: config(tabId, vezororId) });
  await harness.send({ cmd: 'publish', frame: translation(tabId, vezororId, resultId, text) });
}

const layers = (page: Page) => page.locator('[data-testid="vezoror-window"]');

const captionLines = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="caption-line"]')].map((line) =>
      [...line.childNodes]
        .filter((node) => !(node instanceof Element && node.classList.contains('caption-viewport__caret')))
        .map((node) => node.textContent)
        .join(''),
    ),
  );

/** Waits until a caption line of the page shows the whole text. */
async function captionShows(page: Page, text: string) {
  await page.waitForFunction(
    (expected) =>
      [...document.querySelectorAll('[data-testid="caption-line"]')].some((line) =>
        (line.textContent ?? '').includes(expected),
      ),
    text,
    { timeout: 15_000 },
  );
}

// The page's sockets, and a switch that sends its next ones to a closed
// port, so a test can take the page off the server while the server goes on.
const CUT_OFF_SOCKETS = () => {
  const Native = window.WebSocket;
  const feed = { sockets: [] as WebSocket[], blocked: false };
  (window as unknown as { __feed: typeof feed }).__feed = feed;
  const Wrapped = function (url: string | URL, protocols?: string | string[]) {
    const socket = new Native(feed.blocked ? 'ws://127.0.0.1:9/' : url, protocols);
    feed.sockets.push(socket);
    return socket;
  } as unknown as typeof WebSocket;
  Object.assign(Wrapped, { prototype: Native.prototype, CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = Wrapped;
};
type FeedWindow = Window & { __feed: { sockets: WebSocket[]; blocked: boolean } };

const layerShowing = (page: Page, text: string) =>
  page.locator('[data-testid="obs-browser-source-layer"]', { hasText: text });

describe.skipIf(!haveHarness())('browser-source page served by the overlay server', () => {
  let harness: ObsHarness;
  let port: number;
  let chrome: ChromiumSession;

  beforeAll(async () => {
    ({ harness, port } = await ObsHarness.start(HARNESS_ARGS));
    chrome = await launchChromium();
  });

  afterAll(async () => {
    await chrome?.close();
    if (harness) expect(await harness.stop()).toBe(0);
  });

  it('draws a final translation as a caption line on the chroma background, and a cleared overlay goes', async () => {
    await showOverlay(harness, 'T', 'O', 'Guten Abend allerseits');
    const page = await chrome.newPage();
    await page.setViewportSize({ width: 640, height: 360 });
    await page.goto(`http://127.0.0.1:${port}/tab/T?bg=chroma%3D00FF00`);
    await captionShows(page, 'Guten Abend allerseits');
    expect(await layers(page).getAttribute('data-overlay-type')).toBe('translation');

    const shot = PNG.sync.read(await readFile(await chrome.screenshot(page, 'browser-source-chroma')));
    const pixel = (x: number, y: number) => {
      const at = (y * shot.width + x) * 4;
      return `rgb(${shot.data[at]}, ${shot.data[at + 1]}, ${shot.data[at + 2]})`;
    };
    // The caption box is the only thing drawn; around it the page is the key colour.
    for (const [x, y] of [
      [2, 2],
      [shot.width - 3, 2],
      [2, shot.height - 3],
      [shot.width >> 1, 40],
    ] as const) {
      expect(pixel(x, y)).toBe('rgb(0, 255, 0)');
    }

    await harness.send({ cmd: 'unregister', tabId: 'T', vezororId: 'O' });
    await layers(page).first().waitFor({ state: 'detached' });
    await page.close();
  });

  it('clears a removed overlay from its own address and from the composite one, and keeps the other', async () => {
    await showOverlay(harness, 'C', 'A', 'Erste Ebene');
    await showOverlay(harness, 'C', 'B', 'Zweite Ebene');
    const composite = await chrome.newPage();
    await composite.goto(`http://127.0.0.1:${port}/tab/C`);
    await captionShows(composite, 'Zweite Ebene');
    const own = await chrome.newPage();
    const ownFrames: string[] = [];
    own.on('websocket', (socket: PageSocket) =>
      socket.on('framereceived', ({ payload }) => void ownFrames.push(String(payload))),
    );
    await own.goto(`http://127.0.0.1:${port}/tab/C/vezoror/A`);
    await captionShows(own, 'Erste Ebene');

    await harness.send({ cmd: 'unregister', tabId: 'C', vezororId: 'A' });
    await layers(own).first().waitFor({ state: 'detached' });
    // Its own page was told, not merely cut off and left to its replay.
    expect(ownFrames.map((text) => JSON.parse(text))).toContainEqual({
      tabId: 'C',
      vezororId: 'A',
      type: 'clear',
    });
    await expect.poll(() => layers(composite).count()).toBe(1);
    expect(await captionLines(composite)).toEqual(['Zweite Ebene']);
    // Reconnected to the address of an overlay that is gone, the page stays empty.
    await own.waitForTimeout(2500);
    expect(await layers(own).count()).toBe(0);
    await own.close();
    await composite.close();
  });

  it('drops after a reconnection an overlay removed while it was away, and keeps the one still there', async () => {
    await showOverlay(harness, 'D', 'A', 'Vor der Trennung A');
    await showOverlay(harness, 'D', 'B', 'Vor der Trennung B');
    const page = await chrome.newPage();
    await page.addInitScript(CUT_OFF_SOCKETS);
    await page.goto(`http://127.0.0.1:${port}/tab/D`);
    await captionShows(page, 'Vor der Trennung B');
    expect(await layers(page).count()).toBe(2);
    await layerShowing(page, 'Vor der Trennung B').evaluate((layer) => void (layer.dataset['kept'] = 'yes'));

    const opened = await page.evaluate(() => (window as FeedWindow).__feed.sockets.length);
    await page.evaluate(() => {
      const feed = (window as FeedWindow).__feed;
      feed.blocked = true;
      feed.sockets.at(-1)!.close();
    });
    // Away: its retries go nowhere while A is removed and B speaks on.
    await expect
      .poll(() => page.evaluate(() => (window as FeedWindow).__feed.sockets.length))
      .toBeGreaterThan(opened);
    await harness.send({ cmd: 'unregister', tabId: 'D', vezororId: 'A' });
    await harness.send({ cmd: 'publish', frame: translation('D', 'B', 'r2', 'Während der Trennung') });
    expect(await layers(page).count()).toBe(2);

    await page.evaluate(() => void ((window as FeedWindow).__feed.blocked = false));
    await captionShows(page, 'Während der Trennung');
    await expect.poll(() => layers(page).count()).toBe(1);
    // The same layer, not one drawn anew from the replay.
    expect(await layerShowing(page, 'Vor der Trennung B').getAttribute('data-kept')).toBe('yes');
    expect(await captionLines(page)).toEqual(['Vor der Trennung B', 'Während der Trennung']);
    await page.close();
  });

  it('shows markup in a translation as plain text', async () => {
    const attack = '<img src=x onerror="window.__hit = 1"> <b>bold</b>';
    await showOverlay(harness, 'X', 'O', attack);
    const page = await chrome.newPage();
    await page.goto(`http://127.0.0.1:${port}/tab/X/vezoror/O`);
    await captionShows(page, attack);
    expect(
      await page
        .locator('[data-testid="obs-browser-source-root"] img, [data-testid="caption-line"] b')
        .count(),
    ).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    await page.close();
  });

  it('keeps its layers and retries every second while a new LAN token refuses it', async () => {
    const first = (await harness.send({ cmd: 'lan', enabled: true })).result!;
    await showOverlay(harness, 'L', 'O', 'Im Netz');
    const page = await chrome.newPage();
    await page.goto(`http://127.0.0.1:${first.port}/tab/L?t=${first.lanToken}`);
    await captionShows(page, 'Im Netz');

    const attempts: number[] = [];
    page.on('websocket', (socket: PageSocket) => {
      if (socket.url().includes('/ws?tab=L')) attempts.push(Date.now());
    });
    await harness.send({ cmd: 'lan', enabled: false });
    const second = (await harness.send({ cmd: 'lan', enabled: true })).result!;
    expect(second.lanToken).not.toBe(first.lanToken);
    try {
      // Three refused attempts after the first: the page keeps trying. How
      // soon each retry comes is the feed client's own test, on fake timers.
      // Here each attempt is stamped when the browser's notice of it reaches
      // this process, which a busy machine delays unevenly (a gap of 888 ms
      // was seen between retries a second apart), so the gaps are bounded
      // from below alone, and loosely: no retry storm.
      await expect.poll(() => attempts.length, { timeout: 20_000 }).toBeGreaterThanOrEqual(4);
      const gaps = attempts.slice(2).map((at, index) => at - attempts[index + 1]!);
      for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(500);
      expect(await layers(page).count()).toBe(1);
    } finally {
      await page.close();
      // The next case reaches the server without a token.
      await harness.send({ cmd: 'lan', enabled: false });
    }
  });

  it('reconnects to a restarted server on the same port and shows the new backlog', async () => {
    // The LAN switches above may have moved the server to another free port.
    port = (await harness.send({ cmd: 'info' })).result!.port;
    await showOverlay(harness, 'R', 'O', 'Vor dem Neustart');
    const page = await chrome.newPage();
    await page.goto(`http://127.0.0.1:${port}/tab/R`);
    await captionShows(page, 'Vor dem Neustart');

    expect(await harness.stop()).toBe(0);
    ({ harness } = await ObsHarness.start(['--port', String(port), ...HARNESS_ARGS]));
    await page.waitForTimeout(1500);
    await showOverlay(harness, 'R', 'O', 'Nach dem Neustart', 'r2');
    await captionShows(page, 'Nach dem Neustart');
    expect(await layers(page).count()).toBe(1);
    await page.close();
  });
});
