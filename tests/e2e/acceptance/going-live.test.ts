// Going live in the real application, acted on its screens: signed in
// against the fake cloud on the sign-in screen, the host opens a session from
// the sessions list and starts it, WebKit's mock microphone streams to the
// fake audio server, the server drops the stream and the host retries, a
// language saved in the session's edit panel reconnects with the new
// language, and Quit from the tray while live asks first: Cancel keeps the
// session, "End sessions & quit" ends it and the application.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { waitFor } from "../../fake-cloud/node-client";
import { startFakeCloud, type FakeCloud } from "../../fake-cloud/server";
import { unexplainedSilence, type AudioConnectionRecord } from "../../fake-cloud/audio";
import {
  configuredBinary,
  startApp,
  type AppSession,
  type ExitStatus,
} from "../harness/app";
import { cloudEnv, pointControlAtCloud } from "../harness/cloudApp";
import { startDesktop, type Desktop } from "../harness/desktop";
import { leftoverProcesses } from "../harness/processes";
import { outerDisplay, windowPointer } from "../harness/windowManager";
import {
  button,
  click,
  element,
  keepEndScreen,
  keepFailedScreen,
  present,
  signInOnScreen,
  textOf,
} from "../harness/screen";

const binary = configuredBinary();
const USER = "host@example.org";
const SESSION = "session-going-live-1";
const SESSION_NAME = "Sunday service";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const LIVE = '//*[@data-testid="session-workspace-live"]';
const STATUS = ".session-workspace-status";
const DETAIL = ".session-workspace-status-detail";

// What the open dialog shows, once it has taken the focus; null until then.
const FOCUSED_DIALOG = `
const dialog = document.querySelector('[role="dialog"]');
if (!dialog || !dialog.contains(document.activeElement)) return null;
return {
  title: dialog.querySelector('.ui-dialog-title')?.textContent ?? null,
  body: dialog.querySelector('.ui-dialog-body')?.textContent ?? null,
  buttons: [...dialog.querySelectorAll('.ui-dialog-actions button')].map((b) => b.textContent),
  focused: document.activeElement.textContent,
};`;

const DIALOG_CLOSED = `return document.querySelector('[role="dialog"]') === null;`;

const DIALOG_BUTTON = (label: string) =>
  `//*[@role="dialog"]//button[normalize-space(.)="${label}"]`;

/** The operation's connection id, wherever its variables carry it. */
function connectionOf(variables: Record<string, unknown>): unknown {
  const input = variables.input as Record<string, unknown> | undefined;
  return variables.connectionId ?? input?.connectionId;
}

/** Whether `wanted` occurs in `names` in that order, not necessarily side by side. */
function inOrder(names: string[], wanted: string[]): boolean {
  let next = 0;
  for (const name of names) if (name === wanted[next]) next += 1;
  return next === wanted.length;
}

/** The chunks that arrived within `windowMs` of the one at `from`. */
function chunksWithin(
  record: AudioConnectionRecord,
  from: number,
  windowMs: number,
) {
  const start = record.chunks[from]!.at;
  return record.chunks.slice(from).filter((c) => c.at - start <= windowMs);
}

// The rate a new audio context of the page runs at, as the capture's does.
const CONTEXT_RATE = `
const context = new AudioContext();
const rate = context.sampleRate;
void context.close();
return rate;`;

