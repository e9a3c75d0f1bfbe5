// The control panel's root in Chromium over the built web UI, the fake native
// side and the fake cloud: what the window shows from boot to the app shell,
// the tray's settings request, and the shell's frame as the host sees it.
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
} from "./harness/controlPage";

const harness = useControlHarness();

/** Records, from before the page's first script, whether the shell or the checking line ever showed. */
const WATCH_SCREENS = `
window.__screens = [];
new MutationObserver(() => {
  const seen = document.querySelector('[data-testid="app-shell"]') ? 'shell'
    : document.querySelector('.control-panel-content--fullscreen p')?.textContent === 'Checking session…' ? 'checking'
    : document.querySelector('[data-testid="host-gate"]') ? 'gate:' + document.querySelector('[data-testid="host-gate"]').dataset.reason
    : document.querySelector('.auth-screen') ? 'sign-in' : null;
  if (seen && window.__screens[window.__screens.length - 1] !== seen) window.__screens.push(seen);
}).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
`;

const screensSeen = (page: import("playwright-core").Page) =>
  page.evaluate(() => (window as unknown as { __screens: string[] }).__screens);

describe("the control window from boot to the app shell", () => {
  it("never shows the shell before sign-in, and checks while the profile loads", async () => {
    const host = seedHost(harness.cloud);
    const control = await openControlPage(harness, {
      beforeBoot: WATCH_SCREENS,
    });
    const { page } = control;
    let releaseProfile = () => {};
    const profileHeld = new Promise<void>(
      (resolve) => (releaseProfile = resolve),
    );
    await page.route("**/graphql", async (route) => {
      if (route.request().postData()?.includes("getMyProfile"))
        await profileHeld;
      await route.continue();
    });
    await page.goto(harness.origin);
    await page.waitForSelector(".auth-screen");
    expect(await screensSeen(page)).toEqual(["checking", "sign-in"]);

    await signInHost(page, host);
    await page.waitForFunction(
      () =>
        (window as unknown as { __screens: string[] }).__screens.at(-1) ===
        "checking",
    );
    releaseProfile();
    await page.waitForSelector('[data-testid="app-shell"]');
    expect(await screensSeen(page)).toEqual([
      "checking",
      "sign-in",
      "checking",
      "shell",
    ]);
    await control.close();
  });

  it('shows the host gate "not-host" when the profile fetch fails', async () => {
    const host = seedHost(harness.cloud);
    const control = await openControlPage(harness, {
      beforeBoot: WATCH_SCREENS,
    });
    await control.page.goto(harness.origin);
    await control.page.waitForSelector(".auth-screen");
    harness.cloud.failNext("getMyProfile", "Profile service down");
    await signInHost(control.page, host);
    await control.page.waitForSelector(
      '[data-testid="host-gate"][data-reason="not-host"]',
    );
    expect(await screensSeen(control.page)).not.toContain("shell");
    await control.close();
  });
});

describe("the tray's settings request", () => {
  it("before sign-in makes settings the first view after it", async () => {
    const host = seedHost(harness.cloud);
    const control = await openControlPage(harness);
    await control.page.goto(harness.origin);
    await control.page.waitForSelector(".auth-screen");
    await control.emit("open-settings");
    await signInHost(control.page, host);
    await control.page.waitForSelector('[data-testid="app-shell"]');
    expect(await control.page.isVisible('[data-testid="settings-view"]')).toBe(
      true,
    );
    expect(
      await control.page.getAttribute(
        '.app-shell-rail-button[aria-current="page"]',
        "aria-label",
      ),
    ).toBe("Settings");
    await control.close();
  });

  it('while a session is open shows settings, and "Sessions" leads back to its workspace', async () => {
    const host = seedHost(harness.cloud, { venues: ["hall-settings"] });
    const seeded = harness.cloud.seedSession({
      venueId: "hall-settings",
      hostUsername: host.username,
      sessionName: "Evening service",
      sessionStatus: "CREATED",
    });
    const control = await openControlPage(harness);
    const { page } = control;
    await page.goto(harness.origin);
    await signInHost(page, host);
    // The list starts at live sessions; a prepared one is under "Created".
    await page.click(
      '[data-testid="status-filter"] button:has-text("Created")',
    );
    await page.click(
      `[data-session-id="${seeded.sessionId}"] button:has-text("Open")`,
    );
    await page.waitForSelector(
      `[data-testid="session-workspace"][data-session-id="${seeded.sessionId}"]`,
    );

    await control.emit("open-settings");
    await page.waitForSelector('[data-testid="settings-view"]');
    expect(await page.textContent(".app-shell-session-chip")).toBe(
      "Session Evening service (loaded)",
    );
    await page.click('.app-shell-rail-button[aria-label="Sessions"]');
    await page.waitForSelector(
      `[data-testid="session-workspace"][data-session-id="${seeded.sessionId}"]`,
    );
    await control.close();
  });
});

