// The kit gallery built the way the release is built, measured in Chromium:
// design tokens, component sizes that carry meaning, right-to-left layout, the
// modal stack, and that an English page fetches no further string table.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  buildWebUi,
  serveStatic,
  type BuiltWeb,
  type StaticServer,
} from "./harness/builtWeb";
import { launchChromium, type ChromiumSession } from "./harness/chromium";
import { WEB_ROOT } from "./harness/webServer";

let built: BuiltWeb;
let server: StaticServer;
let origin = "";
let chromium: ChromiumSession;
let page: Page;
const requested: string[] = [];

beforeAll(async () => {
  built = await buildWebUi("gallery", {
    gallery: path.join(WEB_ROOT, "src/gallery/index.html"),
  });
  server = await serveStatic(built.outDir);
  origin = server.origin;
  chromium = await launchChromium();
  page = await chromium.newPage();
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.emulateMedia({ reducedMotion: "reduce" });
  page.on("request", (request) =>
    requested.push(new URL(request.url()).pathname),
  );
  await page.goto(`${origin}/src/gallery/index.html`);
  await page.waitForSelector('body[data-gallery-ready="true"] .ui-button');
}, 120_000);

afterAll(async () => {
  await chromium?.close();
  await server?.close();
  await built?.remove();
});

const rootProperty = (name: string) =>
  page.evaluate(
    (property) =>
      getComputedStyle(document.documentElement)
        .getPropertyValue(property)
        .trim(),
    name,
  );

function style(selector: string, property: string): Promise<string> {
  return page.$eval(
    selector,
    (element, name) => getComputedStyle(element).getPropertyValue(name),
    property,
  );
}

function box(selector: string) {
  return page.$eval(selector, (element) => {
    const { left, right, top, width, height } = element.getBoundingClientRect();
    return { left, right, top, width, height };
  });
}

