// The host's main road through the real application, acted on its screens:
// sign in with the code the service sends, create a session from the
// sessions list, go live on WebKit's mock microphone, add a captions overlay,
// copy its browser-source address from the streaming panel, read it back off
// the X clipboard and load it in Chromium, where a translation the service
// pushes shows as caption text.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, type AppSession } from '../harness/app';
import { launchChromium, type ChromiumSession } from '../harness/chromium';
import { cloudJourney, pointControlAtCloud } from '../harness/cloudApp';
import { startDesktop, type Desktop } from '../harness/desktop';
import {
  button,
  click,
  element,
  keepEndScreen,
  keepFailedScreen,
  present,
  signInOnScreen,
  switchLabel,
  textOf,
  typeInto,
} from '../harness/screen';
import { startWmDesktop, type WmDesktop } from '../harness/windowManager';

const binary = configuredBinary();
const HOST = 'host@example.org';
const VENUE = 'grace-hall';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const CAPTION_LINES = `[...document.querySelectorAll('[data-testid="caption-line"]')].map((line) =>
  [...line.childNodes].filter((node) => !(node instanceof Element && node.classList.contains('caption-viewport__caret')))
    .map((node) => node.textContent).join(''))`;

describe.skipIf(binary === null)("the host's main road", () => {
  let screen: WmDesktop;
  let desktop: Desktop;
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let app: AppSession;
  let chromium: ChromiumSession;
  let page: Page;
  const outerDisplay = process.env.DISPLAY;
  let sessionId = '';
  const operationsNamed = (name: string) => cloud.operations.filter((o) => o.operation === name);

  beforeAll(async () => {
    screen = await startWmDesktop();
    process.env.DISPLAY = screen.display;
    desktop = await startDesktop();
    cloud = await journey.open();
    cloud.seedUser({ username: HOST, email: HOST, name: 'Grace Host' });
    cloud.seedVenue({ venueId: VENUE, venueName: 'Grace Hall', email: HOST, hosts: [HOST] });
    // A worker already runs, so going live never waits for a status poll.
    cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);
    app = await journey.start();
    await pointControlAtCloud(app, cloud);
    chromium = await launchChromium();
  }, 150_000);

  afterAll(async () => {
    await chromium?.close();
    await journey.close();
    await desktop?.close();
    await screen?.stop();
    if (outerDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = outerDisplay;
    if (app) expect(await journey.leftovers()).toEqual([]);
  });

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', app, 'main-road'));

  it('signs in on the screen with the code the service sent', async () => {
    await signInOnScreen(app, cloud, HOST);
    expect(await textOf(app, '[data-testid="hosted-session-list"]')).toContain('Welcome back, Grace Host');
    expect(await present(app, '[data-testid="auth-screen"]')).toBe(false);
  }, 60_000);

  it('creates a session from the sessions list and lands in its workspace', async () => {
    await click(app, button('Create session', '//*[@data-testid="hosted-session-list"]'));
    await element(app, '[role="dialog"] [data-testid="create-session-form"]');
    await element(app, '[data-testid="session-language"] option[value="en"]');
    await typeInto(app, '[data-testid="session-name"]', 'Evening Service');
    await click(app, '[data-testid="session-language"] option[value="en"]');
    await click(app, '[data-testid="session-submit"]');
    const workspace = await element(app, '[data-testid="session-workspace"]', 20_000);
    expect(workspace).not.toBe('');
    expect(await present(app, '[role="dialog"]')).toBe(false);
    const created = operationsNamed('CreateHostSession');
    expect(created).toHaveLength(1);
    expect((created[0]!.variables as { input: Record<string, unknown> }).input).toMatchObject({
      venueId: VENUE,
      sessionName: 'Evening Service',
      inputLanguage: 'en',
    });
    sessionId = await app.execute<string>(
      `return document.querySelector('[data-testid="session-workspace"]').dataset.sessionId;`,
    );
    expect(cloud.state.sessions.get(sessionId)?.sessionName).toBe('Evening Service');
  }, 60_000);

  it('goes live on the mock microphone from the workspace', async () => {
    await click(app, button('Start Session', '//*[@data-testid="session-workspace-live"]'));
    await element(app, button('Stop recording', '//*[@data-testid="session-workspace-live"]'), 30_000);
    expect(await textOf(app, '.session-workspace-status')).toContain('Live');
    expect(operationsNamed('StartHostSession')).toHaveLength(1);
    await expect
      .poll(() => cloud.audio.connections.at(-1)?.chunks.length ?? 0, { timeout: 15_000 })
      .toBeGreaterThan(2);
    expect(cloud.audio.connections.at(-1)!.metadata).toMatchObject({ sessionId, language: 'en' });
  }, 60_000);

  it('copies the new overlay’s loopback address, and Chromium shows a pushed translation there', async () => {
    // With LAN mode off the address is the loopback one.
    const lanOn = () =>
      app.execute<boolean>(
        `return document.querySelector('[data-testid="obs-panel-lan"] input[type="checkbox"]').checked;`,
      );
    if (await lanOn()) await click(app, switchLabel('LAN mode', '//*[@data-testid="obs-panel-lan"]'));
    await expect.poll(lanOn, { timeout: 10_000 }).toBe(false);

    const controls = '//*[@data-testid="vezoror-add-controls"]';
    await click(app, `${controls}//select/option[@value="translation"]`);
    await click(app, `${controls}//select[option[@value="es"]]/option[@value="es"]`);
    await click(app, button('Add overlay', controls));

    const row = '[data-testid="obs-panel-vezorors"] [data-testid^="obs-panel-overlay-"]';
    const shown = await textOf(app, `${row} .ui-copyable-value`, 20_000);
    expect(new URL(shown).hostname).toMatch(/^(127\.0\.0\.1|localhost)$/);
    const overlayId = await app.execute<string>(
      `return document.querySelector(arguments[0]).dataset.testid.slice('obs-panel-overlay-'.length);`,
      [row],
    );
    expect(shown).toContain(`/vezoror/${overlayId}`);
    await click(app, `//*[starts-with(@data-testid, "obs-panel-overlay-")]//button[@aria-label="Copy URL"]`);
    await expect.poll(() => desktop.readClipboard().catch(() => ''), { timeout: 10_000 }).toBe(shown);

    page = await chromium.newPage();
    await page.goto(await desktop.readClipboard());
    await page.locator('[data-testid="caption-viewport"]').waitFor({ timeout: 15_000 });
    const text = 'Bienvenidos al culto de esta noche';
    // The overlay's subscription may still be starting: push until it is delivered and drawn.
    const end = Date.now() + 20_000;
    for (;;) {
      cloud.pushTranslation({ sessionId, language: 'es', resultId: 'road-1', translatedText: text });
      const lines = (await page.evaluate(`(() => ${CAPTION_LINES})()`)) as string[];
      if (lines.includes(text)) break;
      if (Date.now() > end)
        throw new Error(`the browser source never showed the caption (lines: ${lines.join(' | ')})`);
      await sleep(500);
    }
    await app.switchTo('control');
    const file = await keepEndScreen(app, 'main-road');
    await page.screenshot({ path: file.replace(/\.png$/, '-browser-source.png') });
  }, 90_000);
});
