// Web UI modules as one classic script, for pages we do not build ourselves
// (the application's own pages under WebDriver). The platform bundle: run it,
// and `window.__vezororPlatform` holds the exports of web/src/platform/index.ts.
import path from 'node:path';
import { build, type Rollup } from 'vite';
import { WEB_ROOT } from './webServer';

export const PLATFORM_GLOBAL = '__vezororPlatform';

let cached: Promise<string> | null = null;

export function platformBundle(): Promise<string> {
  cached ??= moduleBundle('src/platform/index.ts', PLATFORM_GLOBAL);
  return cached;
}

/**
 * One module of the web UI (a path under web/) and what it imports, as a
 * classic script that publishes the module's exports as `window[name]`.
 */
export async function moduleBundle(entry: string, name: string): Promise<string> {
  const result = await build({
    root: WEB_ROOT,
    configFile: false,
    logLevel: 'error',
    // Libraries (MobX) read it; lib builds leave it to the page, which has no `process`.
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      minify: false,
      emptyOutDir: false,
      lib: {
        entry: path.join(WEB_ROOT, entry),
        formats: ['iife'],
        name,
        fileName: () => 'bundle.js',
      },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs.flatMap((output) => output.output).find((item) => item.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk')
    throw new Error(`moduleBundle: the build of ${entry} produced no script`);
  // Scripts run as function bodies under WebDriver, so publish the result explicitly.
  return `${chunk.code}\nwindow.${name} = ${name};`;
}
