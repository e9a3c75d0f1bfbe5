// The create-session form in Chromium against the fake cloud: what a creation
// sends, the web view's own e-mail validation, the active-session hold, the
// venue Wi-Fi follow-up, document uploads and the fake microphone.
import { createHash, X509Certificate } from "node:crypto";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TEST_REGION_CONFIG_KEY } from "../../web/src/foundation/region/config";
import { waitFor } from "../fake-cloud/node-client";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import type { CreateSessionPage } from "./fixtures/createSessionForm";
import { launchChromium, type ChromiumSession } from "./harness/chromium";
import { startWebServer, type WebServer } from "./harness/webServer";

const FIXTURE = `/@fs${fileURLToPath(new URL("./fixtures/createSessionForm.ts", import.meta.url))}`;
const HOST = "host@example.org";

let server: WebServer;
let cloud: FakeCloud;
let chrome: ChromiumSession;
let page: Page;

function spkiHash(pem: string): string {
  const der = new X509Certificate(pem).publicKey.export({
    type: "spki",
    format: "der",
  });
  return createHash("sha256").update(der).digest("base64");
}

const call = <K extends keyof CreateSessionPage>(
  name: K,
  ...args: Parameters<CreateSessionPage[K]>
) =>
  page.evaluate(
    ([key, given]) =>
      (
        window as unknown as {
          __createSession: Record<string, (...a: unknown[]) => unknown>;
        }
      ).__createSession[key]!(...(given as unknown[])),
    [name, args] as const,
  ) as Promise<Awaited<ReturnType<CreateSessionPage[K]>>>;

const operationsOf = (name: string, since = 0) =>
  cloud.operations.slice(since).filter((o) => o.operation === name);

beforeAll(async () => {
  cloud = await startFakeCloud();
  cloud.seedUser({ username: HOST, name: "Host" });
  cloud.seedVenue({
    venueId: "hall",
    venueName: "Grace Hall",
    email: HOST,
    wifiNetworkName: "HallNet",
    wifiPassword: "hall-secret",
    hosts: [HOST],
  });
  cloud.seedVenue({
    venueId: "busy",
    venueName: "Busy Annex",
    email: HOST,
    hosts: [HOST],
  });
  for (const name of ["Early", "Late"])
    cloud.seedSession({
      venueId: "busy",
      hostUsername: HOST,
      sessionName: name,
      sessionStatus: "ACTIVE",
    });
  cloud.state.venueTemplates.push({
    venueId: "hall",
    contextId: "tpl-1",
    name: "Sunday sermon",
  });

  server = await startWebServer();
  chrome = await launchChromium({
    fakeMicrophone: true,
    args: [
      `--ignore-certificate-errors-spki-list=${spkiHash(cloud.certificate.cert)}`,
    ],
  });
  page = await chrome.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") console.log(`[page] ${message.text()}`);
  });
  await page.addInitScript(
    ([key, config]) => localStorage.setItem(key!, config!),
    [TEST_REGION_CONFIG_KEY, JSON.stringify(cloud.regionConfig())],
  );
  await page.setViewportSize({ width: 960, height: 900 });
  await page.goto(server.blankPage);
  // Kept as text: the runner would rewrite a dynamic import in a compiled function.
  await page.evaluate(`import(${JSON.stringify(FIXTURE)})`);
  await page.waitForFunction(() => "__createSession" in window);
  expect(await call("boot")).toEqual({ completed: true });
  expect(await call("requestCode", HOST)).toBe("otp");
  expect(await call("verify", cloud.lastCode(HOST) ?? "")).toBe(true);
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await cloud?.close();
});

async function showForm(venueId: string) {
  await call("mount", venueId);
  await page.getByTestId("create-session-form").waitFor();
  // The languages arrive from the service.
  await page
    .locator("[data-testid=session-language] option[value=en]")
    .waitFor({ state: "attached" });
}

async function fillBasics(name: string) {
  await page.getByRole("textbox", { name: "Session name" }).fill(name);
  await page.getByTestId("session-language").selectOption("en");
}

