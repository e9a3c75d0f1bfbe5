// A whole service, compressed, with faults: the real application driven on
// its screens the way a host runs an evening, the cloud stand-in as its own
// process playing captions in two languages, four overlays and four browser
// sources in Chromium, on a desktop of its own with a window manager and a
// tray. Faults come on a seeded schedule; what reached the screens, how fast
// the road came back, and what the process tree used is measured from
// outside. `make soak` runs it long (tests/soak/soak.ts), an acceptance test
// runs it short.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { request } from 'node:https';
import { cpus, loadavg } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import type { FakeCloud } from '../../fake-cloud/server';
import { endProcess, startApp, type AppSession, type ExitStatus } from './app';
import { launchChromium, type ChromiumSession } from './chromium';
import { pointControlAtCloud } from './cloudApp';
import { startDesktop, type Desktop } from './desktop';
import { leftoverProcesses } from './processes';
import { button, click, element, keepEndScreen, switchLabel, textOf, typeInto } from './screen';
import {
  executeAsyncScript,
  executeScript,
  newSession,
  switchToHandle,
  windowHandles,
  ELEMENT_KEY,
  type WebDriverSession,
} from './webdriver';
import { startWmDesktop, type WmDesktop } from './windowManager';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const ROOT = path.resolve(new URL('../../..', import.meta.url).pathname);

export type FaultKind =
  | 'expire-tokens'
  | 'drop-sockets'
  | 'close-transport'
  | 'audio-disconnect'
  | 'kill-overlay-process'
  | 'reload-sources'
  | 'toggle-lan'
  | 'stall';

/**
 * A heartbeat held past the client's time limit: the beats are 30 s apart
 * and the limit is 20 s, so one such fault takes most of a minute of the run
 * and is played only in runs long enough to hold it beside the others.
 */
const HEARTBEAT_EVERY_MS = 30_000;
const CLOUD_CALL_LIMIT_MS = 20_000;
const STALL_HOLD_MS = CLOUD_CALL_LIMIT_MS + 5_000;
const STALL_MIN_SERVICE_MS = 5 * 60_000;

export interface ServiceOptions {
  /** The application binary (one that accepts automation). */
  binary: string;
  /** How long captions are played, from the moment the four sources show. */
  serviceMs: number;
  /** A final every this many ms per language, a partial between. */
  finalEveryMs: number;
  /** Each fault this many times (at least one). */
  repeats: number;
  seed: number;
  /** How long the stand-in's tokens last, so the sign-in renews during the run. */
  tokenLifetimeS: number;
  /** Memory and window samples this far apart. */
  sampleEveryMs: number;
  /** Where the memory slope's samples begin, from the start of the service. */
  slopeFromMs: number;
  log?: (line: string) => void;
}

const LANGUAGES = ['es', 'pt'] as const;
type Language = (typeof LANGUAGES)[number];
const WORDS: Record<Language, string> = { es: 'Demos gracias', pt: 'Damos graças' };
const tokenOf = (language: Language, n: number) => `${language}${String(n).padStart(5, '0')}`;

// Caption surfaces: the overlay window of each language, its browser source,
// and the composite's layer of it.
type Surface = `${'window' | 'source' | 'composite'}:${Language}`;
const SURFACES: Surface[] = LANGUAGES.flatMap(
  (l) => [`window:${l}`, `source:${l}`, `composite:${l}`] as Surface[],
);

/** The surfaces a fault may take down for a while; on every other one no final may go missing. */
const HITS: Record<FaultKind, Surface[]> = {
  'expire-tokens': [],
  'drop-sockets': SURFACES,
  'close-transport': [],
  'audio-disconnect': [],
  'kill-overlay-process': SURFACES.filter((s) => s.startsWith('window:')),
  'reload-sources': SURFACES.filter((s) => !s.startsWith('window:')),
  'toggle-lan': SURFACES.filter((s) => !s.startsWith('window:')),
  stall: [],
};

// Installed in each page: when a caption line first carries a token, the
// wall clock at the next animation frame is its paint. Drained by the
// reader, so the page keeps only what it has not handed over; a token at or
// below the last one seen of its language is old.
const STAMPS = `
(() => {
  if (window.__soakStamps) return true;
  const stamps = {};
  const last = {};
  window.__soakStamps = stamps;
  window.__soakDrain = () => {
    const out = {};
    for (const [token, at] of Object.entries(stamps)) if (typeof at === 'number') { out[token] = at; delete stamps[token]; }
    return out;
  };
  const pattern = /\\b(es|pt)(\\d{5})\\b/g;
  const scan = () => {
    const fresh = [];
    for (const line of document.querySelectorAll('[data-testid="caption-line"]')) {
      for (const match of (line.textContent || '').matchAll(pattern)) {
        const n = Number(match[2]);
        if (n <= (last[match[1]] ?? -1)) continue;
        last[match[1]] = n;
        stamps[match[0]] = null;
        fresh.push(match[0]);
      }
    }
    if (fresh.length > 0) requestAnimationFrame(() => { const at = Date.now(); for (const t of fresh) stamps[t] = at; });
  };
  const start = () => { new MutationObserver(scan).observe(document, { childList: true, subtree: true, characterData: true }); scan(); };
  start();
  return true;
})()`;
const DRAIN = 'return window.__soakDrain ? window.__soakDrain() : null;';

// ---------------------------------------------------------------- the stand-in as a process

interface CloudProcess {
  child: ChildProcess;
  url: string;
  certFile: string;
  control<T>(name: string, body?: Record<string, unknown>): Promise<T>;
  close(): Promise<void>;
}

async function startCloudProcess(tokenLifetimeS: number): Promise<CloudProcess> {
  const main = path.join(ROOT, 'tests/fake-cloud/main.ts');
  const child = spawn(
    path.join(ROOT, 'node_modules/.bin/tsx'),
    [main, '--token-lifetime', String(tokenLifetimeS)],
    {
      stdio: ['pipe', 'pipe', 'inherit'],
    },
  );
  const first = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the cloud stand-in gave no address in 30 s')), 30_000);
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`the cloud stand-in ended (${code})`)));
  });
  const { url, certFile } = JSON.parse(first) as { url: string; certFile: string };
  const ca = await readFile(certFile, 'utf8');
  const control = <T>(name: string, body: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      const text = JSON.stringify(body);
      const req = request(
        `${url}/_control/${name}`,
        {
          method: 'POST',
          ca,
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
        },
        (res) => {
          let answer = '';
          res.setEncoding('utf8');
          res.on('data', (chunk: string) => (answer += chunk));
          res.on('end', () => {
            const parsed = JSON.parse(answer) as { ok: boolean; value?: T; message?: string };
            if (parsed.ok) resolve(parsed.value as T);
            else reject(new Error(`cloud control ${name}: ${parsed.message}`));
          });
        },
      );
      req.on('error', reject);
      req.end(text);
    });
  return {
    child,
    url,
    certFile,
    control,
    async close() {
      child.stdin?.end();
      await endProcess(child, 5000);
    },
  };
}

