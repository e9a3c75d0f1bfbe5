// The overlay server from outside: curl, Node's `ws` client and headless
// Chromium against the real server, driven through its stdin harness.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import WebSocket from 'ws';
import { launchChromium, type ChromiumSession } from './harness/chromium';
import { haveHarness, ObsHarness } from './harness/obsHarness';

const run = promisify(execFile);

describe.skipIf(!haveHarness())('overlay server', () => {
  let harness: ObsHarness;
  let port: number;
  let chrome: ChromiumSession;

  beforeAll(async () => {
    ({ harness, port } = await ObsHarness.start(['--lan-ip', '127.0.0.1']));
    chrome = await launchChromium();
  });

  afterAll(async () => {
    await chrome?.close();
    if (harness) expect(await harness.stop()).toBe(0);
  });

  it('serves the status page and the fallback page to curl', async () => {
    await harness.send({
      cmd: 'register',
      topic: { tabId: 'T', vezororId: 'o1', sessionName: 'Gala & <Co>' },
    });
    const { stdout: status } = await run('curl', ['-s', `http://127.0.0.1:${port}/`]);
    expect(status).toContain('<h3>Tab <code>T</code></h3>');
    expect(status).toContain('Gala &amp; &lt;Co&gt;');
    expect(status).toContain(`ws://127.0.0.1:${port}/ws?tab=T&amp;vezoror=o1`);

    const { stdout: fallback } = await run('curl', [
      '-s',
      `http://127.0.0.1:${port}/tab/T/vezoror/nope?bg=chroma=%23%2300FF00`,
    ]);
    expect(fallback).toContain('language not enabled - add it in the app');
    expect(fallback).toContain('background:#00FF00;');

    const { stdout: refused } = await run('curl', [
      '-s',
      '-o',
      '/dev/null',
      '-w',
      '%{http_code}',
      '-H',
      'Origin: http://evil.example',
      `http://127.0.0.1:${port}/`,
    ]);
    expect(refused).toBe('403');
  });

  it('feeds a Node ws client its backlog and live frames in order', async () => {
    await harness.send({ cmd: 'publish', frame: { tabId: 'N', vezororId: 'o1', type: 'config', size: 1 } });
    await harness.send({
      cmd: 'publish',
      frame: { tabId: 'N', vezororId: 'o1', type: 'translation', resultId: 'r1' },
    });
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws?tab=N&vezoror=o1`);
    const received: Record<string, unknown>[] = [];
    const closed = new Promise<number>((resolve) => socket.on('close', (code) => resolve(code)));
    const gotThree = new Promise<void>((resolve) =>
      socket.on('message', (data) => {
        received.push(JSON.parse(String(data)));
        if (received.length === 3) resolve();
      }),
    );
    await new Promise((resolve) => socket.once('open', resolve));
    await harness.send({
      cmd: 'publish',
      frame: { tabId: 'N', vezororId: 'o1', type: 'TRANSLATION', resultId: 'r2' },
    });
    await gotThree;
    expect(received.map((f) => [f.type, f.resultId])).toEqual([
      ['config', undefined],
      ['translation', 'r1'],
      ['translation', 'r2'],
    ]);
    expect(Object.keys(received[0])).toEqual(['tabId', 'vezororId', 'type', 'size']);
    await harness.send({ cmd: 'unregister', tabId: 'N', vezororId: 'o1' });
    expect(await closed).toBe(1001);
  });

  it('delivers frames published on stdin to a page in headless Chromium', async () => {
    await harness.send({ cmd: 'publish', frame: { tabId: 'T', type: 'background', background: '#000000' } });
    const page = await chrome.newPage();
    await page.goto(`http://127.0.0.1:${port}/tab/T`);
    await page.waitForFunction(() => (window as unknown as { feed_state: string }).feed_state === 'open');
    await harness.send({
      cmd: 'publish',
      frame: { tabId: 'T', vezororId: 'o1', type: 'translation', resultId: 'r1', translatedText: 'Grüße' },
    });
    const frames = await page.waitForFunction(() => {
      const got = (window as unknown as { frames_received: { type: string }[] }).frames_received;
      return got.length >= 2 ? got : null;
    });
    expect(await frames.jsonValue()).toEqual([
      { tabId: 'T', type: 'background', background: '#000000' },
      { tabId: 'T', vezororId: 'o1', type: 'translation', resultId: 'r1', translatedText: 'Grüße' },
    ]);
    await page.close();
  });

  it('lets Chromium in with the LAN token and refuses it without', async () => {
    const lan = await harness.send({ cmd: 'lan', enabled: true });
    const info = lan.result!;
    expect(info.bindHost).toBe('0.0.0.0');
    expect(info.lanToken).toMatch(/^[0-9a-f]{32}$/);
    const page = await chrome.newPage();
    const refused = await page.goto(`http://127.0.0.1:${info.port}/tab/T`);
    expect(refused?.status()).toBe(403);
    await page.goto(`http://127.0.0.1:${info.port}/tab/T?t=${info.lanToken}`);
    await page.waitForFunction(() => (window as unknown as { feed_state: string }).feed_state === 'open');
    await harness.send({ cmd: 'publish', frame: { tabId: 'T', type: 'clear' } });
    const frames = await page.waitForFunction(() => {
      const got = (window as unknown as { frames_received: { type: string }[] }).frames_received;
      return got.some((f) => f.type === 'clear') ? got : null;
    });
    expect((await frames.jsonValue()).at(-1)).toEqual({ tabId: 'T', type: 'clear' });
    await page.close();
    await harness.send({ cmd: 'lan', enabled: false });
  });
});
