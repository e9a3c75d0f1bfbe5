// The whole application under test: the real binary in test mode, in a sealed
// environment of its own, driven through WebKitWebDriver.
//
// We start the binary ourselves (so its exit status, stdout and stderr are
// ours to read) with WebKit's remote inspector on a loopback port, and point
// the driver at that port. Test mode makes the application accept automation.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  deleteSession,
  executeAsyncScript,
  executeScript,
  newSession,
  sessionRequest,
  switchToHandle,
  takeScreenshot,
  webdriverRequest,
  windowHandles,
  type WebDriverSession,
} from './webdriver';

export const WEBDRIVER_PATH = process.env.VEZOROR_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
export const APP_IDENTIFIER = 'zereva.parlino.vezoror';

export interface AppOptions {
  /** The executable; VEZOROR_BINARY unless given. */
  binary?: string;
  args?: string[];
  /** Further environment, over the sealed one; a value of undefined removes a variable. */
  env?: Record<string, string | undefined>;
  /** Keep secrets in memory (the default); false uses the session's secret service. */
  keychainMemory?: boolean;
  /** Bound on start-up up to a driven session. */
  startTimeoutMs?: number;
  /**
   * Directories from makeAppDirs, to start again on the data of an earlier
   * run; the caller removes them (removeAppDirs). Fresh ones, removed at stop, unless given.
   */
  dirs?: AppDirs;
}

export interface AppDirs {
  root: string;
  home: string;
  dataHome: string;
  configHome: string;
  cacheHome: string;
  runtimeDir: string;
  screenshots: string;
}

