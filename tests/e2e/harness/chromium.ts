// Headless Chromium (Debian's package) for browser-level tests. Each session
// gets its own profile and its own directory for screenshots.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const CHROMIUM_PATH = process.env.VEZOROR_CHROMIUM ?? '/usr/bin/chromium';

// What works on this machine: no sandbox (root, containers), no GPU, and
// nothing that reaches out to the network on its own.
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface FakeMicrophone {
  /** A WAV file to play as the microphone; Chromium's beep otherwise. */
  audioFile?: string;
}

export interface ChromiumOptions {
  /** Give pages a fake microphone that needs no permission prompt. */
  fakeMicrophone?: boolean | FakeMicrophone;
  /** Further command-line flags. */
  args?: string[];
  /** Bound on starting the browser. */
  launchTimeoutMs?: number;
}

export interface ChromiumSession {
  browser: Browser;
  context: BrowserContext;
  /** Where screenshots go; removed on close unless VEZOROR_KEEP_ARTIFACTS is set. */
  artifactsDir: string;
  newPage(): Promise<Page>;
  /** Saves a full-page PNG named `<name>.png` and answers its path. */
  screenshot(page: Page, name: string): Promise<string>;
  close(): Promise<void>;
}

export function fakeMicrophoneFlags(microphone: boolean | FakeMicrophone | undefined): string[] {
  if (!microphone) return [];
  // A page that captures must also run its audio context, which otherwise
  // stays suspended until a user gesture that headless tests never make.
  const flags = [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (typeof microphone === 'object' && microphone.audioFile) {
    flags.push(`--use-file-for-fake-audio-capture=${path.resolve(microphone.audioFile)}`);
  }
  return flags;
}

export async function launchChromium(options: ChromiumOptions = {}): Promise<ChromiumSession> {
  const artifactsDir = await mkdtemp(path.join(tmpdir(), 'vezoror-chromium-'));
  const args = [...CHROMIUM_FLAGS, ...fakeMicrophoneFlags(options.fakeMicrophone), ...(options.args ?? [])];
  let browser: Browser;
  try {
    // playwright gives every launch a fresh temporary profile of its own.
    browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args,
      timeout: options.launchTimeoutMs ?? 30_000,
    });
  } catch (error) {
    await rm(artifactsDir, { recursive: true, force: true });
    throw error;
  }
  const context = await browser.newContext(options.fakeMicrophone ? { permissions: ['microphone'] } : {});
  let screenshots = 0;
  return {
    browser,
    context,
    artifactsDir,
    newPage: () => context.newPage(),
    async screenshot(page, name) {
      const safe = name.replace(/[^A-Za-z0-9._-]/g, '_') || `shot-${++screenshots}`;
      const file = path.join(artifactsDir, `${safe}.png`);
      await page.screenshot({ path: file, fullPage: true });
      return file;
    },
    async close() {
      await context.close().catch(() => {});
      await browser.close().catch(() => {});
      if (!process.env.VEZOROR_KEEP_ARTIFACTS) await rm(artifactsDir, { recursive: true, force: true });
    },
  };
}