describe("create-session form in Chromium", () => {
  it("creates one session with the context the mode asks for and no default delay, then hands it on", async () => {
    await showForm("hall");
    const look = await page.evaluate(() => {
      const style = (selector: string) =>
        getComputedStyle(document.querySelector(selector) as Element);
      return {
        form: [
          style(".session-form").display,
          style(".session-form").flexDirection,
          style(".session-form").rowGap,
        ],
        body: [
          style(".session-form-body").flexDirection,
          style(".session-form-body").rowGap,
        ],
        section: style(".session-form-section").rowGap,
        deviceSpansRow: (
          document.querySelector(".input-device-select") as HTMLElement
        ).classList.contains("ui-span-full"),
        toolbar: document
          .querySelector("[role=toolbar]")
          ?.getAttribute("aria-label"),
        legends: [...document.querySelectorAll("legend")].map(
          (l) => l.textContent,
        ),
        delays: [
          ...document.querySelectorAll(
            "[data-testid=session-endpoint-delay] option",
          ),
        ].map((o) => o.textContent),
        submitType: document
          .querySelector("[data-testid=session-submit]")
          ?.getAttribute("type"),
        otherButtonTypes: [
          ...new Set(
            [
              ...document.querySelectorAll(
                ".session-form button:not([data-testid=session-submit])",
              ),
            ].map((b) => b.getAttribute("type")),
          ),
        ],
      };
    });
    expect(look).toEqual({
      form: ["flex", "column", "16px"],
      body: ["column", "24px"],
      section: "16px",
      deviceSpansRow: true,
      toolbar: "Session actions",
      legends: [
        "Details",
        "Transcription context",
        "Wi-Fi",
        "Captions",
        "Reports",
      ],
      delays: ["500", "1000", "1500", "2000", "2500", "3000"],
      submitType: "submit",
      otherButtonTypes: ["button"],
    });
    expect(
      await page
        .getByText("Use {date}, {time}, {day}, or {venue} — $date also works.")
        .count(),
    ).toBe(1);
    await chrome.screenshot(page, "create-session-form");

    await fillBasics("{venue} {date}");
    await page
      .getByRole("combobox", { name: "Transcription context" })
      .selectOption("template");
    await page
      .getByRole("combobox", { name: "Venue template" })
      .selectOption("tpl-1");
    await page
      .getByRole("combobox", { name: "Transcription context" })
      .selectOption("custom");
    await page.getByRole("textbox", { name: "Topic" }).fill("Harvest");
    await page
      .getByRole("combobox", { name: "Transcription context" })
      .selectOption("template");
    const since = cloud.operations.length;
    await page.getByRole("button", { name: "Create session" }).click();
    await expect.poll(async () => (await call("created")).length).toBe(1);

    const sent = operationsOf("CreateHostSession", since);
    expect(sent).toHaveLength(1);
    const input = (sent[0]!.variables as { input: Record<string, unknown> })
      .input;
    expect(input).not.toHaveProperty("endpointDelayMs");
    expect(input).toMatchObject({
      venueId: "hall",
      sessionContextTemplateId: "tpl-1",
      sessionContext: { general: [{ key: "topic", value: "Harvest" }] },
    });
    expect(input).not.toHaveProperty("sessionContextName");
    expect(String(input.sessionName)).toMatch(/^Grace Hall \d{4}-\d{2}-\d{2}$/);
    const [session] = await call("created");
    expect(session).toEqual({
      sessionId: expect.any(String),
      sessionName: input.sessionName,
      venueId: "hall",
    });
    await expect
      .poll(() => page.getByTestId("session-created").textContent())
      .toBe(`Session created: ${String(input.sessionName)}`);
    expect(
      await page.getByRole("textbox", { name: "Session name" }).inputValue(),
    ).toBe("{venue} {date}");

    const stored = await page.evaluate(() =>
      JSON.stringify({ ...localStorage }),
    );
    expect(stored).toContain("parlino.lastSessionDraft.hall");
    expect(stored).not.toMatch(/HallNet|hall-secret/);
  });

  it("lets the web view refuse a malformed e-mail address before anything is sent", async () => {
    await showForm("hall");
    await fillBasics("Checked");
    await page
      .getByRole("textbox", { name: "Stats email" })
      .fill("not-an-address");
    const since = cloud.operations.length;
    await page.getByRole("button", { name: "Create session" }).click();
    expect(
      await page
        .getByRole("textbox", { name: "Stats email" })
        .evaluate((i) => (i as HTMLInputElement).validity.valid),
    ).toBe(false);
    await page.waitForTimeout(300);
    expect(operationsOf("CreateHostSession", since)).toEqual([]);
  });

  it('holds the submission at a venue with 2 active sessions until "Create anyway"', async () => {
    await showForm("busy");
    const warning = page.getByTestId("active-session-warning");
    expect(await warning.textContent()).toContain(
      "2 session is already active at this venue. Creating another will run alongside it.",
    );
    expect(
      await warning.evaluate((e) => [e.className, e.getAttribute("role")]),
    ).toEqual(["session-form-active-warning", "alert"]);
    await chrome.screenshot(page, "create-session-form-busy");
    const submit = page.getByRole("button", { name: "Create session" });
    expect(await submit.isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Create anyway" }).click();
    expect(await submit.isDisabled()).toBe(false);
    expect(await warning.count()).toBe(0);
  });

  it("sends no venue Wi-Fi update when the creation is refused", async () => {
    await showForm("hall");
    await fillBasics("Refused");
    await page.getByRole("textbox", { name: "Wi-Fi name" }).fill("NewNet");
    await page
      .getByRole("checkbox", { name: "Also update venue Wi-Fi defaults" })
      .check();
    cloud.failNext("createHostSession", "Venue is closed");
    const since = cloud.operations.length;
    const before = (await call("created")).length;
    await page.getByRole("button", { name: "Create session" }).click();
    await page.locator(".session-form-error").waitFor();
    // The host store's own text for the refusal is what the line shows.
    const refusal = await call("hostError");
    expect(refusal).not.toBe("");
    expect(await page.locator(".session-form-error").textContent()).toBe(
      refusal,
    );
    expect(operationsOf("CreateHostSession", since)).toHaveLength(1);
    expect(operationsOf("UpdateMyVenueWifi", since)).toEqual([]);
    expect(cloud.state.venues.get("hall")?.wifiNetworkName).toBe("HallNet");
    expect((await call("created")).length).toBe(before);
  });
});

describe("context document upload in Chromium", () => {
  const upload = async (
    name: string,
    buffer: Buffer,
    mimeType = "text/plain",
  ) => {
    const input = page.getByLabel("Upload context document");
    await input.setInputFiles({ name, mimeType, buffer });
  };
  const processed = (since: number) =>
    operationsOf("ProcessContextDocument", since);
  const idle = () =>
    page.waitForFunction(() => {
      const input = document.querySelector(
        "[data-testid=session-context-upload]",
      ) as HTMLInputElement | null;
      return (
        input !== null &&
        !input.disabled &&
        !document.querySelector(".session-context-processing")
      );
    });

  it("processes up to 768000 bytes by name, refuses the rest, and the same file twice", async () => {
    await showForm("hall");
    await page
      .getByRole("combobox", { name: "Transcription context" })
      .selectOption("custom");
    const errorText = () =>
      page
        .locator(".session-form-error")
        .textContent({ timeout: 2000 })
        .catch(() => "");

    let since = cloud.operations.length;
    await upload("big.txt", Buffer.alloc(768_000, 65));
    await waitFor(() => processed(since).length === 1);
    const sent = (
      processed(since)[0]!.variables as { input: Record<string, string> }
    ).input;
    expect(Buffer.from(sent.documentBase64!, "base64").length).toBe(768_000);
    expect([sent.documentName, sent.contentType]).toEqual([
      "big.txt",
      "text/plain",
    ]);
    await idle();
    await expect
      .poll(() => page.getByRole("textbox", { name: "Topic" }).inputValue())
      .toBe("Document");
    await chrome.screenshot(page, "create-session-form-custom-context");

    since = cloud.operations.length;
    await upload("bigger.txt", Buffer.alloc(768_001, 65));
    await expect.poll(errorText).toBe("File is larger than 750 KB.");
    await upload("x.zip", Buffer.from("plain text"));
    await expect.poll(errorText).toBe("That file type is not supported.");
    expect(processed(since)).toEqual([]);

    const notes = Buffer.from("%PDF-1.4 notes");
    await upload("NOTES.PDF", notes, "");
    await waitFor(() => processed(since).length === 1);
    await idle();
    await expect.poll(errorText).toBe("");
    await upload("NOTES.PDF", notes, "");
    await waitFor(() => processed(since).length === 2);
    await idle();
    const types = processed(since).map(
      (o) =>
        (o.variables as { input: { contentType: string } }).input.contentType,
    );
    expect(types).toEqual(["application/pdf", "application/pdf"]);
  });
});

describe("microphone select in Chromium", () => {
  it("lists Chromium's fake microphone after the default", async () => {
    await showForm("hall");
    const select = page.getByRole("combobox", { name: "Input device" });
    await expect
      .poll(() => select.locator("option").count())
      .toBeGreaterThan(1);
    const options = await select.locator("option").allTextContents();
    expect(options[0]).toBe("System default microphone");
    expect(options.slice(1).some((text) => /fake/i.test(text))).toBe(true);
  });
});