// ---------------------------------------------------------------- processes from outside

interface ProcInfo {
  pid: number;
  ppid: number;
  comm: string;
  state: string;
  rssKiB: number;
  cpuTicks: number;
  cmdline: string;
}

async function processTable(): Promise<ProcInfo[]> {
  const out: ProcInfo[] = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    const status = await readFile(`/proc/${name}/status`, 'utf8').catch(() => '');
    if (stat === '' || status === '') continue;
    // The command name may hold spaces and parentheses; the fields follow the last ")".
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    out.push({
      pid: Number(name),
      ppid: Number(fields[1]),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      rssKiB: Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0),
      state: fields[0]!,
      cpuTicks: Number(fields[11]) + Number(fields[12]),
      cmdline: '',
    });
  }
  return out;
}

function below(table: ProcInfo[], root: number): ProcInfo[] {
  const parent = new Map(table.map((p) => [p.pid, p.ppid]));
  const inTree = (pid: number) => {
    for (let at: number | undefined = pid; at !== undefined && at > 1; at = parent.get(at))
      if (at === root) return true;
    return false;
  };
  return table.filter((p) => inTree(p.pid));
}

async function countOf(dir: string): Promise<number> {
  return (await readdir(dir).catch(() => [])).length;
}

async function threadsOf(pid: number): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  return Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
}

// The control window's web process by kind of thread, so that a high figure
// says whether the page's script or the drawing costs it: software GL
// (Mesa's llvmpipe) and WebKit's compositing and painting workers are the
// drawing, the process's first thread runs the page's script, style, layout
// and (drawn without compositing) painting; the audio threads are the two
// captures (the live one and the microphone picker's preview) and their
// audio contexts' rendering.
const threadKind = (pid: number, tid: number, comm: string) =>
  tid === pid
    ? 'main'
    : comm.startsWith('llvmpipe')
      ? 'software GL'
      : /Compositor|Skia|Paint/.test(comm)
        ? 'compositing and painting'
        : /Audio|webaudio|audiosr/i.test(comm)
          ? 'audio'
          : 'other';

async function ticksByThreadKind(pids: Iterable<number>): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const pid of pids)
    for (const name of await readdir(`/proc/${pid}/task`).catch(() => [] as string[])) {
      const stat = await readFile(`/proc/${pid}/task/${name}/stat`, 'utf8').catch(() => '');
      if (stat === '') continue;
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      const kind = threadKind(pid, Number(name), stat.slice(stat.indexOf('(') + 1, close));
      out[kind] = (out[kind] ?? 0) + Number(fields[11]) + Number(fields[12]);
    }
  return out;
}

async function chromiumRenderers(table: ProcInfo[]): Promise<ProcInfo[]> {
  const ours = below(table, process.pid);
  const renderers: ProcInfo[] = [];
  for (const p of ours) {
    const cmdline = await readFile(`/proc/${p.pid}/cmdline`, 'latin1').catch(() => '');
    if (cmdline.includes('--type=renderer')) renderers.push({ ...p, cmdline });
  }
  return renderers;
}

// A killed process stays a zombie until the application reaps it.
const isWebProcess = (p: ProcInfo) => p.comm.startsWith('WebKitWebProces') && p.state !== 'Z';

// ---------------------------------------------------------------- the report

interface FinalPush {
  token: string;
  language: Language;
  at: number;
  delivered: number;
}

export interface FaultRecord {
  kind: FaultKind;
  at: number;
  /** When it struck: after `at` where the pages are read first. */
  struckAt: number;
  /** When the fault was over from outside (the injection, or the host's last step of it). */
  endedAt: number;
  /** Milliseconds from the fault's end to the road being back; null when it never came back. */
  recoveryMs: number | null;
  detail: string;
}

interface MemorySample {
  at: number;
  appTreeMiB: number;
  chromiumMiB: number;
  /** Resident MiB of each part of the application tree. */
  rss: Record<string, number>;
  cpu: Record<string, number>;
  /** The control window's web process: CPU ticks of its live threads by kind. */
  controlThreads: Record<string, number>;
}

export interface ServiceReport {
  cores: number;
  loadBefore: number[];
  loadAfter: number[];
  serviceMs: number;
  finals: number;
  paintedEverywhere: number;
  duringOutage: number;
  /** `delivered`: how many subscriptions the service reached with the push. */
  lost: Array<{ token: string; surface: Surface; pushedAt: number; delivered: number }>;
  latency: Record<
    'window' | 'source' | 'composite',
    { count: number; p50: number; p95: number; max: number }
  >;
  faults: FaultRecord[];
  memory: MemorySample[];
  slope: { appMiBPerHour: number; chromiumMiBPerHour: number; fromMs: number };
  cpuShare: Record<string, { mean: number; max: number }>;
  /** Mean share of one core of each kind of thread of the control window's web process. */
  controlThreadShare: Record<string, number>;
  fdsThreads: { start: { fds: number; threads: number }; end: { fds: number; threads: number } };
  windowMismatches: Array<{ at: number; onScreen: string[]; records: string[] }>;
  overlayProcessesAfterCrash: number[];
  exit: ExitStatus | null;
  leftovers: number[];
  endProblem: string;
  notes: string[];
}

function quantiles(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return { count: 0, p50: NaN, p95: NaN, max: NaN };
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
  return { count: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted.at(-1)! };
}

