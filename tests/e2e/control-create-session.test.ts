// Creating a session from the control panel in Chromium: the sessions screen
// opens the create-session dialog, the form creates the session at the host's
// one venue, and the panel moves on to the new session's workspace.
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
} from "./harness/controlPage";

const harness = useControlHarness();

describe("creating a session from the control panel", () => {
  it("creates one session at the host's venue and opens its workspace", async () => {
    const host = seedHost(harness.cloud, { venues: ["grace-hall"] });
    Object.assign(harness.cloud.state.venues.get("grace-hall")!, {
      venueName: "Grace Hall",
      email: host.username,
      wifiNetworkName: "HallNet",
      wifiPassword: "hall-secret",
    });
    const control = await openControlPage(harness);
    const { page } = control;
    await page.goto(harness.origin);
    await signInHost(page, host);
    await page.waitForSelector('[data-testid="app-shell"]');

    await page
      .getByTestId("hosted-session-list")
      .getByRole("button", { name: "Create session" })
      .click();
    const dialog = page.getByRole("dialog", { name: "Create session" });
    const form = dialog.getByTestId("create-session-form");
    await form.waitFor();
    await form
      .locator("[data-testid=session-language] option[value=en]")
      .waitFor({ state: "attached" });
    expect(
      await form.getByRole("textbox", { name: "Wi-Fi name" }).inputValue(),
    ).toBe("HallNet");
    await harness.chromium.screenshot(page, "create-session-dialog");

    await form
      .getByRole("textbox", { name: "Session name" })
      .fill("{venue} {DATE}");
    await form.getByTestId("session-language").selectOption("en");
    const since = harness.cloud.operations.length;
    await form.getByRole("button", { name: "Create session" }).click();

    const workspace = page.getByTestId("session-workspace");
    await workspace.waitFor();
    const created = harness.cloud.operations
      .slice(since)
      .filter((o) => o.operation === "CreateHostSession");
    expect(created).toHaveLength(1);
    const input = (created[0]!.variables as { input: Record<string, unknown> })
      .input;
    expect(input).toMatchObject({
      venueId: "grace-hall",
      inputLanguage: "en",
      wifiNetworkName: "HallNet",
    });
    expect(String(input.sessionName)).toMatch(/^Grace Hall \d{4}-\d{2}-\d{2}$/);
    const session = [...harness.cloud.state.sessions.values()].find(
      (s) => s.sessionName === input.sessionName,
    );
    expect(await workspace.getAttribute("data-session-id")).toBe(
      session?.sessionId,
    );
    expect(await dialog.count()).toBe(0);

    const stored = await page.evaluate(() =>
      JSON.stringify({ ...localStorage }),
    );
    expect(stored).toContain("parlino.lastSessionDraft.grace-hall");
    expect(stored).not.toMatch(/HallNet|hall-secret/);
    await control.close();
  });
});
