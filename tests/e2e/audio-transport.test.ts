// The web UI's audio transport with the real Socket.IO client, in Node,
// against the fake cloud's audio ingest server.
import { io } from "socket.io-client";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { waitFor } from "../fake-cloud/node-client";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import {
  createAudioPipeline,
  type AudioPipeline,
  type AudioTransportError,
  type AudioTransportState,
} from "../../web/src/live/audioPipeline";
import {
  adaptSocketFactory,
  type ClientSocket,
} from "../../web/src/live/audioSocket";
import { QuitProtection } from "../../web/src/live/quitProtection";
import type { TimerHandle } from "../../web/src/foundation/timers";

const HOST = "host@example.org";
// The ready timers run this many times faster than asked, so no test waits 10 s.
const TIME_SCALE = 20;

let cloud: FakeCloud;
let pipeline: AudioPipeline | null = null;
/** The client sockets the transports made, newest last. */
const clientSockets: ReturnType<typeof io>[] = [];

beforeAll(async () => {
  cloud = await startFakeCloud();
  cloud.seedUser({ username: HOST });
});

afterEach(() => {
  pipeline?.disconnect();
  pipeline = null;
  cloud.audio.setReadyMode("immediate");
  cloud.audio.refuseTokens(false);
  cloud.audio.refuseConnections(0);
});

afterAll(async () => {
  await cloud?.close();
});

function transport(
  getIdToken: () => Promise<string | null> = async () =>
    cloud.tokensFor(HOST).IdToken,
) {
  const errors: AudioTransportError[] = [];
  const failures: AudioTransportError[] = [];
  const states: AudioTransportState[] = [];
  const timerDelays: number[] = [];
  const made = createAudioPipeline({
    socketFactory: adaptSocketFactory((url, options) => {
      const socket = io(url, {
        ...options,
        transports: [...options.transports],
        ca: cloud.certificate.cert,
        // Short reconnection waits keep the tests quick; the server does not see them.
        reconnectionDelay: 50,
        reconnectionDelayMax: 100,
      });
      clientSockets.push(socket);
      return socket as unknown as ClientSocket;
    }),
    getIdToken,
    onError: (error) => errors.push(error),
    startTimeout: (callback, ms) => {
      timerDelays.push(ms);
      return setTimeout(callback, ms / TIME_SCALE) as unknown as TimerHandle;
    },
    stopTimeout: (handle) => clearTimeout(handle as unknown as NodeJS.Timeout),
    quitProtection: new QuitProtection(),
  });
  made.onTransportFailure((failure) => failures.push(failure));
  made.onTransportStateChange((state) => states.push(state));
  pipeline = made;
  const params = {
    audioUrl: `${cloud.region().audioUrl}/`,
    sessionId: "s-1",
    language: "en",
    connectionId: "c-1",
    sampleRate: 48000,
  };
  const since = cloud.audio.connections.length;
  const records = () => cloud.audio.connections.slice(since);
  return {
    pipeline: made,
    errors,
    failures,
    states,
    timerDelays,
    params,
    records,
  };
}

/** Worklet frames numbered from 1 in their first sample, one every 5 ms, from now on. */
function pump(target: AudioPipeline) {
  let next = 1;
  const sentWhileNotReady = new Set<number>();
  const timer = setInterval(() => {
    const samples = new Int16Array(4096).fill(100);
    samples[0] = next;
    if (!target.isReady) sentWhileNotReady.add(next);
    target.ingestWorkletMessage({
      type: "audio-data",
      buffer: samples.buffer,
      samples: 4096,
      level: 0.01,
    });
    next += 1;
  }, 5);
  return {
    sentWhileNotReady,
    stop: () => clearInterval(timer),
    sent: () => next - 1,
  };
}