export interface ExitStatus {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export type InvokeOutcome = { ok: unknown } | { err: unknown; errType: string };

export interface AppSession {
  readonly dirs: AppDirs;
  readonly pid: number;
  readonly session: WebDriverSession;
  /** Settles when the application process ends. */
  readonly exited: Promise<ExitStatus>;
  stdout(): string;
  stderr(): string;
  /** The log directory of the application. */
  readonly logDir: string;
  /** Every log file of the application, oldest name first, joined. */
  readLog(): Promise<string>;
  waitForLog(pattern: RegExp, timeoutMs?: number): Promise<string>;
  /** Labels of the windows the driver can see, whose pages carry the bridge. */
  labels(): Promise<string[]>;
  /** Makes the window labelled `label` the current one, waiting for it to appear. */
  switchTo(label: string, timeoutMs?: number): Promise<void>;
  execute<T>(script: string, args?: unknown[]): Promise<T>;
  executeAsync<T>(script: string, args?: unknown[]): Promise<T>;
  /** Polls `script` in the current window until it answers something truthy. */
  waitFor<T>(script: string, timeoutMs?: number, args?: unknown[]): Promise<T>;
  /** Calls the bridge of the current window. */
  invoke(name: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  /** Saves a PNG of the current window and answers its path. */
  screenshot(name: string): Promise<string>;
  /** Asks the application to quit through the control window and waits for it. */
  quit(timeoutMs?: number): Promise<ExitStatus>;
  /** Ends everything that was started (driver session, application, driver). Safe to call twice. */
  stop(timeoutMs?: number): Promise<ExitStatus>;
}

// The driver takes a window's picture after the page's next drawing. Pages
// are drawn without compositing, so one where nothing changes draws nothing
// and the picture never comes: until the picture is there, a transparent
// pixel in a corner changes colour, so a drawing follows the ask.
const NUDGE_REPAINTS = `
let spot = document.getElementById('__e2eRepaint');
if (!spot) {
  spot = document.createElement('div');
  spot.id = '__e2eRepaint';
  spot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(spot);
}
clearInterval(window.__e2eRepaintTimer);
let n = 0;
// Stops by itself after the driver's own limit for the picture.
window.__e2eRepaintTimer = setInterval(() => {
  n += 1;
  spot.style.backgroundColor = 'rgba(0,0,' + (n % 2) + ',0)';
  if (n > 600) clearInterval(window.__e2eRepaintTimer);
}, 50);
return true;`;
const STOP_NUDGING = `clearInterval(window.__e2eRepaintTimer); document.getElementById('__e2eRepaint')?.remove(); return true;`;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Bounded, so a chatty process cannot eat the test's memory.
const OUTPUT_LIMIT = 8 * 1024 * 1024;

function collect(stream: NodeJS.ReadableStream | null): () => string {
  let text = '';
  stream?.setEncoding('utf8');
  stream?.on('data', (chunk: string) => {
    if (text.length < OUTPUT_LIMIT) text += chunk;
  });
  return () => text;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** A process's environment, an entry each; empty once it has gone. */
export async function environmentOf(pid: number): Promise<string[]> {
  return (await readFile(`/proc/${pid}/environ`, 'latin1').catch(() => '')).split('\0');
}

/** An instance's data folder, which tells the test that started it. */
export function dataHomeIn(environ: string[]): string | undefined {
  return environ.find((entry) => entry.startsWith('XDG_DATA_HOME='))?.slice('XDG_DATA_HOME='.length);
}

/**
 * Who holds the application's name on the session bus. A start that finds it
 * taken hands its command line to that instance and ends at once, with status
 * 0 and nothing printed, and so does every start after it: the instance left
 * running by an earlier test is what such a failure must name.
 */
async function busNameHolder(): Promise<string> {
  const pid = await new Promise<number | null>((resolve) =>
    execFile(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID',
        APP_IDENTIFIER,
      ],
      { timeout: 5000 },
      (error, stdout) => resolve(error ? null : Number(/uint32 (\d+)/.exec(stdout)?.[1] ?? NaN) || null),
    ),
  );
  if (pid === null) return 'no process holds its name on the session bus';
  const cmdline = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split('\0').join(' ').trim();
  const dataHome = dataHomeIn(await environmentOf(pid));
  return `its name on the session bus is held by process ${pid} (${cmdline || 'gone'}${dataHome ? `, data in ${dataHome}` : ''})`;
}

function waitForExit(child: ChildProcess): Promise<ExitStatus> {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

export async function endProcess(child: ChildProcess, timeoutMs: number): Promise<ExitStatus> {
  const exit = waitForExit(child);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    const status = await exit;
    clearTimeout(timer);
    return status;
  }
  return exit;
}

/** The binary given to the whole-application tests, or null when none is. */
export function configuredBinary(): string | null {
  const binary = process.env.VEZOROR_BINARY;
  return binary === undefined || binary === '' ? null : binary;
}

/** A fresh set of directories for startApp's `dirs`, kept until removeAppDirs. */
export function makeAppDirs(): Promise<AppDirs> {
  return makeDirs();
}

/**
 * This environment with the application's folders in `dirs`, the in-memory
 * keychain and X11, for a binary started by hand rather than by startApp;
 * callers add or remove the switches their run is about.
 */
export function appDirsEnv(dirs: AppDirs): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    XDG_RUNTIME_DIR: dirs.runtimeDir,
    VEZOROR_KEYCHAIN_MEMORY: '1',
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
}

export async function removeAppDirs(dirs: AppDirs): Promise<void> {
  if (!process.env.VEZOROR_KEEP_ARTIFACTS)
    await rm(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

async function makeDirs(): Promise<AppDirs> {
  const root = await mkdtemp(path.join(tmpdir(), 'vezoror-app-'));
  const dirs: AppDirs = {
    root,
    home: path.join(root, 'home'),
    dataHome: path.join(root, 'data'),
    configHome: path.join(root, 'config'),
    cacheHome: path.join(root, 'cache'),
    runtimeDir: path.join(root, 'runtime'),
    screenshots: path.join(root, 'screenshots'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  // GLib and WebKit insist on a private runtime directory.
  await chmod(dirs.runtimeDir, 0o700);
  return dirs;
}

function sealedEnv(dirs: AppDirs, inspectorPort: number, options: AppOptions): NodeJS.ProcessEnv {
  const env = appDirsEnv(dirs);
  // Never the developer's dev server or a leftover test switch from outside.
  delete env.VEZOROR_DEV_URL;
  delete env.VEZOROR_KEYCHAIN_MEMORY;
  env.VEZOROR_TEST_MODE = '1';
  env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
  if (options.keychainMemory !== false) env.VEZOROR_KEYCHAIN_MEMORY = '1';
  // GTK and WebKit keep much alive until exit; leak reports there say nothing
  // about our code and would turn every clean exit into a failure.
  env.ASAN_OPTIONS ??= 'detect_leaks=0';
  for (const [key, value] of Object.entries(options.env ?? {})) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  return env;
}

const LABEL_SCRIPT = 'return window.__VEZOROR__ ? window.__VEZOROR__.label : null;';

const INVOKE_SCRIPT = `
const [name, args, done] = arguments;
const bridge = window.__VEZOROR__;
if (!bridge) { done({ err: 'no bridge on this page', errType: 'missing' }); return; }
bridge.invoke(name, args).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ err: typeof error === 'string' ? error : String(error), errType: typeof error }),
);`;

/**
 * Starts the application and a driver session on it. Fails with what the
 * application printed when it does not come up within the bound.
 */
/**
 * Resolves once the page has drawn two frames: after the window changes size
 * the view holds the page back for a moment, and a drag made then is the
 * known fault that app-drag-after-resize covers on its own.
 */
export async function drawnAgain(app: AppSession): Promise<void> {
  await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
  );
}

export async function startApp(options: AppOptions = {}): Promise<AppSession> {
  const binary = options.binary ?? configuredBinary();
  if (binary === null) throw new Error('startApp: VEZOROR_BINARY is not set');
  if (!existsSync(binary)) throw new Error(`startApp: the application binary ${binary} does not exist`);
  if (!existsSync(WEBDRIVER_PATH))
    throw new Error(`startApp: ${WEBDRIVER_PATH} is missing (webkit2gtk-driver)`);
  if (!process.env.DISPLAY) throw new Error('startApp: no X display (DISPLAY is unset); run under xvfb-run');
  const startTimeoutMs = options.startTimeoutMs ?? 45_000;
  const deadline = Date.now() + startTimeoutMs;

  const ownDirs = options.dirs === undefined;
  const dirs = options.dirs ?? (await makeDirs());
  const inspectorPort = await freePort();
  const app = spawn(binary, options.args ?? [], {
    env: sealedEnv(dirs, inspectorPort, options),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stdout = collect(app.stdout);
  const stderr = collect(app.stderr);
  const exited = waitForExit(app);
  let driver: ChildProcess | null = null;
  let driverOutput: () => string = () => '';
  let session: WebDriverSession | null = null;

  const describeFailure = (what: string) =>
    `${what}\n--- application stderr ---\n${stderr().slice(-4000)}\n--- driver output ---\n${driverOutput().slice(-2000)}`;
  const cleanUp = async () => {
    if (session) await deleteSession(session).catch(() => null);
    await endProcess(app, 5000);
    if (driver) await endProcess(driver, 2000);
    if (ownDirs) await removeAppDirs(dirs);
  };

  try {
    while (!(await canConnect(inspectorPort))) {
      if (app.exitCode !== null || app.signalCode !== null) {
        const holder = app.exitCode === 0 ? `; ${await busNameHolder()}` : '';
        throw new Error(
          describeFailure(
            `startApp: the application ended during start-up (${app.exitCode ?? app.signalCode})${holder}`,
          ),
        );
      }
      if (Date.now() > deadline) {
        throw new Error(
          describeFailure('startApp: the application did not open its automation port in time'),
        );
      }
      await sleep(100);
    }

    const driverPort = await freePort();
    driver = spawn(WEBDRIVER_PATH, [`--port=${driverPort}`, '--host=local'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const driverOut = collect(driver.stdout);
    const driverErr = collect(driver.stderr);
    driverOutput = () => driverOut() + driverErr();
    const base = `http://127.0.0.1:${driverPort}`;
    for (;;) {
      const ready = await webdriverRequest<{ ready: boolean }>(base, 'GET', '/status', undefined, 2000).catch(
        () => null,
      );
      if (ready) break;
      if (driver.exitCode !== null)
        throw new Error(describeFailure('startApp: the driver ended during start-up'));
      if (Date.now() > deadline)
        throw new Error(describeFailure('startApp: the driver did not answer in time'));
      await sleep(100);
    }
    session = await newSession(
      base,
      { 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspectorPort}` } },
      Math.max(1000, deadline - Date.now()),
    ).catch((error: unknown) => {
      throw new Error(
        describeFailure(
          `startApp: no driver session (does the application allow automation in test mode?): ${String(error)}`,
        ),
      );
    });
  } catch (error) {
    await cleanUp();
    throw error;
  }

  const driven = session;
  const labelsByHandle = new Map<string, string>();
  let stopped: Promise<ExitStatus> | null = null;
  const logDir = path.join(dirs.dataHome, APP_IDENTIFIER, 'logs');

  async function labelOf(handle: string): Promise<string | null> {
    const known = labelsByHandle.get(handle);
    if (known !== undefined) return known;
    await switchToHandle(driven, handle);
    const label = await executeScript<string | null>(driven, LABEL_SCRIPT).catch(() => null);
    // Pages that have not loaded yet get asked again next time.
    if (typeof label === 'string') labelsByHandle.set(handle, label);
    return label;
  }

  async function readLog(): Promise<string> {
    const names = await readdir(logDir).catch(() => [] as string[]);
    const logs = names.filter((name) => name.endsWith('.log')).sort();
    const texts = await Promise.all(
      logs.map((name) => readFile(path.join(logDir, name), 'utf8').catch(() => '')),
    );
    return texts.join('');
  }

  const handle: AppSession = {
    dirs,
    pid: app.pid ?? -1,
    session: driven,
    exited,
    stdout,
    stderr,
    logDir,
    readLog,
    async waitForLog(pattern, timeoutMs = 10_000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const text = await readLog();
        if (pattern.test(text)) return text;
        if (Date.now() > end) throw new Error(`waitForLog: ${pattern} not in the log:\n${text.slice(-4000)}`);
        await sleep(200);
      }
    },
    async labels() {
      // Asking a new window its label switches to it; come back afterwards.
      const current = await sessionRequest<string>(driven, 'GET', '/window').catch(() => null);
      const handles = await windowHandles(driven);
      const labels: string[] = [];
      for (const h of handles) {
        const label = await labelOf(h);
        if (label !== null) labels.push(label);
      }
      if (current !== null && handles.includes(current)) await switchToHandle(driven, current);
      return labels;
    },
    async switchTo(label, timeoutMs = 20_000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const handles = await windowHandles(driven);
        for (const h of handles) {
          if ((await labelOf(h)) === label) {
            await switchToHandle(driven, h);
            return;
          }
        }
        for (const h of labelsByHandle.keys()) if (!handles.includes(h)) labelsByHandle.delete(h);
        if (Date.now() > end) {
          throw new Error(
            `switchTo: no window labelled ${label} (seen: ${[...labelsByHandle.values()].join(', ')})`,
          );
        }
        await sleep(200);
      }
    },
    execute: (script, args) => executeScript(driven, script, args),
    executeAsync: (script, args) => executeAsyncScript(driven, script, args),
    // Through this handle's own execute, so that a copy of the handle on a
    // new driver session polls on that session.
    async waitFor(script, timeoutMs = 10_000, args = []) {
      const end = Date.now() + timeoutMs;
      let last: unknown = null;
      for (;;) {
        last = await this.execute(script, args).catch((error: unknown) => `error: ${String(error)}`);
        if (last && !(typeof last === 'string' && last.startsWith('error: '))) return last as never;
        if (Date.now() > end) throw new Error(`waitFor: ${script} stayed falsy (last: ${String(last)})`);
        await sleep(100);
      }
    },
    invoke(name, args = {}) {
      return this.executeAsync<InvokeOutcome>(INVOKE_SCRIPT, [name, args]);
    },
    async screenshot(name) {
      await executeScript(driven, NUDGE_REPAINTS).catch(() => undefined);
      const png = await takeScreenshot(driven).finally(() =>
        executeScript(driven, STOP_NUDGING).catch(() => undefined),
      );
      const file = path.join(dirs.screenshots, `${name.replace(/[^A-Za-z0-9._-]/g, '_')}.png`);
      await writeFile(file, Buffer.from(png, 'base64'));
      return file;
    },
    async quit(timeoutMs = 15_000) {
      await handle.switchTo('control');
      // The reply may never come: the process is going away.
      void handle.invoke('exit_app').catch(() => null);
      const status = await Promise.race([exited, sleep(timeoutMs).then(() => null)]);
      if (status === null) throw new Error(`quit: the application did not exit within ${timeoutMs} ms`);
      await handle.stop();
      return status;
    },
    stop(timeoutMs = 10_000) {
      stopped ??= (async () => {
        // A session on a process that is gone only makes the driver wait.
        if (app.exitCode === null && app.signalCode === null) {
          await deleteSession(driven, 5000).catch(() => null);
        }
        const status = await endProcess(app, timeoutMs);
        if (driver) await endProcess(driver, 2000);
        // Web and network processes may still be writing their caches for a
        // moment after the application has gone.
        if (ownDirs) await removeAppDirs(dirs);
        return status;
      })();
      return stopped;
    },
  };
  return handle;
}
