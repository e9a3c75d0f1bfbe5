// The tray's "Settings…" inside the real application, on a desktop of our
// own: the menu item reaches the control panel through the boot's native
// listener and the open-settings subscribers.
import { afterAll, beforeAll, describe, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from './harness/app';
import { startDesktop, type Desktop } from './harness/desktop';

const binary = configuredBinary();

describe.skipIf(binary === null)('the tray menu', () => {
  let desktop: Desktop;
  let app: AppSession;

  beforeAll(async () => {
    desktop = await startDesktop();
    await desktop.becomeTray();
    app = await startApp();
    await app.switchTo('control', 30_000);
    await desktop.waitForDock();
  }, 120_000);

  afterAll(async () => {
    await app?.stop();
    await desktop?.close();
  });

  it('opens the settings view when "Settings…" is chosen', async () => {
    // The boot has attached its listeners once the sign-in check is over.
    await app.waitFor(
      `return document.querySelector('.control-panel__status[data-state="signed-out"]') !== null;`,
      30_000,
    );
    await app.waitFor(`return document.querySelector('.control-panel[data-screen="sessions"]') !== null;`);
    await desktop.clickTray(3);
    await new Promise((resolve) => setTimeout(resolve, 300));
    // The menu is "Open", "Settings…", "Quit"; upwards from the bottom.
    await desktop.pressKey('Up');
    await desktop.pressKey('Up');
    await desktop.pressKey('Return');
    await app.waitForLog(/tray: settings/);
    await app.waitFor(
      `return document.querySelector('.control-panel[data-screen="settings"]') !== null;`,
      10_000,
    );
  });
});
