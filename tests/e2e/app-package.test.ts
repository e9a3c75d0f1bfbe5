// The Debian package `make package` builds (VEZOROR_PACKAGE), as a host
// gets it: its files pass the checks the desktop's tools make, apt installs
// it, the installed executable starts to its first paint under the window
// class and icon of its menu entry, and apt's purge takes every file of it
// away again while the host's data stays in their XDG folders. Installing
// needs root, or sudo without a password; a machine that has neither fails
// here instead of skipping.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP_IDENTIFIER, makeAppDirs, removeAppDirs, appDirsEnv, type AppDirs } from './harness/app';
import { portIsFree } from './harness/processes';

const PACKAGE = process.env.VEZOROR_PACKAGE || null;
const NAME = 'parlino-vezoror';
const EXECUTABLE = `/usr/bin/${NAME}`;
const ENTRY = `/usr/share/applications/${APP_IDENTIFIER}.desktop`;
// Another apt run on the machine (an upgrade, another checkout's test) is
// waited for rather than failed on.
const WAIT_FOR_LOCK = ['-o', 'DPkg::Lock::Timeout=120'];
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// Another checkout's suite on the same machine installs and purges the same
// package: the apt lock keeps their runs of apt apart, not the one's checks
// from the other's install or purge. The file holds this lock from before
// its tests to after its purge, and waits for it as long as another's may
// take.
const MACHINE_LOCK = '/run/lock/parlino-vezoror-package-test.lock';
const MACHINE_LOCK_WAIT_S = 300;

