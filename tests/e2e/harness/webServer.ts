// Serves the web UI's sources through Vite on loopback, so browser tests load
// the real modules (TypeScript compiled on the fly) without a build.
import { createServer as createHttpServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { createServer as createVite, type ViteDevServer } from 'vite';

export const WEB_ROOT = fileURLToPath(new URL('../../../web', import.meta.url));

export interface WebServer {
  /** e.g. http://127.0.0.1:41234 */
  origin: string;
  /** An empty page on the server, from which tests import modules. */
  blankPage: string;
  close(): Promise<void>;
}

const BLANK =
  '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>blank</title></head><body></body></html>';

export async function startWebServer(): Promise<WebServer> {
  let vite: ViteDevServer | null = null;
  let http: Server | null = null;
  try {
    vite = await createVite({
      root: WEB_ROOT,
      configFile: false,
      logLevel: 'error',
      appType: 'custom',
      server: { middlewareMode: true, hmr: false, ws: false },
    });
    const middlewares = vite.middlewares;
    http = createHttpServer((request, response) => {
      if (request.url === '/blank.html') {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(BLANK);
        return;
      }
      middlewares(request, response, () => {
        response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end('not found');
      });
    });
    const server = http;
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => resolve());
    });
    const { port } = server.address() as AddressInfo;
    const origin = `http://127.0.0.1:${port}`;
    const devServer = vite;
    return {
      origin,
      blankPage: `${origin}/blank.html`,
      async close() {
        server.closeAllConnections();
        await new Promise<void>((resolve) => server.close(() => resolve()));
        await devServer.close();
      },
    };
  } catch (error) {
    http?.close();
    await vite?.close();
    throw error;
  }
}
