// The application pointed at the fake cloud: the region configuration a test
// run stores for the control window (read only under automation), a real
// secret service on the test's session bus for runs with the memory keychain
// off, and a journey's cloud and directories with the applications started on
// them.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startFakeCloud, type FakeCloud } from "../../fake-cloud/server";
import {
  configuredBinary,
  endProcess,
  makeAppDirs,
  removeAppDirs,
  startApp,
  type AppDirs,
  type AppOptions,
  type AppSession,
} from "./app";
import { leftoverProcesses } from "./processes";

/** The key the region module reads a test configuration from. */
export const TEST_REGION_CONFIG_KEY = "vezoror.test.regionConfig";

/**
 * The fake cloud's region configuration addressed as localhost: the control
 * window's content policy lets it reach localhost only, and the fake's
 * certificate names it.
 */
export function localhostRegionConfig(cloud: FakeCloud) {
  const text = JSON.stringify(cloud.regionConfig());
  return JSON.parse(
    text.replaceAll("https://127.0.0.1:", "https://localhost:"),
  ) as ReturnType<FakeCloud["regionConfig"]>;
}

/** The environment that lets the application's views trust the fake cloud. */
export function cloudEnv(cloud: FakeCloud): Record<string, string> {
  return { VEZOROR_TEST_TLS_CERT: cloud.certificate.certFile };
}

// A page still marked as the one a reload was asked of has not reloaded yet,
// however booted it looks.
const RELOADING_MARK = "__vezororReloadAsked";

const BOOTED_ON = `
const [url] = arguments;
const t = window.__vezororTest;
return !window.${RELOADING_MARK} &&
  Boolean(t && t.authStore.hasChecked && t.regionStore.currentRegion.graphqlUrl === url);`;

/** Waits until the control window has booted on the fake cloud's configuration. */
export async function waitForCloudBoot(
  app: AppSession,
  cloud: FakeCloud,
  timeoutMs = 30_000,
) {
  const graphqlUrl = cloud.graphqlUrl.replace(
    "https://127.0.0.1:",
    "https://localhost:",
  );
  await app.switchTo("control", timeoutMs);
  await app.waitFor(BOOTED_ON, timeoutMs, [graphqlUrl]);
}

/** The web UI's stored LAN-mode choice of the overlay server. */
export const LAN_MODE_KEY = "obs_lan_mode";

/**
 * The local-storage entries that boot the control window on `config`; with
 * `loopback`, LAN mode chosen off as well, so the overlay server goes back to
 * loopback for the rest of the run (a first start with no choice stored
 * switches it to LAN mode).
 */
export function regionEntries(
  config: ReturnType<FakeCloud["regionConfig"]>,
  loopback = false,
): Record<string, string> {
  const entries = { [TEST_REGION_CONFIG_KEY]: JSON.stringify(config) };
  return loopback ? { ...entries, [LAN_MODE_KEY]: "false" } : entries;
}

/**
 * Stores the fake cloud's configuration for the control window (with LAN
 * mode chosen off when `loopback`) and reloads it, so the boot runs against
 * the fake; kept in the data directory, so a restart on the same directories
 * boots on it again.
 */
export async function pointControlAtCloud(
  app: AppSession,
  cloud: FakeCloud,
  { loopback = false, timeoutMs = 30_000 } = {},
) {
  await reloadControlOnCloud(
    app,
    cloud,
    regionEntries(localhostRegionConfig(cloud), loopback),
    timeoutMs,
  );
}

/**
 * Stores the given local-storage entries in the control window, reloads it
 * and waits until the new page has booted on the fake cloud.
 */
export async function reloadControlOnCloud(
  app: AppSession,
  cloud: FakeCloud,
  entries: Record<string, string>,
  timeoutMs = 30_000,
) {
  await app.switchTo("control", timeoutMs);
  // The page writes its LAN-mode choice once the overlay server has answered
  // its first switch; written over before that, the choice asked here would
  // be put back behind the test's back and the reloaded page would follow it.
  // A server that never answers writes nothing, and then nothing can race.
  if (LAN_MODE_KEY in entries)
    await app
      .waitFor(`return localStorage.getItem(arguments[0]) !== null;`, 10_000, [LAN_MODE_KEY])
      .catch(() => undefined);
  await app.execute(
    `const [entries, mark] = arguments;
     for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
     window[mark] = true;
     setTimeout(() => location.reload(), 0);`,
    [entries, RELOADING_MARK],
  );
  await waitForCloudBoot(app, cloud, timeoutMs);
}

export interface Keyring {
  close(): Promise<void>;
}

function ownsSecretsName(): boolean {
  const out = spawnSync(
    "dbus-send",
    [
      "--session",
      "--print-reply",
      "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner",
      "string:org.freedesktop.secrets",
    ],
    { encoding: "utf8", timeout: 2000 },
  );
  return out.status === 0 && out.stdout.includes("boolean true");
}

