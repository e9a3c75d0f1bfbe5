// A desktop of the test's own for window-manager behaviour: an Xvfb (its
// display number chosen by the server, so parallel runs never clash) with
// openbox, and the X tools to look at and work its windows from outside.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { promisify } from 'node:util';
import { endProcess } from './app';

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface ClientGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WmDesktop {
  /** e.g. ":57" */
  readonly display: string;
  /** Runs an X client on this display and answers its standard output. */
  x(tool: string, args: string[]): Promise<string>;
  /** X ids of the client windows titled exactly `title` (empty when none). */
  windowsTitled(title: string): Promise<string[]>;
  /** xdotool's geometry of a window, physical pixels. */
  geometry(id: string): Promise<ClientGeometry>;
  /** The window's _NET_WM_STATE atoms. */
  wmState(id: string): Promise<string[]>;
  stop(): Promise<void>;
}

async function startXvfb(): Promise<{ server: ChildProcess; display: string }> {
  // The server writes its display number to fd 3 once it accepts clients.
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2400x1600x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('wm desktop: Xvfb gave no display in 10 s')), 10_000);
    const fd3 = server.stdio[3] as NodeJS.ReadableStream;
    fd3.setEncoding('utf8');
    fd3.on('data', (chunk: string) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    server.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`wm desktop: Xvfb ended (${code})`));
    });
  });
  return { server, display };
}

export async function startWmDesktop(): Promise<WmDesktop> {
  const { server, display } = await startXvfb();
  const env = { ...process.env, DISPLAY: display };
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });

  const x = async (tool: string, args: string[]) => {
    const { stdout } = await run(tool, args, { env, timeout: 10_000 });
    return stdout;
  };
  const stop = async () => {
    await endProcess(wm, 2000);
    await endProcess(server, 2000);
  };

  // openbox is in charge once it has named its check window on the root.
  const end = Date.now() + 10_000;
  while (!(await x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => '')).includes('window id')) {
    if (Date.now() > end) {
      await stop();
      throw new Error('wm desktop: openbox did not start within 10 s');
    }
    await sleep(100);
  }

  return {
    display,
    x,
    async windowsTitled(title) {
      // xdotool answers 1 when nothing matches.
      const out = await x('xdotool', ['search', '--name', `^${title}$`]).catch(() => '');
      return out.split('\n').filter((line) => line !== '');
    },
    async geometry(id) {
      const text = await x('xdotool', ['getwindowgeometry', '--shell', id]);
      const value = (key: string) => Number(new RegExp(`\\b${key}=(-?\\d+)`).exec(text)?.[1] ?? NaN);
      return {
        x: value('X'),
        y: value('Y'),
        width: value('WIDTH'),
        height: value('HEIGHT'),
      };
    },
    async wmState(id) {
      const text = await x('xprop', ['-id', id, '_NET_WM_STATE']);
      return text.includes('=')
        ? text
            .split('=')[1]
            .split(',')
            .map((atom) => atom.trim())
        : [];
    },
    stop,
  };
}
