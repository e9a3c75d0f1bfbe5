// Quit from the tray, with a stand-in system tray on the test's display:
// while quit protection is on, Quit brings the control window back and asks
// the page ("quit-requested") instead of exiting; with it off, Quit ends the
// application with status 0.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { startDesktop, type Desktop } from '../harness/desktop';
import { PLATFORM_GLOBAL, platformBundle } from '../harness/platformBundle';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface TrayRun {
  desktop: Desktop;
  app: AppSession;
  ended: () => boolean;
}

async function startWithTray(): Promise<TrayRun> {
  const desktop = await startDesktop();
  try {
    await desktop.becomeTray();
    const app = await startApp();
    let ended = false;
    void app.exited.then(() => (ended = true));
    try {
      await app.switchTo('control', 30_000);
      await app.execute(`${await platformBundle()}
        window.__seen = [];
        await window.${PLATFORM_GLOBAL}.listen('quit-requested', (e) => window.__seen.push(e.payload));
        return true;`);
      await desktop.waitForDock(20_000);
      // GTK maps the icon a moment after it docked.
      await sleep(500);
    } catch (error) {
      await app.stop();
      throw error;
    }
    return { desktop, app, ended: () => ended };
  } catch (error) {
    await desktop.close();
    throw error;
  }
}

async function endRun(run: TrayRun | undefined) {
  await run?.app.stop();
  await run?.desktop.close();
  expect(await leftoverProcesses(binary!, [run?.app])).toEqual([]);
}

async function answer(app: AppSession, name: string, args: Record<string, unknown> = {}) {
  const outcome = await app.invoke(name, args);
  if (!('ok' in outcome)) throw new Error(`${name}: ${String(outcome.err)}`);
  return outcome.ok;
}

// The tray menu is Open, Settings…, Quit: the last item is one Up away.
async function chooseQuit(desktop: Desktop) {
  await desktop.openTrayMenu();
  await desktop.pressKey('Up');
  await desktop.pressKey('Return');
}

describe.skipIf(binary === null)('quit from the tray with quit protection on', () => {
  let run: TrayRun;
  beforeAll(async () => {
    run = await startWithTray();
  }, 90_000);
  afterAll(() => endRun(run));

  it('shows the hidden window, sends quit-requested to the page and keeps running', async () => {
    const { app, desktop } = run;
    await answer(app, 'set_quit_protection', { protected: true });
    await answer(app, 'window.hide', { label: 'control' });
    expect(await answer(app, 'window.is_visible', { label: 'control' })).toBe(false);

    await chooseQuit(desktop);
    await app.waitFor('return window.__seen.length > 0;', 10_000);
    expect((await app.execute<unknown[]>('return window.__seen;'))[0]).toBe(null);
    expect(await answer(app, 'window.is_visible', { label: 'control' })).toBe(true);
    await app.waitForLog(/tray: quit \(protected=true\)/);
    await sleep(500);
    expect(run.ended()).toBe(false);
  });
});

describe.skipIf(binary === null)('quit from the tray with quit protection off', () => {
  let run: TrayRun;
  beforeAll(async () => {
    run = await startWithTray();
  }, 90_000);
  afterAll(() => endRun(run));

  it('ends the application with status 0', async () => {
    const { app, desktop } = run;
    await answer(app, 'set_quit_protection', { protected: false });
    await answer(app, 'window.hide', { label: 'control' });
    await sleep(500);
    expect(run.ended()).toBe(false);

    await chooseQuit(desktop);
    const status = await Promise.race([app.exited, sleep(20_000).then(() => 'still running')]);
    expect(status).toEqual({ code: 0, signal: null });
    expect(await app.readLog()).toContain('tray: quit (protected=false)');
  });
});
