// The host's side of the desktop: the account and venue the run signs in
// with, the windows the window manager lists, driver sessions made again
// after a window is gone, and the tray's Quit.

import { readFile } from 'node:fs/promises';
import { type AppSession } from '../app';
import { type Desktop } from '../desktop';
import {
  executeAsyncScript,
  executeScript,
  newSession,
  switchToHandle,
  windowHandles,
  type WebDriverSession,
} from '../webdriver';
import { type WmDesktop } from '../windowManager';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------- the run

export const HOST = 'host@example.org';
export const VENUE = 'evening-hall';
/** How long a fault may take to come back before it counts as not recovered. */
export const GIVE_UP_MS = Number(process.env.SOAK_GIVE_UP_MS ?? 20_000);
/**
 * The most a road may take to come back after its fault's end. The worst
 * measured of the short form, test build, on 2 cores of a loaded machine
 * and on 5: sockets dropped 5.5 s (the realtime client's reconnection
 * delay, the same on any machine), audio transport closed 3.3 s, overlays'
 * process killed 2.0 s, LAN mode switched 0.6 s, sources reloaded 0.6 s,
 * audio server disconnect 0.5 s, tokens renewed 0.0 s: this leaves the
 * slowest almost twice its time.
 */
export const RECOVERY_BOUND_MS = 10_000;

export const onLoopback = (address: string) => {
  const url = new URL(address);
  url.hostname = '127.0.0.1';
  return url.toString();
};

/** The titles of the windows the window manager lists; none when it cannot answer. */
export async function windowTitles(desktop: WmDesktop): Promise<string[]> {
  return (await desktop.x('wmctrl', ['-l']).catch(() => ''))
    .split('\n')
    .map((line) => line.split(/\s+/).slice(3).join(' '));
}

/** Closes the windows the application opened for driver sessions, as the window manager would. */
export async function closeAutomationWindows(desktop: WmDesktop): Promise<void> {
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
export async function drivenAgain(app: AppSession): Promise<AppSession> {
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

export const sessionEnded = (error: unknown) => String(error).includes('invalid session id');

/** The tray's menu, from the bottom up: "Quit" is the last item. */
export async function x11Quit(desktop: Desktop) {
  await desktop.openTrayMenu();
  await desktop.pressKey('Up');
  await desktop.pressKey('Return');
}
