// One session's go-live lifecycle, in Node, over the web UI's real audio
// transport (the real Socket.IO client), gateways, worker orchestrator and
// stores against the fake cloud. The capture is synthetic: numbered frames,
// so the test can tell which connection each chunk came from. A live edit of
// the session runs on the same set-up.
import { Amplify } from "aws-amplify";
import {
  confirmSignIn,
  fetchAuthSession,
  signIn,
  signOut,
} from "aws-amplify/auth";
import { io } from "socket.io-client";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  connectionGateway,
  hostGateway,
  sessionEditGateway,
} from "../../web/src/foundation/graphql";
import { HeartbeatStore, HostStore } from "../../web/src/foundation/stores";
import type { TimerHandle } from "../../web/src/foundation/timers";
import { createAudioPipeline } from "../../web/src/live/audioPipeline";
import {
  adaptSocketFactory,
  type ClientSocket,
} from "../../web/src/live/audioSocket";
import { createEcsOrchestrator } from "../../web/src/live/ecsOrchestrator";
import {
  runGoLiveSequence,
  runResumeActiveSequence,
} from "../../web/src/live/goLiveSequence";
import { LifecycleController } from "../../web/src/live/lifecycleController";
import { QuitProtection } from "../../web/src/live/quitProtection";
import {
  configureSessionEditor,
  submitSessionEdit,
} from "../../web/src/live/sessionEditor";
import { manualTimers } from "../../web/src/live/testing";
import { trustFakeCloud, waitFor } from "../fake-cloud/node-client";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";

const HOST = "host@example.org";
const CONNECTION = "c-this-computer";

let cloud: FakeCloud;
let untrust: () => void;

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: "Host" });
  cloud.seedVenue({ venueId: "v1" });
  Amplify.configure(cloud.amplifyConfig());
  await signIn({
    username: HOST,
    options: { authFlowType: "CUSTOM_WITHOUT_SRP" },
  });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? "" });
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

/** A frame every 5 ms while started, its first sample numbered from 1. */
function syntheticCapture(deliver: (message: unknown) => void) {
  let next = 1;
  let timer: ReturnType<typeof setInterval> | null = null;
  return {
    running: () => timer !== null,
    start: async () => {
      timer ??= setInterval(() => {
        const samples = new Int16Array(4096).fill(100);
        samples[0] = next++;
        deliver({
          type: "audio-data",
          buffer: samples.buffer,
          samples: 4096,
          level: 0.01,
        });
      }, 5);
    },
    stop: () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}

function wire() {
  const commands: Array<Record<string, unknown>> = [];
  const audio = createAudioPipeline({
    socketFactory: adaptSocketFactory(
      (url, options) =>
        io(url, {
          ...options,
          transports: [...options.transports],
          ca: cloud.certificate.cert,
        }) as unknown as ClientSocket,
    ),
    getIdToken: async () =>
      (await fetchAuthSession()).tokens?.idToken?.toString() ?? null,
    hostAudio: connectionGateway,
    invoke: async (_name, args) => {
      commands.push(args);
    },
    quitProtection: new QuitProtection(),
  });
  // The heartbeat's 30 s beat is armed but never fired.
  const intervals = new Map<number, number>();
  let intervalId = 0;
  const heartbeat = new HeartbeatStore({
    gateway: connectionGateway,
    setIntervalFn: (_callback, delayMs) => {
      intervals.set(++intervalId, delayMs);
      return intervalId as unknown as TimerHandle;
    },
    clearIntervalFn: (handle) => {
      intervals.delete(handle as unknown as number);
    },
    onVisibilityRegained: () => () => undefined,
  });
  const host = new HostStore({
    gateway: hostGateway,
    liveSession: { applySessionStart: () => undefined },
  });
  const capture = syntheticCapture(audio.ingestWorkletMessage.bind(audio));
  const controller = new LifecycleController({
    runGoLiveSequence,
    runResumeActiveSequence,
    audioPipeline: audio,
    hostStore: host,
    sessionStore: {
      startHeartbeat: heartbeat.startHeartbeat,
      stopHeartbeat: heartbeat.stopHeartbeat,
      api: connectionGateway,
    },
    ecsOrchestrator: createEcsOrchestrator(hostGateway, manualTimers()),
    getConnectionId: () => CONNECTION,
    fetchSessionInfo: hostGateway.fetchSessionInfo,
    getAudioConfig: () => ({
      language: "en",
      sampleRate: 48000,
      audioUrl: cloud.region().audioUrl,
    }),
    startCapture: capture.start,
    stopCapture: capture.stop,
    switchCaptureDevice: async () => true,
  });
  return {
    controller,
    heartbeat,
    capture,
    heartbeatRunning: () => intervals.size > 0,
    quitProtection: () => commands.at(-1)?.protected,
  };
}

const firstSamples = (record: { chunks: Array<{ first: number[] }> }) =>
  record.chunks.map((chunk) => chunk.first[0]!);

describe("a hosted session's lifecycle against the service", () => {
  it("goes live, loses the server, recovers on a new connection and exits once the service confirms", async () => {
    cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);
    const session = cloud.seedSession({ venueId: "v1", hostUsername: HOST });
    const sessionId = session.sessionId;
    const { controller, capture, heartbeatRunning, quitProtection } = wire();
    const since = cloud.audio.connections.length;
    const records = () => cloud.audio.connections.slice(since);

    expect(await controller.goLive(sessionId)).toBe("live");
    expect(controller.status).toMatchObject({
      phase: "live",
      detail: null,
      busy: false,
    });
    expect(session.hostConnectionId).toBe(CONNECTION);
    expect(session.audioStreamActive).toBe(true);
    expect(heartbeatRunning()).toBe(true);
    expect(quitProtection()).toBe(true);
    const first = records()[0]!;
    expect(first.metadata).toEqual({
      sessionId,
      language: "en",
      connectionId: CONNECTION,
      sampleRate: 48000,
    });
    await waitFor(() => first.chunks.length >= 5, 10_000, "chunks");
    expect(first.chunks.every((chunk) => !chunk.beforeReady)).toBe(true);

    cloud.audio.disconnect(first.id);
    await waitFor(
      () => controller.status.phase === "audio-failed",
      10_000,
      "audio-failed",
    );
    expect(controller.status.detail).toBe("Audio server disconnected");
    expect(capture.running()).toBe(false);
    const lastOld = Math.max(...firstSamples(first));
    const stopped = first.chunks.length;
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(first.chunks.length).toBe(stopped);
    expect(controller.hasHostOwnership).toBe(true);

    expect(await controller.retryAudio()).toBe("live");
    expect(controller.status.detail).toBeNull();
    expect(records()).toHaveLength(2);
    const second = records()[1]!;
    expect(second.id).not.toBe(first.id);
    await waitFor(() => second.chunks.length >= 3, 10_000, "chunks again");
    const fromClient = second.events.filter(
      (event) => event.direction === "in",
    );
    expect(fromClient[0]?.event).toBe("audio-metadata");
    expect(second.metadata).toEqual(first.metadata);
    // Nothing captured before the loss goes out on the new connection.
    expect(Math.min(...firstSamples(second))).toBeGreaterThan(lastOld);

    // The service still names this computer the first time it is asked.
    cloud.answerNext("getMyHostConnection", { hostConnectionId: CONNECTION });
    await controller.exitSession();
    expect(controller.status).toMatchObject({
      phase: "release-unconfirmed",
      detail: "Exit unconfirmed; HOST ownership remains protected",
      busy: false,
    });
    expect(controller.hasHostOwnership).toBe(true);
    expect(heartbeatRunning()).toBe(true);
    expect(quitProtection()).toBe(true);
    expect(capture.running()).toBe(false);

    await controller.retryRelease();
    expect(controller.status).toMatchObject({
      phase: "ended",
      detail: null,
      busy: false,
    });
    expect(controller.hasHostOwnership).toBe(false);
    expect(heartbeatRunning()).toBe(false);
    expect(quitProtection()).toBe(false);
    expect(session.hostConnectionId).toBeNull();
    expect(session.sessionStatus).toBe("ACTIVE");
  });
});