/** Holds MACHINE_LOCK until the answered function is called. */
async function holdMachineLock(): Promise<() => Promise<void>> {
  const holder = spawn(
    'flock',
    ['--exclusive', '--timeout', String(MACHINE_LOCK_WAIT_S), MACHINE_LOCK, 'sh', '-c', 'echo held; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  const exited = new Promise<number | null>((resolve) => holder.once('exit', (code) => resolve(code)));
  const held = await Promise.race([
    new Promise<true>((resolve) => holder.stdout.once('data', () => resolve(true))),
    exited.then(() => false as const),
  ]);
  if (!held) throw new Error(`another package test held ${MACHINE_LOCK} for more than ${MACHINE_LOCK_WAIT_S} s`);
  return async () => {
    holder.stdin.end();
    await exited;
  };
}

interface Ran {
  code: number;
  out: string;
}

function run(
  command: string,
  args: string[],
  options: { cwd?: string; env?: NodeJS.ProcessEnv } = {},
): Promise<Ran> {
  return new Promise((resolve) => {
    execFile(command, args, { ...options, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
      resolve({ code, out: `${stdout}${stderr}` });
    });
  });
}

/** Runs `args` as root: directly when we are, else through sudo that asks for no password. */
async function asRoot(args: string[], cwd?: string): Promise<Ran> {
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  if (process.getuid?.() === 0) return run(args[0]!, args.slice(1), { cwd, env });
  return run('sudo', ['-n', '--preserve-env=DEBIAN_FRONTEND', ...args], { cwd, env });
}

async function installedVersion(): Promise<string | null> {
  const { code, out } = await run('dpkg-query', ['-W', '-f=${Status} ${Version}', NAME]);
  const found = /^install ok installed (\S+)/.exec(out);
  return code === 0 && found ? found[1]! : null;
}

function field(text: string, key: string): string | null {
  return new RegExp(`^${key}=(.*)$`, 'm').exec(text)?.[1] ?? null;
}

/** The sizes of the icons in an X window's _NET_WM_ICON, as "W x H". */
async function windowIconSizes(window: string): Promise<string[]> {
  const { out } = await run('xprop', ['-id', window, '_NET_WM_ICON']);
  return [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]} x ${m[2]}`);
}

describe.skipIf(PACKAGE === null)('the Debian package', () => {
  const deb = PACKAGE!;
  let unpacked: string | undefined;
  let installedByUs = false;
  let releaseMachine: (() => Promise<void>) | undefined;
  let app: ChildProcess | undefined;
  let dirs: AppDirs | undefined;

  const endApp = async () => {
    if (!app || app.exitCode !== null || app.signalCode !== null) return;
    const ended = new Promise((resolve) => app!.once('exit', resolve));
    // SIGTERM, as a session that logs out ends it; the group takes the bus too.
    const signal = (name: NodeJS.Signals) => {
      try {
        process.kill(-app!.pid!, name);
      } catch {
        // Gone already; its exit is on the way.
      }
    };
    signal('SIGTERM');
    const timer = setTimeout(() => signal('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
  };
  const purge = async () => {
    if (!installedByUs) return;
    const purged = await asRoot(['apt-get', 'purge', '-y', ...WAIT_FOR_LOCK, NAME]);
    installedByUs = false;
    return purged;
  };

  beforeAll(async () => {
    releaseMachine = await holdMachineLock();
  }, (MACHINE_LOCK_WAIT_S + 10) * 1000);

  afterAll(async () => {
    // Here too, for a test that timed out: the machine keeps no package of ours.
    await endApp();
    await purge();
    await releaseMachine?.();
    if (unpacked) await rm(unpacked, { recursive: true, force: true });
    if (dirs) await removeAppDirs(dirs);
  });

  async function files(): Promise<string[]> {
    const { out } = await run('dpkg-deb', ['-c', deb]);
    return out
      .split('\n')
      .filter((line) => line.startsWith('-'))
      .map((line) => line.slice(line.indexOf('./') + 1));
  }

  it('passes desktop-file-validate, appstreamcli and lintian, with its icons and release in place', async () => {
    expect(existsSync(deb), deb).toBe(true);
    unpacked = await mkdtemp(path.join(tmpdir(), 'vezoror-deb-'));
    expect((await run('dpkg-deb', ['-x', deb, unpacked])).code).toBe(0);

    const entry = await run('desktop-file-validate', [path.join(unpacked, ENTRY)]);
    expect(entry, 'desktop-file-validate').toEqual({ code: 0, out: '' });
    const metainfoPath = path.join(unpacked, `/usr/share/metainfo/${APP_IDENTIFIER}.metainfo.xml`);
    const metainfo = await run('appstreamcli', ['validate', '--no-net', metainfoPath]);
    expect(metainfo.code, metainfo.out).toBe(0);
    const lint = await run('lintian', ['--fail-on', 'error', deb]);
    expect(
      lint.out.split('\n').filter((line) => line.startsWith('E:')),
      lint.out,
    ).toEqual([]);
    expect(lint.code, lint.out).toBe(0);

    // A release of the metainfo for every version shipped: the newest one
    // is the package's.
    const version = (await run('dpkg-deb', ['-f', deb, 'Version'])).out.trim();
    const newest = /<release\s+version="([^"]+)"\s+date="(\d{4}-\d{2}-\d{2})"/.exec(
      await readFile(metainfoPath, 'utf8'),
    );
    expect(newest?.[1]).toBe(version);

    // The libraries the executable links, found by dpkg-shlibdeps.
    const depends = (await run('dpkg-deb', ['-f', deb, 'Depends'])).out;
    expect(depends).toMatch(/\blibwebkit2gtk-4\.1-0\b/);
    expect(depends).toMatch(/\blibgtk-3-0\b/);

    // Each theme icon is as large as its folder says (PNG: width and height
    // at bytes 16 and 20).
    const shipped = await files();
    for (const [dir, pixels] of [
      ['32x32', 32],
      ['128x128', 128],
      ['128x128@2', 256],
    ] as const) {
      const icon = `/usr/share/icons/hicolor/${dir}/apps/${APP_IDENTIFIER}.png`;
      expect(shipped).toContain(icon);
      const png = await readFile(path.join(unpacked, icon));
      expect([png.readUInt32BE(16), png.readUInt32BE(20)], icon).toEqual([pixels, pixels]);
    }
    expect(shipped).toContain(`/usr/share/icons/hicolor/scalable/apps/${APP_IDENTIFIER}.svg`);
    expect(shipped).toContain(EXECUTABLE);
  }, 120_000);

  it('installs with apt, starts from /usr/bin under its entry class and icon, and purges clean', async () => {
    const rootCheck = await asRoot(['true']);
    if (rootCheck.code !== 0) {
      throw new Error(
        'installing the package needs root (or sudo without a password) for apt-get; ' +
          `run make test as root. sudo said: ${rootCheck.out.trim()}`,
      );
    }
    const before = await installedVersion();
    if (before !== null) {
      throw new Error(
        `${NAME} ${before} is installed already; this test installs and purges it: remove it first`,
      );
    }
    expect(await portIsFree(4984)).toBe(true);
    const shipped = await files();

    try {
      installedByUs = true;
      // Only the package: the services it recommends come with a desktop,
      // and the machine is to be left as it was.
      const install = await asRoot(
        ['apt-get', 'install', '-y', ...WAIT_FOR_LOCK, '--no-install-recommends', `./${path.basename(deb)}`],
        path.dirname(deb),
      );
      expect(install.code, install.out).toBe(0);
      expect(await installedVersion()).not.toBeNull();

      // The menu entry and the icon where the desktop looks.
      expect(await run('desktop-file-validate', [ENTRY])).toEqual({ code: 0, out: '' });
      const entry = await readFile(ENTRY, 'utf8');
      expect(field(entry, 'Exec')).toBe(NAME);
      expect(field(entry, 'Icon')).toBe(APP_IDENTIFIER);
      const iconCache = await readFile('/usr/share/icons/hicolor/icon-theme.cache');
      expect(iconCache.includes(Buffer.from(APP_IDENTIFIER)), 'the icon in the hicolor cache').toBe(true);

      dirs = await makeAppDirs();
      const env = appDirsEnv(dirs);
      delete env.VEZOROR_TEST_MODE;
      delete env.VEZOROR_DEV_URL;
      delete env.DBUS_SESSION_BUS_ADDRESS;
      app = spawn('dbus-run-session', ['--', EXECUTABLE], {
        env,
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      });
      let stderr = '';
      app.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));

      // A fresh profile paints the sign-in screen first.
      const logDir = path.join(dirs.dataHome, APP_IDENTIFIER, 'logs');
      const end = Date.now() + 60_000;
      for (;;) {
        const names = await readdir(logDir).catch(() => [] as string[]);
        const logs = await Promise.all(
          names.map((name) => readFile(path.join(logDir, name), 'utf8').catch(() => '')),
        );
        if (logs.some((text) => text.includes('mount: first paint'))) break;
        if (app.exitCode !== null)
          throw new Error(`the installed application ended before its first paint: ${stderr}`);
        if (Date.now() > end) throw new Error(`no first paint within 60 s: ${stderr}`);
        await sleep(50);
      }

      const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Parlino Vezoror$']);
      const windows = found.out.trim().split('\n').filter(Boolean);
      expect(windows, 'the control window').toHaveLength(1);
      const wmClass = (await run('xprop', ['-id', windows[0]!, 'WM_CLASS'])).out;
      const startupClass = field(entry, 'StartupWMClass');
      expect(wmClass.trim()).toBe(`WM_CLASS(STRING) = "${startupClass}", "${startupClass}"`);
      // The theme's icon: the compiled-in one that stands in for it has only 32 x 32.
      expect(await windowIconSizes(windows[0]!)).toContain('128 x 128');

      await endApp();
    } finally {
      await endApp();
      const purged = await purge();
      if (purged) expect(purged.code, purged.out).toBe(0);
    }

    expect(await installedVersion()).toBeNull();
    const { out: status } = await run('dpkg-query', ['-W', '-f=${db:Status-Abbrev}', NAME]);
    expect(status.trim(), 'no configuration kept either').not.toMatch(/^.c/);
    expect(shipped.filter((file) => existsSync(file))).toEqual([]);
    expect(existsSync(`/usr/share/doc/${NAME}`)).toBe(false);
    // What the host made stays theirs.
    expect(existsSync(path.join(dirs!.dataHome, APP_IDENTIFIER, 'logs'))).toBe(true);
  }, 240_000);
});
