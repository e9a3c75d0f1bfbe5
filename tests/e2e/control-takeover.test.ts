// Taking a session over in Chromium over the built web UI and the fake cloud:
// a stale other host is claimed and the session resumes by itself, an active
// one shows the wait dialog, Cancel leaves nothing that could still claim,
// and a failing service call ends the wait with its notice.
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

function seedLive(
  host: SeededHost,
  venueId: string,
  lastActive: number | null,
) {
  return harness.cloud.seedSession({
    venueId,
    hostUsername: host.username,
    sessionName: "Sunday live",
    sessionStatus: "ACTIVE",
    hostConnectionId: "other-computer",
    hostConnectionStatus: "ONLINE",
    hostLastActiveAt: lastActive,
  }).sessionId;
}

const operationsSince = (since: number, name: string) =>
  harness.cloud.operations.slice(since).filter((o) => o.operation === name);

async function signedIn(host: SeededHost) {
  const control = await openControlPage(harness);
  await control.page.goto(harness.origin);
  await signInHost(control.page, host);
  await control.page.waitForSelector('[data-testid="hosted-session-row"]');
  return control;
}

// The phases of a start or resume still under way.
const IN_PROGRESS =
  /lifecyclePhase=(starting|worker-starting|connecting-audio|ending)\b/;

const takeOver = (page: Page) =>
  page.getByRole("button", { name: "Take over Sunday live" }).click();