describe("kit gallery in Chromium", () => {
  it("loads the built page from the shared chunks and fetches no further string table", () => {
    const scripts = requested.filter((pathname) => pathname.endsWith(".js"));
    expect(
      scripts.some((pathname) => /\/assets\/tokens-[^/]+\.js$/.test(pathname)),
    ).toBe(true);
    expect(
      scripts.some((pathname) =>
        /\/assets\/ControlPanel-[^/]+\.js$/.test(pathname),
      ),
    ).toBe(true);
    expect(
      requested.filter((pathname) => /common[^/]*\.(js|json)$/.test(pathname)),
    ).toEqual([]);
  });

  it("marks the document English, left to right, dark", async () => {
    expect(
      await page.evaluate(() => [
        document.documentElement.lang,
        document.documentElement.dir,
      ]),
    ).toEqual(["en", "ltr"]);
    expect(await style("html", "color-scheme")).toBe("dark");
  });

  it.each([
    ["--color-brand", "#6366f1"],
    ["--color-brand-rgb", "99 102 241"],
    ["--color-gold-rgb", "244 63 94"],
    ["--color-accent-rgb", "244 63 94"],
    ["--text-base", "14px"],
    ["--control-height-md", "44px"],
    ["--radius-2xl", "18px"],
    ["--surface-glass", "#0f172a9e"],
    ["--color-live-rgb", "239 68 68"],
    ["--z-modal", "60"],
    ["--rail-width", "176px"],
    ["--tracking-wide", ".06em"],
  ])("token %s is %s", async (name, value) => {
    expect((await rootProperty(name)).replace(/^0\./, ".")).toBe(value);
  });

  it("sizes buttons by size and keeps icon-only buttons square", async () => {
    expect(await style('[data-testid="button-primary-md"]', "min-height")).toBe(
      "44px",
    );
    expect(await style('[data-testid="button-primary-sm"]', "min-height")).toBe(
      "32px",
    );
    expect(
      (await box('[data-testid="button-primary-md"]')).height,
    ).toBeGreaterThanOrEqual(44);
    expect(
      await style('[data-testid="button-primary-md"]', "padding-left"),
    ).toBe("24px");
    expect(
      await style('[data-testid="button-primary-sm"]', "padding-left"),
    ).toBe("12px");
    expect(await style('[data-testid="button-primary-md"]', "color")).toBe(
      "rgb(255, 255, 255)",
    );
    const icon = await box('[data-testid="button-icon-md"]');
    expect(icon.width).toBe(icon.height);
    expect(await style('[data-testid="button-loading-md"]', "opacity")).toBe(
      "0.5",
    );
    expect(await style('[data-testid="input-md"]', "height")).toBe("44px");
  });

  it("draws the switch track 40 × 24 and moves a checked thumb toward the end", async () => {
    const track = await box("#gallery-switch-on + .ui-switch-track");
    expect([track.width, track.height]).toEqual([40, 24]);
    const thumb = await box(
      "#gallery-switch-on + .ui-switch-track .ui-switch-thumb",
    );
    expect([thumb.width, thumb.height]).toEqual([16, 16]);
    expect(track.right - thumb.right).toBe(4);
    const off = await box(
      "#gallery-switch-off + .ui-switch-track .ui-switch-thumb",
    );
    const offTrack = await box("#gallery-switch-off + .ui-switch-track");
    expect(off.left - offTrack.left).toBe(4);
    expect(
      await style("#gallery-switch-on + .ui-switch-track", "background-color"),
    ).toBe("rgb(99, 102, 241)");
  });

  it("moves a checked thumb to the left in a right-to-left document", async () => {
    // Measure where the thumb ends up, not where its transition starts.
    const noMotion = await page.addStyleTag({
      content: "* { transition: none !important; }",
    });
    await page.evaluate(() => (document.documentElement.dir = "rtl"));
    try {
      const track = await box("#gallery-switch-on + .ui-switch-track");
      const thumb = await box(
        "#gallery-switch-on + .ui-switch-track .ui-switch-thumb",
      );
      expect(thumb.left - track.left).toBe(4);
      const off = await box(
        "#gallery-switch-off + .ui-switch-track .ui-switch-thumb",
      );
      const offTrack = await box("#gallery-switch-off + .ui-switch-track");
      expect(offTrack.right - off.right).toBe(4);
      expect(await style(".icon--mirror", "transform")).toBe(
        "matrix(-1, 0, 0, 1, 0, 0)",
      );
    } finally {
      await page.evaluate(() => (document.documentElement.dir = "ltr"));
      await noMotion.evaluate((element) => element.remove());
    }
  });

  it("colours status dots by state, idle without halo", async () => {
    const live = await page.$eval(
      '.ui-status-dot[data-state="live"]',
      (element) => {
        const computed = getComputedStyle(element);
        return [computed.width, computed.backgroundColor, computed.boxShadow];
      },
    );
    expect(live).toEqual([
      "8px",
      "rgb(239, 68, 68)",
      "rgba(239, 68, 68, 0.18) 0px 0px 0px 4px",
    ]);
    expect(await style('.ui-status-dot[data-state="idle"]', "box-shadow")).toBe(
      "none",
    );
    expect(
      await style('.ui-status-dot[data-state="idle"]', "background-color"),
    ).toBe("rgb(100, 116, 139)");
  });

  it("opens a dialog over an inert page, with a screenshot, and closes it on Escape", async () => {
    await page.click('[data-testid="open-dialog"]');
    await page.waitForSelector(".ui-dialog");
    expect(
      await page.$eval("#root", (element) => element.hasAttribute("inert")),
    ).toBe(true);
    expect(await style(".ui-dialog", "max-width")).toBe("640px");
    expect(await style(".ui-modal-backdrop", "z-index")).toBe("60");
    expect(
      await page.evaluate(() => document.activeElement?.getAttribute("role")),
    ).toBe("dialog");
    const shot = await chromium.screenshot(page, "kit-gallery-dialog");
    expect(shot.startsWith(chromium.artifactsDir)).toBe(true);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ui-dialog", { state: "detached" });
    expect(
      await page.$eval("#root", (element) => element.hasAttribute("inert")),
    ).toBe(false);
    expect(
      await page.evaluate(() =>
        document.activeElement?.getAttribute("data-testid"),
      ),
    ).toBe("open-dialog");
    await chromium.screenshot(page, "kit-gallery");
  });
});
