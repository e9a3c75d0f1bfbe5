// The built web UI in Chromium: each kind of page loads only its own code.
// Browser sources (/tab/ routes) never load the application, overlay windows
// never load the control panel and the control window never loads the
// overlay window, checked in the browser's own record of requests.
import { readdir, readFile } from "node:fs/promises";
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
import englishTable from "../../web/src/locales/en/common.json";
import tableTexts from "../../web/src/foundation/i18n/fixtures/given-texts.json";

// Where the page keeps the interface language (the i18n setup's storage key);
// importing the setup here would start it in this process.
const LANGUAGE_STORAGE_KEY = "vezoror.language";

let built: BuiltWeb;
let server: StaticServer;
let outDir = "";
let origin = "";
let chromium: ChromiumSession;

beforeAll(async () => {
  built = await buildWebUi("entry");
  outDir = built.outDir;
  // Both of the application's servers answer unknown paths with the index page.
  server = await serveStatic(outDir, { indexFallback: true });
  origin = server.origin;
  chromium = await launchChromium();
}, 120_000);

afterAll(async () => {
  await chromium?.close();
  await server?.close();
  await built?.remove();
});

/**
 * Opens `pagePath` and answers the chunk names of every script and style sheet the page requested.
 * `storedLanguage` is put in the page's local storage before any of its scripts runs.
 */
async function chunksLoadedBy(
  pagePath: string,
  ready: string,
  storedLanguage?: string,
): Promise<{ page: Page; chunks: string[] }> {
  const page = await chromium.newPage();
  if (storedLanguage)
    await page.addInitScript(
      ([key, value]) => localStorage.setItem(key!, value!),
      [LANGUAGE_STORAGE_KEY, storedLanguage],
    );
  const chunks: string[] = [];
  page.on("request", (request) => {
    const match =
      /\/assets\/([A-Za-z0-9_-]+?)-[A-Za-z0-9_-]{8}\.(js|css)$/.exec(
        new URL(request.url()).pathname,
      );
    if (match) chunks.push(`${match[1]}.${match[2]}`);
  });
  await page.goto(`${origin}${pagePath}`);
  await page.waitForSelector(ready, { state: "attached" });
  return { page, chunks };
}

/** The sign-in screen's submit button, labelled in the page's language. */
const signInButton = (page: Page, label: string) =>
  page.locator(".auth-screen").getByRole("button", { name: label, exact: true });

describe("the built index page", () => {
  it("holds one module script with crossorigin, an empty root and no style sheet", async () => {
    const html = await readFile(path.join(outDir, "index.html"), "utf8");
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toContain("<title>Vezoror</title>");
    expect(html.match(/<script\b/g)).toHaveLength(1);
    expect(html).toMatch(
      /<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"><\/script>/,
    );
    expect(html).not.toMatch(/<link\b/);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });
});

describe("code splitting in Chromium", () => {
  it.each([
    ["/tab/t1/vezoror/o%201", "/ws?tab=t1&vezoror=o+1"],
    ["/tab/a%20b", "/ws?tab=a+b"],
  ])(
    "the browser source %s loads no application chunk",
    async (pagePath, feed) => {
      const { page, chunks } = await chunksLoadedBy(
        pagePath,
        ".obs-browser-source-root",
      );
      // This server speaks no WebSocket, so the page keeps trying its feed.
      const socket = await page.waitForEvent("websocket", { timeout: 5000 });
      expect(socket.url()).toBe(`${origin.replace(/^http/, "ws")}${feed}`);
      expect(chunks).toEqual(
        expect.arrayContaining([
          "index.js",
          "obsMain.js",
          "tokens.js",
          "VezororWindow.js",
        ]),
      );
      expect(chunks).toEqual(
        expect.arrayContaining([
          "obsMain.css",
          "tokens.css",
          "VezororWindow.css",
        ]),
      );
      expect(
        chunks.filter((name) => /^(appMain|ControlPanel)\./.test(name)),
      ).toEqual([]);
      await page.close();
    },
  );

  it.each([
    "/",
    "/index.html",
    "/Tab/abc",
    "/tab/abc/vezoror",
    "/?window=Vezoror",
  ])(
    "the control window page %s loads the application and never the overlay window",
    async (pagePath) => {
      const { page, chunks } = await chunksLoadedBy(pagePath, ".control-panel");
      expect(chunks).toEqual(
        expect.arrayContaining([
          "index.js",
          "appMain.js",
          "tokens.js",
          "ControlPanel.js",
        ]),
      );
      expect(
        chunks.filter((name) => /^(obsMain|VezororWindow)\./.test(name)),
      ).toEqual([]);
      // A plain browser has no stored sign-in: the boot ends signed out.
      await page.waitForSelector(".auth-screen");
      expect(await page.isVisible('[data-testid="app-shell"]')).toBe(false);
      await page.close();
    },
  );

  it("an overlay window loads the overlay module and never the control panel", async () => {
    const { page, chunks } = await chunksLoadedBy(
      "/?window=vezoror&vezororId=o1&sessionId=s1",
      ".vezoror-window",
    );
    expect(chunks).toEqual(
      expect.arrayContaining([
        "index.js",
        "appMain.js",
        "tokens.js",
        "VezororWindow.js",
      ]),
    );
    expect(
      chunks.filter((name) => /^(obsMain|ControlPanel)\./.test(name)),
    ).toEqual([]);
    expect(
      await page.getAttribute(".vezoror-window", "data-overlay-type"),
    ).toBe("translation");
    await page.close();
  });
});