describe.skipIf(binary === null)("going live in the application", () => {
  let cloud: FakeCloud;
  let desktop: Desktop;
  let app: AppSession;
  let trayIcon = 0;
  let exited: ExitStatus | null = null;
  const records = () => cloud.audio.connections;
  const operationsNamed = (name: string) =>
    cloud.operations.filter((o) => o.operation === name);
  const statusText = () => textOf(app, STATUS);
  const detailShown = () => present(app, DETAIL);
  // The host's connection is this computer's while "Exit hosting" is offered.
  const owned = () => present(app, button("Exit hosting", LIVE));
  // The control window as the X server has it mapped, not the docked icon,
  // which carries the product's name too.
  const controlShown = async () => {
    const shown = await outerDisplay
      .x("xdotool", ["search", "--onlyvisible", "--name", "^Parlino Vezoror$"])
      .catch(() => "");
    return shown.split("\n").some((id) => id !== "" && Number(id) !== trayIcon);
  };
  // A hidden window draws no frame the driver's click would wait for: the
  // window buttons are pressed with the X pointer.
  const pointer = windowPointer(
    () => outerDisplay,
    () => app,
  );
  // The tray's menu is Open, Settings…, Quit: the last item is one Up away.
  const quitFromTray = async () => {
    await desktop.openTrayMenu();
    await desktop.pressKey("Up");
    await desktop.pressKey("Return");
  };

  beforeAll(async () => {
    desktop = await startDesktop();
    await desktop.becomeTray();
    cloud = await startFakeCloud();
    cloud.seedUser({ username: USER, email: USER, name: "Live Host" });
    cloud.seedVenue({ venueId: "venue-1", hosts: [USER] });
    cloud.seedSession({
      sessionId: SESSION,
      venueId: "venue-1",
      hostUsername: USER,
      inputLanguage: "en",
      sessionName: SESSION_NAME,
    });
    // A worker already runs, so the go-live never waits for a status poll.
    cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);
    app = await startApp({ env: cloudEnv(cloud) });
    void app.exited.then((s) => (exited = s));
    trayIcon = await desktop.waitForDock();
    await pointControlAtCloud(app, cloud);
    await signInOnScreen(app, cloud, USER);
    // The session waits under "All": the list opens on the active ones.
    await click(app, button("All", '//*[@data-testid="hosted-session-list"]'));
    await click(app, button(`Open ${SESSION_NAME}`));
    await element(app, `[data-testid="session-workspace"][data-session-id="${SESSION}"]`, 20_000);
  }, 120_000);

  afterAll(async () => {
    await app?.stop();
    await cloud?.close();
    await desktop?.close();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  afterEach((context) =>
    keepFailedScreen(context.task.result?.state === "fail", exited === null ? app : undefined, "going-live"),
  );

  it("goes live: the service calls under one connection id and quit protection on", async () => {
    expect(await statusText()).toBe("Ready");
    await click(app, button("Start Session", LIVE));
    await element(app, button("Stop recording", LIVE), 30_000);
    expect(await statusText()).toBe("Live");
    expect(await detailShown()).toBe(false);
    expect(await owned()).toBe(true);

    // The go-live's steps in order (other reads may come between them).
    expect(operationsNamed("StartHostSession")).toHaveLength(1);
    expect(
      inOrder(
        cloud.operations.map((o) => o.operation),
        [
          "StartHostSession",
          "GetSessionInfo",
          "GetEcsServiceStatus",
          "UpdateHostAudioStreamStatus",
        ],
      ),
    ).toBe(true);
    expect(
      operationsNamed("UpdateHostAudioStreamStatus")[0]!.variables,
    ).toMatchObject({
      sessionId: SESSION,
      active: true,
    });
    expect(operationsNamed("RequestEcsScaleUp")).toEqual([]);
    await waitFor(
      () => operationsNamed("Heartbeat").length > 0,
      10_000,
      "the first heartbeat",
    );
    const heartbeat = operationsNamed("Heartbeat")[0]!.variables
      .input as Record<string, unknown>;
    expect(heartbeat).toMatchObject({ sessionId: SESSION, userType: "HOST" });

    const connectionId = connectionOf(
      operationsNamed("StartHostSession")[0]!.variables,
    );
    expect(typeof connectionId).toBe("string");
    for (const name of ["UpdateHostAudioStreamStatus", "Heartbeat"])
      expect(connectionOf(operationsNamed(name)[0]!.variables), name).toBe(
        connectionId,
      );
    expect(cloud.state.sessions.get(SESSION)?.hostConnectionId).toBe(
      connectionId,
    );
    expect(records()[0]!.metadata).toMatchObject({ connectionId });
    // The workspace names the connection the service was given.
    expect(await textOf(app, '[data-testid="session-workspace"] .ui-status-label')).toBe(
      `Connection: ${String(connectionId)}`,
    );
    await app.waitForLog(/set_quit_protection: protected=true/);
  });

  it("streams the mock microphone: metadata first, nothing before ready, 8192-byte chunks in real time", async () => {
    expect(records()).toHaveLength(1);
    const first = records()[0]!;
    expect(first.accepted).toBe(true);
    expect(first.token).toEqual({ valid: true, reason: null, username: USER });
    const fromClient = first.events.filter((e) => e.direction === "in");
    expect(fromClient[0]!.event).toBe("audio-metadata");
    const metadata = first.metadata as Record<string, unknown>;
    expect(Object.keys(metadata)).toEqual([
      "sessionId",
      "language",
      "connectionId",
      "sampleRate",
    ]);
    expect(metadata).toMatchObject({ sessionId: SESSION, language: "en" });
    const sampleRate = metadata.sampleRate as number;
    expect(sampleRate).toBe(await app.execute<number>(CONTEXT_RATE));

    // Three seconds of chunks from the second one on: the very first frame
    // may still hold the silence before the microphone's first samples.
    await waitFor(() => first.chunks.length >= 2, 10_000, "the first chunks");
    await waitFor(
      () => first.chunks.at(-1)!.at - first.chunks[1]!.at >= 3000,
      10_000,
      "3 s of chunks",
    );
    expect(first.chunks.every((c) => !c.beforeReady)).toBe(true);
    expect(first.chunks[0]!.at).toBeGreaterThanOrEqual(first.readyAt!);
    expect(first.chunks.every((c) => c.binary && c.bytes === 8192)).toBe(true);
    const measured = chunksWithin(first, 1, 3000);
    const frameMs = (4096 / sampleRate) * 1000;
    // Not slower than the microphone: frames arrive at least as often as
    // they fill. A page that stalls under load sends its backlog at once,
    // which only packs more frames into the window.
    const spacing =
      (measured.at(-1)!.at - measured[0]!.at) / (measured.length - 1);
    expect(spacing).toBeLessThan(frameMs * 1.2);
    // Not faster than the microphone: by every arrival, no more samples have
    // been sent than it has played since the server said ready (one frame's
    // grace for the audio sink's buffer, which the render runs ahead into).
    // Load only delays arrivals, so this holds however busy the machine is.
    const ahead = first.chunks.filter(
      (c, i) => (i + 1) * frameMs > c.at - first.readyAt! + 2 * frameMs,
    );
    expect(ahead).toEqual([]);
    // The mock microphone plays a tone throughout. A starved audio thread
    // renders an underrun as digital silence, which the capture passes on as
    // it must; a chunk of silence that no such gap explains is one the
    // capture lost or zeroed.
    expect(measured.some((c) => c.rms! > 0)).toBe(true);
    expect(unexplainedSilence(first.chunks)).toEqual([]);
  });

  it("fails on a server disconnect, sends nothing more, and comes back live on a new connection", async () => {
    const first = records()[0]!;
    cloud.audio.disconnect(first.id);
    await element(app, button("Retry audio", LIVE), 10_000);
    expect(await statusText()).toBe("Audio disconnected");
    expect(await textOf(app, DETAIL)).toBe("Audio server disconnected");
    expect(await owned()).toBe(true);
    const sent = first.chunks.length;
    // Half a second is many frames' worth: none may trickle out.
    await sleep(500);
    expect(first.chunks.length).toBe(sent);
    expect(first.endReason).toBe("server namespace disconnect");

    await click(app, button("Retry audio", LIVE));
    await element(app, button("Stop recording", LIVE), 30_000);
    expect(await statusText()).toBe("Live");
    expect(await detailShown()).toBe(false);
    expect(records()).toHaveLength(2);
    const second = records()[1]!;
    expect(second.id).not.toBe(first.id);
    expect(second.events.find((e) => e.direction === "in")?.event).toBe(
      "audio-metadata",
    );
    expect(second.metadata).toEqual(first.metadata);
    await waitFor(
      () => second.chunks.length >= 5,
      10_000,
      "chunks on the second connection",
    );
    expect(second.chunks.every((c) => !c.beforeReady && c.bytes === 8192)).toBe(
      true,
    );
  });

  it("takes a language saved in the edit panel and reconnects with the new language", async () => {
    const previous = records().at(-1)!;
    const form = '//*[@data-testid="session-edit-language"]';
    // The panel is drawn again once the session's stored edit state is in.
    await app.waitFor(
      `return document.querySelector('[data-testid="session-edit-language"] select')?.value === 'en';`,
      10_000,
    );
    await click(app, `${form}//select/option[@value="es"]`);
    await click(app, button("Save language", form));
    await waitFor(
      () => records().length === 3,
      20_000,
      "the connection after the edit",
    );
    await element(app, button("Stop recording", LIVE), 30_000);
    expect(await present(app, '[data-testid="session-edit-failure"]')).toBe(false);
    expect(await statusText()).toBe("Live");
    expect(await detailShown()).toBe(false);
    expect(await owned()).toBe(true);
    expect(
      operationsNamed("UpdateHostSessionLanguage").at(-1)!.variables,
    ).toMatchObject({
      sessionId: SESSION,
      inputLanguage: "es",
    });
    expect(previous.endedAt).not.toBeNull();
    expect(records()).toHaveLength(3);
    const third = records()[2]!;
    expect(third.events.find((e) => e.direction === "in")?.event).toBe(
      "audio-metadata",
    );
    expect(third.metadata).toEqual({
      ...(previous.metadata as object),
      language: "es",
    });
    await waitFor(
      () => third.chunks.length >= 3,
      10_000,
      "chunks after the edit",
    );
    expect(third.chunks.every((c) => !c.beforeReady)).toBe(true);
    await keepEndScreen(app, "going-live");
  });

  it("asks before quitting from the tray while live; Cancel keeps the session live", async () => {
    await pointer.click('[data-testid="titlebar-close"]');
    await expect.poll(controlShown, { timeout: 10_000 }).toBe(false);
    await quitFromTray();
    const dialog = await app.waitFor(FOCUSED_DIALOG, 10_000);
    expect(dialog).toEqual({
      title: "Quit with live sessions?",
      body: "1 session(s) are live. Quitting releases this computer's host connection. The session can stay live if another host continues.",
      buttons: [
        "Minimize to tray",
        "Exit hosting & quit",
        "End sessions & quit",
        "Cancel",
      ],
      focused: "Minimize to tray",
    });
    // Quit brought the hidden window back to ask.
    expect(await controlShown()).toBe(true);
    await keepEndScreen(app, "going-live-quit-dialog");

    await click(app, DIALOG_BUTTON("Cancel"));
    await app.waitFor(DIALOG_CLOSED, 5_000);
    expect(await statusText()).toBe("Live");
    expect(await owned()).toBe(true);
    const current = records().at(-1)!;
    const before = current.chunks.length;
    await waitFor(
      () => current.chunks.length > before,
      5_000,
      "chunks after Cancel",
    );
    expect(current.endedAt).toBeNull();
    expect(exited).toBeNull();
  });

  it("ends the session and the application from the dialog", async () => {
    const current = records().at(-1)!;
    await quitFromTray();
    await app.waitFor(FOCUSED_DIALOG, 10_000);
    // The reply may not come back: the application is going away.
    await click(app, DIALOG_BUTTON("End sessions & quit")).catch(() => null);

    const status = await Promise.race([
      app.exited,
      sleep(30_000).then(() => null),
    ]);
    expect(status).toEqual({ code: 0, signal: null });
    expect(operationsNamed("EndHostSession")).toHaveLength(1);
    expect(operationsNamed("EndHostSession")[0]!.variables).toMatchObject({
      sessionId: SESSION,
    });
    expect(cloud.state.sessions.get(SESSION)?.sessionStatus).toBe("TERMINATED");
    await waitFor(
      () => current.endedAt !== null,
      5_000,
      "the audio connection to end",
    );
    expect(cloud.audio.open).toEqual([]);
    const log = await app.readLog();
    const off = log.lastIndexOf("set_quit_protection: protected=false");
    expect(off).toBeGreaterThan(
      log.lastIndexOf("set_quit_protection: protected=true"),
    );
    await app.stop();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });
});