describe("the app shell as the host sees it", () => {
  it("holds the frame's rows, rail, bell and status strip with their texts and look", async () => {
    const host = seedHost(harness.cloud);
    const control = await openControlPage(harness);
    const { page } = control;
    await page.goto(harness.origin);
    await signInHost(page, host);
    await page.waitForSelector('[data-testid="app-shell"]');

    const look = await page.evaluate(() => {
      const style = (selector: string) =>
        getComputedStyle(document.querySelector(selector)!);
      const shell = style(".app-shell");
      const active = style('.app-shell-rail-button[aria-current="page"]');
      return {
        radius: shell.borderTopLeftRadius,
        rows: shell.gridTemplateRows.split(" ").length,
        railWidth: document
          .querySelector(".app-shell-rail")!
          .getBoundingClientRect().width,
        statusHeight: document
          .querySelector(".app-shell-status")!
          .getBoundingClientRect().height,
        shellHeight: document
          .querySelector(".app-shell")!
          .getBoundingClientRect().height,
        activeBar: getComputedStyle(
          document.querySelector(
            '.app-shell-rail-button[aria-current="page"]',
          )!,
          "::before",
        ).width,
        activeColor: active.color,
        labelTransform: style(".app-shell-rail-label").textTransform,
        headerRole: document
          .querySelector(".app-shell-header")!
          .getAttribute("role"),
        footerRole: document
          .querySelector(".app-shell-status")!
          .getAttribute("role"),
        rail: [...document.querySelectorAll(".app-shell-rail-button")].map(
          (b) => b.textContent,
        ),
        footer: document.querySelector(".app-shell-rail-footer")!.textContent,
        obs: document.querySelector(".app-shell-status-obs")!.textContent,
        alerts: document.querySelector(
          '.app-shell-status [aria-live="polite"]',
        )!.textContent,
        bell: document
          .querySelector(".app-shell-bell")!
          .getAttribute("aria-label"),
        count: document.querySelector(".app-shell-bell-count")!.textContent,
      };
    });
    expect(look).toMatchObject({
      radius: "14px",
      rows: 3,
      railWidth: 176,
      statusHeight: 34,
      shellHeight: 800,
      activeBar: "3px",
      labelTransform: "uppercase",
      headerRole: "banner",
      footerRole: "contentinfo",
      rail: ["Sessions", "Schedules", "Reports", "Settings"],
      obs: "OBS server: http://127.0.0.1:4984",
      alerts: "Alerts: 0",
      bell: "Messages (0 unread)",
      count: "0",
    });
    expect(look.footer).toMatch(/^\S+ · v0\.1\.0$/);

    await page.click(".app-shell-bell");
    await page.waitForSelector(
      '.app-shell-messages-panel[role="dialog"][aria-label="Messages"]',
    );
    expect(await page.textContent(".app-shell-messages-panel p")).toBe(
      "Connection and session alerts appear here when something needs attention.",
    );
    // Only the bell closes it: not Escape, not a click elsewhere.
    await page.keyboard.press("Escape");
    await page.click(".app-shell-content");
    expect(await page.isVisible(".app-shell-messages-panel")).toBe(true);
    const shot = await harness.chromium.screenshot(page, "app-shell");
    expect(shot).toMatch(/app-shell\.png$/);
    await page.click(".app-shell-bell");
    expect(await page.isVisible(".app-shell-messages-panel")).toBe(false);
    await control.close();
  });
});
