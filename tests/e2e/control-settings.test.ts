// The settings screen and keep-screen-on in the control window's page, over
// the built web UI, the fake native side (which records every command) and
// the fake cloud: the wake lock from the first moment of the page, a refused
// lock, quick toggles, and the tray's request while the sessions view shows.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
  type ControlPage,
} from "./harness/controlPage";

const KEY = "parlino.keepScreenOnEnabled";

const harness = useControlHarness();

const wakeCalls = async (control: ControlPage) =>
  (await control.calls("set_wake_lock")).map((call) => call.args);
const stored = (page: Page) =>
  page.evaluate((key) => localStorage.getItem(key), KEY);
const keepOn = (page: Page) =>
  page.getByRole("checkbox", { name: "Keep this computer's screen on" });
const keepOnCaption = (page: Page) =>
  page
    .locator("fieldset", { hasText: "Keep screen on" })
    .locator(".ui-switch-field .field-caption")
    .textContent();

/** Signs a fresh host in and brings up settings the way the tray does. */
async function openSettings(control: ControlPage): Promise<void> {
  const host = seedHost(harness.cloud);
  await control.page.goto(harness.origin);
  await signInHost(control.page, host);
  await control.page.waitForSelector('[data-testid="hosted-session-list"]');
  await control.emit("open-settings");
  await control.page.waitForSelector('[data-testid="settings-view"]');
}

describe("keep screen on from the start of the page", () => {
  it.each([
    ["true", [{ enabled: true }]],
    ["True", []],
  ] as const)(
    "with %j stored sends %j before any screen is opened",
    async (value, expected) => {
      const control = await openControlPage(harness, {
        beforeBoot: `localStorage.setItem(${JSON.stringify(KEY)}, ${JSON.stringify(value)});`,
      });
      await control.page.goto(harness.origin);
      await control.page.waitForSelector(".auth-screen");
      await expect.poll(() => wakeCalls(control)).toEqual(expected);
      // Nothing more follows on its own.
      await control.page.waitForTimeout(300);
      expect(await wakeCalls(control)).toEqual(expected);
      expect(
        await control.page.locator('[data-testid="settings-view"]').count(),
      ).toBe(0);
      await control.close();
    },
  );
});

describe("the keep-screen-on switch", () => {
  it("refused by native: stays on, 'true' stored, and the caption gives the fixed text", async () => {
    const control = await openControlPage(harness, {
      beforeBoot:
        "window.__vezororFake.fail('set_wake_lock', 'SetThreadExecutionState failed');",
    });
    const { page } = control;
    await openSettings(control);
    await keepOn(page).click();
    await expect
      .poll(() => keepOnCaption(page))
      .toBe("Couldn't keep the screen on: Failed to keep the screen on");
    expect(await keepOn(page).isChecked()).toBe(true);
    expect(await stored(page)).toBe("true");
    expect(await wakeCalls(control)).toEqual([{ enabled: true }]);
    await control.close();
  });

  it("on, then off before native answers: the lock is let go last and 'false' stored", async () => {
    const control = await openControlPage(harness, {
      beforeBoot: `window.__wakeWaiting = [];
        window.__vezororFake.handle('set_wake_lock', () => new Promise((resolve) => window.__wakeWaiting.push(resolve)));`,
    });
    const { page } = control;
    await openSettings(control);
    await keepOn(page).click();
    await expect.poll(() => wakeCalls(control)).toEqual([{ enabled: true }]);
    await keepOn(page).click();
    expect(await keepOn(page).isChecked()).toBe(false);
    expect(await stored(page)).toBe("false");
    // Native answers each command in turn until the store sends no more.
    const answerAll = async () => {
      await page.evaluate(() => {
        const waiting = (window as unknown as { __wakeWaiting: (() => void)[] })
          .__wakeWaiting;
        while (waiting.length > 0) waiting.shift()!();
      });
      return wakeCalls(control);
    };
    await expect
      .poll(answerAll)
      .toEqual([{ enabled: true }, { enabled: false }]);
    await answerAll();
    await expect
      .poll(() => keepOnCaption(page))
      .toBe("Off — normal screen sleep settings apply.");
    expect(await stored(page)).toBe("false");
    expect(await wakeCalls(control)).toEqual([
      { enabled: true },
      { enabled: false },
    ]);
    await control.close();
  });
});

describe("the tray's settings request", () => {
  it("while the sessions view shows opens the settings screen with its texts, and leads back", async () => {
    const control = await openControlPage(harness, {
      viewport: { width: 1280, height: 1100 },
    });
    const { page } = control;
    await openSettings(control);
    const view = page.getByTestId("settings-view");
    await page
      .getByTestId("settings-app-version")
      .waitFor({ state: "visible" });
    const shown = await view.evaluate((section) => {
      const text = (selector: string) =>
        [...section.querySelectorAll(selector)].map(
          (node) => node.textContent ?? "",
        );
      const back = section.querySelector(".ui-panel-actions .ui-button");
      return {
        tag: section.tagName,
        title: text(".ui-panel .ui-panel-title"),
        subtitle: text(".ui-panel .ui-panel-subtitle"),
        back: [
          back?.textContent,
          back?.getAttribute("data-variant"),
          back?.getAttribute("data-size"),
        ],
        legends: text(".ui-fieldset > legend"),
        columns: [
          ...section.querySelectorAll(".ui-fieldset [data-columns]"),
        ].map((node) => node.getAttribute("data-columns")),
        captions: text(".ui-switch-field .field-caption"),
        paragraphs: text(".ui-fieldset p:not(.field-caption)"),
        version: text('[data-testid="settings-app-version"]'),
      };
    });
    expect(shown).toEqual({
      tag: "SECTION",
      title: ["Settings"],
      subtitle: ["Configure desktop behavior, alerts, and defaults."],
      back: ["Back to sessions", "secondary", "md"],
      legends: [
        "OBS browser source",
        "Session name tags",
        "Microphone",
        "Alerts",
        "Keep screen on",
        "About",
      ],
      columns: ["1", "1", "1", "1", "1", "1"],
      captions: [
        "LAN mode allows anyone on your local network with the link to access live captions. Only enable on trusted networks.",
        "Off — normal screen sleep settings apply.",
      ],
      paragraphs: [
        "OBS server: http://127.0.0.1:4984",
        "These tags expand automatically when a session is created.",
        "macOS and Windows remember this for a signed app. Unsigned dev builds may ask again after each rebuild.",
        "Connection and session alerts appear here when something needs attention.",
        "Version 0.1.0",
      ],
      version: ["Version 0.1.0"],
    });
    expect(
      await page
        .locator('.app-shell-rail-button[aria-current="page"]')
        .getAttribute("aria-label"),
    ).toBe("Settings");
    await harness.chromium.screenshot(page, "settings-from-tray");

    await page.getByRole("button", { name: "Back to sessions" }).click();
    await page.waitForSelector('[data-testid="hosted-session-list"]');
    expect(await view.count()).toBe(0);
    await control.close();
  });
});
