// The control window's own title bar in the real application, under openbox:
// the window buttons follow and change the maximized state, a double click on
// the title maximizes, the title moves the window and the end slot does not,
// and "Close to tray" only hides the window until the tray's "Open".
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import {
  configuredBinary,
  startApp,
  type AppSession,
  drawnAgain,
} from "./harness/app";
import {
  cloudEnv,
  pointControlAtCloud,
} from "./harness/cloudApp";
import { signInOnScreen } from "./harness/screen";
import { startDesktop, type Desktop } from "./harness/desktop";
import {
  startWmDesktop,
  windowPointer,
  type Point,
  type WmDesktop,
} from "./harness/windowManager";

const binary = configuredBinary();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)(
  "the control window title bar under a window manager",
  () => {
    let screen: WmDesktop;
    let desktop: Desktop;
    let app: AppSession;
    let trayIcon = 0;
    let cloud: FakeCloud;
    const HOST = "titlebar-host@example.org";
    const outerDisplay = process.env.DISPLAY;

    const { pointer, answer, pointOf, click, drag, movedFrom } = windowPointer(
      () => screen,
      () => app,
    );

    const middleButton = () =>
      app.execute<{ label: string; icon: string; squares: number }>(`
      const button = document.querySelector('[data-testid="titlebar-maximize"]');
      const icon = button.querySelector('svg');
      return { label: button.getAttribute('aria-label'), icon: icon.getAttribute('data-icon'),
               squares: icon.querySelectorAll('rect').length };`);

    const waitForLabel = (label: string) =>
      app.waitFor(
        `return document.querySelector('[data-testid="titlebar-maximize"]').getAttribute('aria-label') === arguments[0];`,
        10_000,
        [label],
      );

    const visibleControlWindows = () =>
      screen
        .x("xdotool", [
          "search",
          "--onlyvisible",
          "--name",
          "^Parlino Vezoror$",
        ])
        // The docked tray icon carries the product name too.
        .then(
          (out) =>
            out.split("\n").filter((id) => id !== "" && Number(id) !== trayIcon)
              .length,
        )
        .catch(() => 0);

    beforeAll(async () => {
      screen = await startWmDesktop();
      process.env.DISPLAY = screen.display;
      desktop = await startDesktop();
      await desktop.becomeTray();
      cloud = await startFakeCloud();
      cloud.seedUser({ username: HOST, name: "Host" });
      cloud.seedVenue({
        venueId: "titlebar-hall",
        venueName: "Hall",
        hosts: [HOST],
      });
      app = await startApp({ env: cloudEnv(cloud) });
      await app.switchTo("control", 30_000);
      trayIcon = await desktop.waitForDock();
      // The title bar heads the app shell, which shows once a host is signed in.
      await pointControlAtCloud(app, cloud);
      await signInOnScreen(app, cloud, HOST);
      await app.waitFor(
        `return document.querySelector('.titlebar .titlebar-controls') !== null;`,
        30_000,
      );
    }, 120_000);

    afterAll(async () => {
      await app?.stop();
      await cloud?.close();
      await desktop?.close();
      await screen?.stop();
      if (outerDisplay === undefined) delete process.env.DISPLAY;
      else process.env.DISPLAY = outerDisplay;
    });

    it('shows the bar with its texts and classes, maximized at start with "Restore" and two squares', async () => {
      // The flag comes from an asynchronous read after the first paint.
      await waitForLabel("Restore");
      const page = await app.execute<Record<string, unknown>>(`
      const q = (s) => document.querySelector(s);
      return {
        bar: q('[data-testid="titlebar"]').className,
        mark: q('.titlebar-brand .titlebar-mark').textContent,
        title: q('.titlebar-brand .titlebar-title').textContent,
        parts: ['.titlebar-center', '.titlebar-chrome', '.titlebar-end-slot select', '.titlebar-controls']
          .map((s) => q(s) !== null),
        buttons: [...document.querySelectorAll('.titlebar-controls > .titlebar-btn')]
          .map((b) => b.className + ':' + b.getAttribute('aria-label')),
        height: q('.titlebar').getBoundingClientRect().height,
        top: q('.titlebar').getBoundingClientRect().top,
      };`);
      expect(page).toEqual({
        bar: "titlebar titlebar--windows",
        mark: "✦",
        title: "Parlino Vezoror",
        parts: [true, true, true, true],
        buttons: [
          "titlebar-btn minimize:Minimize",
          "titlebar-btn maximize:Restore",
          "titlebar-btn close:Close to tray",
        ],
        height: 40,
        // Under the app shell's 1 px frame.
        top: 1,
      });
      expect(await answer("window.is_maximized")).toBe(true);
      expect(await middleButton()).toEqual({
        label: "Restore",
        icon: "restore",
        squares: 2,
      });
      // For a look at the screen as the window manager shows it, on request.
      const shots = process.env.VEZOROR_SCREENSHOT_DIR;
      if (shots)
        await screen.x("scrot", [
          "-o",
          path.join(shots, "titlebar-screen.png"),
        ]);
    });

    it("restores with the middle button and maximizes again on a double click on the title", async () => {
      await click('[data-testid="titlebar-maximize"]');
      await waitForLabel("Maximize");
      expect(await answer("window.is_maximized")).toBe(false);
      expect(await middleButton()).toEqual({
        label: "Maximize",
        icon: "maximize",
        squares: 1,
      });

      const { x, y } = await pointOf(".titlebar-title", 0.3);
      await pointer(
        "mousemove",
        x,
        y,
        "sleep",
        0.2,
        "click",
        "--repeat",
        2,
        "--delay",
        80,
        1,
      );
      await waitForLabel("Restore");
      expect(await answer("window.is_maximized")).toBe(true);
    });

    it("moves the window when the title is dragged, not when the end slot or a window button is", async () => {
      await click('[data-testid="titlebar-maximize"]');
      await waitForLabel("Maximize");
      await drawnAgain(app);
      const before = await answer<Point>("window.outer_position");

      await drag(await pointOf(".titlebar-title", 0.3));
      // The window follows the pointer from where the move began, a few steps
      // after the press, so it travels most but not all of the pointer's way.
      let moved = await movedFrom(before);
      expect(moved.x - before.x).toBeGreaterThan(100);
      expect(moved.y - before.y).toBeGreaterThan(50);
      await sleep(500);
      moved = await answer<Point>("window.outer_position");
      expect(await answer("window.is_maximized")).toBe(false);

      const language = await app.execute<string>(
        `return document.querySelector('.titlebar-end-slot select').value;`,
      );
      await drag(await pointOf(".titlebar-end-slot select"));
      // A press on the select may have opened its list; close it unchosen.
      await pointer("key", "Escape");
      await drag(await pointOf('[data-testid="titlebar-minimize"]'));
      await sleep(800);
      expect(await answer<Point>("window.outer_position")).toEqual(moved);
      expect(
        await app.execute<string>(
          `return document.querySelector('.titlebar-end-slot select').value;`,
        ),
      ).toBe(language);
      // Released away from the button: no press, so no minimize.
      expect(await answer("window.is_minimized")).toBe(false);
    });

    it('hides the window on "Close to tray", keeps running, and shows it again from the tray\'s "Open"', async () => {
      const shownWindows = await visibleControlWindows();
      expect(shownWindows).toBeGreaterThan(0);
      await click('[data-testid="titlebar-close"]');
      const end = Date.now() + 10_000;
      while ((await visibleControlWindows()) !== 0 && Date.now() < end)
        await sleep(100);
      expect(await visibleControlWindows()).toBe(0);
      expect(await answer("window.is_visible")).toBe(false);
      await sleep(500);
      const running = await Promise.race([
        app.exited.then(() => false),
        sleep(10).then(() => true),
      ]);
      expect(running).toBe(true);

      // The menu is "Open", "Settings…", "Quit"; upwards from the bottom.
      await desktop.openTrayMenu();
      await desktop.pressKey("Up");
      await desktop.pressKey("Up");
      await desktop.pressKey("Up");
      await desktop.pressKey("Return");
      await app.waitForLog(/tray: open/);
      const shown = Date.now() + 10_000;
      while (
        (await visibleControlWindows()) !== shownWindows &&
        Date.now() < shown
      )
        await sleep(100);
      expect(await visibleControlWindows()).toBe(shownWindows);
      expect(await answer("window.is_visible")).toBe(true);
    });
  },
);