describe("the live session's audio code", () => {
  // The audio transport's event name and the paths the socket.io client
  // connects to: a script holding one of them carries that code.
  const AUDIO_CODE = /audio-chunk|\/socket\.io|\/engine\.io/;

  /** The bodies of every script `pagePath` loaded, by chunk name. */
  async function scriptsLoadedBy(
    pagePath: string,
    ready: string,
  ): Promise<Map<string, string>> {
    const page = await chromium.newPage();
    const bodies: Array<Promise<[string, string]>> = [];
    page.on("response", (response) => {
      const name = /\/assets\/([A-Za-z0-9_-]+?)-[A-Za-z0-9_-]{8}\.js$/.exec(
        new URL(response.url()).pathname,
      )?.[1];
      if (name) bodies.push(response.text().then((body) => [name, body]));
    });
    await page.goto(`${origin}${pagePath}`);
    await page.waitForSelector(ready, { state: "attached" });
    // Anything the page loads lazily after its first drawing counts too.
    await page.waitForLoadState("networkidle");
    const scripts = new Map(await Promise.all(bodies));
    await page.close();
    return scripts;
  }

  it.each([
    ["a browser source", "/tab/t1/vezoror/o1", ".obs-browser-source-root"],
    ["a whole-tab browser source", "/tab/t1", ".obs-browser-source-root"],
    [
      "an overlay window",
      "/?window=vezoror&vezororId=o1&sessionId=s1",
      ".vezoror-window",
    ],
  ])("%s loads none of it", async (_name, pagePath, ready) => {
    const scripts = await scriptsLoadedBy(pagePath, ready);
    expect(scripts.size).toBeGreaterThan(2);
    const holding = [...scripts].filter(([, body]) => AUDIO_CODE.test(body));
    expect(holding.map(([name]) => name)).toEqual([]);
  });

  it("the control window loads it, outside the shared chunk", async () => {
    const scripts = await scriptsLoadedBy("/", ".control-panel");
    const holding = [...scripts]
      .filter(([, body]) => AUDIO_CODE.test(body))
      .map(([name]) => name);
    expect(holding.length).toBeGreaterThan(0);
    expect(holding).not.toContain("tokens");
    expect(holding).not.toContain("appMain");
  });
});

