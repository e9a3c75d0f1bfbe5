// The microphone picker and the live edit panel in Chromium with its fake
// microphone: the device is listed, the preview's meter and waveform move,
// and the texts, classes and look are those of the real styles.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import {
  callModule,
  fixtureModule,
  useScreenBrowser,
} from "./harness/screenBrowser";

const FIXTURE = fixtureModule(
  "./fixtures/micPickerScreens.ts",
  import.meta.url,
);

const browser = useScreenBrowser({ fakeMicrophone: true });
let page: Page;
let errors: string[] = [];

beforeAll(async () => {
  ({ page, errors } = await browser.newPage({ width: 640, height: 1100 }));
  await callModule(page, FIXTURE, "mountLiveColumn()");
}, 60_000);

describe("microphone picker in Chromium", () => {
  it("lists the fake microphone and previews it on the meter and the canvas", async () => {
    const select = page.getByRole("combobox", { name: "Microphone" });
    await select.waitFor();
    const listed = await select.evaluate((el: HTMLSelectElement) =>
      Array.from(el.options, (o) => ({ value: o.value, text: o.text })),
    );
    expect(listed.length).toBeGreaterThan(0);
    expect(listed.every((o) => o.value !== "" && o.text.trim() !== "")).toBe(
      true,
    );
    await page.waitForFunction(
      () =>
        Number(
          document
            .querySelector(".mic-picker-meter")
            ?.getAttribute("aria-valuenow"),
        ) > 0,
      undefined,
      { timeout: 15_000 },
    );
    const inked = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>(
        '[data-testid="mic-picker-waveform"]',
      )!;
      const pixels = canvas
        .getContext("2d")!
        .getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i]! > 0) count += 1;
      return count;
    });
    expect(inked).toBeGreaterThan(0);
    expect(
      await page.evaluate(() =>
        localStorage.getItem("parlino.hostMic.control"),
      ),
    ).toBeNull();
    expect(errors).toEqual([]);
  });

  it("carries the roles, labels, test ids and look of its parts", async () => {
    const look = await page.evaluate(() => {
      const q = (s: string) => document.querySelector(s) as HTMLElement;
      const style = (s: string) => getComputedStyle(q(s));
      const meter = q(".mic-picker-meter");
      const canvas = q(".mic-picker-waveform") as HTMLCanvasElement;
      return {
        section: [
          q("section.mic-picker").dataset.testid,
          style(".mic-picker").flexDirection,
        ],
        meter: [
          meter.getAttribute("role"),
          meter.getAttribute("aria-label"),
          meter.getAttribute("aria-valuemin"),
          meter.getAttribute("aria-valuemax"),
          style(".mic-picker-meter").height,
          style(".mic-picker-meter").overflow,
        ],
        fillLevel: q(".mic-picker-meter-fill").style.getPropertyValue(
          "inline-size",
        ),
        fillImage: style(".mic-picker-meter-fill").backgroundImage.startsWith(
          "linear-gradient",
        ),
        canvas: [
          canvas.width,
          canvas.height,
          canvas.getAttribute("role"),
          canvas.getAttribute("aria-label"),
        ],
        canvasHeight: style(".mic-picker-waveform").height,
        preview: [
          style(".mic-picker-preview").flexWrap,
          style(".mic-picker-preview").alignItems,
        ],
      };
    });
    expect(look).toEqual({
      section: ["mic-picker", "column"],
      meter: ["meter", "Input level", "0", "1", "10px", "hidden"],
      fillLevel: expect.stringMatching(/^\d+(\.\d+)?%$/),
      fillImage: true,
      canvas: [240, 60, "img", "Input waveform"],
      canvasHeight: "60px",
      preview: ["wrap", "center"],
    });
  });
});

describe("live edit panel in Chromium", () => {
  it("shows its four forms with their texts and puts the Save buttons at the row ends", async () => {
    const panel = page.getByRole("region", { name: "Edit session" });
    expect(await panel.locator("legend").textContent()).toBe("Edit session");
    for (const name of [
      "Save Wi-Fi",
      "Save language",
      "Save delay",
      "Save context",
    ])
      expect(await panel.getByRole("button", { name }).isEnabled()).toBe(true);
    expect(
      await page
        .getByRole("combobox", { name: "Transcription context" })
        .inputValue(),
    ).toBe("template");
    expect(
      await page.getByRole("combobox", { name: "Venue template" }).inputValue(),
    ).toBe("tpl-1");
    expect(
      await page
        .getByText("How long the engine waits before finalizing a sentence.", {
          exact: false,
        })
        .count(),
    ).toBe(1);
    const rows = await page.evaluate(() =>
      Array.from(
        document.querySelectorAll(".session-edit-panel .ui-field-control-row"),
        (row) => {
          const button = row.querySelector(
            ":scope > .ui-button",
          ) as HTMLElement;
          const r = row.getBoundingClientRect();
          const b = button.getBoundingClientRect();
          const rem = parseFloat(
            getComputedStyle(document.documentElement).fontSize,
          );
          return {
            endGap: Math.round(r.right - b.right),
            wide: b.width >= 9.5 * rem - 0.5,
          };
        },
      ),
    );
    expect(rows).toEqual(Array(4).fill({ endGap: 0, wide: true }));
    const formGap = await page.evaluate(
      () =>
        getComputedStyle(document.querySelector(".session-edit-panel form")!)
          .rowGap,
    );
    expect(formGap).not.toBe("normal");
  });

  it("sends the delay edit and shows the busy text", async () => {
    await page
      .getByRole("combobox", { name: "Endpoint delay" })
      .selectOption("2500");
    await page.getByRole("button", { name: "Save delay" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe(
      "Another change is still being saved. Wait a moment, then try again.",
    );
    const edits = await page.evaluate(
      () =>
        (window as unknown as { __liveColumn: { edits: unknown[] } })
          .__liveColumn.edits,
    );
    expect(edits).toEqual([{ kind: "delay", endpointDelayMs: 2500 }]);
    const shot = await browser.chrome.screenshot(page, "live-column");
    console.log(`screenshot: ${shot}`);
  });
});