/**
 * An unlocked gnome-keyring-daemon owning the Secret Service name on this
 * process's session bus, its keyrings in a throw-away directory.
 */
export async function startKeyring(timeoutMs = 10_000): Promise<Keyring> {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS)
    throw new Error("startKeyring: no session bus; run under dbus-run-session");
  if (ownsSecretsName())
    throw new Error(
      "startKeyring: the session bus has a secret service already",
    );
  const home = await mkdtemp(path.join(tmpdir(), "vezoror-keyring-"));
  const daemon: ChildProcess = spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--unlock", "--components=secrets"],
    {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CONFIG_HOME: path.join(home, "config"),
      },
      stdio: ["pipe", "ignore", "ignore"],
    },
  );
  daemon.stdin?.end("test-password\n");
  const close = async () => {
    await endProcess(daemon, 2000);
    await rm(home, { recursive: true, force: true });
  };
  const end = Date.now() + timeoutMs;
  while (!ownsSecretsName()) {
    if (daemon.exitCode !== null || Date.now() > end) {
      await close();
      throw new Error(
        "startKeyring: gnome-keyring-daemon did not take the Secret Service name",
      );
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { close };
}

/** What the secret service holds for the application (secret-tool's listing). */
export function keyringListing(service = "zereva.parlino.vezoror"): string {
  const out = spawnSync(
    "secret-tool",
    ["search", "--all", "service", service],
    {
      encoding: "utf8",
      timeout: 5000,
    },
  );
  return `${out.stdout}${out.stderr}`;
}

const SIGN_IN_STEP = `
const [method, arg, done] = arguments;
const auth = window.__vezororTest.authStore;
auth[method](arg).then(() => done(auth.isAuthenticated), (e) => done(String(e)));`;

/**
 * Signs `username` in to the fake cloud with a one-time code through the
 * control window's auth store, then waits for the app shell (the profile and
 * venues have loaded and the host gate let the host through).
 */
export async function signInControl(
  app: AppSession,
  cloud: FakeCloud,
  username: string,
  timeoutMs = 30_000,
) {
  const asked = await app.executeAsync(SIGN_IN_STEP, [
    "initiateAuth",
    username,
  ]);
  if (asked !== false)
    throw new Error(`signInControl: initiateAuth answered ${String(asked)}`);
  const signedIn = await app.executeAsync(SIGN_IN_STEP, [
    "verifyOtp",
    cloud.lastCode(username),
  ]);
  if (signedIn !== true)
    throw new Error(`signInControl: verifyOtp answered ${String(signedIn)}`);
  await app.waitFor(
    `return document.querySelector('[data-testid="app-shell"]') !== null;`,
    timeoutMs,
  );
}

/**
 * A journey's fake cloud and application directories, and every application
 * it starts on them: opened in its beforeAll, closed in its afterAll.
 */
export interface CloudJourney {
  /** Starts the fake cloud and makes the directories; answers the cloud, for seeding. */
  open(): Promise<FakeCloud>;
  readonly cloud: FakeCloud;
  readonly dirs: AppDirs;
  /** The applications started so far, the latest last. */
  readonly started: readonly AppSession[];
  /**
   * Starts the application on the journey's directories, its views trusting
   * the fake cloud; `env` goes over that.
   */
  start(options?: Omit<AppOptions, "dirs">): Promise<AppSession>;
  /**
   * Stops every application started, closes the cloud and removes the
   * directories; does what it can after a failed open.
   */
  close(): Promise<void>;
  /** What the started applications left running, once it had time to end (leftoverProcesses). */
  leftovers(): Promise<number[]>;
}

export function cloudJourney(): CloudJourney {
  let cloud: FakeCloud | undefined;
  let dirs: AppDirs | undefined;
  const started: AppSession[] = [];
  const opened = <T>(value: T | undefined, what: string): T => {
    if (value === undefined)
      throw new Error(`cloudJourney: the ${what} is there only after open()`);
    return value;
  };
  return {
    async open() {
      cloud = await startFakeCloud();
      dirs = await makeAppDirs();
      return cloud;
    },
    get cloud() {
      return opened(cloud, "cloud");
    },
    get dirs() {
      return opened(dirs, "directory set");
    },
    started,
    async start(options = {}) {
      const app = await startApp({
        ...options,
        dirs: opened(dirs, "directory set"),
        env: { ...cloudEnv(opened(cloud, "cloud")), ...options.env },
      });
      started.push(app);
      return app;
    },
    async close() {
      for (const app of started) await app.stop();
      await cloud?.close();
      if (dirs) await removeAppDirs(dirs);
    },
    leftovers() {
      const binary = configuredBinary();
      if (binary === null)
        throw new Error("cloudJourney: VEZOROR_BINARY is not set");
      return leftoverProcesses(binary, started);
    },
  };
}
