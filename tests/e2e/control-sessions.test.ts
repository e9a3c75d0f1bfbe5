// The sessions home and the create-session dialog in Chromium over the built
// web UI and the fake cloud: what the list asks the service for as filters
// change and pages grow, the rows and actions per status, late answers of a
// superseded filter, and the venue step of the dialog.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
  type SeededHost,
} from "./harness/controlPage";

const harness = useControlHarness();

type Status = "CREATED" | "ACTIVE" | "TERMINATED";

/** Sessions of `host` at `venueId`, the first the newest (the service lists newest first). */
function seedSessions(
  host: SeededHost,
  venueId: string,
  specs: { name: string; status: string }[],
  minutesAgo = 0,
): string[] {
  return specs.map((spec, i) => {
    const s = harness.cloud.seedSession({
      venueId,
      hostUsername: host.username,
      sessionName: spec.name,
      // The service may answer statuses this client does not know.
      sessionStatus: spec.status as Status,
      createdAt: new Date(Date.now() - (minutesAgo + i) * 60_000).toISOString(),
    });
    return s.sessionId;
  });
}

/**
 * What the page asked of GetMyHostedSessions since `since`, in order. The
 * test build runs React's development checks, which mount every component
 * twice, so a list's first request may come twice in a row: a repeat of the
 * request just before counts once.
 */
function hostedQueries(since = 0) {
  const asked = harness.cloud.operations
    .slice(since)
    .filter((o) => o.operation === "GetMyHostedSessions")
    .map((o) => {
      const v = o.variables as Record<string, unknown>;
      return {
        status: v.status ?? null,
        timeFilter: v.timeFilter,
        limit: v.limit,
      };
    });
  return asked.filter(
    (q, i) => i === 0 || JSON.stringify(q) !== JSON.stringify(asked[i - 1]),
  );
}

const rows = (page: Page) =>
  page.$$eval('[data-testid="hosted-session-row"]', (els) =>
    els.map((el) => ({
      id: (el as HTMLElement).dataset.sessionId!,
      name: el.querySelector(".ui-list-title > :first-child")!.textContent!,
    })),
  );

async function waitForRows(page: Page, count: number, first?: string) {
  await page.waitForFunction(
    ([n, id]) => {
      const els = document.querySelectorAll<HTMLElement>(
        '[data-testid="hosted-session-row"]',
      );
      return (
        els.length === n && (id === null || els[0]?.dataset.sessionId === id)
      );
    },
    [count, first ?? null] as const,
  );
}

async function signedIn(host: SeededHost) {
  const control = await openControlPage(harness);
  await control.page.goto(harness.origin);
  await signInHost(control.page, host);
  await control.page.waitForSelector('[data-testid="hosted-session-list"]');
  return control;
}

describe("the sessions list's requests", () => {
  it("asks for live sessions of this week, pages by Load more, and starts again at each filter change", async () => {
    const host = seedHost(harness.cloud, { venues: ["paging-hall"] });
    const terminated = seedSessions(host, "paging-hall", [
      { name: "Ended A", status: "TERMINATED" },
      { name: "Ended B", status: "TERMINATED" },
    ]);
    const live = seedSessions(
      host,
      "paging-hall",
      Array.from({ length: 25 }, (_, i) => ({
        name: `Live ${i + 1}`,
        status: "ACTIVE",
      })),
      2,
    );
    const since = harness.cloud.operations.length;
    const { page, close } = await signedIn(host);
    await waitForRows(page, 20);
    expect(hostedQueries(since)).toEqual([
      { status: "ACTIVE", timeFilter: "THIS_WEEK", limit: 20 },
    ]);
    expect((await rows(page)).map((r) => r.id)).toEqual(live.slice(0, 20));

    // The longer answer brings fresh values for rows already shown.
    harness.cloud.state.sessions.get(live[0]!)!.sessionName = "Live 1 renamed";
    harness.cloud.state.sessions.get(live[19]!)!.sessionName =
      "Live 20 renamed";
    const beforeMore = harness.cloud.operations.length;
    await page.getByRole("button", { name: "Load more" }).click();
    await waitForRows(page, 25);
    expect(hostedQueries(beforeMore)).toEqual([
      { status: "ACTIVE", timeFilter: "THIS_WEEK", limit: 40 },
    ]);
    const paged = await rows(page);
    expect(paged.map((r) => r.id)).toEqual(live);
    expect([paged[0]!.name, paged[19]!.name, paged[20]!.name]).toEqual([
      "Live 1 renamed",
      "Live 20 renamed",
      "Live 21",
    ]);
    expect(await page.getByRole("button", { name: "Load more" }).count()).toBe(
      0,
    );

    const beforeAll = harness.cloud.operations.length;
    await page.getByRole("button", { name: "All", exact: true }).click();
    await waitForRows(page, 20, terminated[0]);
    expect(hostedQueries(beforeAll)).toEqual([
      { status: null, timeFilter: "THIS_WEEK", limit: 20 },
    ]);
    expect((await rows(page)).map((r) => r.id)).toEqual([
      ...terminated,
      ...live.slice(0, 18),
    ]);
    expect(
      await page.getAttribute('button:has-text("All")', "aria-pressed"),
    ).toBe("true");
    await close();
  });

  it("keeps the rows of the filter chosen last when the answer of the one before arrives after them", async () => {
    const host = seedHost(harness.cloud, { venues: ["race-hall"] });
    const [ended] = seedSessions(host, "race-hall", [
      { name: "Ended service", status: "TERMINATED" },
    ]);
    seedSessions(
      host,
      "race-hall",
      [{ name: "Live service", status: "ACTIVE" }],
      1,
    );
    const control = await openControlPage(harness);
    const { page } = control;
    let releaseActive = () => {};
    const activeHeld = new Promise<void>(
      (resolve) => (releaseActive = resolve),
    );
    let activeAnswered!: () => void;
    const activeDone = new Promise<void>(
      (resolve) => (activeAnswered = resolve),
    );
    await page.route("**/graphql", async (route) => {
      const body = route.request().postData() ?? "";
      if (!body.includes("GetMyHostedSessions") || !body.includes('"ACTIVE"'))
        return route.continue();
      await activeHeld;
      const response = await route.fetch();
      await route.fulfill({ response });
      activeAnswered();
    });
    await page.goto(harness.origin);
    await signInHost(page, host);
    await page.waitForSelector('[data-testid="hosted-session-list"]');
    await page.getByRole("button", { name: "Terminated", exact: true }).click();
    await waitForRows(page, 1, ended);

    releaseActive();
    await activeDone;
    // Let the page take the late answer, then look again.
    await page.evaluate(
      () => new Promise((resolve) => setTimeout(resolve, 300)),
    );
    expect((await rows(page)).map((r) => r.name)).toEqual(["Ended service"]);
    expect(
      hostedQueries().filter((q) => q.limit === 20).length,
    ).toBeGreaterThanOrEqual(2);
    await control.close();
  });
});

