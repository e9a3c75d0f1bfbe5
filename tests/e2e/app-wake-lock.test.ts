// The wake lock in the real application on a desktop whose session bus offers
// the freedesktop screen saver (and no GNOME session manager): refused while
// no service is there, then held once with the service, and let go with the
// cookie it gave.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import {
  SCREEN_SAVER_SERVICE as SERVICE,
  startScreenSaver,
  type ScreenSaver,
} from "./harness/screenSaver";

const binary = configuredBinary();
if (process.env.VEZOROR_INHIBIT_SERVICE !== undefined && !existsSync(SERVICE))
  throw new Error(
    `VEZOROR_INHIBIT_SERVICE names ${SERVICE}, which does not exist`,
  );

const waitUntil = async (check: () => boolean, what: string) => {
  for (const end = Date.now() + 5_000; Date.now() < end;) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
};

describe.skipIf(binary === null || !existsSync(SERVICE))(
  "the wake lock on a freedesktop session",
  () => {
    let app: AppSession;
    let screenSaver: ScreenSaver | null = null;

    beforeAll(async () => {
      app = await startApp();
      await app.switchTo("control", 30_000);
    }, 120_000);

    afterAll(async () => {
      screenSaver?.stop();
      await app?.stop();
    });

    it("is refused with the native text while the desktop offers no service", async () => {
      await expect(
        app.invoke("set_wake_lock", { enabled: true }),
      ).resolves.toEqual({
        err: "SetThreadExecutionState failed",
        errType: "string",
      });
      await app.waitForLog(
        /set_wake_lock failed: SetThreadExecutionState failed/,
      );
    });

    it("is held once through the screen saver and let go with the screen saver's cookie", async () => {
      screenSaver = await startScreenSaver();
      await expect(
        app.invoke("set_wake_lock", { enabled: true }),
      ).resolves.toEqual({ ok: null });
      await expect(
        app.invoke("set_wake_lock", { enabled: true }),
      ).resolves.toEqual({ ok: null });
      await waitUntil(() => screenSaver!.calls.length >= 1, "the inhibition");
      await expect(
        app.invoke("set_wake_lock", { enabled: false }),
      ).resolves.toEqual({ ok: null });
      await waitUntil(() => screenSaver!.calls.length >= 2, "the release");
      expect(screenSaver.calls).toEqual([
        "Inhibit Parlino Vezoror / Keeping the screen on",
        "UnInhibit 17",
      ]);
    });
  },
);