describe("streaming to the audio ingest", () => {
  it("announces the stream first on every connection and sends no audio outside ready", async () => {
    const t = transport();
    const frames = pump(t.pipeline);
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
    await waitFor(
      () => (t.records()[0]?.chunks.length ?? 0) >= 5,
      10_000,
      "chunks on the first connection",
    );

    expect(cloud.audio.closeTransport()).toBe(1);
    await waitFor(
      () => t.states.length === 2,
      10_000,
      "reconnecting and ready",
    );
    await waitFor(
      () => (t.records()[1]?.chunks.length ?? 0) >= 5,
      10_000,
      "chunks on the second connection",
    );
    frames.stop();
    t.pipeline.disconnect();

    expect(t.states).toEqual(["reconnecting", "ready"]);
    expect(t.failures).toEqual([]);
    const records = t.records();
    expect(records).toHaveLength(2);
    for (const record of records) {
      expect(record.events[0]).toMatchObject({
        direction: "in",
        event: "audio-metadata",
        payload: {
          sessionId: "s-1",
          language: "en",
          connectionId: "c-1",
          sampleRate: 48000,
        },
      });
      expect(
        record.chunks.every(
          (chunk) => !chunk.beforeReady && chunk.binary && chunk.bytes === 8192,
        ),
      ).toBe(true);
    }
    // Frames made while the connection was down (and before the first ready) never reach the server.
    const arrived = records.flatMap((record) =>
      record.chunks.map((chunk) => chunk.first[0]!),
    );
    expect(frames.sentWhileNotReady.size).toBeGreaterThan(0);
    expect(
      arrived.filter((frame) => frames.sentWhileNotReady.has(frame)),
    ).toEqual([]);
    expect(arrived).toEqual([...arrived].sort((a, b) => a - b));
  });

  it("drops the frames the client held back after an expired ping instead of sending them on the next connection", async () => {
    const t = transport();
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
    // As if no ping had come for too long: the client notices at the next
    // emit, holds that emit and the ones after it back, and closes a tick later.
    const engine = clientSockets.at(-1)!.io.engine as unknown as {
      _pingTimeoutTime: number;
    };
    engine._pingTimeoutTime = 1;
    for (const frame of [901, 902, 903]) {
      const samples = new Int16Array(4096);
      samples[0] = frame;
      t.pipeline.sendChunk(samples.buffer);
    }
    await waitFor(
      () => t.states.length === 2,
      10_000,
      "reconnecting and ready",
    );
    await new Promise((resolve) => setTimeout(resolve, 200));

    const records = t.records();
    expect(records).toHaveLength(2);
    expect(records[0]!.endReason).not.toBeNull();
    expect(records[1]!.events.map((event) => event.event)).toEqual([
      "audio-metadata",
      "audio-ready",
    ]);
    expect(records.flatMap((record) => record.chunks)).toEqual([]);
  });

  it("fails the stream when the server disconnects it, and does not reconnect", async () => {
    const t = transport();
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
    cloud.audio.disconnect(t.records()[0]!.id);
    await waitFor(() => t.failures.length === 1, 10_000, "failure");
    expect(t.failures).toEqual([
      { code: "SERVER_DISCONNECT", message: "Audio server disconnected" },
    ]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(t.records()).toHaveLength(1);
  });

  it("fails the stream with RECONNECT_FAILED after three refused reconnection attempts", async () => {
    const t = transport();
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
    const refusedBefore = cloud.audio.refusedRequests.length;
    cloud.audio.refuseConnections(3);
    cloud.audio.closeTransport();
    await waitFor(() => t.failures.length === 1, 20_000, "failure");
    expect(t.failures).toEqual([
      { code: "RECONNECT_FAILED", message: "Audio connection lost" },
    ]);
    expect(t.states).toEqual(["reconnecting"]);
    expect(cloud.audio.refusedRequests.length - refusedBefore).toBe(3);
    // The attempts in between went to onError only.
    expect(
      t.errors.slice(0, -1).every((error) => error.code === "CONNECT_ERROR"),
    ).toBe(true);
  });

  it("fails the stream when its token is refused on reconnection, so a retry can take a fresh one", async () => {
    const t = transport();
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
    cloud.audio.refuseTokens();
    cloud.audio.closeTransport();
    await waitFor(() => t.failures.length === 1, 10_000, "failure");
    expect(t.failures).toEqual([
      { code: "CONNECT_ERROR", message: "Unauthorized" },
    ]);
    expect(t.pipeline.socket).toBeNull();
    expect(t.records().map((record) => record.refusal)).toEqual([
      null,
      "tokens refused",
    ]);

    cloud.audio.refuseTokens(false);
    await expect(t.pipeline.connect(t.params)).resolves.toBe(true);
  });

  it.each([
    {
      name: "a bad token",
      token: "not-a-token",
      refuse: 0,
      error: { code: "CONNECT_ERROR", message: "Unauthorized" },
      records: 1,
      refused: 0,
    },
    {
      name: "a refused first connection",
      token: null,
      refuse: 1,
      error: { code: "CONNECT_ERROR", message: "websocket error" },
      records: 0,
      refused: 1,
    },
  ])(
    "ends the first connection on $name without retrying",
    async ({ token, refuse, error, records, refused }) => {
      const t = transport(async () => token ?? cloud.tokensFor(HOST).IdToken);
      cloud.audio.refuseConnections(refuse);
      const refusedBefore = cloud.audio.refusedRequests.length;
      await expect(t.pipeline.connect(t.params)).resolves.toBe(false);
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(t.errors).toEqual([error]);
      expect(t.records()).toHaveLength(records);
      expect(cloud.audio.refusedRequests.length - refusedBefore).toBe(refused);
    },
  );

  it('gives up with "Connection timeout" when the server never gets ready', async () => {
    cloud.audio.setReadyMode("never");
    const t = transport();
    await expect(t.pipeline.connect(t.params)).resolves.toBe(false);
    expect(t.errors).toEqual([
      { code: "TIMEOUT", message: "Connection timeout" },
    ]);
    expect(t.timerDelays).toEqual([10_000]);
    await waitFor(
      () => t.records()[0]?.endReason !== null,
      10_000,
      "the server to see the close",
    );
    expect(t.records()[0]).toMatchObject({
      accepted: true,
      endReason: "client namespace disconnect",
      chunks: [],
    });
  });
});
