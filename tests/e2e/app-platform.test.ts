// The platform modules inside the real application: the control window's page
// carries the bridge, allowed calls answer, refusals carry native's text,
// events come back through the page's listeners and the application quits
// cleanly when asked.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from './harness/app';
import { PLATFORM_GLOBAL, platformBundle } from './harness/platformBundle';

// Without a binary there is no application to test (a bare `npm run e2e`);
// `make test-e2e` always sets one, and then a broken binary fails here.
const binary = configuredBinary();

describe.skipIf(binary === null)('the application', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo('control', 30_000);
    await app.execute(`${await platformBundle()}\nreturn true;`);
  }, 120_000);

  afterAll(async () => {
    await app?.stop();
  });

  const inPage = <T>(body: string) =>
    app.execute<T>(`const p = window.${PLATFORM_GLOBAL}; return (async () => { ${body} })();`);

  it('runs the control window page inside an application window whose allowed calls answer', async () => {
    const result = await inPage<{
      isApp: boolean;
      label: string;
      version: string;
      name: string;
      clock: { locale: unknown; hour12: unknown } | null;
    }>(`
      return {
        isApp: p.isAppWindow(),
        label: p.getCurrentWindow().label,
        version: await p.getVersion(),
        name: await p.getName(),
        clock: await p.invoke('system_clock_format'),
      };`);
    expect(result).toMatchObject({
      isApp: true,
      label: 'control',
      version: '0.1.0',
      name: 'Parlino Vezoror',
    });
    if (result.clock !== null) {
      expect(typeof result.clock.locale).toBe('string');
      expect(typeof result.clock.hour12).toBe('boolean');
    }
  });

  it.each(['keychain_clear', 'no_such_command', 'Exit_App'])(
    'refuses %s with the refusal text as a plain string',
    async (name) => {
      await expect(app.invoke(name, {})).resolves.toEqual({
        err: `Command ${name} not allowed by ACL`,
        errType: 'string',
      });
    },
  );

  it('rejects arguments of the wrong type with an error naming the key and the command', async () => {
    for (const args of [{ enabled: 'yes' }, {}]) {
      const answer = await app.invoke('set_wake_lock', args);
      expect(answer).toMatchObject({ errType: 'string' });
      expect(answer.err).toContain('enabled');
      expect(answer.err).toContain('set_wake_lock');
    }
  });

  it('delivers an emitted event to the page listener and stops after unlisten', async () => {
    const seen = await inPage<unknown[]>(`
      const seen = [];
      const arrived = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject('no delivery within 5 s'), 5000);
        window.__e2eResolve = () => { clearTimeout(timer); resolve(); };
      });
      const unlisten = await p.listen('e2e-ping', (e) => { seen.push(e.payload); window.__e2eResolve(); });
      await p.emit('e2e-ping', { n: 1 });
      await arrived;
      unlisten();
      await p.emit('e2e-ping', { n: 2 });
      await p.emitTo('control', 'e2e-ping', { n: 3 });
      await new Promise((resolve) => setTimeout(resolve, 300));
      return seen;`);
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('writes info lines from the control window to the log file', async () => {
    await inPage(`await p.nativeLog('info', 'e2e: hello from the control window'); return true;`);
    await app.waitForLog(/e2e: hello from the control window/);
  });

  it('opens an overlay window by label, drives it with its own grants and tells the control window of its end', async () => {
    await inPage(`
      window.__e2eDestroyed = [];
      await p.listen('vezoror://window-destroyed', (e) => window.__e2eDestroyed.push(e.payload.label));
      await p.createWebviewWindow('ov-e2e-o1', {
        url: 'index.html?window=vezoror&sessionId=e2e&vezororId=o1',
        width: 320,
        height: 120,
        visible: true,
      });
      return true;`);
    // Finding the new window by label leaves the control window current.
    await expect
      .poll(() => app.labels(), { timeout: 20_000 })
      .toEqual(expect.arrayContaining(['control', 'ov-e2e-o1']));
    expect(await app.execute('return window.__VEZOROR__.label')).toBe('control');
    await app.switchTo('ov-e2e-o1');
    expect(await app.execute('return window.__VEZOROR__.label')).toBe('ov-e2e-o1');
    await expect(app.invoke('log.write', { level: 'info', message: 'x' })).resolves.toEqual({
      err: 'Command log.write not allowed by ACL',
      errType: 'string',
    });
    await expect(app.invoke('window.is_visible', { label: 'ov-e2e-o1' })).resolves.toEqual({ ok: true });

    await app.switchTo('control');
    const destroyed = await inPage<string[]>(`
      const overlay = await p.Window.getByLabel('ov-e2e-o1');
      await overlay.close();
      for (let i = 0; i < 50 && !window.__e2eDestroyed.includes('ov-e2e-o1'); i++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return [window.__e2eDestroyed, await p.Window.getByLabel('ov-e2e-o1')];`);
    expect(destroyed).toEqual([['ov-e2e-o1'], null]);
  });

  it('ends with exit code 0 when the page calls exit_app', async () => {
    const status = await app.quit();
    expect(status).toEqual({ code: 0, signal: null });
    // The test build runs under the address and undefined-behaviour checkers.
    expect(app.stderr()).not.toMatch(/AddressSanitizer|runtime error:/);
  });
});