/** The seeded random numbers of the schedule (mulberry32). */
function seeded(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The faults in a seeded order, each `repeats` times, at evenly spaced times with seeded jitter. */
export function faultSchedule(
  kinds: FaultKind[],
  repeats: number,
  seed: number,
  fromMs: number,
  toMs: number,
) {
  const random = seeded(seed);
  const list: FaultKind[] = [];
  for (let r = 0; r < repeats; r += 1) {
    const round = [...kinds];
    for (let i = round.length - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [round[i], round[j]] = [round[j]!, round[i]!];
    }
    list.push(...round);
  }
  const step = (toMs - fromMs) / list.length;
  return list.map((kind, i) => ({ kind, atMs: Math.round(fromMs + step * (i + 0.25 + random() * 0.5)) }));
}

// ---------------------------------------------------------------- the run

const HOST = 'host@example.org';
const VENUE = 'evening-hall';
/** How long a fault may take to come back before it counts as not recovered. */
const GIVE_UP_MS = Number(process.env.SOAK_GIVE_UP_MS ?? 20_000);
/**
 * The most a road may take to come back after its fault's end. The worst
 * measured of the short form, test build, on 2 cores of a loaded machine
 * and on 5: sockets dropped 5.5 s (the realtime client's reconnection
 * delay, the same on any machine), audio transport closed 3.3 s, overlays'
 * process killed 2.0 s, LAN mode switched 0.6 s, sources reloaded 0.6 s,
 * audio server disconnect 0.5 s, tokens renewed 0.0 s: this leaves the
 * slowest almost twice its time.
 */
const RECOVERY_BOUND_MS = 10_000;

const onLoopback = (address: string) => {
  const url = new URL(address);
  url.hostname = '127.0.0.1';
  return url.toString();
};

/** The titles of the windows the window manager lists; none when it cannot answer. */
async function windowTitles(desktop: WmDesktop): Promise<string[]> {
  return (await desktop.x('wmctrl', ['-l']).catch(() => ''))
    .split('\n')
    .map((line) => line.split(/\s+/).slice(3).join(' '));
}

/** Closes the windows the application opened for driver sessions, as the window manager would. */
async function closeAutomationWindows(desktop: WmDesktop): Promise<void> {
  const titles = async () => (await windowTitles(desktop)).filter((title) => /^automation-\d+$/.test(title));
  for (const title of await titles()) await desktop.x('wmctrl', ['-F', '-c', title]);
  const end = Date.now() + 5000;
  while ((await titles()).length > 0) {
    if (Date.now() > end) throw new Error(`driver windows left open: ${(await titles()).join(' ')}`);
    await sleep(100);
  }
}

/**
 * The application driven through another driver session. WebKit ends the
 * driver's session when the overlays' shared web process is killed, whichever
 * window it was on; a new one on the same driver and inspector port drives
 * the same application on.
 */
async function drivenAgain(app: AppSession): Promise<AppSession> {
  const environ = await readFile(`/proc/${app.pid}/environ`, 'latin1');
  const inspector = /(?:^|\0)WEBKIT_INSPECTOR_SERVER=([^\0]+)/.exec(environ)?.[1];
  if (!inspector) throw new Error('drivenAgain: no inspector address in the application environment');
  const session: WebDriverSession = await newSession(app.session.base, {
    'webkitgtk:browserOptions': { targetAddress: inspector },
  });
  const labels = new Map<string, string>();
  const labelOf = async (handle: string) => {
    if (labels.has(handle)) return labels.get(handle)!;
    await switchToHandle(session, handle);
    const label = await executeScript<string | null>(
      session,
      'return window.__VEZOROR__ ? window.__VEZOROR__.label : null;',
    ).catch(() => null);
    if (typeof label === 'string') labels.set(handle, label);
    return label;
  };
  return {
    ...app,
    session,
    execute: (script, args) => executeScript(session, script, args),
    executeAsync: (script, args) => executeAsyncScript(session, script, args),
    async switchTo(label, timeoutMs = 20_000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        for (const h of await windowHandles(session))
          if ((await labelOf(h)) === label) {
            await switchToHandle(session, h);
            return;
          }
        if (Date.now() > end) throw new Error(`switchTo: no window labelled ${label}`);
        await sleep(200);
      }
    },
  };
}

const sessionEnded = (error: unknown) => String(error).includes('invalid session id');

