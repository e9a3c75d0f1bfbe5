// The settings screen on a plain page in Chromium, over the fake platform:
// the alerts list as laid out and dismissed, and the LAN switch against the
// overlay server's answers.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  callModule,
  fixtureModule,
  useScreenBrowser,
} from "./harness/screenBrowser";

const FIXTURE = fixtureModule("./fixtures/settingsScreen.ts", import.meta.url);

const browser = useScreenBrowser();

async function open(): Promise<Page> {
  const { page, errors } = await browser.newPage({ width: 820, height: 1100 });
  await callModule(page, FIXTURE, "mountSettings()");
  await page.getByTestId("settings-view").waitFor();
  expect(errors).toEqual([]);
  return page;
}

const alertTexts = (page: Page) =>
  page
    .locator(".settings-alerts-list > li > span")
    .evaluateAll((nodes) => nodes.map((node) => node.textContent));

describe("settings screen in Chromium", () => {
  it("lists alerts newest first in the tokens' layout, and one dismissal removes only its item", async () => {
    const page = await open();
    await page
      .getByText(
        "Connection and session alerts appear here when something needs attention.",
      )
      .waitFor();
    await page.evaluate(() => {
      window.__settings!.pushAlert("Audio reconnecting");
      window.__settings!.pushAlert(
        "Heartbeat lost — the session may end if this continues for several minutes",
      );
    });
    await page.locator(".settings-alerts-list").waitFor();
    await page.evaluate(() =>
      window.__settings!.pushAlert("Session ends in 5 minutes"),
    );
    expect(await alertTexts(page)).toEqual([
      "Session ends in 5 minutes",
      "Heartbeat lost — the session may end if this continues for several minutes",
      "Audio reconnecting",
    ]);
    const look = await page.evaluate(() => {
      const list = document.querySelector(".settings-alerts-list")!;
      const [first, second] = [...list.children].map((item) =>
        getComputedStyle(item),
      );
      const ul = getComputedStyle(list);
      return {
        list: [ul.marginTop, ul.paddingLeft, ul.listStyleType],
        item: [
          first!.display,
          first!.justifyContent,
          first!.alignItems,
          first!.columnGap,
          first!.paddingTop,
          first!.paddingBottom,
        ],
        borders: [first!.borderTopWidth, second!.borderTopWidth],
      };
    });
    expect(look).toEqual({
      list: ["0px", "0px", "none"],
      item: ["flex", "space-between", "flex-start", "12px", "8px", "8px"],
      borders: ["0px", "1px"],
    });
    await browser.chrome.screenshot(page, "settings-alerts");

    await page.getByRole("button", { name: "Dismiss" }).nth(1).click();
    expect(await alertTexts(page)).toEqual([
      "Session ends in 5 minutes",
      "Audio reconnecting",
    ]);
    await page.close();
  });

  it("the LAN switch asks the server, and a refusal leaves the switch and the address", async () => {
    const page = await open();
    const lan = page.getByRole("checkbox", { name: "LAN mode" });
    const line = page.getByText(/^OBS server: /);
    expect(await line.textContent()).toBe("OBS server: http://127.0.0.1:4984");
    await lan.click();
    await expect.poll(() => lan.isChecked()).toBe(true);
    expect(await line.textContent()).toBe(
      "OBS server: http://192.168.1.20:4984",
    );
    expect(
      await page.evaluate(() =>
        window.__settings!.platform.callsOf("obs_set_lan_mode"),
      ),
    ).toEqual([{ enabled: true }]);

    await page.evaluate(() =>
      window.__settings!.platform.fail(
        "obs_set_lan_mode",
        "LAN bind failed: address already in use",
      ),
    );
    await lan.click();
    await expect
      .poll(() =>
        page.evaluate(
          () => window.__settings!.platform.callsOf("obs_set_lan_mode").length,
        ),
      )
      .toBe(2);
    await page.waitForTimeout(100);
    expect(await lan.isChecked()).toBe(true);
    expect(await lan.isDisabled()).toBe(false);
    expect(await line.textContent()).toBe(
      "OBS server: http://192.168.1.20:4984",
    );
    expect(await page.getByText(/LAN bind failed/).count()).toBe(0);
    await page.close();
  });
});
