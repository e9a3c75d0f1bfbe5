// The overlay list and saved layouts in Chromium: layouts kept in the page's
// web storage across reloads, a malformed entry reported, and overlays
// re-created from a layout keeping their browser-source addresses.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  callModule,
  fixtureModule,
  useScreenBrowser,
} from "./harness/screenBrowser";

const FIXTURE = fixtureModule("./fixtures/listControls.ts", import.meta.url);

const browser = useScreenBrowser();

async function mount(page: Page, sessionId: string): Promise<void> {
  await callModule(
    page,
    FIXTURE,
    `mountListControls(${JSON.stringify(sessionId)})`,
  );
  await page.getByTestId("vezoror-list-controls").waitFor();
}

const newPage = () => browser.newPage({ width: 700, height: 1000 });

async function copyAll(page: Page): Promise<string[]> {
  await page.evaluate(() => {
    window.__list!.copied.length = 0;
  });
  const buttons = page.getByRole("button", { name: "Copy OBS/vMix URL" });
  for (let i = 0; i < (await buttons.count()); i += 1)
    await buttons.nth(i).click();
  return page.evaluate(() => [...window.__list!.copied]);
}

describe("overlay list and saved layouts in Chromium", () => {
  it("keeps a saved layout across a reload and gives its overlays the same addresses in a new session", async () => {
    const { page, errors } = await newPage();
    await page.evaluate(() => localStorage.clear());
    await mount(page, "session-1");
    await page.evaluate(async () => {
      const { orchestration, publisher } = window.__list!;
      publisher.setBackgroundMode({ kind: "chroma", hex: "00FF00" });
      await orchestration.addVezoror("session-1", "de", "translation");
      await orchestration.addVezoror("session-1", "en", "qr", {
        composition: { customText: "Scan me" },
      });
    });
    await page.getByTestId("vezoror-list-controls-list").waitFor();
    const before = await copyAll(page);
    expect(before).toHaveLength(2);
    for (const url of before) {
      const parsed = new URL(url);
      expect(parsed.host).toBe("127.0.0.1:4984");
      expect(parsed.searchParams.get("bg")).toBe("chroma=00FF00");
    }

    await page.getByTestId("vezoror-layout-name").fill("  Main stage ");
    await page.getByRole("button", { name: "Save layout" }).click();
    expect(await page.getByTestId("vezoror-layout-name").inputValue()).toBe("");
    await browser.chrome.screenshot(page, "list-controls-saved");

    await page.reload();
    await mount(page, "session-2");
    await page.getByText("No overlays for this session yet.").waitFor();
    const select = page.getByTestId("vezoror-layout-select");
    await select.selectOption({ label: "Main stage" });
    await page.getByRole("button", { name: "Apply layout" }).click();
    await page.locator(".vezoror-list-controls__item").nth(1).waitFor();
    expect(await copyAll(page)).toEqual(before);

    // Applied again, the same overlays are updated in place.
    await page.getByRole("button", { name: "Apply layout" }).click();
    await page.waitForTimeout(200);
    expect(await page.locator(".vezoror-list-controls__item").count()).toBe(2);
    await browser.chrome.screenshot(page, "list-controls-applied");
    expect(errors).toEqual([]);
  });

  it("reports a malformed stored layout and keeps the rest usable", async () => {
    const { page, errors } = await newPage();
    await page.evaluate(() =>
      localStorage.setItem(
        "vezoror.layouts",
        JSON.stringify([
          { id: "bad", venueId: "venue-1", items: "nope" },
          {
            id: "good",
            name: "Kept",
            venueId: "venue-1",
            scope: { environment: "prod", region: "DE", userId: "host-1" },
            items: [],
          },
        ]),
      ),
    );
    await mount(page, "session-3");
    const alert = page.getByRole("alert");
    expect(await alert.textContent()).toBe(
      "A saved overlay layout was skipped because it was incomplete or invalid.",
    );
    const options = await page
      .getByTestId("vezoror-layout-select")
      .locator("option")
      .allTextContents();
    expect(options).toEqual(["No saved layout", "Kept"]);
    const styles = await page
      .locator(".vezoror-list-controls__error")
      .evaluate((node) => {
        const style = getComputedStyle(node);
        return {
          margin: style.margin,
          display: getComputedStyle(node.parentElement!).display,
        };
      });
    expect(styles).toEqual({ margin: "0px", display: "flex" });
    await browser.chrome.screenshot(page, "list-controls-malformed");
    expect(errors).toEqual([]);
  });
});
