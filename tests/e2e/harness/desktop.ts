// A stand-in desktop for the whole-application tests: the X11 helper of
// x11-desktop.c (tray manager, mouse, keyboard, clipboard), built once per test process
// with the system's C compiler and driven over its standard input.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);
const SOURCE = new URL('./x11-desktop.c', import.meta.url).pathname;

let built: Promise<{ dir: string; binary: string }> | null = null;

async function buildHelper(): Promise<{ dir: string; binary: string }> {
  const dir = await mkdtemp(path.join(tmpdir(), 'vezoror-x11-desktop-'));
  const binary = path.join(dir, 'x11-desktop');
  const cc = process.env.CC ?? 'cc';
  try {
    await run(cc, ['-std=c11', '-D_POSIX_C_SOURCE=200809L', '-O1', '-o', binary, SOURCE, '-lX11', '-lXtst'], {
      timeout: 30_000,
    });
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    throw new Error(
      `desktop: building ${SOURCE} failed (needs cc, libx11-dev, libxtst-dev): ${String(error)}`,
    );
  }
  process.once('exit', () => {
    // Synchronous clean-up is all an exit handler gets.
    rmSync(dir, { recursive: true, force: true });
  });
  return { dir, binary };
}

export interface Desktop {
  /** Takes the screen's system tray selection; fails when another client holds it. */
  becomeTray(): Promise<void>;
  /** Waits for the application's icon to dock; answers its X window id. */
  waitForDock(timeoutMs?: number): Promise<number>;
  clickTray(button: 1 | 2 | 3): Promise<void>;
  /**
   * Right-clicks the docked icon and waits until its menu is shown and holds
   * the pointer, so that keys reach it; answers "grabbed", or "shown" when
   * the menu came up under the pointer and no grab could be seen.
   */
  openTrayMenu(timeoutMs?: number): Promise<string>;
  pressKey(keysym: string): Promise<void>;
  /** The text on the X clipboard; throws when nobody owns it. */
  readClipboard(timeoutMs?: number): Promise<string>;
  close(): Promise<void>;
}

export async function startDesktop(): Promise<Desktop> {
  if (!process.env.DISPLAY) throw new Error('desktop: no X display (DISPLAY is unset); run under xvfb-run');
  built ??= buildHelper();
  const { binary } = await built;
  const child: ChildProcess = spawn(binary, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout! });
  const waiting: Array<(line: string) => void> = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));

  async function command(text: string, timeoutMs: number): Promise<string> {
    if (child.exitCode !== null) throw new Error(`desktop: the helper has ended (before "${text}")`);
    const answer = new Promise<string>((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`desktop: no answer to "${text}" in ${timeoutMs} ms`)),
        timeoutMs,
      );
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
    child.stdin!.write(`${text}\n`);
    const line = await answer;
    if (!line.startsWith('ok')) throw new Error(`desktop: "${text}" answered ${line}`);
    return line.slice(2).trim();
  }

  return {
    async becomeTray() {
      await command('tray', 5000);
    },
    async waitForDock(timeoutMs = 20_000) {
      return Number(await command(`dock ${timeoutMs}`, timeoutMs + 5000));
    },
    async clickTray(button) {
      await command(`click ${button}`, 5000);
    },
    async openTrayMenu(timeoutMs = 10_000) {
      return command(`menu ${timeoutMs}`, timeoutMs + 5000);
    },
    async pressKey(keysym) {
      await command(`key ${keysym}`, 5000);
    },
    async readClipboard(timeoutMs = 5000) {
      const hex = await command(`clipboard ${timeoutMs}`, timeoutMs + 5000);
      return Buffer.from(hex, 'hex').toString('utf8');
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin!.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}
