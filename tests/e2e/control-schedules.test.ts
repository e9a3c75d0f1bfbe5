// The schedules screen in Chromium over the built web UI, the fake native side
// and the fake cloud: the new form, what Save stores, the saved rows with
// their switches and history, and a firing that opens the created session.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
  type ControlPage,
} from "./harness/controlPage";

const harness = useControlHarness();

interface StoredSchedule {
  id: string;
  name: string;
  nameTemplate: string;
  venueId: string;
  weekday: string;
  hour: number;
  minute: number;
  endHour?: number;
  endMinute?: number;
  timeZone: string;
  enabled: boolean;
  autoStart: boolean;
  runHistory?: { outcome: string; sessionId?: string; reason?: string }[];
}

const stored = (page: Page) =>
  page.evaluate(
    () =>
      JSON.parse(
        localStorage.getItem("vezoror.schedules") ?? "[]",
      ) as StoredSchedule[],
  );

async function openSchedules(): Promise<ControlPage> {
  const host = seedHost(harness.cloud, { venues: ["grace-hall"] });
  Object.assign(harness.cloud.state.venues.get("grace-hall")!, {
    venueName: "Grace Hall",
    email: host.username,
  });
  const control = await openControlPage(harness);
  // This browser has no microphone; the firing needs one to list.
  await control.context.addInitScript(() => {
    navigator.mediaDevices.enumerateDevices = async () =>
      [
        {
          deviceId: "usb-mic",
          groupId: "g1",
          kind: "audioinput",
          label: "USB microphone",
          toJSON: () => ({}),
        },
      ] as MediaDeviceInfo[];
  });
  const { page } = control;
  await page.goto(harness.origin);
  await signInHost(page, host);
  await page.waitForSelector('[data-testid="app-shell"]');
  await page.getByRole("button", { name: "Schedules" }).click();
  await page.getByTestId("schedules-view").waitFor();
  await page.locator("option[value=en]").first().waitFor({ state: "attached" });
  return control;
}

const view = (page: Page) => page.getByTestId("schedules-view");
const save = (page: Page) =>
  view(page).getByRole("button", { name: "Save schedule" }).click();

