// The tray's "Settings…" inside the real application, on a desktop of our
// own, signed in to the fake cloud: the menu item reaches the control panel
// through the boot's native listener and switches the app shell to settings.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import { cloudEnv, pointControlAtCloud } from "./harness/cloudApp";
import { startDesktop, type Desktop } from "./harness/desktop";
import { signInOnScreen } from "./harness/screen";

const binary = configuredBinary();
const HOST = "tray-host@example.org";

describe.skipIf(binary === null)("the tray menu", () => {
  let cloud: FakeCloud;
  let desktop: Desktop;
  let app: AppSession;

  beforeAll(async () => {
    cloud = await startFakeCloud();
    cloud.seedUser({ username: HOST, name: "Tray Host" });
    cloud.seedVenue({ venueId: "tray-hall", venueName: "Hall", hosts: [HOST] });
    desktop = await startDesktop();
    await desktop.becomeTray();
    app = await startApp({ env: cloudEnv(cloud) });
    await desktop.waitForDock();
    await pointControlAtCloud(app, cloud);
  }, 120_000);

  afterAll(async () => {
    await app?.stop();
    await desktop?.close();
    await cloud?.close();
  });

  it('opens the settings view of the signed-in shell when "Settings…" is chosen', async () => {
    await signInOnScreen(app, cloud, HOST);
    await app.waitFor(
      `return document.querySelector('.app-shell-rail-button[aria-current="page"]')?.getAttribute('aria-label') === 'Sessions';`,
      30_000,
    );
    await desktop.openTrayMenu();
    // The menu is "Open", "Settings…", "Quit"; upwards from the bottom.
    await desktop.pressKey("Up");
    await desktop.pressKey("Up");
    await desktop.pressKey("Return");
    await app.waitForLog(/tray: settings/);
    await app.waitFor(
      `return document.querySelector('[data-testid="settings-view"]') !== null;`,
      10_000,
    );
    expect(
      await app.execute(
        `return document.querySelector('.app-shell-rail-button[aria-current="page"]').getAttribute('aria-label');`,
      ),
    ).toBe("Settings");
  });
});
