// Permission checks made by native for real windows: an overlay window that
// the control window opens is held to the overlay set of grants, whatever the
// control window itself may do.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const OVERLAY = 'ov-acceptance-o1';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)('permissions of real windows', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo('control', 30_000);
    // The control window's boot closes overlay windows it does not know
    // (left from an earlier run) once, right after it switched the overlay
    // server's mode; open ours after that.
    await app.waitFor(
      `return window.__VEZOROR__.invoke('obs_get_server_info').then((i) => i.lanEnabled);`,
      15_000,
    );
    await sleep(1000);
    await expect(
      app.invoke('webview.create', {
        label: OVERLAY,
        url: 'index.html?window=vezoror&id=o1',
        options: {
          width: 480,
          height: 270,
          transparent: true,
          decorations: false,
          visible: true,
        },
      }),
    ).resolves.toEqual({ ok: null });
    await app.switchTo(OVERLAY, 20_000);
  }, 90_000);

  afterAll(async () => {
    await app?.stop();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  it.each([
    ['log.write', { level: 'info', message: 'acceptance: written by the overlay window' }],
    ['keychain_get', { key: 'acceptance-key' }],
  ])('refuses %s to the overlay window with the refusal text', async (name, args) => {
    await app.switchTo(OVERLAY);
    await expect(app.invoke(name, args)).resolves.toEqual({
      err: `Command ${name} not allowed by ACL`,
      errType: 'string',
    });
  });

  it('lets the overlay window switch click-through on and off', async () => {
    await app.switchTo(OVERLAY);
    await expect(app.invoke('set_click_through', { enabled: true })).resolves.toEqual({ ok: null });
    await expect(app.invoke('set_click_through', { enabled: false })).resolves.toEqual({ ok: null });
  });

  it('grants the control window what the overlay window was refused, and wrote nothing for the overlay', async () => {
    await app.switchTo('control');
    await expect(app.invoke('keychain_get', { key: 'acceptance-key' })).resolves.toEqual({ ok: null });
    await expect(
      app.invoke('log.write', {
        level: 'info',
        message: 'acceptance: written by the control window',
      }),
    ).resolves.toEqual({ ok: null });
    const log = await app.waitForLog(/acceptance: written by the control window/);
    expect(log).not.toContain('acceptance: written by the overlay window');
    expect(await app.labels()).toContain(OVERLAY);
  });
});