export async function runService(options: ServiceOptions): Promise<ServiceReport> {
  const log = options.log ?? ((line: string) => console.log(line));
  const notes: string[] = [];
  const outerDisplay = process.env.DISPLAY;
  let screen: WmDesktop | undefined;
  let desktop: Desktop | undefined;
  let cloud: CloudProcess | undefined;
  let app: AppSession | undefined;
  let chromium: ChromiumSession | undefined;
  // One driver session: every use of it goes through this queue.
  let queue: Promise<unknown> = Promise.resolve();
  let driven: AppSession | undefined;
  const withApp = <T>(fn: (a: AppSession) => Promise<T>): Promise<T> => {
    const next = queue.then(() => fn(driven ?? app!));
    queue = next.catch(() => undefined);
    return next;
  };

  try {
    screen = await startWmDesktop();
    process.env.DISPLAY = screen.display;
    desktop = await startDesktop();
    await desktop.becomeTray();
    cloud = await startCloudProcess(options.tokenLifetimeS);
    await cloud.control('seed-user', { username: HOST, email: HOST, name: 'Evening Host' });
    await cloud.control('seed-venue', {
      venueId: VENUE,
      venueName: 'Evening Hall',
      email: HOST,
      hosts: [HOST],
    });
    await cloud.control('script-workers', { answers: [{ runningCount: 1, desiredCount: 1 }] });
    const regionConfig = await cloud.control<ReturnType<FakeCloud['regionConfig']>>('region-config');

    app = await startApp({
      binary: options.binary,
      env: {
        VEZOROR_TEST_TLS_CERT: cloud.certFile,
        // A host's machine is online; a namespace with only loopback has no
        // default route, so GLib's monitor would call it offline and the
        // realtime client would wait for a network that never comes before
        // it reconnects. The base monitor calls the machine online.
        GIO_USE_NETWORK_MONITOR: 'base',
      },
    });
    await desktop.waitForDock();
    const graphqlUrl = Object.values(regionConfig.regions)[0]!.graphqlUrl;
    // A window that goes while the driver asks it its label fails the switch
    // with an unknown error now and then at start, and the driver may end its
    // session with it: once more, on a new session if need be, then fail.
    // What the application logged of its pages ending goes with the notice.
    for (let attempt = 1; ; attempt += 1) {
      try {
        await pointControlAtCloud(
          app,
          { regionConfig: () => regionConfig, graphqlUrl } as unknown as FakeCloud,
          {
            loopback: true,
          },
        );
        break;
      } catch (error) {
        if (attempt === 2) throw error;
        const ended = (await app.readLog().catch(() => ''))
          .split('\n')
          .filter((line) => line.includes('web process ended'));
        log(
          `pointing the control window at the stand-in failed once: ${String(error).slice(0, 200)}${ended.length > 0 ? `; ${ended.join('; ')}` : ''}`,
        );
        if (sessionEnded(error)) {
          app = await drivenAgain(app);
          await app.switchTo('control');
          await closeAutomationWindows(screen!);
        }
      }
    }
    const a = app;
    const c = cloud;

    // --- the host signs in, creates the evening's session and goes live, on the screens
    await typeInto(a, '[data-testid="auth-email"]', HOST, 30_000);
    await click(a, '[data-testid="auth-submit"]');
    await element(a, '[data-testid="auth-otp"]', 30_000);
    await typeInto(
      a,
      '[data-testid="auth-otp"]',
      String(await c.control<string>('last-code', { username: HOST })),
    );
    await click(a, '[data-testid="auth-verify"]');
    await click(a, button('Create session', '//*[@data-testid="hosted-session-list"]'), 30_000);
    await element(a, '[data-testid="session-language"] option[value="en"]');
    await typeInto(a, '[data-testid="session-name"]', 'Evening Service');
    await click(a, '[data-testid="session-language"] option[value="en"]');
    await click(a, '[data-testid="session-submit"]');
    await element(a, '[data-testid="session-workspace"]', 20_000);
    const sessionId = await a.execute<string>(
      `return document.querySelector('[data-testid="session-workspace"]').dataset.sessionId;`,
    );
    await click(a, button('Start Session', '//*[@data-testid="session-workspace-live"]'));
    await element(a, button('Stop recording', '//*[@data-testid="session-workspace-live"]'), 30_000);

    // The control window's own web process, before any overlay has one.
    const baseline = new Set(
      below(await processTable(), a.pid)
        .filter(isWebProcess)
        .map((p) => p.pid),
    );
    const overlayProcesses = async () =>
      below(await processTable(), a.pid).filter((p) => isWebProcess(p) && !baseline.has(p.pid));

    // --- four overlays from the add controls
    const controls = '//*[@data-testid="vezoror-add-controls"]';
    const rows = async () =>
      (driven ?? a).execute<string[]>(
        `return [...document.querySelectorAll('[data-testid="obs-panel-vezorors"] [data-testid^="obs-panel-overlay-"]')].map((r) => r.dataset.testid.slice('obs-panel-overlay-'.length));`,
      );
    const addOverlay = async (type: string, language?: Language) => {
      const before = await rows();
      await click(a, `${controls}//select/option[@value="${type}"]`);
      if (language)
        await click(a, `${controls}//select[option[@value="${language}"]]/option[@value="${language}"]`);
      await click(a, button('Add overlay', controls));
      const end = Date.now() + 20_000;
      for (;;) {
        const added = (await rows()).filter((id) => !before.includes(id));
        if (added.length === 1) return added[0]!;
        if (Date.now() > end) throw new Error(`the ${type} overlay did not show in the streaming panel`);
        await sleep(200);
      }
    };
    const overlay = {
      es: await addOverlay('translation', 'es'),
      pt: await addOverlay('translation', 'pt'),
      qr: await addOverlay('qr'),
      viewers: await addOverlay('viewer-count'),
    };
    const labelOf = (id: string) => `ov-${sessionId}-${id}`;

    // --- the browser sources, from the addresses the streaming panel shows
    const addresses = async () => {
      const value = (selector: string) => textOf(driven ?? a, `${selector} .ui-copyable-value`, 20_000);
      return {
        es: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.es}"]`)),
        pt: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.pt}"]`)),
        qr: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.qr}"]`)),
        composite: onLoopback(await value('[data-testid="obs-panel-composite"]')),
      };
    };
    chromium = await launchChromium();
    const browser = chromium.browser;
    let urls = await addresses();
    // The host copies an address with the panel's button; what lands on the
    // X clipboard is what the panel shows.
    const shownEs = await textOf(a, `[data-testid="obs-panel-overlay-${overlay.es}"] .ui-copyable-value`);
    await click(a, `//*[@data-testid="obs-panel-overlay-${overlay.es}"]//button[@aria-label="Copy URL"]`);
    const clipboardEnd = Date.now() + 10_000;
    while ((await desktop.readClipboard().catch(() => '')) !== shownEs) {
      if (Date.now() > clipboardEnd) throw new Error('the copied address is not on the clipboard');
      await sleep(200);
    }
    // Each browser source of a streaming program is a browser of its own. In
    // one context only the page in front gets animation frames at full rate,
    // which would time the browser's scheduling of pages behind, not the road.
    const sourcePage = async () => {
      const context = await browser.newContext();
      await context.addInitScript(STAMPS);
      return context.newPage();
    };
    const pages: Record<'es' | 'pt' | 'qr' | 'composite', Page> = {
      es: await sourcePage(),
      pt: await sourcePage(),
      qr: await sourcePage(),
      composite: await sourcePage(),
    };
    for (const key of Object.keys(pages) as Array<keyof typeof pages>) await pages[key].goto(urls[key]);
    for (const key of ['es', 'pt'] as const)
      await pages[key].locator('[data-testid="caption-viewport"]').waitFor({ timeout: 20_000 });

    // --- the stamps in the two overlay windows
    const stamps = new Map<Surface, Map<string, number>>(SURFACES.map((s) => [s, new Map()]));
    const keep = (surfaces: Surface[], drained: Record<string, number> | null) => {
      for (const [token, at] of Object.entries(drained ?? {})) {
        const language = token.slice(0, 2) as Language;
        const surface = surfaces.find((s) => s.endsWith(language));
        if (surface) stamps.get(surface)!.set(token, at);
      }
    };
    const drainWindow = async (language: Language) =>
      withApp(async (x) => {
        await x.switchTo(labelOf(overlay[language]), 5000);
        let drained = await x.execute<Record<string, number> | null>(DRAIN).catch(() => null);
        // A page loaded anew has lost the stamps script: put it back.
        if (drained === null) {
          await x.execute(`return ${STAMPS.trim()};`).catch(() => null);
          drained = {};
        }
        keep([`window:${language}`], drained);
      });
    const drainPages = async () => {
      for (const language of LANGUAGES)
        keep(
          [`source:${language}`],
          (await pages[language]
            .evaluate('window.__soakDrain ? window.__soakDrain() : null')
            .catch(() => null)) as Record<string, number> | null,
        );
      keep(
        ['composite:es', 'composite:pt'],
        (await pages.composite
          .evaluate('window.__soakDrain ? window.__soakDrain() : null')
          .catch(() => null)) as Record<string, number> | null,
      );
    };
    const drainAll = async () => {
      for (const language of LANGUAGES) await drainWindow(language).catch(() => undefined);
      await drainPages();
    };
    for (const language of LANGUAGES) await drainWindow(language);
    await withApp((x) => x.switchTo('control'));

    // --- measuring from outside
    const memory: MemorySample[] = [];
    const cpuSeen = new Map<number, { part: string; ticks: number }>();
    const partOf = (p: ProcInfo, overlayPids: Set<number>) =>
      p.pid === a.pid
        ? 'application'
        : baseline.has(p.pid)
          ? 'control web'
          : overlayPids.has(p.pid)
            ? 'overlays web'
            : 'other (network)';
    const sample = async () => {
      const table = await processTable();
      const tree = below(table, a.pid);
      const overlayPids = new Set(
        tree.filter((p) => isWebProcess(p) && !baseline.has(p.pid)).map((p) => p.pid),
      );
      for (const p of tree) cpuSeen.set(p.pid, { part: partOf(p, overlayPids), ticks: p.cpuTicks });
      const rss: Record<string, number> = {};
      for (const p of tree)
        rss[partOf(p, overlayPids)] = (rss[partOf(p, overlayPids)] ?? 0) + p.rssKiB / 1024;
      const cpu: Record<string, number> = {};
      for (const { part, ticks } of cpuSeen.values()) cpu[part] = (cpu[part] ?? 0) + ticks;
      const renderers = await chromiumRenderers(table);
      const controlThreads = await ticksByThreadKind(
        tree.filter((p) => baseline.has(p.pid)).map((p) => p.pid),
      );
      memory.push({
        at: Date.now(),
        appTreeMiB: tree.reduce((sum, p) => sum + p.rssKiB, 0) / 1024,
        chromiumMiB: renderers.reduce((sum, p) => sum + p.rssKiB, 0) / 1024,
        rss,
        cpu,
        controlThreads,
      });
    };
    const windowMismatches: ServiceReport['windowMismatches'] = [];
    const compareWindows = async () => {
      const look = async () => {
        const onScreen = (await windowTitles(screen!)).filter((title) => title.startsWith('ov-')).sort();
        const records = (
          await withApp(async (x) => {
            await x.switchTo('control');
            return rows();
          })
        )
          .map(labelOf)
          .sort();
        return { onScreen, records };
      };
      let seen = await look();
      // A window being made again may be between its two halves for a moment.
      if (JSON.stringify(seen.onScreen) !== JSON.stringify(seen.records)) {
        await sleep(5000);
        seen = await look();
        if (JSON.stringify(seen.onScreen) !== JSON.stringify(seen.records))
          windowMismatches.push({ at: Date.now(), ...seen });
      }
    };
    const fdsThreads = async () => ({
      fds: await countOf(`/proc/${a.pid}/fd`),
      threads: await threadsOf(a.pid),
    });
    const startFds = await fdsThreads();

    // --- the service: finals and partials in both languages
    const finals: FinalPush[] = [];
    let playing = true;
    const start = Date.now();
    const loadBefore = loadavg();
    const player = (async () => {
      let n = 0;
      while (playing) {
        const tick = start + n * options.finalEveryMs;
        await sleep(Math.max(0, tick - Date.now()));
        for (const language of LANGUAGES) {
          const token = tokenOf(language, n);
          const pushed = await c
            .control<{ delivered: number; at: number }>('push-translation', {
              sessionId,
              language,
              resultId: token,
              translatedText: `${WORDS[language]} ${token}`,
            })
            .catch(() => ({ delivered: 0, at: Date.now() }));
          finals.push({ token, language, at: pushed.at, delivered: pushed.delivered });
        }
        await sleep(Math.max(0, tick + options.finalEveryMs / 2 - Date.now()));
        for (const language of LANGUAGES)
          await c
            .control('push-translation', {
              sessionId,
              language,
              resultId: tokenOf(language, n + 1),
              translatedText: WORDS[language],
              isPartial: true,
            })
            .catch(() => undefined);
        n += 1;
      }
    })();
    let draining = true;
    const drainer = (async () => {
      while (draining) {
        await drainAll();
        await sleep(1000);
      }
    })();
    const sampler = (async () => {
      while (playing) {
        await sample();
        log(
          `at ${((Date.now() - start) / 1000).toFixed(0)} s: finals ${finals.length}, painted ${SURFACES.map((x) => `${x} ${stamps.get(x)!.size}`).join(', ')}`,
        );
        // The trend of each part, which the start and end figures alone do not show.
        const latest = memory[memory.length - 1]!;
        log(
          `  resident MiB: ${Object.entries(latest.rss)
            .map(([part, mib]) => `${part} ${mib.toFixed(0)}`)
            .join(', ')}; Chromium ${latest.chromiumMiB.toFixed(0)}`,
        );
        await compareWindows().catch((error: unknown) => log(`window check failed: ${String(error)}`));
        const next = start + memory.length * options.sampleEveryMs;
        while (playing && Date.now() < next) await sleep(250);
      }
    })();

    // --- the faults
    // The tokens expire on their own (the stand-in issues them short-lived);
    // the renewals are read from its log at the end.
    const kinds: FaultKind[] = (
      [
        'drop-sockets',
        'close-transport',
        'audio-disconnect',
        'kill-overlay-process',
        'reload-sources',
        'toggle-lan',
        ...(options.serviceMs >= STALL_MIN_SERVICE_MS ? (['stall'] as FaultKind[]) : []),
      ] as FaultKind[] satisfies FaultKind[]
    ).filter((kind) => !process.env.SOAK_FAULTS || process.env.SOAK_FAULTS.split(',').includes(kind));
    if (options.serviceMs < STALL_MIN_SERVICE_MS)
      notes.push('the stall fault (a heartbeat held past its time limit) needs a run of 5 minutes or more');
    const schedule = faultSchedule(kinds, options.repeats, options.seed, 4000, options.serviceMs - 8000);
    const faults: FaultRecord[] = [];
    const overlayProcessesAfterCrash: number[] = [];
    const audio = () =>
      c.control<
        Array<{
          id: string;
          openedAt: number;
          accepted: boolean;
          token?: { reason: string | null };
          metadataAt: number | null;
          readyAt: number | null;
          chunks: Array<{ at: number }>;
        }>
      >('audio-connections');
    /** Where the time went on the first connection taken after `from`: its steps after `since`. */
    const audioStepsAfter = async (from: number, since: number) => {
      const fresh = (await audio()).find((r) => r.openedAt >= from && r.accepted);
      if (!fresh) return '';
      const step = (at: number | null | undefined) => (at == null ? 'never' : `${((at - since) / 1000).toFixed(1)} s`);
      const calls = (await c.control<Array<{ at: number; operation: string }>>('operations'))
        .filter((o) => o.at >= since && o.at <= (fresh.chunks[0]?.at ?? Date.now()))
        .map((o) => `${o.operation} ${step(o.at)}`);
      return `opened ${step(fresh.openedAt)}, metadata ${step(fresh.metadataAt)}, ready ${step(fresh.readyAt)}, first chunk ${step(fresh.chunks[0]?.at)}${calls.length > 0 ? `; calls: ${calls.join(', ')}` : ''}`;
    };
    /** The first paint, on every surface the fault hit, of a final pushed after `from`. */
    const backOn = (surfaces: Surface[], from: number) => {
      let latest = 0;
      for (const surface of surfaces) {
        const firstAfter = finals.find(
          (f) => f.at >= from && surface.endsWith(f.language) && stamps.get(surface)!.has(f.token),
        );
        if (!firstAfter) return null;
        latest = Math.max(latest, stamps.get(surface)!.get(firstAfter.token)!);
      }
      return latest;
    };
    const waitUntil = async <T>(
      check: () => Promise<T | null> | T | null,
      giveUpMs = GIVE_UP_MS,
    ): Promise<T | null> => {
      const end = Date.now() + giveUpMs;
      for (;;) {
        const value = await check();
        if (value !== null) return value;
        if (Date.now() > end) return null;
        await sleep(250);
      }
    };
    const audioBackAfter = async (from: number) =>
      waitUntil(async () => {
        const fresh = (await audio()).find((r) => r.openedAt >= from && r.accepted && r.chunks.length > 0);
        return fresh ? fresh.chunks[0]!.at : null;
      });
    /** The audio server's refusals since `from`, with their reasons. */
    const refusalsAfter = async (from: number) => {
      const refused = (await audio()).filter((r) => r.openedAt >= from && !r.accepted);
      return refused.length === 0
        ? ''
        : `${refused.length} refused (${[...new Set(refused.map((r) => r.token?.reason ?? 'no reason'))].join(', ')})`;
    };

    for (const { kind, atMs } of schedule) {
      while (Date.now() < start + atMs) await sleep(100);
      const at = Date.now();
      // Where reading the pages comes first, the fault strikes after it: a
      // final painted in between is read by no one, so the outage runs from
      // `at`, but only a final pushed once it has struck tells the road is back.
      let struck = at;
      let endedAt = at;
      let back: number | null = null;
      let detail = '';
      log(`fault at ${((at - start) / 1000).toFixed(1)} s: ${kind}`);
      switch (kind) {
        case 'drop-sockets': {
          detail = `${await c.control<number>('drop-sockets')} sockets`;
          back = await waitUntil(() => backOn(HITS[kind], at));
          break;
        }
        case 'close-transport':
          await c.control('audio-close-transport');
          back = await audioBackAfter(at);
          detail = [await audioStepsAfter(at, endedAt), await refusalsAfter(at)].filter(Boolean).join('; ');
          break;
        case 'audio-disconnect': {
          await c.control('audio-disconnect');
          // The host sees the stream fail and asks for it again.
          await withApp(async (x) => {
            await x.switchTo('control');
            await click(x, button('Retry audio'), RECOVERY_BOUND_MS);
          }).catch((error: unknown) => {
            detail = `no Retry audio: ${String(error).slice(0, 200)}`;
          });
          endedAt = Date.now();
          back = await audioBackAfter(at);
          detail = [detail, await audioStepsAfter(at, endedAt), await refusalsAfter(at)].filter(Boolean).join('; ');
          break;
        }
        case 'kill-overlay-process': {
          // What the windows painted so far is read first: the pages go with the process.
          for (const language of LANGUAGES) await drainWindow(language).catch(() => undefined);
          const victims = await overlayProcesses();
          // The driver ends its session when the page it is on goes: it stays on the control window.
          await withApp(async (x) => {
            await x.switchTo('control');
            struck = endedAt = Date.now();
            for (const p of victims) process.kill(p.pid, 'SIGKILL');
            await sleep(1000);
            const alive = await x.execute('return true;').catch((error: unknown) => !sessionEnded(error));
            if (!alive) {
              driven = await drivenAgain(a);
              notes.push("the driver session ended with the overlays' web process; a new one drove on");
            }
          });
          // A new driver session is handed a window of its own, with a web
          // process of its own; left open, each would count as the overlays'
          // growth. The driver stays on the control window.
          await withApp(async (x) => {
            await x.switchTo('control');
            await closeAutomationWindows(screen!);
          });
          detail = `killed ${victims.map((p) => p.pid).join(' ')}`;
          back = await waitUntil(() => backOn(HITS[kind], struck));
          // Every overlay page has come back by then, in the one process they share.
          await sleep(2000);
          overlayProcessesAfterCrash.push((await overlayProcesses()).length);
          break;
        }
        case 'reload-sources':
          await drainPages();
          struck = Date.now();
          for (const page of Object.values(pages)) await page.reload();
          endedAt = Date.now();
          back = await waitUntil(() => backOn(HITS[kind], struck));
          break;
        case 'toggle-lan': {
          await drainPages();
          struck = Date.now();
          const before = urls;
          await withApp(async (x) => {
            await x.switchTo('control');
            await click(x, switchLabel('LAN mode', '//*[@data-testid="obs-panel-lan"]'));
            const end = Date.now() + RECOVERY_BOUND_MS;
            for (;;) {
              urls = await addresses();
              if (new URL(urls.es).searchParams.get('t') !== new URL(before.es).searchParams.get('t')) break;
              if (Date.now() > end) throw new Error('the streaming panel kept the old token');
              await sleep(250);
            }
          }).catch((error: unknown) => {
            detail = String(error).slice(0, 200);
          });
          // The sources are pointed at the new addresses, as the host pastes them.
          for (const key of Object.keys(pages) as Array<keyof typeof pages>) await pages[key].goto(urls[key]);
          endedAt = Date.now();
          back = await waitUntil(() => backOn(HITS[kind], struck));
          break;
        }
        case 'stall': {
          // The next heartbeat is held longer than the client waits for it;
          // the road must not notice, and the beat after it must be taken.
          await c.control('hold', { field: 'heartbeat', count: 1, ms: STALL_HOLD_MS });
          const held = await waitUntil(async () => {
            const calls = await c.control<Array<{ name: string; since: number }>>('held');
            return calls.find((call) => call.name === 'heartbeat')?.since ?? null;
          }, HEARTBEAT_EVERY_MS + 5_000);
          if (held === null) {
            detail = 'no heartbeat came to be held';
            break;
          }
          endedAt = held + STALL_HOLD_MS;
          while (Date.now() < endedAt) await sleep(250);
          back = await waitUntil(async () => {
            const ops = await c.control<Array<{ at: number; operation: string }>>('operations');
            return ops.find((o) => o.at > endedAt && /heartbeat/i.test(o.operation))?.at ?? null;
          }, HEARTBEAT_EVERY_MS);
          detail = `held ${STALL_HOLD_MS / 1000} s against a ${CLOUD_CALL_LIMIT_MS / 1000} s limit`;
          break;
        }
      }
      faults.push({
        kind,
        at,
        struckAt: struck,
        endedAt,
        recoveryMs: back === null ? null : Math.max(0, back - endedAt),
        detail,
      });
    }
    while (Date.now() < start + options.serviceMs) await sleep(100);
    playing = false;
    await player;
    await sampler;
    // Everything pushed has had time to be painted.
    await sleep(3000);
    draining = false;
    await drainer;
    await drainAll();
    const loadAfter = loadavg();
    const endFds = await fdsThreads();
    await sample();
    await compareWindows().catch((error: unknown) => notes.push(`window check failed: ${String(error)}`));

    // The sign-in: each token's own expiry is a fault; the first call after
    // it must be taken, on a renewed token.
    type Req = { at: number; kind: string; operation?: string };
    const requests = await c.control<Req[]>('requests');
    const requestsReadAt = Date.now();
    const operations = await c.control<Array<{ at: number; operation: string }>>('operations');
    const signedIn = requests.find((r) => r.kind === 'identity' && r.operation === 'RespondToAuthChallenge');
    const issues = requests.filter(
      (r) =>
        r.kind === 'identity' &&
        signedIn !== undefined &&
        r.at >= signedIn.at &&
        ['RespondToAuthChallenge', 'InitiateAuth', 'GetTokensFromRefreshToken'].includes(r.operation ?? ''),
    );
    for (const [i, issue] of issues.entries()) {
      const expiry = issue.at + options.tokenLifetimeS * 1000;
      if (expiry > start + options.serviceMs) continue;
      // The client renews ahead of the expiry when it can; a call made after
      // it must still be taken.
      const renewed = issues[i + 1];
      const firstCall = requests.find((r) => r.kind === 'graphql' && r.at >= expiry);
      // Calls come at least every heartbeat; an expiry less than a beat
      // before the calls are read may see none, and then nothing needed a
      // new token yet.
      if (!renewed && firstCall === undefined && requestsReadAt - expiry < HEARTBEAT_EVERY_MS) continue;
      const refused =
        firstCall !== undefined &&
        !operations.some(
          (o) => o.at >= firstCall.at && o.at - firstCall.at < 5000 && o.operation === firstCall.operation,
        );
      faults.push({
        kind: 'expire-tokens',
        at: expiry,
        endedAt: expiry,
        // Nothing waits on a token until a call needs it: the renewal counts from that call.
        recoveryMs:
          renewed && !refused
            ? Math.max(0, renewed.at - Math.max(expiry, firstCall?.at ?? renewed.at))
            : null,
        detail: renewed
          ? `renewed by ${renewed.operation} ${((renewed.at - issue.at) / 1000).toFixed(0)} s after the last issue${refused ? `; ${firstCall!.operation} after the expiry refused` : ''}`
          : `never renewed${firstCall ? `; ${firstCall.operation} ${((firstCall.at - expiry) / 1000).toFixed(1)} s after the expiry` : ''}`,
      });
    }
    faults.sort((x, y) => x.at - y.at);
    // What the service saw of the road after each socket drop: new realtime
    // connections, and whether its pushes still reached a subscriber.
    for (const f of faults.filter((x) => x.kind === 'drop-sockets')) {
      const connections = requests.filter((r) => r.kind === 'realtime' && r.at >= f.at).length;
      const after = finals.filter((p) => p.at >= f.at);
      f.detail += `; ${connections} realtime connections after it, ${after.filter((p) => p.delivered > 0).length} of ${after.length} later finals reached a subscriber`;
    }

    // --- what reached the screens
    const outages = faults.flatMap((f) => {
      const hits = HITS[f.kind];
      return hits.map((surface) => {
        const recovered = finals.find(
          (p) => p.at >= f.struckAt && surface.endsWith(p.language) && stamps.get(surface)!.has(p.token),
        );
        return { surface, from: f.at, to: recovered?.at ?? Number.POSITIVE_INFINITY };
      });
    });
    const lost: ServiceReport['lost'] = [];
    let paintedEverywhere = 0;
    let duringOutage = 0;
    const delays: Record<'window' | 'source' | 'composite', number[]> = {
      window: [],
      source: [],
      composite: [],
    };
    for (const push of finals) {
      const surfaces = SURFACES.filter((s) => s.endsWith(push.language));
      let everywhere = true;
      let excused = false;
      for (const surface of surfaces) {
        const painted = stamps.get(surface)!.get(push.token);
        const outage = outages.some((o) => o.surface === surface && push.at >= o.from && push.at < o.to);
        if (painted !== undefined) {
          // A source that connects again is sent the last captions; those paints are no measure of the road.
          if (!outage) delays[surface.split(':')[0] as 'window'].push(painted - push.at);
          continue;
        }
        everywhere = false;
        if (outage) excused = true;
        else lost.push({ token: push.token, surface, pushedAt: push.at - start, delivered: push.delivered });
      }
      if (everywhere) paintedEverywhere += 1;
      else if (excused) duringOutage += 1;
    }

    // --- memory and CPU
    const slopeStart = memory.find((m) => m.at - start >= options.slopeFromMs) ?? memory[0]!;
    // A web process's resident size saws up and down by 10-20 MiB with its
    // collector; a line through every sample follows the trend, where two
    // end points follow wherever the saw happened to stand.
    const slopeSamples = memory.filter((m) => m.at >= slopeStart.at);
    const perHour = (value: (m: MemorySample) => number) => {
      if (slopeSamples.length < 2) return 0;
      const xs = slopeSamples.map((m) => (m.at - slopeStart.at) / 3_600_000);
      const ys = slopeSamples.map(value);
      const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
      const my = ys.reduce((a, b) => a + b, 0) / ys.length;
      let num = 0;
      let den = 0;
      for (let i = 0; i < xs.length; i += 1) {
        num += (xs[i]! - mx) * (ys[i]! - my);
        den += (xs[i]! - mx) ** 2;
      }
      return den === 0 ? 0 : num / den;
    };
    const cpuShare: ServiceReport['cpuShare'] = {};
    for (let i = 1; i < memory.length; i += 1) {
      const span = (memory[i]!.at - memory[i - 1]!.at) / 1000;
      for (const part of Object.keys(memory[i]!.cpu)) {
        const used = ((memory[i]!.cpu[part] ?? 0) - (memory[i - 1]!.cpu[part] ?? 0)) / 100;
        const share = used / span;
        const entry = (cpuShare[part] ??= { mean: 0, max: 0 });
        entry.mean += share / (memory.length - 1);
        entry.max = Math.max(entry.max, share);
      }
    }

    // A thread that ended takes its ticks with it: a span where a kind went down counts nothing for it.
    const controlThreadShare: Record<string, number> = {};
    for (let i = 1; i < memory.length; i += 1) {
      const span = (memory[i]!.at - memory[i - 1]!.at) / 1000;
      for (const [kind, ticks] of Object.entries(memory[i]!.controlThreads)) {
        const used = Math.max(0, ticks - (memory[i - 1]!.controlThreads[kind] ?? 0)) / 100;
        controlThreadShare[kind] = (controlThreadShare[kind] ?? 0) + used / span / (memory.length - 1);
      }
    }

    // --- the host ends the session and quits from the tray
    let endProblem = '';
    await withApp(async (x) => {
      await x.switchTo('control');
      await keepEndScreen(x, 'service-evening').catch(() => undefined);
      const endButton = button('End session', '//*[@data-testid="session-workspace-live"]');
      await click(x, endButton).catch(async (error: unknown) => {
        // A driver session made anew after a crash may find the button not
        // interactable; the button's own click is the same press.
        notes.push(`End session pressed through the page: ${String(error).slice(0, 160)}`);
        await x.execute('arguments[0].click();', [{ [ELEMENT_KEY]: await element(x, endButton) }]);
      });
      await x.waitForLog(/set_quit_protection: protected=false/, 30_000);
    }).catch((error: unknown) => {
      endProblem = `the session did not end from the screens: ${String(error).slice(0, 300)}`;
    });
    await x11Quit(desktop);
    const exit = await Promise.race([a.exited, sleep(30_000).then(() => null)]);
    await a.stop();
    if (endProblem) notes.push(endProblem);
    const leftovers = await leftoverProcesses(options.binary, [a]);

    return {
      cores: cpus().length,
      loadBefore,
      loadAfter,
      serviceMs: options.serviceMs,
      finals: finals.length,
      paintedEverywhere,
      duringOutage,
      lost,
      latency: {
        window: quantiles(delays.window),
        source: quantiles(delays.source),
        composite: quantiles(delays.composite),
      },
      faults,
      memory,
      slope: {
        appMiBPerHour: perHour((m) => m.appTreeMiB),
        chromiumMiBPerHour: perHour((m) => m.chromiumMiB),
        fromMs: slopeStart.at - start,
      },
      cpuShare,
      controlThreadShare,
      fdsThreads: { start: startFds, end: endFds },
      windowMismatches,
      overlayProcessesAfterCrash,
      exit,
      leftovers,
      endProblem,
      notes,
    };
  } catch (error) {
    if (app) {
      const tail = app.stderr().slice(-3000);
      if (tail) log(`--- application stderr ---\n${tail}`);
    }
    throw error;
  } finally {
    await chromium?.close();
    await app?.stop();
    await cloud?.close();
    await desktop?.close();
    await screen?.stop();
    if (outerDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = outerDisplay;
  }
}

