// The overlay orchestration in Chromium on the fake native side, with the
// real subscription manager against the cloud stand-in: one realtime
// subscription per session and language however many overlays show it, each
// update reaching every window and the overlay server, the subscription
// stopped with the last overlay, captions arriving again on renewed tokens
// after the service refused the old ones, and after the sign-in expired and
// the host signed in again.
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import { launchChromium, type ChromiumSession } from "./harness/chromium";
import { startWebServer, type WebServer } from "./harness/webServer";

const PAGE_MODULE =
  "/@fs" +
  path.join(
    path.dirname(fileURLToPath(import.meta.url)),
    "harness/orchestrationPage.ts",
  );
const HOST = "host@example.org";
const SESSION = "s1";
const FIELD = "onViewerTranslationUpdate";

let cloud: FakeCloud;
let server: WebServer;
let chrome: ChromiumSession;
let page: Page;
const errors: string[] = [];

interface Delivered {
  emits: Array<{ target: string; resultId: string }>;
  frames: Array<{ vezororId: string; resultId: string }>;
  windows: string[];
  registered: string[];
}

// Kept as text: the test runner rewrites dynamic imports in functions it compiles.
const call = <T>(name: string, ...args: unknown[]) =>
  page.evaluate(
    `import(${JSON.stringify(PAGE_MODULE)}).then((m) => m.${name}(...${JSON.stringify(args)}))`,
  ) as Promise<T>;

const delivered = () => call<Delivered>("delivered");

async function waitFor(
  check: () => boolean | Promise<boolean>,
  timeoutMs: number,
  what: string,
) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let results = 0;
/** Publishes one "es" update of the session; answers how many realtime subscriptions it reached and its id. */
function publish() {
  const resultId = `r${++results}`;
  const reached = cloud.publish(FIELD, {
    sessionId: SESSION,
    originalText: "hello",
    translatedText: "hola",
    sourceLanguage: "en",
    targetLanguage: "es",
    language: "es",
    isPartial: false,
    resultId,
    timestamp: new Date().toISOString(),
  });
  return { reached, resultId };
}

async function signIn() {
  await call("beginSignIn", HOST);
  const state = await call<{ isAuthenticated: boolean; error: string }>(
    "finishSignIn",
    cloud.lastCode(HOST) ?? "",
  );
  expect(state).toEqual({ isAuthenticated: true, error: "" });
}

const subscriptionStarts = () =>
  cloud.operations.filter((op) => op.kind === "subscription").length;

beforeAll(async () => {
  cloud = await startFakeCloud();
  cloud.seedUser({ username: HOST, name: "Host" });
  server = await startWebServer();
  chrome = await launchChromium({ args: ["--ignore-certificate-errors"] });
  page = await chrome.newPage();
  page.on("pageerror", (error) => {
    if (!error.message.startsWith("WebSocket closed without opened"))
      errors.push(error.message);
  });
  await page.goto(server.blankPage);
  await call("start", cloud.region(), "ap-southeast-2");
  await signIn();
});

afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await cloud?.close();
});