describe("further string tables in the build", () => {
  const FURTHER = Object.keys(tableTexts.given);
  const TABLE_CHUNK = /^locale-([a-z]{2})-[A-Za-z0-9_-]{8}\.js$/;

  async function assets(): Promise<string[]> {
    return readdir(path.join(outDir, "assets"));
  }

  it("are sixteen chunks, each named after its language", async () => {
    const codes = (await assets()).flatMap(
      (name) => TABLE_CHUNK.exec(name)?.[1] ?? [],
    );
    expect(codes.sort()).toEqual([...FURTHER].sort());
  });

  it("none of their fixed texts travels in the index, tokens, appMain or ControlPanel chunk", async () => {
    const names = await assets();
    const read = (name: string) =>
      readFile(path.join(outDir, "assets", name), "utf8");
    const startChunks = await Promise.all(
      names
        .filter((name) =>
          /^(index|tokens|appMain|ControlPanel)-[A-Za-z0-9_-]{8}\.js$/.test(
            name,
          ),
        )
        .map(read),
    );
    expect(startChunks).toHaveLength(4);
    const english = new Set(
      JSON.stringify(englishTable).match(/"(?:[^"\\]|\\.)*"/g),
    );
    for (const code of FURTHER) {
      // Texts that English also carries belong in the start chunks.
      const telling = Object.values(
        tableTexts.given[code as keyof typeof tableTexts.given],
      ).filter((text) => !english.has(JSON.stringify(text)));
      expect(telling.length, code).toBeGreaterThan(0);
      const ownName = names.find(
        (name) => TABLE_CHUNK.exec(name)?.[1] === code,
      );
      const own = ownName ? await read(ownName) : "";
      for (const text of telling) {
        // Quoted as the bundler writes a string (a no-break space as \xA0), so a word
        // inside other code does not count.
        const written = text.replaceAll("\u00A0", "\\xA0");
        const quoted = ["`", '"', "'"].map(
          (quote) => `${quote}${written}${quote}`,
        );
        for (const chunk of startChunks)
          expect(
            quoted.some((form) => chunk.includes(form)),
            `${code} text ${text} in a start chunk`,
          ).toBe(false);
        expect(
          quoted.some((form) => own.includes(form)),
          `${code} table chunk holds ${text}`,
        ).toBe(true);
      }
    }
  });

  it.each([
    ["English", "en", []],
    ['a stored "ar"', "ar", ["locale-ar.js"]],
  ])(
    "%s start requests only its own table, once",
    async (_name, stored, expected) => {
      const { page, chunks } = await chunksLoadedBy(
        "/",
        ".control-panel",
        stored,
      );
      await page.waitForSelector(".auth-screen");
      expect(await page.getAttribute("html", "lang")).toBe(stored);
      expect(await page.getAttribute("html", "dir")).toBe(
        stored === "ar" ? "rtl" : "ltr",
      );
      expect(chunks.filter((name) => name.startsWith("locale-"))).toEqual(
        expected,
      );
      await page.evaluate(() => localStorage.clear());
      await page.close();
    },
  );
});

describe("a stored choice of Chinese, Japanese, Korean or Vietnamese", () => {
  it.each(["zh", "ja", "ko", "vi"])(
    '"%s" shows the control window in that language from the first drawing',
    async (code) => {
      const { page, chunks } = await chunksLoadedBy(
        "/",
        ".control-panel",
        code,
      );
      const signIn =
        tableTexts.given[code as keyof typeof tableTexts.given]["auth.signIn"];
      await signInButton(page, signIn).waitFor();
      expect(await page.getAttribute("html", "lang")).toBe(code);
      expect(await page.getAttribute("html", "dir")).toBe("ltr");
      expect(chunks.filter((name) => name.startsWith("locale-"))).toEqual([
        `locale-${code}.js`,
      ]);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    },
  );
});

describe("a stored choice of German, Spanish, French, Italian or Portuguese", () => {
  it.each(["de", "es", "fr", "it", "pt"])(
    '"%s" shows the control window in that language from the first drawing',
    async (code) => {
      const { page, chunks } = await chunksLoadedBy(
        "/",
        ".control-panel",
        code,
      );
      const signIn =
        tableTexts.given[code as keyof typeof tableTexts.given]["auth.signIn"];
      await signInButton(page, signIn).waitFor();
      expect(await page.getAttribute("html", "lang")).toBe(code);
      expect(await page.getAttribute("html", "dir")).toBe("ltr");
      expect(chunks.filter((name) => name.startsWith("locale-"))).toEqual([
        `locale-${code}.js`,
      ]);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    },
  );
});

describe("a stored choice of Greek, Russian, Ukrainian or Indonesian", () => {
  it.each(["el", "ru", "uk", "id"] as const)(
    '"%s" shows the control window in that language, left to right',
    async (code) => {
      const { page, chunks } = await chunksLoadedBy(
        "/",
        ".control-panel",
        code,
      );
      await signInButton(page, tableTexts.given[code]["auth.signIn"]).waitFor();
      expect(await page.getAttribute("html", "lang")).toBe(code);
      expect(await page.getAttribute("html", "dir")).toBe("ltr");
      expect(chunks.filter((name) => name.startsWith("locale-"))).toEqual([
        `locale-${code}.js`,
      ]);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    },
  );
});
