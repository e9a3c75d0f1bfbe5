// Start-up and memory of the application against a bare WebKitGTK program
// (bare_webview), measured in one run:
//   - launch -> first paint: the control page's "mount: first paint" log
//     line, and the bare program's "first paint" line; each under its own
//     session bus, alternating, median of 10;
//   - the summed resident memory of the application's process tree (itself,
//     WebKit's network and web processes), idle, with 0 and with 4 overlay
//     windows open; and the bare program's, idle.
//
//   npx tsx tests/bench/startup-bench.ts <parlino-vezoror> <bare_webview>
//
// Needs an X display (`make bench` runs it under xvfb-run). Figures from a
// busy machine say little: the load average is printed with them.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import {
  APP_IDENTIFIER,
  makeAppDirs,
  removeAppDirs,
  appDirsEnv,
  startApp,
  type AppDirs,
} from '../e2e/harness/app';

const [appBinary, bareBinary] = process.argv.slice(2);
if (!appBinary || !bareBinary) {
  console.error('usage: startup-bench.ts <parlino-vezoror> <bare_webview>');
  process.exit(2);
}
const RUNS = 10;
const OVERLAYS = 4;
const SETTLE_MS = 4000;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

function ownEnv(dirs: AppDirs): NodeJS.ProcessEnv {
  const env = appDirsEnv(dirs);
  delete env.VEZOROR_TEST_MODE;
  delete env.VEZOROR_DEV_URL;
  return env;
}

/** Ends a process started in a group of its own, with everything in the group. */
async function endGroup(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  try {
    process.kill(-child.pid!, 'SIGKILL');
  } catch {
    return;
  }
  await ended;
}

async function appLaunch(): Promise<number> {
  const dirs = await makeAppDirs();
  const logDir = path.join(dirs.dataHome, APP_IDENTIFIER, 'logs');
  const started = performance.now();
  const child = spawn('dbus-run-session', ['--', appBinary!], {
    env: ownEnv(dirs),
    stdio: 'ignore',
    detached: true,
  });
  try {
    for (;;) {
      const names = await readdir(logDir).catch(() => [] as string[]);
      for (const name of names) {
        const text = await readFile(path.join(logDir, name), 'utf8').catch(() => '');
        if (text.includes('mount: first paint')) return (performance.now() - started) / 1000;
      }
      if (child.exitCode !== null) throw new Error('the application ended before its first paint');
      if (performance.now() - started > 60_000) throw new Error('no first paint within 60 s');
      await sleep(5);
    }
  } finally {
    await endGroup(child);
    await removeAppDirs(dirs);
  }
}

async function bareLaunch(): Promise<number> {
  const dirs = await makeAppDirs();
  const started = performance.now();
  const child = spawn('dbus-run-session', ['--', bareBinary!], {
    env: ownEnv(dirs),
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  try {
    return await new Promise<number>((resolve, reject) => {
      child.stdout!.on('data', (chunk: Buffer) => {
        if (chunk.toString().includes('first paint')) resolve((performance.now() - started) / 1000);
      });
      child.once('exit', () => reject(new Error('the bare program ended before its first paint')));
    });
  } finally {
    await endGroup(child);
    await removeAppDirs(dirs);
  }
}

/** Resident MiB of `pid` and every process below it. */
async function treeRssMiB(pid: number): Promise<number> {
  const parents = new Map<number, number>();
  const rss = new Map<number, number>();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const status = await readFile(`/proc/${name}/status`, 'utf8').catch(() => '');
    const ppid = /^PPid:\s+(\d+)/m.exec(status)?.[1];
    const kib = /^VmRSS:\s+(\d+)/m.exec(status)?.[1];
    if (ppid) parents.set(Number(name), Number(ppid));
    rss.set(Number(name), Number(kib ?? 0));
  }
  const inTree = (p: number): boolean => {
    for (let at: number | undefined = p; at !== undefined && at > 1; at = parents.get(at))
      if (at === pid) return true;
    return false;
  };
  let total = 0;
  for (const [p, kib] of rss) if (inTree(p)) total += kib;
  return total / 1024;
}

async function appMemory(): Promise<{ idle: number; overlays: number }> {
  const app = await startApp({ binary: appBinary });
  try {
    await app.waitForLog(/mount: first paint/, 30_000);
    await sleep(SETTLE_MS);
    const idle = await treeRssMiB(app.pid);
    for (let i = 1; i <= OVERLAYS; i++) {
      const outcome = await app.invoke('webview.create', {
        label: `ov-bench-o${i}`,
        url: `index.html?window=vezoror&vezororId=o${i}&sessionId=bench`,
        options: { width: 480, height: 160, x: 40, y: 40 + i * 180, transparent: true, decorations: false },
      });
      if ('err' in outcome) throw new Error(`overlay window ${i}: ${String(outcome.err)}`);
    }
    for (let i = 1; i <= OVERLAYS; i++) {
      await app.switchTo(`ov-bench-o${i}`, 20_000);
      await app.waitFor('return document.querySelector(".vezoror-window") !== null', 20_000);
    }
    await sleep(SETTLE_MS);
    return { idle, overlays: await treeRssMiB(app.pid) };
  } finally {
    await app.stop();
  }
}

async function bareMemory(): Promise<number> {
  const dirs = await makeAppDirs();
  const child = spawn(bareBinary!, [], {
    env: { ...ownEnv(dirs), BARE_STAY: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  try {
    await new Promise<void>((resolve) => child.stdout!.once('data', () => resolve()));
    await sleep(SETTLE_MS);
    return await treeRssMiB(child.pid!);
  } finally {
    await endGroup(child);
    await removeAppDirs(dirs);
  }
}

const loadBefore = loadavg();
const appTimes: number[] = [];
const bareTimes: number[] = [];
// One warm-up each: the first start fills the page cache for both.
await appLaunch();
await bareLaunch();
for (let i = 0; i < RUNS; i++) {
  appTimes.push(await appLaunch());
  bareTimes.push(await bareLaunch());
}
const memory = await appMemory();
const bare = await bareMemory();
const loadAfter = loadavg();

const s = (v: number) => v.toFixed(3);
console.log(
  `load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`,
);
console.log(`launch -> first paint, median of ${RUNS}:`);
console.log(`  application   ${s(median(appTimes))} s   (runs ${appTimes.map(s).join(' ')})`);
console.log(`  bare program  ${s(median(bareTimes))} s   (runs ${bareTimes.map(s).join(' ')})`);
console.log(`  ratio         ${(median(appTimes) / median(bareTimes)).toFixed(2)}x`);
console.log('resident memory of the process tree, idle:');
console.log(`  application, no overlay window   ${memory.idle.toFixed(0)} MiB`);
console.log(
  `  application, ${OVERLAYS} overlay windows  ${memory.overlays.toFixed(0)} MiB (+${(memory.overlays - memory.idle).toFixed(0)} MiB)`,
);
console.log(`  bare program                     ${bare.toFixed(0)} MiB`);