describe("the schedules screen", () => {
  it("starts from its defaults and stores what Save builds", async () => {
    const control = await openSchedules();
    const { page } = control;
    const screen = view(page);
    const name = screen.getByRole("textbox", { name: "Session name template" });
    expect(await name.inputValue()).toBe("{day} {date}");
    expect(
      await screen.locator(".template-text-input-token").allTextContents(),
    ).toEqual(["{day}", "{date}"]);
    expect(
      await screen
        .locator(".template-text-input-vezoror")
        .getAttribute("aria-hidden"),
    ).toBe("true");
    const weekday = screen.getByRole("combobox", { name: "Weekday" });
    expect(await weekday.locator("option:checked").textContent()).toBe(
      "Sunday",
    );
    expect(await screen.getByLabel("Time", { exact: true }).inputValue()).toBe(
      "10:00",
    );
    expect(await screen.getByLabel("End time").inputValue()).toBe("");
    expect(
      await screen
        .getByRole("combobox", { name: "Venue" })
        .locator("option:checked")
        .textContent(),
    ).toBe("Grace Hall");
    expect(
      await screen
        .getByRole("combobox", { name: "Vezoror layout" })
        .locator("option:checked")
        .textContent(),
    ).toBe("No saved layout");
    expect(
      await screen.getByRole("checkbox", { name: "Auto start" }).isChecked(),
    ).toBe(true);
    expect(await screen.getByText("No local schedules yet.").count()).toBe(1);

    await harness.chromium.screenshot(page, "schedules-new");

    // The highlight sits under the typed text: same box, same scroll.
    await name.fill("x".repeat(200) + " {venue}");
    const offsets = await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>(
        ".template-text-input-field",
      )!;
      const layer = document.querySelector<HTMLElement>(
        ".template-text-input-vezoror",
      )!;
      const a = input.getBoundingClientRect();
      const b = layer.getBoundingClientRect();
      return {
        input: input.scrollLeft,
        layer: layer.scrollLeft,
        same: a.left === b.left && a.top === b.top && a.width === b.width,
      };
    });
    expect(offsets.input).toBeGreaterThan(0);
    expect(offsets.layer).toBe(offsets.input);
    expect(offsets.same).toBe(true);

    // An empty start time: nothing stored, nothing said.
    await screen.getByLabel("Time", { exact: true }).fill("");
    await save(page);
    expect(await stored(page)).toEqual([]);
    expect(await screen.getByRole("alert").count()).toBe(0);

    await name.fill("");
    await screen.getByLabel("Time", { exact: true }).fill("10:00");
    await screen.getByLabel("End time").fill("09:00");
    await save(page);
    await save(page);
    const records = await stored(page);
    expect(records).toHaveLength(2);
    expect(records[0]!.id).not.toBe(records[1]!.id);
    expect(records[0]).toMatchObject({
      name: "Scheduled session",
      nameTemplate: "",
      venueId: "grace-hall",
      weekday: "SUN",
      hour: 10,
      minute: 0,
      endHour: 9,
      endMinute: 0,
      enabled: true,
      autoStart: true,
    });
    expect(records[0]!.timeZone).not.toBe("");
    await control.close();
  });

  it("switches, fires and shows the history of a saved schedule", async () => {
    const control = await openSchedules();
    const { page } = control;
    const screen = view(page);
    await screen
      .getByRole("textbox", { name: "Session name template" })
      .fill("Morning {date}");
    await screen
      .getByRole("combobox", { name: "Source language" })
      .selectOption("en");
    await save(page);
    await screen
      .getByRole("textbox", { name: "Session name template" })
      .fill("Evening");
    await save(page);
    const row = (name: string) =>
      screen.locator(".ui-list-row", {
        has: page.getByRole("button", { name }),
      });
    const titles = () => screen.locator(".ui-list-toggle").allTextContents();
    expect(await titles()).toEqual(["Morning {date}", "Evening"]);

    await row("Morning {date}")
      .getByRole("button", { name: "Morning {date}" })
      .click();
    expect(await screen.getByText("No runs yet.").count()).toBe(1);
    await row("Morning {date}")
      .getByRole("checkbox", { name: "Enabled" })
      .uncheck();
    expect(await titles()).toEqual(["Evening", "Morning {date}"]);
    expect(
      await screen
        .getByRole("button", { name: "Morning {date}" })
        .getAttribute("aria-expanded"),
    ).toBe("true");
    await row("Morning {date}")
      .getByRole("checkbox", { name: "Auto start" })
      .uncheck();

    // Switched off and without auto start: it creates and the host stays here.
    const [id] = (await stored(page))
      .filter((r) => r.name === "Morning {date}")
      .map((r) => r.id);
    const since = harness.cloud.operations.length;
    await row("Morning {date}")
      .getByRole("button", { name: "Create session now" })
      .click();
    const history = page.getByTestId(`schedule-history-${id}`);
    await history.waitFor();
    expect(
      harness.cloud.operations
        .slice(since)
        .filter((o) => o.operation === "CreateHostSession"),
    ).toHaveLength(1);
    expect(
      await row("Morning {date}").locator(".ui-list-meta").textContent(),
    ).toBe("Created");
    expect(await screen.getByRole("alert").count()).toBe(0);
    const run = (await stored(page)).find((r) => r.id === id)!.runHistory!;
    expect(run).toEqual([
      expect.objectContaining({
        outcome: "started",
        sessionId: expect.any(String),
      }),
    ]);
    expect(await history.locator("li").first().textContent()).toContain(
      run[0]!.sessionId,
    );
    await page.evaluate(() =>
      document.querySelector(".app-shell-content")?.scrollTo(0, 10_000),
    );
    await harness.chromium.screenshot(page, "schedules-with-history");

    // With auto start the panel opens the new session in the sessions view.
    await row("Evening")
      .getByRole("button", { name: "Create session now" })
      .click();
    const workspace = page.getByTestId("session-workspace");
    await workspace.waitFor();
    const evening = [...harness.cloud.state.sessions.values()].find(
      (s) => s.sessionName === "Evening",
    );
    expect(await workspace.getAttribute("data-session-id")).toBe(
      evening?.sessionId,
    );
    await control.close();
  });
});
