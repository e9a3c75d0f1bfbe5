// The overlay server lives and dies with the application: its status page
// answers on 4984 while the application runs, showing what the control window
// registered, and the port is free again once the application has exited.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { portIsFree, leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const PORT = 4984;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function statusPage(query = ''): Promise<{ status: number; body: string }> {
  const response = await fetch(`http://127.0.0.1:${PORT}/${query}`, {
    signal: AbortSignal.timeout(5000),
  });
  return { status: response.status, body: await response.text() };
}

describe.skipIf(binary === null)('the overlay server in the application', () => {
  let app: AppSession;

  beforeAll(async () => {
    // Otherwise the server takes its fallback port and the checks below say nothing.
    // Another program's server may be finishing; wait a bounded while for it.
    let free = await portIsFree(PORT);
    for (let i = 0; !free && i < 60; i += 1) {
      await sleep(500);
      free = await portIsFree(PORT);
    }
    if (!free) throw new Error(`port ${PORT} is taken before the application starts`);
    app = await startApp();
    await app.switchTo('control', 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.stop();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  it('answers the status page on 4984 in the LAN mode a fresh installation starts, with the registered tab', async () => {
    // The boot switches a fresh installation to LAN mode soon after start;
    // from then on the status page wants the token.
    const info = await app.waitFor<{
      port: number;
      lanEnabled: boolean;
      lanToken: string | null;
    }>(
      `return window.__VEZOROR__.invoke('obs_get_server_info').then((i) => (i.lanEnabled ? i : null));`,
      15_000,
    );
    expect(info).toMatchObject({
      bindHost: '0.0.0.0',
      port: PORT,
      lanEnabled: true,
    });
    expect(info.lanToken).toMatch(/^[0-9a-f]{32}$/);
    await expect(
      app.invoke('obs_register_topic', {
        topic: {
          tabId: 'acceptance-tab',
          vezororId: 'o1',
          sessionName: 'Acceptance Gala',
          language: 'de',
        },
      }),
    ).resolves.toEqual({ ok: null });

    const page = await statusPage(`?t=${info.lanToken}`);
    expect(page.status).toBe(200);
    expect(page.body).toContain('<h1>OBS/vMix overlay</h1>');
    expect(page.body).toContain('LAN mode enabled.');
    expect(page.body).toContain('<h3>Tab <code>acceptance-tab</code></h3>');
    expect(page.body).toContain('Acceptance Gala');
    expect((await statusPage()).status).toBe(403);
  });

  it('frees the port once the application has exited', async () => {
    expect(await portIsFree(PORT)).toBe(false);
    await expect(app.quit()).resolves.toEqual({ code: 0, signal: null });
    let free = await portIsFree(PORT);
    for (let i = 0; !free && i < 20; i += 1) {
      await sleep(100);
      free = await portIsFree(PORT);
    }
    expect(free).toBe(true);
    await expect(statusPage()).rejects.toThrow();
  });
});
