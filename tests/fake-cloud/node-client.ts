// Lets the client library, running inside a Node test, reach the fake cloud.
// Test processes only; the product never calls this.
import WebSocket, { type ClientOptions } from 'ws';
import type { FakeCloud } from './server';

type WsArgs = [url: string | URL, protocols?: string | string[]];

// Node's fetch keeps its agent under this well-known symbol.
const DISPATCHER = Symbol.for('undici.globalDispatcher.1');

type Dispatcher = { constructor: new (options: { connect: { ca: string } }) => unknown };

/**
 * Makes this process trust the fake's certificate: a WebSocket global that
 * trusts it, and a fetch agent with it as CA. Node reads NODE_EXTRA_CA_CERTS
 * only at start, before the certificate exists, so fetch gets its own agent;
 * where that is not possible, certificate checks are switched off for the
 * test process instead. Answers a function that undoes it all.
 */
export async function trustFakeCloud(cloud: FakeCloud): Promise<() => void> {
  const ca = cloud.certificate.cert;
  class TrustingWebSocket extends WebSocket {
    constructor(...[url, protocols]: WsArgs) {
      super(url, protocols, { ca } satisfies ClientOptions);
    }
  }
  const g = globalThis as Record<string | symbol, unknown>;
  const previousSocket = g.WebSocket;
  g.WebSocket = TrustingWebSocket;

  // The agent is created by the first network fetch; this one fails on the certificate.
  if (!g[DISPATCHER]) await fetch(`${cloud.url}/_control/region`).catch(() => undefined);
  const previousDispatcher = g[DISPATCHER] as Dispatcher | undefined;
  const previousReject = process.env.NODE_TLS_REJECT_UNAUTHORIZED;
  const trusted = process.env.NODE_EXTRA_CA_CERTS === cloud.certificate.certFile;
  if (!trusted && typeof previousDispatcher?.constructor === 'function') {
    g[DISPATCHER] = new previousDispatcher.constructor({ connect: { ca } });
  } else if (!trusted) {
    process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';
  }
  return () => {
    g.WebSocket = previousSocket;
    g[DISPATCHER] = previousDispatcher;
    if (previousReject === undefined) delete process.env.NODE_TLS_REJECT_UNAUTHORIZED;
    else process.env.NODE_TLS_REJECT_UNAUTHORIZED = previousReject;
  };
}

/** Resolves once `check` holds, polling; fails after `timeoutMs`. */
export async function waitFor(check: () => boolean, timeoutMs = 20_000, what = 'condition'): Promise<void> {
  const start = Date.now();
  for (;;) {
    const met: unknown = check();
    // A promise is always truthy: an asynchronous check would pass at once.
    if (met instanceof Promise)
      throw new Error(`waitFor: the check for ${what} answers a promise; poll it with expect.poll`);
    if (met) return;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
