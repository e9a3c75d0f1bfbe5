// The control window of the real application in Arabic and back: document
// language and direction, texts that really stand at the right edge, and the
// fonts that the web view finds for the scripts of the interface languages.
import { copyFile, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import {
  cloudEnv,
  pointControlAtCloud,
} from "./harness/cloudApp";
import { signInOnScreen } from "./harness/screen";

const binary = configuredBinary();
const LANGUAGE_STORAGE_KEY = "vezoror.language";
const ARTIFACTS =
  process.env.VEZOROR_ARTIFACTS_DIR ?? path.join(tmpdir(), "vezoror-artifacts");

const HOST = "languages-host@example.org";
// The app shell, signed in; the sign-in outlives a reload of the page.
const STATUS = `return document.querySelector('[data-testid="app-shell"]') !== null;`;

interface Layout {
  lang: string;
  dir: string;
  text: string;
  /** The status strip's content box and the box of the overlay server's text inside it. */
  box: { left: number; right: number };
  ink: { left: number; right: number };
}

const LAYOUT = `
  const strip = document.querySelector('.app-shell-status');
  const status = strip.querySelector('.app-shell-status-obs');
  const range = document.createRange();
  range.selectNodeContents(status);
  const outer = strip.getBoundingClientRect();
  const style = getComputedStyle(strip);
  const ink = range.getBoundingClientRect();
  return {
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    text: status.textContent,
    box: {
      left: outer.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft),
      right: outer.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight),
    },
    ink: { left: ink.left, right: ink.right },
  };`;

// Each letter alone on a canvas in the interface's font, as RGBA bytes.
const GLYPHS = `
  const family = getComputedStyle(document.body).fontFamily;
  const draw = (text) => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const context = canvas.getContext('2d');
    context.fillStyle = '#000';
    context.font = '40px ' + family;
    context.textBaseline = 'middle';
    context.fillText(text, 8, 32);
    return Array.from(context.getImageData(0, 0, 64, 64).data).join(',');
  };
  return {
    family,
    drawn: arguments[0].map((pair) => pair.map(draw)),
    missing: draw(arguments[1]),
    unfonted: arguments[2].map(draw),
  };`;

const LETTERS: [script: string, first: string, second: string][] = [
  ["Arabic", "ب", "ج"],
  ["Devanagari", "क", "ख"],
  ["Thai", "ก", "ข"],
  ["Han", "中", "文"],
  ["kana", "あ", "カ"],
  ["Hangul", "한", "국"],
];
// Assigned to nothing, so any font draws it as its box for a missing glyph.
const UNASSIGNED = "\u0378";
// Private-use code points that no installed font covers: they show that a
// letter without a font really draws that same box, so the comparison holds.
const UNFONTED = ["\u{10FFFC}", "\u{10FFFD}"];

async function restartIn(app: AppSession, language: string): Promise<void> {
  await app.execute(
    `localStorage.setItem(arguments[0], arguments[1]); location.reload(); return true;`,
    [LANGUAGE_STORAGE_KEY, language],
  );
  await app.switchTo("control", 30_000);
  await app.waitFor(
    `return document.documentElement.lang === arguments[0];`,
    30_000,
    [language],
  );
  await app.waitFor(STATUS, 30_000);
}

describe.skipIf(binary === null)(
  "the control window in Arabic and back",
  () => {
    let app: AppSession;
    let cloud: FakeCloud;

    beforeAll(async () => {
      cloud = await startFakeCloud();
      cloud.seedUser({ username: HOST, name: "Host" });
      cloud.seedVenue({
        venueId: "languages-hall",
        venueName: "Hall",
        hosts: [HOST],
      });
      app = await startApp({ env: cloudEnv(cloud) });
      await app.switchTo("control", 30_000);
      await pointControlAtCloud(app, cloud);
      await signInOnScreen(app, cloud, HOST);
    }, 120_000);

    afterAll(async () => {
      await app?.stop();
      await cloud?.close();
    });

    it('a stored "ar" draws the window right to left in Arabic; Hindi turns it left to right', async () => {
      await restartIn(app, "ar");
      const arabic = await app.execute<Layout>(LAYOUT);
      expect(arabic).toMatchObject({ lang: "ar", dir: "rtl" });
      expect(arabic.text).toMatch(/^خادم OBS: http:\/\//);
      // The text hugs the right edge of its line and leaves the left side open.
      expect(Math.abs(arabic.box.right - arabic.ink.right)).toBeLessThan(2);
      expect(arabic.ink.left - arabic.box.left).toBeGreaterThan(50);
      await mkdir(ARTIFACTS, { recursive: true });
      const kept = path.join(ARTIFACTS, "control-window-arabic.png");
      await copyFile(await app.screenshot("control-window-arabic"), kept);
      console.info("control window in Arabic:", kept);

      await restartIn(app, "hi");
      const hindi = await app.execute<Layout>(LAYOUT);
      expect(hindi).toMatchObject({ lang: "hi", dir: "ltr" });
      expect(hindi.text).toMatch(/^OBS सर्वर: http:\/\//);
      expect(Math.abs(hindi.box.left - hindi.ink.left)).toBeLessThan(2);
      expect(hindi.box.right - hindi.ink.right).toBeGreaterThan(50);
    }, 120_000);

    it("the interface font reaches a real glyph for every script of the interface languages", async () => {
      const { family, drawn, missing, unfonted } = await app.execute<{
        family: string;
        drawn: [string, string][];
        missing: string;
        unfonted: string[];
      }>(GLYPHS, [
        LETTERS.map(([, first, second]) => [first, second]),
        UNASSIGNED,
        UNFONTED,
      ]);
      expect(family).toContain("Inter");
      expect(unfonted).toEqual([missing, missing]);
      const faults = LETTERS.flatMap(([script], index) => {
        const [first, second] = drawn[index]!;
        const found: string[] = [];
        if (first === second)
          found.push(`${script}: two letters draw the same pixels`);
        if (first === missing || second === missing)
          found.push(`${script}: drawn as the missing-glyph box`);
        return found;
      });
      expect(faults).toEqual([]);
    });
  },
);
