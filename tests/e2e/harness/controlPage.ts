// The control window's page in Chromium: the built web UI on loopback, our
// fake of the native side installed before the page's own script, and the
// fake cloud of this test process as the region the page signs in to.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { startFakeCloud, type FakeCloud } from "../../fake-cloud/server";
import {
  buildWebUi,
  serveStatic,
  type BuiltWeb,
  type StaticServer,
} from "./builtWeb";
import {
  launchChromium,
  type ChromiumOptions,
  type ChromiumSession,
} from "./chromium";
import { moduleBundle } from "./platformBundle";

/** The key the region module reads a test configuration from (only under automation). */
export const TEST_REGION_CONFIG_KEY = "vezoror.test.regionConfig";
const FAKE_GLOBAL = "__vezororFakeModule";

let fakeBundle: Promise<string> | null = null;

/** web/src/platform/fake.ts as one classic script publishing its exports as `window.__vezororFakeModule`. */
export function fakePlatformBundle(): Promise<string> {
  fakeBundle ??= moduleBundle("src/platform/fake.ts", FAKE_GLOBAL);
  return fakeBundle;
}

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

/**
 * Installs the fake native side: the secret store in memory, the overlay
 * server's address and the clock format answered, every call recorded, and
 * `window.__vezororFake` to emit events from the test.
 */
function installFake(globalName: string) {
  const module = (
    window as unknown as Record<
      string,
      { installFakePlatform: (o: object) => unknown }
    >
  )[globalName]!;
  const keychain = new Map<string, string>();
  const fake = module.installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }: Record<string, unknown>) =>
        void keychain.set(String(key), String(value)),
      keychain_get: ({ key }: Record<string, unknown>) =>
        keychain.get(String(key)) ?? null,
      keychain_remove: ({ key }: Record<string, unknown>) =>
        void keychain.delete(String(key)),
    },
    answers: {
      obs_get_server_info: {
        bindHost: "127.0.0.1",
        displayHost: "127.0.0.1",
        port: 4984,
        lanEnabled: false,
        lanToken: null,
      },
      obs_set_lan_mode: {
        bindHost: "127.0.0.1",
        displayHost: "127.0.0.1",
        port: 4984,
        lanEnabled: false,
        lanToken: null,
      },
      system_clock_format: { locale: "en-GB", hour12: false },
    },
  });
  (window as unknown as Record<string, unknown>).__vezororFake = fake;
}

export interface ControlHarness {
  cloud: FakeCloud;
  chromium: ChromiumSession;
  origin: string;
  close(): Promise<void>;
}

export interface ControlHarnessOptions {
  /** Built once per harness; another test file builds its own. */
  build?: BuiltWeb;
  chromium?: ChromiumOptions;
}

/** The built UI, its server, Chromium and the fake cloud, for one test file. */
export async function startControlHarness(
  options: ControlHarnessOptions = {},
): Promise<ControlHarness> {
  const built = options.build ?? (await buildWebUi("control"));
  let server: StaticServer | null = null;
  let cloud: FakeCloud | null = null;
  let chromium: ChromiumSession | null = null;
  try {
    server = await serveStatic(built.outDir, { indexFallback: true });
    cloud = await startFakeCloud();
    chromium = await launchChromium(options.chromium);
  } catch (error) {
    await chromium?.close();
    await cloud?.close();
    await server?.close();
    if (!options.build) await built.remove();
    throw error;
  }
  const [s, c, b] = [server, cloud, chromium];
  return {
    cloud: c,
    chromium: b,
    origin: s.origin,
    async close() {
      await b.close();
      await c.close();
      await s.close();
      if (!options.build) await built.remove();
    },
  };
}

/**
 * The harness of the calling test file: started before its tests, closed
 * after them; its fields are read from the started one.
 */
export function useControlHarness(
  options: ControlHarnessOptions = {},
): ControlHarness {
  let started: ControlHarness | undefined;
  beforeAll(async () => {
    started = await startControlHarness(options);
  }, 180_000);
  afterAll(async () => {
    await started?.close();
  });
  const current = () => {
    if (started === undefined)
      throw new Error("the control harness is not started");
    return started;
  };
  return {
    get cloud() {
      return current().cloud;
    },
    get chromium() {
      return current().chromium;
    },
    get origin() {
      return current().origin;
    },
    close: () => current().close(),
  };
}

