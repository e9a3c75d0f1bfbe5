// Process and port facts the whole-application tests check from outside: which
// processes run the binary, a second start over the first one's environment,
// whether a loopback port is free.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readdir, readlink, realpath } from 'node:fs/promises';
import { createServer } from 'node:net';
import { appDirsEnv, dataHomeIn, environmentOf, type AppSession, type ExitStatus } from './app';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Pids of the processes whose executable is `binary`. */
export async function processesRunning(binary: string): Promise<number[]> {
  const target = await realpath(binary);
  const pids: number[] = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const exe = await readlink(`/proc/${name}/exe`).catch(() => null);
    if (exe === target) pids.push(Number(name));
  }
  return pids;
}

/** Waits until no process runs `binary`; answers the pids still there at the bound. */
export async function waitForNoProcess(binary: string, timeoutMs = 10_000): Promise<number[]> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const left = await processesRunning(binary);
    if (left.length === 0 || Date.now() > end) return left;
    await sleep(100);
  }
}

/** The environment a second start shares with `app`: its directories, its display and session bus. */
export function sharedEnv(app: AppSession): NodeJS.ProcessEnv {
  const env = appDirsEnv(app.dirs);
  delete env.VEZOROR_DEV_URL;
  delete env.WEBKIT_INSPECTOR_SERVER;
  env.VEZOROR_TEST_MODE = '1';
  env.ASAN_OPTIONS ??= 'detect_leaks=0';
  return env;
}

export interface FinishedRun extends ExitStatus {
  stdout: string;
  stderr: string;
}

/** Runs `binary` to its end within `timeoutMs`; killed and reported as such past the bound. */
export function runToEnd(binary: string, env: NodeJS.ProcessEnv, timeoutMs: number): Promise<FinishedRun> {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk: string) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`runToEnd: ${binary} still ran after ${timeoutMs} ms\n${stderr.slice(-2000)}`));
    }, timeoutMs);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

/** True when a listener can bind `port` on loopback right now. */
export function portIsFree(port: number, host = '127.0.0.1'): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen({ port, host, exclusive: true }, () => server.close(() => resolve(true)));
  });
}

/** Pids of live processes started for `app`: it and its children carry its runtime directory in their environment. */
export async function processesOf(app: AppSession): Promise<number[]> {
  const marker = `XDG_RUNTIME_DIR=${app.dirs.runtimeDir}`;
  const pids: number[] = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    // Unreadable for zombies and other users' processes, which is as good as gone.
    if ((await environmentOf(Number(name))).includes(marker)) pids.push(Number(name));
  }
  return pids;
}

/**
 * Waits until neither `binary` nor anything started for one of `apps` (web
 * and network processes included) runs; answers what is left at the bound.
 */
export async function leftoverProcesses(
  binary: string,
  apps: Array<AppSession | undefined>,
  timeoutMs = 10_000,
): Promise<number[]> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const left = [...(await processesRunning(binary))];
    for (const app of apps) if (app) left.push(...(await processesOf(app)));
    if (left.length === 0 || Date.now() > end) return [...new Set(left)];
    await sleep(100);
  }
}

/**
 * Ends every instance of `binaries` on this run's session bus and answers
 * what each was. One left running holds the application's name there, and
 * every later start then hands over to it and ends at once: the first file
 * to leave one would fail every file after it.
 */
export async function endInstancesOnOurBus(binaries: string[]): Promise<string[]> {
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
  if (bus === undefined) return [];
  const found: Array<{ pid: number; what: string }> = [];
  for (const binary of binaries) {
    if (!existsSync(binary)) continue;
    for (const pid of await processesRunning(binary)) {
      const environ = await environmentOf(pid);
      if (!environ.includes(`DBUS_SESSION_BUS_ADDRESS=${bus}`)) continue;
      const dataHome = dataHomeIn(environ);
      found.push({ pid, what: `process ${pid} of ${binary}${dataHome ? `, data in ${dataHome}` : ''}` });
    }
  }
  for (const { pid } of found) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Gone by itself meanwhile.
    }
  }
  const end = Date.now() + 5000;
  while (found.some(({ pid }) => existsSync(`/proc/${pid}/exe`)) && Date.now() < end) await sleep(100);
  return found.map(({ what }) => what);
}
