// The settings screen on a plain page in Chromium, over the fake platform:
// the alerts list as laid out and dismissed, and the LAN switch against the
// overlay server's answers.
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type ChromiumSession } from "./harness/chromium";
import { startWebServer, type WebServer } from "./harness/webServer";

const FIXTURE = `/@fs${fileURLToPath(new URL("./fixtures/settingsScreen.ts", import.meta.url))}`;

let server: WebServer;
let chrome: ChromiumSession;

beforeAll(async () => {
  server = await startWebServer();
  chrome = await launchChromium();
}, 60_000);

afterAll(async () => {
  await chrome?.close();
  await server?.close();
});

async function open(): Promise<Page> {
  const page = await chrome.newPage();
  const errors: string[] = [];
  // The dev server's client finds no socket for reloading; that is not the page's fault.
  page.on("pageerror", (error) => {
    if (!error.message.startsWith("WebSocket closed without opened"))
      errors.push(error.message);
  });
  await page.setViewportSize({ width: 820, height: 1100 });
  await page.goto(server.blankPage);
  // Kept as text: the runner would rewrite a dynamic import in a compiled function.
  await page.evaluate(
    `import(${JSON.stringify(FIXTURE)}).then((m) => m.mountSettings())`,
  );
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
    await chrome.screenshot(page, "settings-alerts");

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
