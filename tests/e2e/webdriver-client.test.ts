// The WebDriver client against a stand-in driver on loopback: what a script
// returns comes back whole, whatever its fields; errors are told by the HTTP
// status, and an answer that is no JSON is an error of its own.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { executeScript, findElementByCss, WebDriverError, type WebDriverSession } from './harness/webdriver';

describe('the WebDriver client', () => {
  let server: Server;
  let session: WebDriverSession;
  // What the stand-in answers next: status and body text.
  let next: { status: number; body: string } = { status: 200, body: '{"value":null}' };

  beforeAll(async () => {
    server = createServer((request, response) => {
      request.resume();
      request.on('end', () => {
        response.writeHead(next.status, { 'Content-Type': 'application/json' });
        response.end(next.body);
      });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address() as AddressInfo;
    session = { base: `http://127.0.0.1:${port}`, id: 's1', capabilities: {} };
  });

  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  it.each([
    ['an object with an error field, as a store answers', { error: 'x' }],
    ['an error and a message beside other fields', { error: 'busy', message: 'later', ok: false }],
    ['null', null],
  ])('returns what a script answered: %s', async (_name, value) => {
    next = { status: 200, body: JSON.stringify({ value }) };
    await expect(executeScript(session, 'return 1;')).resolves.toEqual(value);
  });

  it.each([
    [
      'a driver error with its code and message',
      404,
      JSON.stringify({ value: { error: 'no such element', message: 'nothing matched', stacktrace: '' } }),
      'no such element: POST /session/s1/element: nothing matched',
    ],
    [
      'a failure status with no error body',
      500,
      '{"value":null}',
      'HTTP 500: POST /session/s1/element: {"value":null}',
    ],
    [
      'an answer that is no JSON',
      200,
      '<html>proxy</html>',
      'invalid response: POST /session/s1/element: HTTP 200',
    ],
  ])('throws %s', async (_name, status, body, message) => {
    next = { status, body };
    const outcome = findElementByCss(session, 'button');
    await expect(outcome).rejects.toBeInstanceOf(WebDriverError);
    await expect(outcome).rejects.toThrow(message);
  });
});
