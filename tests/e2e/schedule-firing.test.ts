// Weekly schedules fired by the control window in Chromium over the built web
// UI, the fake native side and the fake cloud: the alarms handed to the native
// scheduler, a due schedule turned into a created, armed and opened session,
// and the alarms cleared at sign-out and re-titled at a language change.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
  type ControlPage,
  type SeededHost,
} from "./harness/controlPage";

// A microphone for the firing to choose, without a permission prompt.
const harness = useControlHarness({ chromium: { fakeMicrophone: true } });

const WEEKDAYS = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];

/** A schedule of `host` in UTC whose occurrence is the current minute, ending two hours later. */
function dueSchedule(host: SeededHost, venueId: string, id: string) {
  const now = new Date();
  return {
    id,
    environment: "dev",
    region: harness.cloud.regionConfig().primary,
    userId: host.username,
    name: `Morning ${id}`,
    venueId,
    weekday: WEEKDAYS[now.getUTCDay()],
    hour: now.getUTCHours(),
    minute: now.getUTCMinutes(),
    endHour: (now.getUTCHours() + 2) % 24,
    endMinute: now.getUTCMinutes(),
    timeZone: "UTC",
    nameTemplate: "{venue} service",
    draft: {
      sessionName: "",
      sessionDescription: "",
      inputLanguage: "en",
      sendTranscription: false,
      sendSummary: false,
      reportsEmail: "",
      sendStats: false,
      statsEmail: "",
      wifiNetworkName: "",
      wifiPassword: "",
      shareWifi: true,
      expectedStartAt: "",
      expectedEndAt: "",
      contextMode: "none",
      customContext: null,
      endpointDelayMs: 2000,
      inputDeviceId: "",
    },
    enabled: true,
    autoStart: true,
  };
}

async function openWithSchedules(records: unknown[]): Promise<ControlPage> {
  return openControlPage(harness, {
    beforeBoot: `localStorage.setItem("vezoror.schedules", ${JSON.stringify(
      JSON.stringify(records),
    )});`,
  });
}

const creations = () =>
  harness.cloud.operations.filter((op) => op.operation === "CreateHostSession");

const scheduleAlarmCalls = async (control: ControlPage) =>
  (await control.calls("set_schedule_alarms")).filter(
    (call) => call.args.group === "schedule-start",
  );

type TestWindow = {
  __vezororTest: {
    alertsStore: { items: { message: string }[] };
    deadlinesStore: {
      deadlines: {
        sessionId: string;
        scheduleId?: string;
        endsAt: number;
        startsAt?: number;
      }[];
    };
    authStore: { signOut(): Promise<void> };
    profileStore: { reset(): void };
  };
};

const storedRuns = (page: Page, id: string) =>
  page.evaluate((scheduleId) => {
    const list = JSON.parse(
      localStorage.getItem("vezoror.schedules") ?? "[]",
    ) as {
      id: string;
      runHistory?: { outcome: string; reason?: string; sessionId?: string }[];
      lastFiredLocalDate?: string;
    }[];
    return list.find((record) => record.id === scheduleId);
  }, id);

describe("a due schedule", () => {
  it("creates, arms, alerts and opens one session, and a later alarm fires nothing more", async () => {
    const venueId = `venue-sch-${Date.now()}`;
    const host = seedHost(harness.cloud, { venues: [venueId] });
    const record = dueSchedule(host, venueId, "due-1");
    const control = await openWithSchedules([record]);
    const { page } = control;
    const before = creations().length;
    await page.goto(harness.origin);
    await signInHost(page, host);

    const workspace = await page.waitForSelector(
      '[data-testid="session-workspace"]',
    );
    const sessionId = await workspace.getAttribute("data-session-id");
    expect(creations().length - before).toBe(1);
    expect(creations().at(-1)?.variables).toMatchObject({
      input: expect.objectContaining({
        sessionName: `${venueId} service`,
        venueId,
      }),
    });

    await page.waitForFunction(
      () =>
        (window as unknown as TestWindow).__vezororTest.alertsStore.items
          .length > 0,
    );
    const state = await page.evaluate(() => {
      const t = (window as unknown as TestWindow).__vezororTest;
      return {
        alerts: t.alertsStore.items.map((item) => item.message),
        deadlines: t.deadlinesStore.deadlines,
      };
    });
    expect(state.alerts).toContain(
      `${venueId} service created automatically — press Start Session to go live.`,
    );
    expect(state.deadlines).toEqual([
      expect.objectContaining({ sessionId, scheduleId: "due-1" }),
    ]);
    expect(state.deadlines[0]!.endsAt - state.deadlines[0]!.startsAt!).toBe(
      2 * 3_600_000,
    );
    const stored = await storedRuns(page, "due-1");
    expect(stored?.runHistory).toEqual([
      expect.objectContaining({ outcome: "started", sessionId }),
    ]);

    // The native scheduler holds next week's alarm; a late alarm checks again and finds nothing due.
    const calls = await scheduleAlarmCalls(control);
    const last = calls.at(-1)!.args.alarms as {
      id: string;
      fireAtMs: number;
      title: string;
    }[];
    expect(last).toEqual([
      expect.objectContaining({
        id: "due-1",
        title: "Scheduled session starting",
      }),
    ]);
    expect(last[0]!.fireAtMs).toBeGreaterThan(Date.now() + 6 * 86_400_000);
    const sentBefore = (await scheduleAlarmCalls(control)).length;
    await control.emit("schedule-alarm", {
      group: "schedule-start",
      id: "due-1",
    });
    await expect
      .poll(async () => (await scheduleAlarmCalls(control)).length)
      .toBeGreaterThan(sentBefore);
    expect(creations().length - before).toBe(1);

    // A change of language sends the alarms again with their titles in it.
    await page.selectOption(".language-picker--compact select", "de");
    await expect
      .poll(async () => (await scheduleAlarmCalls(control)).at(-1)?.args.alarms)
      .toEqual([
        expect.objectContaining({
          id: "due-1",
          title: "Geplante Sitzung startet",
        }),
      ]);

    // Signing out takes every schedule alarm away from the native scheduler.
    await page.evaluate(async () => {
      const t = (window as unknown as TestWindow).__vezororTest;
      await t.authStore.signOut();
      t.profileStore.reset();
    });
    await expect
      .poll(async () => (await scheduleAlarmCalls(control)).at(-1)?.args.alarms)
      .toEqual([]);
    await control.close();
  }, 60_000);

  it("still fires at start when the venues arrive slowly", async () => {
    const venueId = `venue-slow-${Date.now()}`;
    const host = seedHost(harness.cloud, { venues: [venueId] });
    const control = await openWithSchedules([
      dueSchedule(host, venueId, "slow-1"),
    ]);
    const { page } = control;
    await page.route("**/graphql", async (route) => {
      if (route.request().postData()?.includes("getMyHostVenues"))
        await new Promise((resolve) => setTimeout(resolve, 3000));
      await route.continue();
    });
    await page.goto(harness.origin);
    await signInHost(page, host);
    await page.waitForSelector('[data-testid="session-workspace"]', {
      timeout: 20_000,
    });
    const stored = await storedRuns(page, "slow-1");
    expect(stored?.runHistory).toEqual([
      expect.objectContaining({ outcome: "started" }),
    ]);
    await control.close();
  }, 60_000);
});
