// The platform modules as one classic script, for pages we do not build
// ourselves (the application's own pages under WebDriver): run it, and
// `window.__vezororPlatform` holds the exports of web/src/platform/index.ts.
import path from 'node:path';
import { build, type Rollup } from 'vite';
import { WEB_ROOT } from './webServer';

export const PLATFORM_GLOBAL = '__vezororPlatform';

let cached: Promise<string> | null = null;

export function platformBundle(): Promise<string> {
  cached ??= (async () => {
    const result = await build({
      root: WEB_ROOT,
      configFile: false,
      logLevel: 'error',
      build: {
        write: false,
        minify: false,
        emptyOutDir: false,
        lib: {
          entry: path.join(WEB_ROOT, 'src/platform/index.ts'),
          formats: ['iife'],
          name: PLATFORM_GLOBAL,
          fileName: () => 'platform.js',
        },
      },
    });
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const chunk = outputs.flatMap((output) => output.output).find((item) => item.type === 'chunk');
    if (!chunk || chunk.type !== 'chunk') throw new Error('platformBundle: the build produced no script');
    // Scripts run as function bodies under WebDriver, so publish the result explicitly.
    return `${chunk.code}\nwindow.${PLATFORM_GLOBAL} = ${PLATFORM_GLOBAL};`;
  })();
  return cached;
}
