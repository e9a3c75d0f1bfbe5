// Lets the client library, running inside a Node test, reach the fake cloud:
// a WebSocket global that trusts the fake's certificate, and TLS trust for
// fetch. Test processes only; the product never calls this.
import WebSocket, { type ClientOptions } from 'ws';
import type { FakeCloud } from './server';

type WsArgs = [url: string | URL, protocols?: string | string[]];

export function trustFakeCloud(cloud: FakeCloud): () => void {
  const ca = cloud.certificate.cert;
  class TrustingWebSocket extends WebSocket {
    constructor(...[url, protocols]: WsArgs) {
      super(url, protocols, { ca } satisfies ClientOptions);
    }
  }
  const g = globalThis as Record<string, unknown>;
  const previousSocket = g.WebSocket;
  const previousReject = process.env.NODE_TLS_REJECT_UNAUTHORIZED;
  g.WebSocket = TrustingWebSocket;
  // Node's fetch reads its CA list once at process start (NODE_EXTRA_CA_CERTS),
  // long before the certificate exists, so a test process that was not started
  // with it accepts the loopback certificate this way instead.
  if (process.env.NODE_EXTRA_CA_CERTS !== cloud.certificate.certFile)
    process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';
  return () => {
    g.WebSocket = previousSocket;
    if (previousReject === undefined) delete process.env.NODE_TLS_REJECT_UNAUTHORIZED;
    else process.env.NODE_TLS_REJECT_UNAUTHORIZED = previousReject;
  };
}

/** Resolves once `check` holds, polling; fails after `timeoutMs`. */
export async function waitFor(check: () => boolean, timeoutMs = 20_000, what = 'condition'): Promise<void> {
  const start = Date.now();
  while (!check()) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
