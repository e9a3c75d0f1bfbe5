// Quit protection, the exit veto and a fired alarm as the control window's
// page sees them in the real application.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  configuredBinary,
  startApp,
  type AppSession,
} from "../../../e2e/harness/app";
import {
  PLATFORM_GLOBAL,
  platformBundle,
} from "../../../e2e/harness/platformBundle";

const binary = configuredBinary();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)("the application shell", () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo("control", 30_000);
    await app.execute(`${await platformBundle()}\nreturn true;`);
    await inPage(`
      window.__seen = [];
      await p.listen('quit-requested', (e) => window.__seen.push(['quit-requested', e.payload]));
      await p.listen('schedule-alarm', (e) => window.__seen.push(['schedule-alarm', e.payload]));
      return true;`);
  });

  afterAll(async () => {
    await app?.stop();
  });

  const inPage = <T>(body: string) =>
    app.execute<T>(
      `const p = window.${PLATFORM_GLOBAL}; return (async () => { ${body} })();`,
    );
  const seen = () => inPage<unknown[]>("return window.__seen;");
  const visible = async () =>
    (
      (await app.invoke("window.is_visible", { label: "control" })) as {
        ok: boolean;
      }
    ).ok;

  it("vetoes exit_app while protected: the window comes back, the page is asked, the process stays", async () => {
    await expect(
      app.invoke("set_quit_protection", { protected: true }),
    ).resolves.toEqual({ ok: null });
    await expect(
      app.invoke("window.hide", { label: "control" }),
    ).resolves.toEqual({ ok: null });
    expect(await visible()).toBe(false);

    await expect(app.invoke("exit_app", {})).resolves.toEqual({ ok: null });
    await app.waitFor(`return window.__seen.length >= 1;`, 10_000);
    expect(await visible()).toBe(true);
    await sleep(1500);
    // The control panel's quit hook answers the first veto with one exit of
    // its own and takes the second veto as the answer: no endless asking.
    const asked = await seen();
    expect(asked[0]).toEqual(["quit-requested", null]);
    expect(asked.length).toBeLessThanOrEqual(2);
    expect(asked.every((entry) => (entry as unknown[])[0] === "quit-requested")).toBe(true);
    expect(await app.readLog()).toContain(
      "set_quit_protection: protected=true",
    );
  });

  it("fires an alarm set for now: shows the hidden window and sends schedule-alarm to the page", async () => {
    await app.invoke("window.hide", { label: "control" });
    await expect(
      app.invoke("set_schedule_alarms", {
        group: "schedule-start",
        alarms: [
          {
            id: "a1",
            fireAtMs: Date.now(),
            title: "Sunday service",
            body: "Starts now",
          },
        ],
      }),
    ).resolves.toEqual({ ok: null });
    await app.waitFor(
      `return window.__seen.some((entry) => entry[0] === "schedule-alarm");`,
      10_000,
    );
    expect(
      (await seen()).filter((entry) => (entry as unknown[])[0] === "schedule-alarm"),
    ).toEqual([["schedule-alarm", { group: "schedule-start", id: "a1" }]]);
    expect(await visible()).toBe(true);
    await app.waitForLog(/schedule alarm: schedule-start\/a1/, 5_000);
  });

  it("ends with status 0 once protection is released, after answering exit_app", async () => {
    await expect(
      app.invoke("set_quit_protection", { protected: false }),
    ).resolves.toEqual({ ok: null });
    await expect(app.invoke("exit_app", {})).resolves.toEqual({ ok: null });
    await expect(app.exited).resolves.toEqual({ code: 0, signal: null });
  });
});