describe("the sessions home as the host sees it", () => {
  it("shows each status with its badge and actions, the filters and the look", async () => {
    const host = seedHost(harness.cloud, { venues: ["rows-hall"] });
    const ids = seedSessions(host, "rows-hall", [
      { name: "Sunday live", status: "ACTIVE" },
      { name: "Evening prepared", status: "CREATED" },
      { name: "Morning ended", status: "TERMINATED" },
      { name: "Paused one", status: "PAUSED" },
    ]);
    const { page, close } = await signedIn(host);
    await waitForRows(page, 1, ids[0]);
    await page.getByRole("button", { name: "All", exact: true }).click();
    await waitForRows(page, 4, ids[0]);

    const seen = await page.evaluate(() =>
      [
        ...document.querySelectorAll<HTMLElement>(
          '[data-testid="hosted-session-row"]',
        ),
      ].map((row) => ({
        badge: row.querySelector('[data-testid="session-status-badge"]')!
          .textContent,
        tone: row.querySelector(".ui-badge")!.getAttribute("data-tone"),
        subtitle: row.querySelector(".ui-list-subtitle")?.textContent ?? null,
        buttons: [...row.querySelectorAll("button")].map(
          (b) =>
            `${b.getAttribute("aria-label")}${b.disabled ? " (disabled)" : ""}`,
        ),
        note: row.querySelector(".ui-list-meta")?.textContent ?? null,
      })),
    );
    expect(seen).toEqual([
      {
        badge: "Active",
        tone: "live",
        subtitle: "rows-hall",
        buttons: [
          "Take over Sunday live",
          "Join as Host Viewer Sunday live (disabled)",
        ],
        note: "Not available in this environment",
      },
      {
        badge: "Created",
        tone: "info",
        subtitle: "rows-hall",
        buttons: ["Open Evening prepared"],
        note: null,
      },
      {
        badge: "Terminated",
        tone: "neutral",
        subtitle: "rows-hall",
        buttons: [],
        note: null,
      },
      {
        badge: "PAUSED",
        tone: "neutral",
        subtitle: "rows-hall",
        buttons: ["Open Paused one"],
        note: null,
      },
    ]);
    const join = page.getByRole("button", {
      name: "Join as Host Viewer Sunday live",
    });
    expect(await join.getAttribute("aria-describedby")).toBe(
      `host-viewer-unavailable-${ids[0]}`,
    );

    const look = await page.evaluate(() => {
      const style = (el: Element) => getComputedStyle(el);
      const segments = [
        ...document.querySelectorAll(".hosted-session-filters .filter-segment"),
      ];
      const welcome = document.querySelector(".hosted-session-list-welcome")!;
      return {
        toolbar: document
          .querySelector(".hosted-session-filters")!
          .getAttribute("aria-label"),
        segments: segments.map((s) =>
          [...s.querySelectorAll("button")].map((b) => b.textContent).join("|"),
        ),
        segmentRadius: style(segments[0]!).borderTopLeftRadius,
        segmentBox: [
          style(segments[0]!).flexWrap,
          style(segments[0]!).gap,
          style(segments[0]!).paddingTop,
        ],
        welcome: [style(welcome).display, style(welcome).justifyContent],
        heading: welcome.querySelector("h1")!.textContent,
        headingMargin: style(welcome.querySelector("h1")!).marginTop,
        create: welcome.querySelector("button")!.getAttribute("data-variant"),
        panelTitle: document.querySelector(".ui-panel-title")!.textContent,
      };
    });
    expect(look).toEqual({
      toolbar: "Session filters",
      segments: [
        "All|Active|Created|Terminated",
        "Today|This week|This month|All time",
      ],
      segmentRadius: "999px",
      segmentBox: ["wrap", "4px", "4px"],
      welcome: ["flex", "space-between"],
      heading: `Welcome back, ${host.name}`,
      headingMargin: "0px",
      create: "primary",
      panelTitle: "My sessions",
    });
    await harness.chromium.screenshot(page, "sessions-home");

    // Leaving the home and coming back starts again at the defaults.
    await page.click('.app-shell-rail-button[aria-label="Settings"]');
    await page.waitForSelector('[data-testid="settings-view"]');
    const since = harness.cloud.operations.length;
    await page.click('.app-shell-rail-button[aria-label="Sessions"]');
    await waitForRows(page, 1, ids[0]);
    expect(hostedQueries(since)).toEqual([
      { status: "ACTIVE", timeFilter: "THIS_WEEK", limit: 20 },
    ]);
    await close();
  });
});

