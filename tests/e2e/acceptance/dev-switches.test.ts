// The development server and the test switches exist only in the build that
// `make test` makes. The build `make run` makes, started with both set,
// loads the embedded page and offers no automation; the test build gives
// pages from the development server the development content policy.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  WEBDRIVER_PATH,
  configuredBinary,
  endProcess,
  freePort,
  makeAppDirs,
  appDirsEnv,
  removeAppDirs,
  startApp,
  type AppSession,
} from '../harness/app';
import { newSession, webdriverRequest } from '../harness/webdriver';
import { portIsFree } from '../harness/processes';

const testBinary = configuredBinary();
const PRODUCT_NAME = (
  JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url), 'utf8')) as {
    identity: { productName: string };
  }
).identity.productName;
const releaseBinary = process.env.VEZOROR_RELEASE_BINARY || null;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const DEV_PAGE = `<!doctype html><html><head><title>dev</title>
<script>window.__inlineRan = true;</script>
<script src="/dev.js"></script></head><body>dev server page</body></html>`;
const DEV_SCRIPT = `window.__externalRan = true; window.__evalWorks = eval('1 + 1') === 2;`;

// A stand-in development server that records every request.
async function startDevServer(): Promise<{
  url: string;
  requests: string[];
  server: Server;
}> {
  const requests: string[] = [];
  const server = createServer((request, response) => {
    requests.push(request.url ?? '');
    const script = request.url === '/dev.js';
    response.writeHead(200, {
      'content-type': script ? 'text/javascript' : 'text/html',
    });
    response.end(script ? DEV_SCRIPT : DEV_PAGE);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, requests, server };
}

// True once something listens on port 4984 on every address: the embedded
// web UI's boot switches the overlay server to LAN mode on a fresh profile.
async function overlayServerInLanMode(): Promise<boolean> {
  const table = await readFile('/proc/net/tcp', 'utf8');
  return table.split('\n').some((line) => /^\s*\d+: 00000000:1378 00000000:0000 0A /.test(line));
}

let dev: Awaited<ReturnType<typeof startDevServer>>;

beforeAll(async () => {
  dev = await startDevServer();
});

afterAll(async () => {
  await new Promise((resolve) => dev.server.close(resolve));
});

afterEach(() => {
  dev.requests.length = 0;
});

describe.skipIf(releaseBinary === null)('the build make run makes', () => {
  it('ignores VEZOROR_DEV_URL and VEZOROR_TEST_MODE: the embedded page, no automation', async () => {
    expect(existsSync(releaseBinary!)).toBe(true);
    expect(await portIsFree(4984)).toBe(true);
    const dirs = await makeAppDirs();
    const inspectorPort = await freePort();
    const env: NodeJS.ProcessEnv = {
      ...appDirsEnv(dirs),
      VEZOROR_TEST_MODE: '1',
      VEZOROR_DEV_URL: dev.url,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    };
    const app = spawn(releaseBinary!, [], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    app.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const driverPort = await freePort();
    const driver = spawn(WEBDRIVER_PATH, [`--port=${driverPort}`, '--host=local'], { stdio: 'ignore' });
    try {
      const end = Date.now() + 45_000;
      while (!(await overlayServerInLanMode())) {
        if (app.exitCode !== null) throw new Error(`the application ended: ${stderr}`);
        if (Date.now() > end) throw new Error(`the embedded page did not boot in time: ${stderr}`);
        await sleep(200);
      }
      expect(dev.requests).toEqual([]);

      const base = `http://127.0.0.1:${driverPort}`;
      while (!(await webdriverRequest(base, 'GET', '/status', undefined, 2000).catch(() => null))) {
        await sleep(100);
      }
      // WebKit's inspector answers a request for an automation session with
      // the name of the browser that took it, and with no name when nothing
      // accepts automation; asked for the name a build that accepts answers
      // (the test build's case below), the driver refuses at once.
      await expect(
        newSession(
          base,
          {
            browserName: PRODUCT_NAME,
            'webkitgtk:browserOptions': {
              targetAddress: `127.0.0.1:${inspectorPort}`,
            },
          },
          15_000,
        ),
      ).rejects.toThrow(/^session not created: .*Failed to match capabilities/);
      expect(dev.requests).toEqual([]);
      expect(app.exitCode).toBeNull();
    } finally {
      await endProcess(driver, 2000);
      await endProcess(app, 5000);
      await removeAppDirs(dirs);
    }
  }, 120_000);
});

describe.skipIf(testBinary === null)('the build make test makes', () => {
  let app: AppSession;

  afterAll(async () => {
    await app?.stop();
  });

  it('loads the development server and holds its pages to the development policy', async () => {
    app = await startApp({ env: { VEZOROR_DEV_URL: dev.url } });
    // The name the release build's refusal above is told apart by.
    expect(app.session.capabilities.browserName).toBe(PRODUCT_NAME);
    await app.switchTo('control', 30_000);
    await app.waitFor('return document.readyState === "complete"', 10_000);
    const page = await app.execute<Record<string, unknown>>(`return {
      href: location.href,
      inlineRan: window.__inlineRan === true,
      externalRan: window.__externalRan === true,
      evalWorks: window.__evalWorks === true,
      policy: document.head.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
    };`);
    expect(page).toMatchObject({
      href: `${dev.url}/index.html`,
      inlineRan: false,
      externalRan: true,
      evalWorks: true,
    });
    expect(page.policy).toMatch(
      /^default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; /,
    );
    // Its origin is our own: the control window's grants apply.
    await expect(app.invoke('app.version')).resolves.toEqual({ ok: '0.1.0' });
    expect(dev.requests).toContain('/index.html');
  });
});
