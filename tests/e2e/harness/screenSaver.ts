// The freedesktop screen saver on the test's session bus (build-test's
// inhibit_service): what the application's wake lock talks to, each call it
// gets reported as a line.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';

const ROOT = new URL('../../..', import.meta.url).pathname;
export const SCREEN_SAVER_SERVICE =
  process.env.VEZOROR_INHIBIT_SERVICE ?? path.join(ROOT, 'build-test', 'inhibit_service');

export interface ScreenSaver {
  /** The calls it got, in order ("Inhibit <app> / <reason>", "UnInhibit <cookie>"). */
  calls: string[];
  stop(): void;
}

export function startScreenSaver(): Promise<ScreenSaver> {
  const proc: ChildProcessWithoutNullStreams = spawn(SCREEN_SAVER_SERVICE, [], { stdio: 'pipe' });
  const calls: string[] = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the screen-saver service did not start')), 10_000);
    proc.once('exit', (code) => reject(new Error(`the screen-saver service ended (${code})`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      if (line !== 'ready') {
        calls.push(line);
        return;
      }
      clearTimeout(timer);
      resolve({ calls, stop: () => proc.stdin.end() });
    });
  });
}
