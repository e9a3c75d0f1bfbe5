// The streaming panel, the new-overlay form and the configure dialog in
// Chromium: the addresses as the publisher builds them over a LAN-mode
// server, the switch following the server's answers, and their look.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  callModule,
  fixtureModule,
  useScreenBrowser,
} from "./harness/screenBrowser";

const FIXTURE = fixtureModule(
  "./fixtures/streamingScreens.ts",
  import.meta.url,
);

const browser = useScreenBrowser();

async function open(call: string, height = 900): Promise<Page> {
  const { page, errors } = await browser.newPage({ width: 640, height });
  await callModule(page, FIXTURE, call);
  expect(errors).toEqual([]);
  return page;
}

const shownUrls = (page: Page) =>
  page
    .locator(".obs-panel .ui-copyable-value")
    .evaluateAll((nodes) => nodes.map((node) => node.textContent ?? ""));

describe("streaming panel in Chromium", () => {
  it("in LAN mode warns and gives token-bearing addresses, loses both when LAN goes off, and keeps the switch when refused", async () => {
    const page = await open("mountObsPanel()");
    const lan = page.getByRole("checkbox", { name: "LAN mode" });
    await page.getByText("Running on port 4984").waitFor();
    expect(await lan.isChecked()).toBe(true);
    await page.getByTestId("obs-panel-lan-warning").waitFor();

    // Composite, two overlays and the LAN address: every one carries the token.
    let urls = await shownUrls(page);
    expect(urls).toHaveLength(4);
    expect(urls[3]).toBe("http://127.0.0.1:4984?t=tok-8f3a");
    for (const url of urls)
      expect(new URL(url).searchParams.get("t")).toBe("tok-8f3a");
    expect(urls.some((url) => url.includes("bg="))).toBe(false);
    await browser.chrome.screenshot(page, "obs-panel-lan");

    await page
      .getByRole("combobox", { name: "Background" })
      .selectOption("chroma");
    await page.getByLabel("Background color").waitFor();
    urls = await shownUrls(page);
    for (const url of urls.slice(0, 3)) {
      expect(new URL(url).searchParams.get("t")).toBe("tok-8f3a");
      expect(new URL(url).searchParams.get("bg")).toBe("chroma=00FF00");
    }
    expect(urls[1]).toMatch(
      /^http:\/\/127\.0\.0\.1:4984\/tab\/[0-9a-f-]{36}\/vezoror\/ov-captions\?/,
    );
    await browser.chrome.screenshot(page, "obs-panel-chroma");

    await lan.click();
    await page
      .getByTestId("obs-panel-lan-warning")
      .waitFor({ state: "detached" });
    expect(await lan.isChecked()).toBe(false);
    urls = await shownUrls(page);
    expect(urls).toHaveLength(3);
    for (const url of urls) {
      expect(new URL(url).searchParams.get("t")).toBeNull();
      expect(new URL(url).searchParams.get("bg")).toBe("chroma=00FF00");
    }

    await page.evaluate(() =>
      window.__streaming?.platform.fail(
        "obs_set_lan_mode",
        "LAN bind failed: address already in use",
      ),
    );
    await lan.click();
    const error = page
      .getByRole("alert")
      .filter({ hasText: "LAN bind failed" });
    await error.waitFor();
    expect(await error.textContent()).toBe(
      "LAN bind failed: address already in use",
    );
    expect(await lan.isChecked()).toBe(false);
    expect(await page.getByTestId("obs-panel-lan-warning").count()).toBe(0);
    await browser.chrome.screenshot(page, "obs-panel-refused");
    await page.close();
  });

  it("lays the panel out with the tokens", async () => {
    const page = await open("mountObsPanel()");
    await page.getByTestId("obs-panel-lan-warning").waitFor();
    const look = await page.evaluate(() => {
      const style = (selector: string) =>
        getComputedStyle(document.querySelector(selector) as Element);
      const warning = style(".obs-panel-lan-warning");
      return {
        panel: [
          style(".obs-panel").flexDirection,
          style(".obs-panel").rowGap,
          style(".obs-panel").paddingTop,
        ],
        header: [
          style(".obs-panel-header").justifyContent,
          style(".obs-panel-header").alignItems,
        ],
        title: [
          style(".obs-panel-title").marginTop,
          style(".obs-panel-title").fontWeight,
        ],
        sectionTitle: style(".obs-panel-section-title").textTransform,
        list: [
          style(".obs-panel-overlay-list").listStyleType,
          style(".obs-panel-overlay-list").paddingLeft,
        ],
        warning: [
          warning.backgroundColor,
          warning.paddingTop,
          warning.paddingLeft,
        ],
        warningParagraph: style(".obs-panel-lan-warning p").marginTop,
      };
    });
    expect(look).toEqual({
      panel: ["column", "16px", "16px"],
      header: ["space-between", "center"],
      title: ["0px", "600"],
      sectionTitle: "uppercase",
      list: ["none", "0px"],
      warning: ["rgba(245, 158, 11, 0.08)", "8px", "12px"],
      warningParagraph: "0px",
    });
    await page.close();
  });
});

describe("new-overlay form and configure dialog in Chromium", () => {
  it("shows the form with its custom size fields", async () => {
    const page = await open("mountAddControls()");
    await page
      .getByRole("combobox", { name: "OBS source size" })
      .selectOption("custom");
    await page.getByRole("textbox", { name: "OBS height" }).waitFor();
    const columns = await page
      .locator(".vezoror-add-controls__size")
      .evaluate(
        (node) => getComputedStyle(node).gridTemplateColumns.split(" ").length,
      );
    expect(columns).toBeGreaterThan(1);
    await browser.chrome.screenshot(page, "add-controls");
    await page.close();
  });

  it.each(["translation", "qr"])(
    "shows the configure dialog of a %s overlay",
    async (type) => {
      const page = await open(
        `mountConfigureDialog(${JSON.stringify(type)})`,
        1000,
      );
      const dialog = page.getByRole("dialog", { name: "Configure" });
      await dialog.waitFor();
      await page.getByRole("button", { name: "Increase font size" }).click();
      await page
        .getByRole("group", { name: "Font size" })
        .getByText("44")
        .waitFor();
      const look = await page.evaluate(() => {
        const swatch = document.querySelector(
          ".vezoror-list-controls__swatch input",
        ) as HTMLElement;
        const box = swatch.getBoundingClientRect();
        const fields = getComputedStyle(
          document.querySelector(
            ".vezoror-configure-dialog__fields",
          ) as Element,
        );
        const rem = parseFloat(
          getComputedStyle(document.documentElement).fontSize,
        );
        return {
          swatch: [
            box.width / rem,
            box.height / rem,
            getComputedStyle(swatch).borderTopLeftRadius,
          ],
          stepper: getComputedStyle(
            document.querySelector(
              ".vezoror-list-controls__font-size",
            ) as Element,
          ).display,
          grid: [
            fields.display,
            fields.alignItems,
            fields.gridTemplateColumns.split(" ").length,
          ],
        };
      });
      // The stepper's inline row sits in the field's flex column, which makes it a block-level flex.
      expect(look).toEqual({
        swatch: [2.5, 2, "10px"],
        stepper: "flex",
        grid: ["grid", "start", 2],
      });
      await browser.chrome.screenshot(page, `configure-${type}`);
      await page.close();
    },
  );
});