/** The tray's menu, from the bottom up: "Quit" is the last item. */
async function x11Quit(desktop: Desktop) {
  await desktop.openTrayMenu();
  await desktop.pressKey('Up');
  await desktop.pressKey('Return');
}

/** What fails the run; the memory slope only when `memorySlope`. */
export function failuresOf(report: ServiceReport, { memorySlope }: { memorySlope: boolean }): string[] {
  const failures: string[] = [];
  if (report.lost.length > 0)
    failures.push(
      `${report.lost.length} finals lost while the road was up, e.g. ${report.lost
        .slice(0, 5)
        .map(
          (l) =>
            `${l.token} on ${l.surface} at ${(l.pushedAt / 1000).toFixed(1)} s (reached ${l.delivered} subscriptions)`,
        )
        .join(', ')}`,
    );
  for (const f of report.faults)
    if (f.recoveryMs === null || f.recoveryMs > RECOVERY_BOUND_MS)
      failures.push(
        `${f.kind} at ${new Date(f.at).toISOString()}: recovery ${f.recoveryMs ?? 'never'} ms ${f.detail}`,
      );
  if (memorySlope && report.slope.appMiBPerHour >= 20)
    failures.push(`the application's memory grew ${report.slope.appMiBPerHour.toFixed(1)} MiB per hour`);
  if (report.windowMismatches.length > 0)
    failures.push(`windows and records disagreed: ${JSON.stringify(report.windowMismatches[0])}`);
  if (report.endProblem) failures.push(report.endProblem);
  if (report.exit?.code !== 0 || report.exit.signal !== null)
    failures.push(`exit ${JSON.stringify(report.exit)}`);
  if (report.leftovers.length > 0) failures.push(`processes left: ${report.leftovers.join(' ')}`);
  return failures;
}

