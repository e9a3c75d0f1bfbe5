// One development web server over the UI's sources and one Chromium for a
// test file's screens: started before the file's tests, closed after them.
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium, type ChromiumOptions, type ChromiumSession } from './chromium';
import { startWebServer, type WebServer } from './webServer';

export interface ScreenPage {
  page: Page;
  /** The page's uncaught errors, but for the dev server's missing update socket. */
  errors: string[];
}

export interface ScreenBrowser {
  readonly server: WebServer;
  readonly chrome: ChromiumSession;
  /** A new page of the given size on the server's blank page. */
  newPage(viewport: { width: number; height: number }): Promise<ScreenPage>;
}

/** The dev server's address of a fixture module next to the calling test file. */
export function fixtureModule(relative: string, base: string): string {
  return `/@fs${fileURLToPath(new URL(relative, base))}`;
}

/**
 * Imports `module` in the page and evaluates `call` on it (`m.<call>`). Kept
 * as text: the test runner would rewrite a dynamic import in a function it
 * compiles.
 */
export function callModule<T = unknown>(page: Page, module: string, call: string): Promise<T> {
  return page.evaluate(`import(${JSON.stringify(module)}).then((m) => m.${call})`) as Promise<T>;
}

export function useScreenBrowser(options: ChromiumOptions = {}): ScreenBrowser {
  let server: WebServer | undefined;
  let chrome: ChromiumSession | undefined;

  beforeAll(async () => {
    server = await startWebServer();
    chrome = await launchChromium(options);
  }, 60_000);

  afterAll(async () => {
    await chrome?.close();
    await server?.close();
  });

  const started = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error('the screen browser is not started');
    return value;
  };
  return {
    get server() {
      return started(server);
    },
    get chrome() {
      return started(chrome);
    },
    async newPage(viewport) {
      const page = await started(chrome).newPage();
      const errors: string[] = [];
      // The dev server's style modules pull in its update client, whose socket this server does not offer.
      page.on('pageerror', (error) => {
        if (!error.message.startsWith('WebSocket closed without opened')) errors.push(error.message);
      });
      await page.setViewportSize(viewport);
      await page.goto(started(server).blankPage);
      return { page, errors };
    },
  };
}
