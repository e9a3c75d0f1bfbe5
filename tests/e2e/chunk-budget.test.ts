// The build's own record of chunks: what each kind of page loads before it
// can show anything, how much JavaScript that is, and that browser sources
// and overlay windows never carry the cloud clients, the session stores,
// the live session or the control panel.
import { gzipSync } from "node:zlib";
import path from "node:path";
import { build, type Plugin, type Rollup } from "vite";
import { beforeAll, describe, expect, it } from "vitest";
import { START_BUDGET_KIB } from "./harness/budgets";
import { WEB_ROOT } from "./harness/webServer";

interface ManifestChunk {
  file: string;
  name?: string;
  imports?: string[];
  dynamicImports?: string[];
}

// Code that only a signed-in control window runs.
const CONTROL_ONLY =
  /[\\/]node_modules[\\/](aws-amplify|@aws-amplify|@aws-sdk|@aws-crypto|@smithy|graphql|socket\.io-client|engine\.io-client|socket\.io-parser)[\\/]|[\\/]web[\\/]src[\\/](foundation[\\/](auth|graphql|realtime|stores|region|cloud|kit)[\\/]|control[\\/]|live[\\/]|app[\\/]bootstrap\.)/;

// Each route is the
// chunks reached from the index page through static imports and through the
// named lazy chunks that route loads when it starts.
const ROUTES = [
  {
    route: "browser source",
    lazy: ["obsMain"],
    budgetKiB: START_BUDGET_KIB.browserSource,
  },
  {
    route: "overlay window",
    lazy: ["appMain", "VezororWindow", "webviewWindow"],
    budgetKiB: START_BUDGET_KIB.overlayWindow,
  },
];

let manifest: Record<string, ManifestChunk> = {};
const chunkCode = new Map<string, string>();
const chunkModules = new Map<string, string[]>();

beforeAll(async () => {
  const record: Plugin = {
    name: "record-chunk-modules",
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle))
        if (item.type === "chunk")
          chunkModules.set(item.fileName, item.moduleIds);
    },
  };
  // The test runner's own NODE_ENV would give the libraries' development
  // builds, which no page ever loads.
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  const out = (await build({
    root: WEB_ROOT,
    configFile: path.join(WEB_ROOT, "vite.config.ts"),
    logLevel: "error",
    plugins: [record],
    build: { write: false, manifest: true },
  }).finally(() => {
    process.env.NODE_ENV = runnerEnv;
  })) as Rollup.RollupOutput;
  for (const item of out.output) {
    if (item.type === "chunk") chunkCode.set(item.fileName, item.code);
    else if (item.fileName === ".vite/manifest.json")
      manifest = JSON.parse(String(item.source));
  }
}, 120_000);

/** The manifest keys of every chunk `lazy` route loads at start. */
function routeChunks(lazy: string[]): string[] {
  const seen = new Set<string>();
  const pending = ["index.html"];
  while (pending.length > 0) {
    const key = pending.pop()!;
    if (seen.has(key)) continue;
    seen.add(key);
    const chunk = manifest[key];
    expect(chunk, key).toBeDefined();
    pending.push(...(chunk.imports ?? []));
    for (const next of chunk.dynamicImports ?? [])
      if (lazy.includes(manifest[next]?.name ?? "")) pending.push(next);
  }
  return [...seen];
}

describe("start-up chunks by route", () => {
  it.each(ROUTES)(
    "the $route stays within $budgetKiB KiB gzip and carries no control-window code",
    ({ lazy, budgetKiB }) => {
      const keys = routeChunks(lazy);
      const names = keys.map((key) => manifest[key].name);
      // Every lazy chunk the route names is really reached, so a renamed or
      // merged chunk cannot make the route look small.
      for (const name of lazy) expect(names).toContain(name);
      expect(names).not.toContain("ControlPanel");
      expect(names).not.toContain("cloud");

      const files = keys
        .map((key) => manifest[key].file)
        .filter((f) => f.endsWith(".js"));
      const carried = files.flatMap((file) =>
        (chunkModules.get(file) ?? []).filter((id) => CONTROL_ONLY.test(id)),
      );
      expect(carried).toEqual([]);

      const bytes = files.reduce(
        (sum, file) => sum + gzipSync(chunkCode.get(file) ?? "").length,
        0,
      );
      expect(bytes / 1024).toBeLessThanOrEqual(budgetKiB);
    },
  );

  it("the control window keeps the cloud clients in a chunk of their own", () => {
    const keys = routeChunks(["appMain", "bootstrap", "ControlPanel"]);
    const holders = keys
      .map((key) => manifest[key])
      .filter((chunk) =>
        (chunkModules.get(chunk.file) ?? []).some((id) =>
          /[\\/]node_modules[\\/](@aws-amplify|graphql|socket\.io-client)[\\/]/.test(
            id,
          ),
        ),
      )
      .map((chunk) => chunk.name);
    expect(holders).toEqual(["cloud"]);
  });
});