describe("overlay orchestration in Chromium against the cloud stand-in", () => {
  let first = "";
  let second = "";

  it('two "es" overlays make one subscription; an update gives two window events and two frames', async () => {
    first = (await call<{ vezororId: string }>("addVezoror", SESSION, "es"))
      .vezororId;
    second = (await call<{ vezororId: string }>("addVezoror", SESSION, "es"))
      .vezororId;
    expect((await delivered()).registered).toEqual([
      `vezoror-lang-${SESSION}-es`,
    ]);
    await waitFor(
      () => subscriptionStarts() === 1,
      20_000,
      "the subscription started",
    );

    let update = publish();
    // The start is acknowledged a moment after the service sees it.
    await waitFor(
      () => (update.reached > 0 ? true : ((update = publish()), false)),
      10_000,
      "the subscription reachable",
    );
    expect(update.reached).toBe(1);
    await waitFor(
      async () => (await delivered()).frames.length >= 2,
      10_000,
      "frames",
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    const seen = await delivered();
    expect(
      seen.emits.filter((emit) => emit.resultId === update.resultId),
    ).toEqual([
      { target: `ov-${SESSION}-${first}`, resultId: update.resultId },
      { target: `ov-${SESSION}-${second}`, resultId: update.resultId },
    ]);
    expect(
      seen.frames.filter((frame) => frame.resultId === update.resultId),
    ).toEqual([
      { vezororId: first, resultId: update.resultId },
      { vezororId: second, resultId: update.resultId },
    ]);
    expect(subscriptionStarts()).toBe(1);
  });

  it("removing both overlays stops the subscription", async () => {
    await call("removeVezoror", first);
    expect(publish().reached).toBe(1);
    await call("removeVezoror", second);
    const seen = await delivered();
    expect(seen.registered).toEqual([]);
    expect(seen.windows).toEqual([]);
    await waitFor(
      () => publish().reached === 0,
      10_000,
      "the subscription stopped",
    );
    expect(
      cloud.realtime.received.some((message) => message.type === "stop"),
    ).toBe(true);
  });

  it("after the service refuses the tokens and the socket drops, updates arrive again on renewed tokens", async () => {
    const { vezororId } = await call<{ vezororId: string }>(
      "addVezoror",
      SESSION,
      "es",
    );
    await waitFor(
      () => publish().reached === 1,
      20_000,
      "the new subscription reachable",
    );
    const since = Date.now();
    const renewals = () =>
      cloud
        .requestsOf("identity")
        .filter(
          (r) =>
            r.at >= since &&
            (r.operation === "GetTokensFromRefreshToken" ||
              (r.body as { AuthFlow?: string }).AuthFlow ===
                "REFRESH_TOKEN_AUTH"),
        ).length;

    cloud.expireTokens();
    cloud.dropSockets();
    // The client reconnects on its own after a few seconds, on the refused tokens.
    let update = publish();
    await waitFor(
      async () => {
        const seen = (await delivered()).frames;
        if (seen.some((frame) => frame.resultId === update.resultId))
          return true;
        update = publish();
        return false;
      },
      30_000,
      "an update after the refusal",
    );
    expect(renewals()).toBeGreaterThan(0);
    expect(await call("signInState")).toEqual({
      isAuthenticated: true,
      sessionExpired: false,
    });
    expect((await delivered()).registered).toEqual([
      `vezoror-lang-${SESSION}-es`,
    ]);
    await call("removeVezoror", vezororId);
  });

  it("after the sign-in expires and the host signs in again, the next update still arrives", async () => {
    const { vezororId } = await call<{ vezororId: string }>(
      "addVezoror",
      SESSION,
      "es",
    );
    await waitFor(
      () => publish().reached === 1,
      20_000,
      "the new subscription reachable",
    );

    cloud.refuseNextRefresh();
    cloud.dropSockets();
    await waitFor(
      async () =>
        (await call<{ sessionExpired: boolean }>("signInState")).sessionExpired,
      30_000,
      "sign-in expired",
    );
    expect((await delivered()).registered).toEqual([]);

    await signIn();
    expect((await delivered()).registered).toEqual([
      `vezoror-lang-${SESSION}-es`,
    ]);
    let update = publish();
    await waitFor(
      () => (update.reached > 0 ? true : ((update = publish()), false)),
      20_000,
      "the reopened subscription reachable",
    );
    expect(update.reached).toBe(1);
    await waitFor(
      async () =>
        (await delivered()).frames.some(
          (frame) => frame.resultId === update.resultId,
        ),
      10_000,
      "the update after signing in again",
    );
    const seen = await delivered();
    expect(
      seen.emits.filter((emit) => emit.resultId === update.resultId),
    ).toEqual([
      { target: `ov-${SESSION}-${vezororId}`, resultId: update.resultId },
    ]);
    expect(errors).toEqual([]);
  });
});
