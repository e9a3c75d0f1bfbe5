// What going live costs the host's machine, against its floor, in one run:
//   - the application live as a host runs it (the service harness without
//     faults: a 2400x1600 screen, the control window maximised, two caption
//     overlays, a QR and a viewer count, four browser sources, a final every
//     500 ms per language), sampled every 30 s for LIVE_COST_SECONDS (90):
//     CPU of each process of the tree as a share of one core, the control
//     window's web process by kind of thread, resident memory;
//   - the floor: a bare WebKitGTK window of the same screen whose page shows
//     only a waveform and a level bar redrawn every 85 ms (bare_webview
//     --meter), drawn as the application draws (without compositing) and the
//     engine's default way, and the same window fed by the two microphone
//     captures a live control window runs (bare_webview --captures: the
//     mock microphone opened once, one audio context and source, a worklet
//     each), 60 s each.
//
//   npx tsx tests/bench/live-cost.ts <parlino-vezoror> <bare_webview>
//
// Runs its own X displays and needs a session bus (`make bench` gives one).
// Figures from a busy machine say little: the load average is printed.
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { formatReport, runService } from '../e2e/harness/service';
import { below, isWebProcess, processTable, ticksByThreadKind } from '../e2e/harness/service/measure';
import { startWmDesktop } from '../e2e/harness/windowManager';

const [appBinary, bareBinary] = process.argv.slice(2);
if (!appBinary || !bareBinary) {
  console.error('usage: live-cost.ts <parlino-vezoror> <bare_webview>');
  process.exit(2);
}
const seconds = Number(process.env.LIVE_COST_SECONDS ?? 90);
if (!Number.isFinite(seconds) || seconds < 60) {
  console.error(`live-cost: LIVE_COST_SECONDS must be 60 or more, not "${process.env.LIVE_COST_SECONDS}"`);
  process.exit(2);
}
const FLOOR_MS = 60_000;
const TICKS = 100;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');

/**
 * The bare meter window on a screen of its own: CPU of each of its processes
 * over FLOOR_MS, its web process by kind of thread, and memory.
 */
async function floor(flags: string[]) {
  const screen = await startWmDesktop();
  const child = spawn(bareBinary!, ['--meter', ...flags], {
    env: { ...process.env, DISPLAY: screen.display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  try {
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error('the bare meter window gave no first paint in 30 s')),
        30_000,
      );
      child.stdout!.on('data', (chunk: Buffer) => {
        if (chunk.toString().includes('first paint')) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.once('exit', () => reject(new Error('the bare meter window ended before its first paint')));
    });
    // Past the engine's start-up work.
    await sleep(5000);
    const before = below(await processTable(), child.pid!);
    const webPids = before.filter(isWebProcess).map((p) => p.pid);
    const threadsBefore = await ticksByThreadKind(webPids);
    const started = performance.now();
    await sleep(FLOOR_MS);
    const after = below(await processTable(), child.pid!);
    const threadsAfter = await ticksByThreadKind(webPids);
    const spanS = (performance.now() - started) / 1000;
    const parts = after.map((p) => {
      const was = before.find((b) => b.pid === p.pid)?.cpuTicks ?? p.cpuTicks;
      return {
        comm: p.comm,
        share: ((p.cpuTicks - was) / TICKS / spanS) * 100,
        rssMiB: p.rssKiB / 1024,
      };
    });
    const threads = Object.entries(threadsAfter).map(([kind, ticks]) => ({
      kind,
      share: ((ticks - (threadsBefore[kind] ?? 0)) / TICKS / spanS) * 100,
    }));
    return { parts, threads };
  } finally {
    try {
      process.kill(-child.pid!, 'SIGKILL');
    } catch {
      // already gone
    }
    await screen.stop();
  }
}

console.log(`live cost: load average ${load()} at the start`);
process.env.SOAK_FAULTS = 'none';
const report = await runService({
  binary: appBinary,
  serviceMs: seconds * 1000,
  finalEveryMs: 500,
  repeats: 1,
  seed: 82,
  tokenLifetimeS: 3600,
  sampleEveryMs: 30_000,
  slopeFromMs: 0,
  log: () => undefined,
});
console.log(formatReport(report));
const floors = {
  'drawn without compositing': await floor([]),
  composited: await floor(['--composited']),
  'fed by two captures, drawn without compositing': await floor(['--captures']),
};

const pct = (v: number) => `${v.toFixed(1)} %`;
// The service report keeps shares as fractions of one core.
const share = (v: number) => pct(v * 100);
const mib = (v: number | undefined) => (v === undefined ? '-' : v.toFixed(0));
const first = report.memory[0];
const last = report.memory[report.memory.length - 1];
const appTotal = Object.values(report.cpuShare).reduce((sum, part) => sum + part.mean, 0);
console.log('\nlive cost, share of one core (mean over the service) and resident memory (start -> end):');
for (const [part, used] of Object.entries(report.cpuShare))
  console.log(
    `  application: ${part.padEnd(16)} ${share(used.mean).padStart(8)}   ${mib(first?.rss[part])} -> ${mib(last?.rss[part])} MiB`,
  );
console.log(`  application: whole tree       ${share(appTotal).padStart(8)}`);
console.log(
  `  control window's web process by thread: ${Object.entries(report.controlThreadShare)
    .map(([kind, used]) => `${kind} ${share(used)}`)
    .join(', ')}`,
);
for (const [mode, { parts, threads }] of Object.entries(floors)) {
  const total = parts.reduce((sum, p) => sum + p.share, 0);
  console.log(
    `  floor, bare meter window ${mode}: ${pct(total)} (${parts
      .map((p) => `${p.comm} ${pct(p.share)}, ${p.rssMiB.toFixed(0)} MiB`)
      .join('; ')})`,
  );
  console.log(`    its web process by thread: ${threads.map((t) => `${t.kind} ${pct(t.share)}`).join(', ')}`);
}
console.log(`live cost: load average ${load()} at the end`);
process.exit(0);
