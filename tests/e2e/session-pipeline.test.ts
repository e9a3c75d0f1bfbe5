// One session goes live from a page in real Chromium: the control window's
// own boot against the fake cloud's region, a real sign-in, the fake
// microphone through the real capture and audio transport, and the end.
import { createHash, X509Certificate } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TEST_REGION_CONFIG_KEY } from "../../web/src/foundation/region/config";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import { waitFor } from "../fake-cloud/node-client";
import { unexplainedSilence } from "../fake-cloud/audio";
import type { GoLivePage } from "./golive/goLivePage";
import { launchChromium, type ChromiumSession } from "./harness/chromium";
import { WEB_ROOT } from "./harness/webServer";

const REPO = fileURLToPath(new URL("../..", import.meta.url));
const HOST = "host@example.org";
const CONTENT_TYPES: Record<string, string> = {
  ".js": "text/javascript",
  ".css": "text/css",
};

/** 16-bit mono PCM WAV of a sine tone. */
function toneWav(seconds: number, rate: number, hz: number): Buffer {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write("WAVEfmt ", 8, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++)
    wav.writeInt16LE(
      Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * hz * i) / rate)),
      44 + i * 2,
    );
  return wav;
}

/** The base64 SHA-256 of the certificate's public key: Chromium accepts exactly that certificate. */
function spkiHash(pem: string): string {
  const der = new X509Certificate(pem).publicKey.export({
    type: "spki",
    format: "der",
  });
  return createHash("sha256").update(der).digest("base64");
}

let workDir = "";
let server: Server;
let cloud: FakeCloud;
let chromium: ChromiumSession;
let page: Page;

const call = <K extends keyof GoLivePage>(
  name: K,
  ...args: Parameters<GoLivePage[K]>
) =>
  page.evaluate(
    ([key, given]) =>
      (
        window as unknown as {
          __goLive: Record<string, (...a: unknown[]) => unknown>;
        }
      ).__goLive[key]!(...(given as unknown[])),
    [name, args] as const,
  ) as Promise<Awaited<ReturnType<GoLivePage[K]>>>;

beforeAll(async () => {
  workDir = await mkdtemp(path.join(tmpdir(), "vezoror-golive-"));
  const outDir = path.join(workDir, "dist");
  const result = (await build({
    root: WEB_ROOT,
    configFile: path.join(WEB_ROOT, "vite.config.ts"),
    logLevel: "error",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          goLivePage: path.join(REPO, "tests/e2e/golive/goLivePage.ts"),
        },
      },
    },
  })) as Rollup.RollupOutput | Rollup.RollupOutput[];
  const outputs = (Array.isArray(result) ? result : [result]).flatMap(
    (output) => output.output,
  );
  const entry = outputs.find(
    (item) =>
      item.type === "chunk" && item.isEntry && item.name === "goLivePage",
  );
  if (!entry) throw new Error("the build produced no go-live page script");
  const html = `<!doctype html><html><head><meta charset="utf-8"><title>go live</title><script type="module" src="/${entry.fileName}"></script></head><body></body></html>`;
  server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    if (url.pathname === "/") {
      response
        .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
        .end(html);
      return;
    }
    const file = path.join(
      outDir,
      path.normalize(decodeURIComponent(url.pathname)),
    );
    if (!file.startsWith(outDir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) =>
        response
          .writeHead(200, {
            "Content-Type":
              CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
          })
          .end(body),
      () => response.writeHead(404).end("not found"),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  cloud = await startFakeCloud();
  cloud.seedUser({ username: HOST, name: "Host" });
  cloud.seedVenue({ venueId: "v1" });
  cloud.scriptWorkers([{ runningCount: 1, desiredCount: 1 }]);

  const tone = path.join(workDir, "tone.wav");
  await writeFile(tone, toneWav(10, 48_000, 440));
  chromium = await launchChromium({
    fakeMicrophone: { audioFile: tone },
    args: [
      `--ignore-certificate-errors-spki-list=${spkiHash(cloud.certificate.cert)}`,
    ],
  });
  page = await chromium.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") console.log(`[page] ${message.text()}`);
  });
  await page.addInitScript(
    ([key, config]) => localStorage.setItem(key!, config!),
    [TEST_REGION_CONFIG_KEY, JSON.stringify(cloud.regionConfig())],
  );
  await page.goto(origin);
  await page.waitForFunction(() => "__goLive" in window);
}, 120_000);

