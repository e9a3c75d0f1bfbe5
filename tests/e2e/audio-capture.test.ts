// Capture in real Chromium: a page built with the web UI's own Vite
// configuration, served under the release content security policy, captures
// a fake microphone that plays a generated tone. The worklet must arrive as
// its own compiled script under /assets/ and deliver whole frames at the
// rate of the audio clock until the stop.
import { readFile, readdir, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { build, type Rollup } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CaptureReport } from './capture/capturePage';
import { launchChromium, type ChromiumSession } from './harness/chromium';
import { WEB_ROOT } from './harness/webServer';

const REPO = fileURLToPath(new URL('../..', import.meta.url));
const WORKLET_FILE = /^pcm-worklet-processor-[A-Za-z0-9_-]+\.js$/;
const FRAME_SAMPLES = 4096;

/** 16-bit mono PCM WAV of a sine tone. */
function toneWav(seconds: number, rate: number, hz: number, amplitude: number): Buffer {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    wav.writeInt16LE(Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + i * 2);
  }
  return wav;
}

/** The release policy of config/policy.json as a header value. */
async function releasePolicy(): Promise<string> {
  const policy = JSON.parse(await readFile(path.join(REPO, 'config/policy.json'), 'utf8')) as {
    domains: Record<string, string>;
    csp: { release: string[][] };
  };
  return policy.csp.release
    .map((directive) =>
      directive.join(' ').replace(/\{(\w+)\}/g, (_all, key: string) => policy.domains[key] ?? ''),
    )
    .join('; ');
}

const CONTENT_TYPES: Record<string, string> = {
  '.js': 'text/javascript',
  '.css': 'text/css',
};

let workDir = '';
let outDir = '';
let server: Server;
let chromium: ChromiumSession;
let page: Page;
/** What the server answered, request by request. */
const served: { path: string; status: number; type: string }[] = [];

beforeAll(async () => {
  workDir = await mkdtemp(path.join(tmpdir(), 'vezoror-capture-'));
  outDir = path.join(workDir, 'dist');
  const result = (await build({
    root: WEB_ROOT,
    configFile: path.join(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          capturePage: path.join(REPO, 'tests/e2e/capture/capturePage.ts'),
        },
      },
    },
  })) as Rollup.RollupOutput | Rollup.RollupOutput[];
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((output) => output.output);
  const entry = outputs.find((item) => item.type === 'chunk' && item.isEntry && item.name === 'capturePage');
  if (!entry) throw new Error('the build produced no capture page script');
  const html = `<!doctype html><html><head><meta charset="utf-8"><title>capture</title><script type="module" src="/${entry.fileName}"></script></head><body></body></html>`;
  const csp = await releasePolicy();
  server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    if (url.pathname === '/') {
      response.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Security-Policy': csp,
      });
      response.end(html);
      return;
    }
    const file = path.join(outDir, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(outDir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) => {
        const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
        served.push({ path: url.pathname, status: 200, type });
        response.writeHead(200, {
          'Content-Type': type,
          'Content-Security-Policy': csp,
        });
        response.end(body);
      },
      () => {
        served.push({ path: url.pathname, status: 404, type: '' });
        response.writeHead(404).end('not found');
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const tone = path.join(workDir, 'tone.wav');
  await writeFile(tone, toneWav(10, 48_000, 440, 0.5));
  chromium = await launchChromium({ fakeMicrophone: { audioFile: tone } });
  page = await chromium.newPage();
  await page.goto(origin);
  await page.waitForFunction(() => '__capture' in window);
}, 90_000);

afterAll(async () => {
  await chromium?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

const report = () =>
  page.evaluate(() => (window as unknown as { __capture: { report(): CaptureReport } }).__capture.report());

describe('capturing a microphone in Chromium', () => {
  it('builds the worklet as one compiled script among the assets', async () => {
    const workletFiles = (await readdir(path.join(outDir, 'assets'))).filter((name) =>
      WORKLET_FILE.test(name),
    );
    expect(workletFiles).toHaveLength(1);
    const source = await readFile(path.join(outDir, 'assets', workletFiles[0]!), 'utf8');
    expect(source).toContain('registerProcessor(`audio-processor-worklet`');
    // The audio worklet scope has neither.
    expect(source).not.toMatch(/\b(self|document|window)\b/);
  });

  it('streams whole frames at the audio clock until the stop, then closes the context', async () => {
    const started = await page.evaluate(() =>
      (
        window as unknown as {
          __capture: {
            start(): Promise<{ sampleRate: number; contextState: string }>;
          };
        }
      ).__capture.start(),
    );
    expect(started.contextState).toBe('running');
    const worklet = served.filter((response) => response.path.startsWith('/assets/pcm-worklet-processor-'));
    expect(worklet).toHaveLength(1);
    expect(worklet[0]).toMatchObject({ status: 200, type: 'text/javascript' });
    expect(worklet[0]!.path.slice('/assets/'.length)).toMatch(WORKLET_FILE);

    await page.waitForFunction(
      () => {
        const frames = (window as unknown as { __capture: { report(): CaptureReport } }).__capture.report()
          .frames;
        return frames.length > 1 && frames.at(-1)!.at - frames[0]!.at >= 3000;
      },
      undefined,
      { timeout: 15_000 },
    );
    const live = await report();
    expect(live.startedRate).toBe(started.sampleRate);
    expect(live.others).toEqual([]);
    for (const frame of live.frames) {
      expect(frame).toMatchObject({
        bytes: FRAME_SAMPLES * 2,
        samples: FRAME_SAMPLES,
      });
      expect(frame.level).toBeGreaterThan(0);
    }
    // The tone comes through, not silence.
    expect(Math.max(...live.frames.map((frame) => frame.peak))).toBeGreaterThan(1000);
    const first = live.frames[0]!;
    const last = live.frames.at(-1)!;
    const frameMs = (FRAME_SAMPLES / started.sampleRate) * 1000;
    // Not slower than the microphone: a page that stalls delivers its
    // backlog at once, which only packs more frames in.
    const meanMs = (last.at - first.at) / (live.frames.length - 1);
    expect(meanMs).toBeLessThan(frameMs * 1.15);
    // Not faster: by every arrival no more samples than the microphone has
    // played since the recording was asked for (two frames' grace for the
    // audio sink's buffer). Load only delays arrivals.
    const ahead = live.frames.filter(
      (frame, i) => (i + 1) * frameMs > frame.at - live.requestedAt! + 2 * frameMs,
    );
    expect(ahead).toEqual([]);

    const countAtStop = await page.evaluate(() => {
      const capture = (
        window as unknown as {
          __capture: { stop(): void; report(): CaptureReport };
        }
      ).__capture;
      capture.stop();
      return capture.report().frames.length;
    });
    await page.waitForFunction(
      () =>
        (window as unknown as { __capture: { report(): CaptureReport } }).__capture.report().contextState ===
        'closed',
      undefined,
      { timeout: 5000 },
    );
    // Several frame periods later, nothing more has arrived.
    await page.waitForTimeout(Math.ceil(frameMs * 4));
    const after = await report();
    expect(after.frames).toHaveLength(countAtStop);
    expect(after.others).toEqual([]);
  });
});