export interface ControlPage {
  page: Page;
  context: BrowserContext;
  /** The calls the page made of the native side, in order. */
  calls(name?: string): Promise<FakeCall[]>;
  /** Delivers a native event to the page. */
  emit(event: string, payload?: unknown): Promise<void>;
  close(): Promise<void>;
}

export interface OpenControlOptions {
  /** Runs in the page before its own script, after the fake is installed. */
  beforeBoot?: string;
  viewport?: { width: number; height: number };
  /** Replaces the fake cloud's region configuration, e.g. to switch a capability on. */
  regionConfig?: ReturnType<FakeCloud["regionConfig"]>;
}

/**
 * A fresh context trusting the fake cloud's certificate (this context only),
 * pointed at the fake cloud, with the fake native side; then the page.
 */
export async function openControlPage(
  harness: ControlHarness,
  options: OpenControlOptions = {},
): Promise<ControlPage> {
  const browser: Browser = harness.chromium.browser;
  const context = await browser.newContext({
    ignoreHTTPSErrors: true,
    viewport: options.viewport ?? { width: 1280, height: 800 },
  });
  const regionConfig = JSON.stringify(
    options.regionConfig ?? harness.cloud.regionConfig(),
  );
  await context.addInitScript({ content: await fakePlatformBundle() });
  await context.addInitScript(
    ([key, value, globalName, install]) => {
      localStorage.setItem(key!, value!);
      new Function("globalName", `(${install})(globalName)`)(globalName);
    },
    [TEST_REGION_CONFIG_KEY, regionConfig, FAKE_GLOBAL, installFake.toString()],
  );
  if (options.beforeBoot)
    await context.addInitScript({ content: options.beforeBoot });
  const page = await context.newPage();
  return {
    page,
    context,
    async calls(name) {
      const all = await page.evaluate(() => {
        const fake = (
          window as unknown as { __vezororFake: { calls: FakeCall[] } }
        ).__vezororFake;
        return fake.calls.map((call) => ({ name: call.name, args: call.args }));
      });
      return name === undefined
        ? all
        : all.filter((call) => call.name === name);
    },
    async emit(event, payload = null) {
      await page.evaluate(
        ([name, value]) =>
          (
            window as unknown as {
              __vezororFake: { emit(e: string, p: unknown): void };
            }
          ).__vezororFake.emit(name as string, value),
        [event, payload] as const,
      );
    },
    close: () => context.close(),
  };
}

export interface SeededHost {
  username: string;
  password: string;
  name: string;
}

/** A host with a password and, unless told otherwise, one venue. */
export function seedHost(
  cloud: FakeCloud,
  host: Partial<SeededHost> & { canHost?: boolean; venues?: string[] } = {},
): SeededHost {
  const username =
    host.username ??
    `host-${Math.random().toString(36).slice(2, 8)}@example.org`;
  const password = host.password ?? "correct horse";
  const name = host.name ?? "Ada";
  cloud.seedUser({ username, password, name, canHost: host.canHost ?? true });
  for (const venueId of host.venues ?? [`venue-${username.split("@")[0]}`])
    cloud.seedVenue({ venueId, venueName: venueId, hosts: [username] });
  return { username, password, name };
}

/** Waits for the boot's check of the stored sign-in, then signs `host` in through the page's auth store. */
export async function signInHost(page: Page, host: SeededHost): Promise<void> {
  await page.waitForFunction(() => {
    const t = (
      window as unknown as {
        __vezororTest?: { authStore?: { hasChecked: boolean } };
      }
    ).__vezororTest;
    return t?.authStore?.hasChecked === true;
  });
  await page.evaluate(async ({ username, password }) => {
    const auth = (
      window as unknown as {
        __vezororTest: {
          authStore: {
            signInWithPassword(u: string, p: string): Promise<void>;
            isAuthenticated: boolean;
            error: string;
          };
        };
      }
    ).__vezororTest.authStore;
    await auth.signInWithPassword(username, password);
    if (!auth.isAuthenticated) throw new Error(`sign-in failed: ${auth.error}`);
  }, host);
}
