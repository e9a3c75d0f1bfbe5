// Files that pages hand to the web view in the real application: the control
// window's downloads land in the user's download directory under a safe name
// and never over an existing file; an overlay window may not save anything.
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import QRCode from 'qrcode';
import { build, type Rollup } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  configuredBinary,
  makeAppDirs,
  removeAppDirs,
  startApp,
  type AppDirs,
  type AppSession,
} from './harness/app';
import { PLATFORM_GLOBAL, platformBundle } from './harness/platformBundle';
import { WEB_ROOT } from './harness/webServer';

const binary = configuredBinary();
const DOWNLOAD_GLOBAL = '__vezororDownload';
const OVERLAY = 'ov-downloads-o1';

// The web UI's own download function as one classic script for the page.
async function downloadBundle(): Promise<string> {
  const result = await build({
    root: WEB_ROOT,
    configFile: false,
    logLevel: 'error',
    build: {
      write: false,
      minify: false,
      emptyOutDir: false,
      lib: {
        entry: path.join(WEB_ROOT, 'src/control/workspace/downloadDataUrl.ts'),
        formats: ['iife'],
        name: DOWNLOAD_GLOBAL,
        fileName: () => 'download.js',
      },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs.flatMap((output) => output.output).find((item) => item.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('downloadBundle: the build produced no script');
  return `${chunk.code}\nwindow.${DOWNLOAD_GLOBAL} = ${DOWNLOAD_GLOBAL};`;
}

async function filesUnder(root: string): Promise<string[]> {
  const entries = await readdir(root, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries.filter((entry) => entry.isFile()).map((entry) => path.join(entry.parentPath, entry.name));
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(binary === null)('downloads in the application', () => {
  let dirs: AppDirs;
  let app: AppSession;
  let received = '';
  let qr = '';

  beforeAll(async () => {
    dirs = await makeAppDirs();
    received = path.join(dirs.home, 'Received');
    // GLib reads the download directory from here; the folder itself is left
    // for the application to make.
    await writeFile(path.join(dirs.configHome, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Received"\n');
    qr = await QRCode.toDataURL('https://viewer.example/join/abc?region=US');
    app = await startApp({ dirs });
    await app.switchTo('control', 30_000);
    await app.execute(`${await downloadBundle()}\n${await platformBundle()}\nreturn true;`);
  }, 120_000);

  afterAll(async () => {
    await app?.stop();
    if (dirs) await removeAppDirs(dirs);
  });

  const download = (fileName: string) =>
    app.execute(`window.${DOWNLOAD_GLOBAL}.downloadDataUrl(arguments[0], arguments[1]); return true;`, [
      qr,
      fileName,
    ]);

  const waitForFiles = async (count: number) => {
    const end = Date.now() + 15_000;
    for (;;) {
      const names = (await readdir(received).catch(() => [] as string[])).sort();
      // Engines write beside the target first; only finished files count.
      const done = names.filter((name) => name.endsWith('.png'));
      if (done.length >= count && done.length === names.length) return done;
      if (Date.now() > end) throw new Error(`waitForFiles: ${count} expected, found ${names.join(', ')}`);
      await sleep(100);
    }
  };

  it('saves the control window downloads under safe names, a repeat under a free one', async () => {
    await download('session-abc-qr.png');
    await waitForFiles(1);
    await download('session-../x\u0007-qr.png');
    await waitForFiles(2);
    await download('session-abc-qr.png');
    const names = await waitForFiles(3);
    expect(names).toEqual(['session-._x_-qr.png', 'session-abc-qr-1.png', 'session-abc-qr.png']);

    const bytes = Buffer.from(qr.slice(qr.indexOf(',') + 1), 'base64');
    for (const name of names) expect((await readFile(path.join(received, name))).equals(bytes)).toBe(true);
  });

  it('makes the name safe itself when a page suggests a raw one', async () => {
    await app.execute(
      `const link = document.createElement('a');
       link.href = arguments[0];
       link.download = arguments[1];
       link.click();
       return true;`,
      [qr, '..hidden..qr\u0001 copy.png'],
    );
    expect(await waitForFiles(4)).toContain('hidden.qr__copy.png');
  });

  it('saves nothing for an overlay window, and nothing lands outside the download directory', async () => {
    await app.execute(
      `const p = window.${PLATFORM_GLOBAL};
       return p.createWebviewWindow(arguments[0], {
         url: 'index.html?window=vezoror&sessionId=downloads&vezororId=o1', width: 320, height: 120,
       }).then(() => true);`,
      [OVERLAY],
    );
    await app.switchTo(OVERLAY, 20_000);
    await app.execute(
      `const link = document.createElement('a');
       link.href = arguments[0];
       link.download = 'overlay-qr.png';
       link.click();
       return true;`,
      [qr],
    );
    await app.switchTo('control');
    // A control window download after the refused one shows the queue moved on.
    await download('after-overlay-qr.png');
    const names = await waitForFiles(5);
    expect(names).not.toContain('overlay-qr.png');
    await expect
      .poll(() => app.stderr(), { timeout: 10_000 })
      .toMatch(new RegExp(`webview ${OVERLAY}: navigation to data:image/png[^\\n]* refused`));

    const strays = (await filesUnder(dirs.root)).filter(
      (file) => !file.startsWith(received + path.sep) && /qr[^/]*\.png$/i.test(path.basename(file)),
    );
    expect(strays).toEqual([]);
    expect(app.stderr()).not.toMatch(/AddressSanitizer|runtime error:/);
  });
});