describe("taking a session over", () => {
  it("claims a stale session, opens it with the claimed line and resumes it once", async () => {
    const host = seedHost(harness.cloud, { venues: ["stale-hall"] });
    const sessionId = seedLive(host, "stale-hall", Date.now() - 120_000);
    // A worker already up, as at a venue whose service runs: the resume goes
    // on to the audio at once instead of polling for a worker.
    harness.cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);
    const { page, calls, close } = await signedIn(host);
    await takeOver(page);
    await page.waitForSelector('[data-testid="session-workspace"]');
    await page.getByText("Takeover claimed").waitFor();
    await page.waitForFunction(
      () => document.querySelector(".session-workspace-status") !== null,
    );
    // The workspace decides on each change of the phase whether to resume,
    // and a resume starts within that decision. Once it has decided with the
    // phase the resume's attempt ended in (in progress no longer), no change
    // is left that could start another.
    const logged = async () =>
      (await calls("log.write")).map((call) => String(call.args.message));
    await expect
      .poll(
        async () => {
          const lines = await logged();
          const started = lines.findIndex((line) =>
            line.includes("resumeActiveSession: starting"),
          );
          return (
            started >= 0 &&
            lines
              .slice(started)
              .some(
                (line) =>
                  line.includes("auto-resume effect evaluated") &&
                  !IN_PROGRESS.test(line),
              )
          );
        },
        { timeout: 30_000 },
      )
      .toBe(true);
    expect(
      (await logged()).filter((line) =>
        line.includes("resumeActiveSession: starting"),
      ),
    ).toHaveLength(1);
    expect(
      await page.evaluate(() => ({
        toolbar: document
          .querySelector(".session-workspace-toolbar")
          ?.getAttribute("aria-label"),
        title: document.querySelector(".session-workspace-heading h2")
          ?.textContent,
        name: document.querySelector(".session-workspace-heading p")
          ?.textContent,
        areas: [
          ...document.querySelectorAll(
            ".session-workspace-grid > [data-testid]",
          ),
        ].map((el) => el.getAttribute("data-testid")),
        actions: document
          .querySelector(".session-workspace-actions")
          ?.getAttribute("aria-label"),
      })),
    ).toEqual({
      toolbar: "Session workspace toolbar",
      title: "Session workspace",
      name: "Session: Sunday live",
      areas: [
        "session-workspace-live",
        "session-workspace-overlays",
        "session-workspace-obs",
      ],
      actions: "Session controls",
    });
    expect(sessionId).toBeTruthy();
    await page.screenshot({
      path: "/tmp/f8-workspace-live.png",
      fullPage: true,
    });
    await close();
    harness.cloud.scriptWorkers(null);
  }, 60_000);

  it("waits for an active host with its seconds; Cancel then the confirmation claim nothing", async () => {
    const host = seedHost(harness.cloud, { venues: ["busy-hall"] });
    const sessionId = seedLive(host, "busy-hall", Date.now());
    const { page, close } = await signedIn(host);
    const since = harness.cloud.operations.length;
    harness.cloud.setForceDisconnectWait(1);
    await takeOver(page);
    const dialog = page.getByRole("dialog", { name: "Take over session" });
    await dialog.waitFor();
    await page
      .getByText("Waiting for confirmation from the other host (1s)")
      .waitFor();
    await page.screenshot({ path: "/tmp/f8-wait-dialog.png" });
    // The seconds show once the one retry has asked again.
    const asked = operationsSince(since, "RequestHostForceDisconnect");
    expect(asked).toHaveLength(2);
    const mine = String(
      (asked[1]!.variables as Record<string, unknown>).connectionId,
    );

    await page.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Takeover result: cancelled").waitFor();
    // Nothing of the page listens for the other host's confirmation any
    // longer, so one sent now reaches no page that could claim on it.
    const confirmation = {
      sessionId,
      type: "DISCONNECT_CONFIRMED",
      targetConnectionId: mine,
      requestingConnectionId: mine,
    };
    await expect
      .poll(() =>
        harness.cloud.subscribers("onHostForceDisconnect", confirmation),
      )
      .toBe(0);
    expect(harness.cloud.publish("onHostForceDisconnect", confirmation)).toBe(
      0,
    );
    expect(operationsSince(since, "ClaimHostSession")).toHaveLength(0);
    expect(await page.$('[data-testid="session-workspace"]')).toBeNull();
    await close();
  }, 60_000);

  it("an opened idle session shows its controls in the two-column grid", async () => {
    const host = seedHost(harness.cloud, { venues: ["idle-hall"] });
    harness.cloud.seedSession({
      venueId: "idle-hall",
      hostUsername: host.username,
      sessionName: "Evening prepared",
      sessionStatus: "CREATED",
    });
    const control = await openControlPage(harness, {
      viewport: { width: 1600, height: 1000 },
    });
    const { page } = control;
    await page.goto(harness.origin);
    await signInHost(page, host);
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.getByRole("button", { name: "Open Evening prepared" }).click();
    await page.waitForSelector('[data-testid="session-workspace"]');
    await page.getByRole("button", { name: "Start Session" }).waitFor();
    const seen = await page.evaluate(() => {
      const box = (id: string) =>
        document
          .querySelector(`[data-testid="${id}"]`)!
          .getBoundingClientRect();
      const live = box("session-workspace-live");
      const overlays = box("session-workspace-overlays");
      const obs = box("session-workspace-obs");
      return {
        actions: [
          ...document.querySelectorAll(".session-workspace-actions button"),
        ].map((b) => b.textContent),
        back: (
          [
            ...document.querySelectorAll(".session-workspace-toolbar button"),
          ][0] as HTMLButtonElement
        ).disabled,
        status: document.querySelector(".session-workspace-status")
          ?.textContent,
        liveTone: document
          .querySelector(".session-workspace-panel--live")
          ?.getAttribute("data-tone"),
        besideLive: overlays.left > live.right - 1 && obs.left > live.right - 1,
        obsBelowOverlays: obs.top >= overlays.bottom - 1,
      };
    });
    expect(seen).toMatchObject({
      actions: ["Start Session", "End session"],
      back: false,
      status: "Ready",
      besideLive: true,
      obsBelowOverlays: true,
    });
    await page.screenshot({ path: "/tmp/f8-workspace-idle.png" });
    await control.close();
  }, 60_000);

  it("a failing host-connection look-up shows the failure notice and no dialog", async () => {
    const host = seedHost(harness.cloud, { venues: ["fail-hall"] });
    seedLive(host, "fail-hall", Date.now());
    const { page, close } = await signedIn(host);
    harness.cloud.failNext("getMyHostConnection", "Throttled");
    await takeOver(page);
    await page.getByText(/^Takeover failed: /).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await close();
  }, 60_000);
});
