// Settings in the real application, acted on its screens: the host switches
// keep-screen-on on and the native wake lock is taken; started again on the
// same data, the application takes it again before any screen is opened; and
// the tray's "Settings…" brings the settings view up over the session
// workspace.
import { existsSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary } from '../harness/app';
import { cloudJourney, pointControlAtCloud, waitForCloudBoot } from '../harness/cloudApp';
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
} from '../harness/screen';
import { SCREEN_SAVER_SERVICE, startScreenSaver, type ScreenSaver } from '../harness/screenSaver';
import { startWmDesktop, type WmDesktop } from '../harness/windowManager';

const binary = configuredBinary();
const HOST = 'settings-host@example.org';
const SESSION = 'session-settings-1';
const ENABLED = /set_wake_lock: enabled=true/g;
const KEEP_ON = "Keep this computer's screen on";
const SETTINGS_VIEW = '[data-testid="settings-view"]';

const KEEP_ON_FIELD = `//*[contains(@class, "ui-switch-field")][.//*[normalize-space(.)="${KEEP_ON}"]]`;
const ACTIVE = "Active — the screen won't sleep while this window is open.";

const countIn = (text: string, pattern: RegExp) => text.match(pattern)?.length ?? 0;

describe.skipIf(binary === null || !existsSync(SCREEN_SAVER_SERVICE))(
  'keep-screen-on and the settings view',
  () => {
    let screen: WmDesktop;
    let desktop: Desktop;
    let screenSaver: ScreenSaver;
    const journey = cloudJourney();
    let cloud: FakeCloud;
    const outerDisplay = process.env.DISPLAY;

    const start = () => journey.start();

    beforeAll(async () => {
      screen = await startWmDesktop();
      process.env.DISPLAY = screen.display;
      desktop = await startDesktop();
      await desktop.becomeTray();
      screenSaver = await startScreenSaver();
      cloud = await journey.open();
      cloud.seedUser({ username: HOST, email: HOST, name: 'Settings Host' });
      cloud.seedVenue({ venueId: 'settings-hall', venueName: 'Hall', hosts: [HOST] });
      cloud.seedSession({
        sessionId: SESSION,
        venueId: 'settings-hall',
        hostUsername: HOST,
        sessionName: 'Morning Service',
      });
    }, 60_000);

    afterEach((context) =>
      keepFailedScreen(context.task.result?.state === 'fail', journey.started.at(-1), 'keep-screen-on'),
    );

    afterAll(async () => {
      await journey.close();
      screenSaver?.stop();
      await desktop?.close();
      await screen?.stop();
      if (outerDisplay === undefined) delete process.env.DISPLAY;
      else process.env.DISPLAY = outerDisplay;
      expect(await journey.leftovers()).toEqual([]);
    });

    it('takes the wake lock when the host switches keep-screen-on on', async () => {
      const app = await start();
      await desktop.waitForDock();
      await pointControlAtCloud(app, cloud, { loopback: true });
      await signInOnScreen(app, cloud, HOST);
      expect(countIn(await app.readLog(), ENABLED)).toBe(0);

      await click(app, '[data-testid="app-shell-nav-settings"]');
      await element(app, SETTINGS_VIEW);
      // LAN mode chosen off: the overlay server is on loopback only.
      expect(await textOf(app, SETTINGS_VIEW)).toMatch(/OBS server: http:\/\/127\.0\.0\.1:498[45]\b/);
      await click(app, switchLabel(KEEP_ON));
      await app.waitForLog(ENABLED, 10_000);
      await expect
        .poll(() => screenSaver.calls, { timeout: 5_000 })
        .toEqual(['Inhibit Parlino Vezoror / Keeping the screen on']);
      await expect.poll(() => textOf(app, KEEP_ON_FIELD)).toContain(ACTIVE);
      await app.quit();
    }, 120_000);

    it('takes it again at the next start before any screen is opened, and the tray opens settings over the workspace', async () => {
      const app = await start();
      await desktop.waitForDock();
      await waitForCloudBoot(app, cloud);
      // Signed out (the secrets were in memory): only the sign-in screen shows.
      await element(app, '[data-testid="auth-screen"]');
      await expect.poll(async () => countIn(await app.readLog(), ENABLED), { timeout: 15_000 }).toBe(2);
      expect(await present(app, SETTINGS_VIEW)).toBe(false);
      await expect.poll(() => screenSaver.calls.filter((c) => c.startsWith('Inhibit')).length).toBe(2);

      await signInOnScreen(app, cloud, HOST);
      await click(app, button('All', '//*[@data-testid="hosted-session-list"]'));
      await click(
        app,
        `//*[@data-testid="hosted-session-row"][@data-session-id="${SESSION}"]//button[normalize-space(.)="Open"]`,
      );
      await element(app, `[data-testid="session-workspace"][data-session-id="${SESSION}"]`, 20_000);

      await desktop.openTrayMenu();
      // The menu is "Open", "Settings…", "Quit"; upwards from the bottom.
      await desktop.pressKey('Up');
      await desktop.pressKey('Up');
      await desktop.pressKey('Return');
      await app.waitForLog(/tray: settings/);
      await element(app, SETTINGS_VIEW, 10_000);
      expect(await present(app, '[data-testid="session-workspace"]')).toBe(false);
      expect(await textOf(app, KEEP_ON_FIELD)).toContain(ACTIVE);
      // The session stays selected behind the settings view, and the view stays.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      expect(await present(app, SETTINGS_VIEW)).toBe(true);
      expect(await textOf(app, '.app-shell-session-chip')).toContain('Morning Service');
      await keepEndScreen(app, 'keep-screen-on');
      // The store's own failure answer passes through the driver as it is.
      expect(await app.execute('return { error: "x" };')).toEqual({ error: 'x' });
    }, 120_000);
  },
);
