// A desktop of the test's own for window-manager behaviour: an Xvfb (its
// display number chosen by the server, so parallel runs never clash) with
// openbox, the X tools to look at and work its windows from outside, and the
// pointer on the application's window there.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { promisify } from 'node:util';
import { endProcess, type AppSession } from './app';

const run = promisify(execFile);

/** X clients run on the display this process was given (xvfb-run's). */
export const outerDisplay: Pick<WmDesktop, 'x'> = {
  async x(tool, args) {
    const { stdout } = await run(tool, args, { timeout: 10_000 });
    return stdout;
  },
};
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

/** openbox on `display`; what it last wrote to standard error is kept for a failure's message. */
function spawnOpenbox(env: NodeJS.ProcessEnv): { wm: ChildProcess; stderr: () => string } {
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let text = '';
  wm.stderr?.setEncoding('utf8');
  wm.stderr?.on('data', (chunk: string) => {
    text = (text + chunk).slice(-2000);
  });
  return { wm, stderr: () => text.trim() };
}

const WM_START_MS = 20_000;
const WM_ATTEMPTS = 3;

export async function startWmDesktop(): Promise<WmDesktop> {
  const { server, display } = await startXvfb();
  const env = { ...process.env, DISPLAY: display };
  let { wm, stderr } = spawnOpenbox(env);

  const x = async (tool: string, args: string[]) => {
    const { stdout } = await run(tool, args, { env, timeout: 10_000 });
    return stdout;
  };
  const stop = async () => {
    await endProcess(wm, 2000);
    await endProcess(server, 2000);
  };

  // openbox is in charge once it has named its check window on the root. One
  // that ends before that is started again, a few times, since a file's whole
  // desktop hangs on it; a failure says what openbox last wrote.
  const end = Date.now() + WM_START_MS;
  let attempts = 1;
  while (!(await x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => '')).includes('window id')) {
    const ended = wm.exitCode !== null || wm.signalCode !== null;
    if (ended && attempts < WM_ATTEMPTS) {
      attempts += 1;
      ({ wm, stderr } = spawnOpenbox(env));
    } else if (ended || Date.now() > end) {
      const how = ended ? `ended (${wm.exitCode ?? wm.signalCode}) ${attempts} times` : 'still running';
      await stop();
      throw new Error(
        `wm desktop: openbox did not start within ${WM_START_MS / 1000} s (${how}): ${stderr() || 'no output'}`,
      );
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

/** A point on the screen, in pixels. */
export interface Point {
  x: number;
  y: number;
}

/** The pointer of a WmDesktop on an application's window, through xdotool and the window's bridge. */
export interface WindowPointer {
  /** Runs xdotool on the desktop with these arguments. */
  pointer(...args: Array<string | number>): Promise<string>;
  /** The value the bridge answers `name` with (for the control window unless told); throws on an error. */
  answer<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  /** The screen point at a fraction of the box of `selector`'s element in the control window. */
  pointOf(selector: string, fx?: number, fy?: number): Promise<Point>;
  /** Moves the pointer to the middle of `selector`'s element and clicks there. */
  click(selector: string): Promise<void>;
  /** Presses at `from`, moves by 151 × 79 in steps with the button held, releases. */
  drag(from: Point): Promise<void>;
  /**
   * Reads the control window's outer position until it lies more than 100
   * right of and 50 below `before`, for up to 10 s; answers the last one read.
   */
  movedFrom(before: Point): Promise<Point>;
}

/**
 * The pointer on `app`'s windows on `screen` (a WmDesktop, or any display
 * that runs X clients); both are read at each call, so they may be started later.
 */
export function windowPointer(screen: () => Pick<WmDesktop, 'x'>, app: () => AppSession): WindowPointer {
  const pointer = (...args: Array<string | number>) => screen().x('xdotool', args.map(String));

  async function answer<T>(name: string, args: Record<string, unknown> = { label: 'control' }): Promise<T> {
    const outcome = await app().invoke(name, args);
    if (!('ok' in outcome)) throw new Error(`${name} failed: ${String(outcome.err)}`);
    return outcome.ok as T;
  }

  // Physical = logical pixels on this desktop.
  async function pointOf(selector: string, fx = 0.5, fy = 0.5): Promise<Point> {
    const inner = await answer<Point>('window.inner_position');
    const box = await app().execute<{
      x: number;
      y: number;
      width: number;
      height: number;
    } | null>(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;`,
      [selector],
    );
    if (box === null) throw new Error(`no element ${selector}`);
    return {
      x: Math.round(inner.x + box.x + box.width * fx),
      y: Math.round(inner.y + box.y + box.height * fy),
    };
  }

  return {
    pointer,
    answer,
    pointOf,
    async click(selector) {
      const { x, y } = await pointOf(selector);
      await pointer('mousemove', x, y, 'sleep', 0.2, 'click', 1);
    },
    async drag(from) {
      await pointer('mousemove', from.x, from.y, 'sleep', 0.2, 'mousedown', 1);
      for (let step = 0; step < 6; step += 1) {
        await pointer('mousemove_relative', '--', 25, 13);
        await sleep(60);
      }
      await pointer('mousemove_relative', '--', 1, 1, 'sleep', 0.3, 'mouseup', 1);
    },
    async movedFrom(before) {
      const end = Date.now() + 10_000;
      let moved = before;
      while (Date.now() < end) {
        moved = await answer<Point>('window.outer_position');
        if (moved.x > before.x + 100 && moved.y > before.y + 50) break;
        await sleep(100);
      }
      return moved;
    },
  };
}