afterAll(async () => {
  await chromium?.close();
  await cloud?.close();
  await new Promise((resolve) =>
    server ? server.close(resolve) : resolve(undefined),
  );
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe("a session pipeline in Chromium against the service", () => {
  it("boots, signs in, goes live with the microphone streaming and ends", async () => {
    expect(await call("boot")).toEqual({ completed: true });
    expect(await call("requestCode", HOST)).toBe("otp");
    expect(await call("verify", cloud.lastCode(HOST) ?? "")).toBe(true);

    const session = cloud.seedSession({
      venueId: "v1",
      hostUsername: HOST,
      inputLanguage: "de",
    });
    const sessionId = session.sessionId;
    const since = cloud.operations.length;
    const audioSince = cloud.audio.connections.length;

    expect(await call("goLive", sessionId)).toBe("live");
    expect(await call("status", sessionId)).toMatchObject({
      phase: "live",
      sessionId,
      detail: null,
      busy: false,
    });
    expect(await call("ownedCount")).toBe(1);

    const operations = cloud.operations.slice(since);
    const GO_LIVE = [
      "StartHostSession",
      "GetSessionInfo",
      "GetEcsServiceStatus",
      "UpdateHostAudioStreamStatus",
    ];
    // The pipeline reads the session once before the start, for its language.
    expect(
      operations
        .map((o) => o.operation)
        .filter((name) => GO_LIVE.includes(name)),
    ).toEqual(["GetSessionInfo", ...GO_LIVE]);
    const connectionIds = new Set(
      operations
        .map((o) => (o.variables as Record<string, unknown>).connectionId)
        .filter((id): id is string => typeof id === "string"),
    );
    expect(connectionIds.size).toBe(1);
    const [connectionId] = [...connectionIds];
    expect(session.hostConnectionId).toBe(connectionId);
    expect(session.audioStreamActive).toBe(true);

    const connections = cloud.audio.connections.slice(audioSince);
    expect(connections).toHaveLength(1);
    const audio = connections[0]!;
    expect(audio.token).toMatchObject({ valid: true, username: HOST });
    expect(audio.accepted).toBe(true);
    await waitFor(() => audio.chunks.length >= 5, 15_000, "audio chunks");
    const fromPage = audio.events.filter((event) => event.direction === "in");
    expect(fromPage[0]?.event).toBe("audio-metadata");
    expect(audio.metadata).toMatchObject({
      sessionId,
      language: "de",
      connectionId,
    });
    expect(
      (audio.metadata as { sampleRate: number }).sampleRate,
    ).toBeGreaterThanOrEqual(8000);
    for (const chunk of audio.chunks) {
      expect(chunk.bytes).toBe(8192);
      expect(chunk.beforeReady).toBe(false);
    }
    // The tone in every chunk but the silence a stall of the browser's
    // audio thread explains (it renders an underrun as digital silence).
    expect(audio.chunks.some((chunk) => chunk.rms! > 0)).toBe(true);
    expect(unexplainedSilence(audio.chunks)).toEqual([]);

    const before = cloud.operations.length;
    expect(await call("endSession", sessionId)).toMatchObject({
      participantCount: expect.any(Number),
    });
    expect(cloud.operations.slice(before).map((o) => o.operation)).toContain(
      "EndHostSession",
    );
    expect(await call("status", sessionId)).toMatchObject({ phase: "ended" });
    expect(await call("ownedCount")).toBe(0);
    expect(session.sessionStatus).toBe("TERMINATED");
    await waitFor(
      () => audio.endedAt != null,
      10_000,
      "the audio connection closed",
    );
    const chunksAtEnd = audio.chunks.length;
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(audio.chunks.length).toBe(chunksAtEnd);
  });
});
