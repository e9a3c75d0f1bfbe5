// Start-up seen from outside: one process, its first log line, the control
// window maximized; a second start hands over to the first and ends with 0.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { processesRunning, runToEnd, sharedEnv, leftoverProcesses, processesOf } from '../harness/processes';

const binary = configuredBinary();

describe.skipIf(binary === null)('start-up', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo('control', 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.stop();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  const answer = async (name: string, args: Record<string, unknown> = {}) => {
    const outcome = await app.invoke(name, args);
    if (!('ok' in outcome)) throw new Error(`${name}: ${String(outcome.err)}`);
    return outcome.ok;
  };

  it('runs as one process that logs its launch and shows the control window maximized', async () => {
    expect(await processesRunning(binary!)).toEqual([app.pid]);
    // Its web and network processes, which the clean-up check looks for too.
    const family = await processesOf(app);
    expect(family).toContain(app.pid);
    expect(family.length).toBeGreaterThan(2);
    await app.waitForLog(/\[parlino_vezoror_lib\]\[info\] startup: Parlino Vezoror launching/);
    expect(await answer('window.is_visible', { label: 'control' })).toBe(true);
    expect(await answer('window.is_maximized', { label: 'control' })).toBe(true);
    expect(await answer('window.list')).toEqual(['control']);
  });

  it('shows the hidden window again on a second start, which ends with status 0 and leaves one process', async () => {
    await answer('window.hide', { label: 'control' });
    expect(await answer('window.is_visible', { label: 'control' })).toBe(false);

    const second = await runToEnd(binary!, sharedEnv(app), 30_000);
    expect({ code: second.code, signal: second.signal }, second.stderr).toEqual({ code: 0, signal: null });

    await app.waitFor(
      `return window.__VEZOROR__.invoke('window.is_visible', { label: 'control' }).then((v) => v === true);`,
      10_000,
    );
    expect(await processesRunning(binary!)).toEqual([app.pid]);
    expect(await answer('window.list')).toEqual(['control']);
  });
});
