// The web UI built the way the release is built, served from one loopback
// static server: the entry, gallery and control-panel tests all load it.
import { createReadStream } from "node:fs";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { build } from "vite";
import { WEB_ROOT } from "./webServer";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface BuiltWeb {
  outDir: string;
  remove(): Promise<void>;
}

/** Builds the web UI into a fresh directory; `input` replaces the pages to build. */
export async function buildWebUi(
  prefix: string,
  input?: Record<string, string>,
): Promise<BuiltWeb> {
  const outDir = await mkdtemp(path.join(tmpdir(), `vezoror-${prefix}-`));
  try {
    await build({
      root: WEB_ROOT,
      configFile: path.join(WEB_ROOT, "vite.config.ts"),
      logLevel: "error",
      build: {
        outDir,
        emptyOutDir: true,
        ...(input ? { rollupOptions: { input } } : {}),
      },
    });
  } catch (error) {
    await rm(outDir, { recursive: true, force: true });
    throw error;
  }
  return { outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

export interface StaticServerOptions {
  /**
   * Answer unknown paths outside /assets/ with the index page, as both of the
   * application's servers do; otherwise they are 404.
   */
  indexFallback?: boolean;
}

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

export async function serveStatic(
  root: string,
  options: StaticServerOptions = {},
): Promise<StaticServer> {
  const http: Server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    const file = path.join(
      root,
      path.normalize(decodeURIComponent(url.pathname)),
    );
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    const send = (target: string) => {
      response.writeHead(200, {
        "Content-Type":
          CONTENT_TYPES[path.extname(target)] ?? "application/octet-stream",
      });
      createReadStream(target).pipe(response);
    };
    const index = path.join(root, "index.html");
    const missing = () =>
      options.indexFallback && !url.pathname.startsWith("/assets/")
        ? send(index)
        : response.writeHead(404).end("not found");
    stat(file).then(
      (info) =>
        info.isFile()
          ? send(file)
          : options.indexFallback
            ? send(index)
            : missing(),
      missing,
    );
  });
  await new Promise<void>((resolve) => http.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(http.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        http.closeAllConnections();
        http.close(() => resolve());
      }),
  };
}