describe("a live edit of a hosted session against the service", () => {
  it("stops the audio, changes the language, reads the session and reconnects with the new language", async () => {
    cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);
    const session = cloud.seedSession({
      venueId: "v1",
      hostUsername: HOST,
      inputLanguage: "en",
    });
    const sessionId = session.sessionId;
    const { controller, heartbeat } = wire();
    const edits = sessionEditGateway;
    // Bound as the boot binds them, over this set-up's one lifecycle.
    configureSessionEditor({
      fetchSessionInfo: (id) => hostGateway.fetchSessionInfo(id),
      updateSessionWifi: edits.updateSessionWifi,
      updateSessionSchedule: edits.updateSessionSchedule,
      updateHostSessionLanguage: edits.updateHostSessionLanguage,
      updateSessionContext: edits.updateSessionContext,
      updateSessionEndpointDelay: edits.updateSessionEndpointDelay,
      getConnectionId: () =>
        heartbeat.currentConnectionId || heartbeat.connectionId || "",
      wasRecording: () => controller.status.phase === "live",
      stopAudio: () => controller.stopRecording(),
      restartAudio: async () => (await controller.retryAudio()) === "live",
    });
    const since = cloud.audio.connections.length;
    const records = () => cloud.audio.connections.slice(since);

    expect(await controller.goLive(sessionId)).toBe("live");
    const first = records()[0]!;
    await waitFor(() => first.chunks.length >= 3, 10_000, "chunks");
    const mark = cloud.operations.length;

    expect(
      await submitSessionEdit(
        { sessionId },
        { kind: "language", inputLanguage: "es" },
      ),
    ).toEqual({ ok: true });

    const edit = cloud.operations
      .slice(mark)
      .filter((record) =>
        [
          "UpdateHostAudioStreamStatus",
          "UpdateHostSessionLanguage",
          "GetSessionInfo",
        ].includes(record.operation),
      )
      .map((record) => [record.operation, record.variables]);
    expect(edit).toEqual([
      [
        "UpdateHostAudioStreamStatus",
        { sessionId, connectionId: CONNECTION, active: false },
      ],
      [
        "UpdateHostSessionLanguage",
        { sessionId, connectionId: CONNECTION, inputLanguage: "es" },
      ],
      // The edit's read, then the restart's own read of the language.
      ["GetSessionInfo", { sessionId }],
      ["GetSessionInfo", { sessionId }],
      [
        "UpdateHostAudioStreamStatus",
        { sessionId, connectionId: CONNECTION, active: true },
      ],
    ]);
    expect(controller.status).toMatchObject({
      phase: "live",
      detail: null,
      busy: false,
    });
    expect(controller.hasHostOwnership).toBe(true);
    expect(first.endedAt).toBeTruthy();

    expect(records()).toHaveLength(2);
    const second = records()[1]!;
    const fromClient = second.events.filter(
      (event) => event.direction === "in",
    );
    expect(fromClient[0]).toMatchObject({
      event: "audio-metadata",
      payload: { sessionId, language: "es", connectionId: CONNECTION },
    });
    await waitFor(() => second.chunks.length >= 3, 10_000, "chunks again");

    await controller.endSession();
    expect(controller.status.phase).toBe("ended");
  });
});
