// The content security policy of the control window, as the page meets it: an
// inline script does not run and a fetch to a host outside the allowed list
// never leaves the page; both are reported as violations.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();

describe.skipIf(binary === null)('the content security policy of the control window', () => {
  let app: AppSession;
  let foreign: Server;
  let foreignUrl = '';
  const foreignRequests: string[] = [];

  beforeAll(async () => {
    // A loopback host that would answer any page (CORS open), so only the
    // policy can stop the page from reading it.
    foreign = createServer((request, response) => {
      foreignRequests.push(`${request.method} ${request.url}`);
      response.writeHead(200, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': '*',
        'Content-Type': 'text/plain',
      });
      response.end('foreign');
    });
    await new Promise<void>((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    foreignUrl = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}/data`;
    app = await startApp();
    await app.switchTo('control', 30_000);
    await app.execute(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
      return true;`);
  }, 90_000);

  afterAll(async () => {
    await app?.stop();
    await new Promise((resolve) => foreign?.close(resolve));
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  const violations = () =>
    app.execute<Array<{ directive: string; blocked: string }>>('return window.__violations;');

  it('does not run an inline script', async () => {
    await app.execute(`
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      return true;`);
    await app.waitFor(`return window.__violations.some((v) => v.directive.startsWith('script-src'));`, 5000);
    expect(await app.execute('return window.__inlineRan === true;')).toBe(false);
    expect(await violations()).toContainEqual({
      directive: 'script-src-elem',
      blocked: 'inline',
    });
  });

  it('blocks a fetch to a foreign host before any request is made', async () => {
    // The same request from outside the page is answered.
    expect(await (await fetch(foreignUrl)).text()).toBe('foreign');
    foreignRequests.length = 0;

    const outcome = await app.executeAsync<string>(
      `const [url, done] = arguments;
       fetch(url).then((r) => r.text()).then((t) => done('read: ' + t), (e) => done('failed: ' + e.name));`,
      [foreignUrl],
    );
    expect(outcome).toBe('failed: TypeError');
    await app.waitFor(`return window.__violations.some((v) => v.directive === 'connect-src');`, 5000);
    expect(await violations()).toContainEqual({
      directive: 'connect-src',
      blocked: foreignUrl,
    });
    expect(foreignRequests).toEqual([]);
  });
});