export function formatReport(report: ServiceReport): string {
  const ms = (v: number) => (Number.isNaN(v) ? '-' : `${Math.round(v)} ms`);
  const first = report.memory[0]!;
  const last = report.memory.at(-1)!;
  const lines = [
    `service: ${(report.serviceMs / 60_000).toFixed(1)} min on ${report.cores} cores, load average ${report.loadBefore
      .map((l) => l.toFixed(2))
      .join(' ')} before, ${report.loadAfter.map((l) => l.toFixed(2)).join(' ')} after`,
    `finals pushed ${report.finals}: painted everywhere ${report.paintedEverywhere}, during an outage ${report.duringOutage}, lost ${report.lost.length}`,
    ...(['window', 'source', 'composite'] as const).map((k) => {
      const f = report.latency[k];
      return `push -> paint, ${k.padEnd(9)} n=${f.count} p50=${ms(f.p50)} p95=${ms(f.p95)} max=${ms(f.max)}`;
    }),
    "faults (recovery from the fault's end to the road back):",
    ...report.faults.map(
      (f) =>
        `  ${f.kind.padEnd(21)} ${f.recoveryMs === null ? 'never' : `${(f.recoveryMs / 1000).toFixed(1)} s`}${f.detail ? `  (${f.detail})` : ''}`,
    ),
    `memory, resident: application tree ${first.appTreeMiB.toFixed(0)} -> ${last.appTreeMiB.toFixed(0)} MiB, Chromium renderers ${first.chromiumMiB.toFixed(0)} -> ${last.chromiumMiB.toFixed(0)} MiB`,
    `memory by part, start -> end: ${Object.keys(last.rss)
      .map((part) => `${part} ${(first.rss[part] ?? 0).toFixed(0)} -> ${last.rss[part]!.toFixed(0)} MiB`)
      .join('; ')}`,
    `growth from ${(report.slope.fromMs / 1000).toFixed(0)} s to the end (a line through the samples): application tree ${report.slope.appMiBPerHour.toFixed(1)} MiB/h, Chromium renderers ${report.slope.chromiumMiBPerHour.toFixed(1)} MiB/h`,
    `CPU, share of one core per sample span: ${Object.entries(report.cpuShare)
      .map(([part, s]) => `${part} mean ${(s.mean * 100).toFixed(1)} % max ${(s.max * 100).toFixed(1)} %`)
      .join('; ')}`,
    `CPU of the control window's web process by thread, mean share of one core: ${Object.entries(
      report.controlThreadShare,
    )
      .map(([kind, share]) => `${kind} ${(share * 100).toFixed(1)} %`)
      .join('; ')}`,
    `application fds ${report.fdsThreads.start.fds} -> ${report.fdsThreads.end.fds}, threads ${report.fdsThreads.start.threads} -> ${report.fdsThreads.end.threads}`,
    `windows against records: ${report.memory.length} samples, ${report.windowMismatches.length} disagreements; overlay processes after each crash: ${report.overlayProcessesAfterCrash.join(' ') || '-'}`,
    `end: exit ${JSON.stringify(report.exit)}, processes left ${report.leftovers.length}`,
    ...report.notes.map((n) => `note: ${n}`),
  ];
  return lines.join('\n');
}
