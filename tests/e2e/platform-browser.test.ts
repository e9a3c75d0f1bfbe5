// The platform modules in a plain browser (the browser-source page's case):
// they load, report that this is no application window, and reject calls.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { launchChromium, type ChromiumSession } from './harness/chromium';
import { startWebServer, type WebServer } from './harness/webServer';

// Kept as text: the test runner rewrites dynamic imports in functions it
// compiles, and this one must run as the browser sees it.
const PROBE = `(async () => {
  const names = ['core', 'event', 'window', 'webviewWindow', 'dpi', 'image', 'log', 'opener', 'index'];
  const loaded = await Promise.all(names.map((name) => import('/src/platform/' + name + '.ts')));
  const platform = loaded[loaded.length - 1];
  const calls = [
    () => platform.invoke('system_clock_format'),
    () => platform.getVersion(),
    () => platform.listen('quit-requested', () => {}),
    () => platform.getCurrentWindow().setIgnoreCursorEvents(true),
    () => platform.nativeLog('info', 'x'),
    () => platform.openUrl('https://a.example.com'),
  ];
  const reasons = await Promise.all(calls.map((call) => call().then(() => 'resolved', (reason) => reason)));
  return { count: loaded.length, isAppWindow: platform.isAppWindow(), reasons };
})()`;

let server: WebServer;
let chrome: ChromiumSession;

beforeAll(async () => {
  server = await startWebServer();
  chrome = await launchChromium({ fakeMicrophone: true });
});

afterAll(async () => {
  await chrome?.close();
  await server?.close();
});

describe('platform in plain Chromium', () => {
  it('imports every module and reports no application window', async () => {
    const page = await chrome.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(server.blankPage);
    const result = (await page.evaluate(PROBE)) as {
      count: number;
      isAppWindow: boolean;
      reasons: unknown[];
    };
    expect(errors).toEqual([]);
    expect(result.count).toBe(9);
    expect(result.isAppWindow).toBe(false);
    for (const reason of result.reasons) {
      expect(reason).toMatch(/^Command \S+ unavailable: this page does not run in an application window$/);
    }
    const shot = await chrome.screenshot(page, 'platform-blank');
    expect(existsSync(shot)).toBe(true);
    await page.close();
  });

  it('gives pages a fake microphone without a prompt', async () => {
    const page = await chrome.newPage();
    await page.goto(server.blankPage);
    const track = await page.evaluate(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const [audio] = stream.getAudioTracks();
      const state = { kind: audio?.kind, readyState: audio?.readyState };
      stream.getTracks().forEach((t) => t.stop());
      return state;
    });
    expect(track).toEqual({ kind: 'audio', readyState: 'live' });
    await page.close();
  });
});