describe("the create-session dialog", () => {
  it("with two venues chooses one first, goes back to the venues, and keeps the choice when closed", async () => {
    const host = seedHost(harness.cloud, {
      venues: ["venue-choice-a", "venue-choice-b"],
    });
    Object.assign(harness.cloud.state.venues.get("venue-choice-a")!, {
      venueName: "Annex",
      displayName: "The Annex",
    });
    Object.assign(harness.cloud.state.venues.get("venue-choice-b")!, {
      venueName: null,
      displayName: null,
    });
    const { page, close } = await signedIn(host);
    await page
      .getByTestId("hosted-session-list")
      .getByRole("button", { name: "Create session" })
      .click();

    const venues = page.getByRole("dialog", { name: "Your venues" });
    await venues.getByTestId("venue-list").waitFor();
    expect(await venues.locator(".ui-dialog-subtitle").count()).toBe(0);
    expect(
      await venues.getByRole("button", { name: "Back to venues" }).count(),
    ).toBe(0);
    expect(
      await venues
        .locator('[data-testid="venue-list"] li button')
        .allTextContents(),
    ).toEqual(["venue-choice-b", "The Annex"]);
    expect(await venues.getAttribute("data-size")).toBe("md");
    await harness.chromium.screenshot(page, "create-dialog-venues");

    await venues.getByRole("button", { name: "The Annex" }).click();
    const form = page.getByRole("dialog", { name: "Create session" });
    await form.getByTestId("create-session-form").waitFor();
    expect(await form.locator(".ui-dialog-subtitle").textContent()).toBe(
      "The Annex",
    );
    await harness.chromium.screenshot(page, "create-dialog-form");

    await form.getByRole("button", { name: "Back to venues" }).click();
    await page
      .getByRole("dialog", { name: "Your venues" })
      .getByTestId("venue-list")
      .waitFor();
    await page.getByRole("button", { name: "venue-choice-b" }).click();
    const second = page.getByRole("dialog", { name: "Create session" });
    expect(await second.locator(".ui-dialog-subtitle").textContent()).toBe(
      "venue-choice-b",
    );

    await second.getByRole("button", { name: "Close" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page
      .getByTestId("hosted-session-list")
      .getByRole("button", { name: "Create session" })
      .click();
    const again = page.getByRole("dialog", { name: "Create session" });
    await again.getByTestId("create-session-form").waitFor();
    expect(await again.locator(".ui-dialog-subtitle").textContent()).toBe(
      "venue-choice-b",
    );
    await page.keyboard.press("Escape");
    expect(await page.getByRole("dialog").count()).toBe(0);
    await close();
  });

  it("with one venue shows the form at once, without the way back", async () => {
    const host = seedHost(harness.cloud, { venues: ["only-hall"] });
    Object.assign(harness.cloud.state.venues.get("only-hall")!, {
      venueName: "Only Hall",
    });
    const { page, close } = await signedIn(host);
    await page
      .getByTestId("hosted-session-list")
      .getByRole("button", { name: "Create session" })
      .click();
    const form = page.getByRole("dialog", { name: "Create session" });
    await form.getByTestId("create-session-form").waitFor();
    expect(await form.locator(".ui-dialog-subtitle").textContent()).toBe(
      "Only Hall",
    );
    expect(
      await form.getByRole("button", { name: "Back to venues" }).count(),
    ).toBe(0);
    await close();
  });
});
