// Test-only driver of the real overlay server's stdin harness: one JSON
// command per line in, one JSON answer per line out.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

const ROOT = new URL('../../..', import.meta.url).pathname;
export const HARNESS = process.env.VEZOROR_OBS_HARNESS ?? path.join(ROOT, 'build-test', 'obs_harness');

/**
 * Whether the harness tests can run: without a native build they are skipped,
 * but a harness named outright that is not there is a broken run, not a skip.
 */
export function haveHarness(): boolean {
  if (existsSync(HARNESS)) return true;
  if (process.env.VEZOROR_OBS_HARNESS !== undefined) {
    throw new Error(`VEZOROR_OBS_HARNESS names ${HARNESS}, which does not exist`);
  }
  return false;
}

export interface ServerInfoReply {
  port: number;
  lanToken: string | null;
  bindHost: string;
  displayHost: string;
  lanEnabled: boolean;
}

export interface Reply {
  ok: boolean;
  result?: ServerInfoReply;
  error?: string;
}

export class ObsHarness {
  private waiting: ((reply: Reply) => void)[] = [];
  private constructor(private readonly proc: ChildProcessWithoutNullStreams) {
    createInterface({ input: proc.stdout }).on('line', (line) => this.waiting.shift()?.(JSON.parse(line)));
  }

  static async start(args: string[] = []): Promise<{ harness: ObsHarness; port: number }> {
    const harness = new ObsHarness(spawn(HARNESS, args, { stdio: ['pipe', 'pipe', 'inherit'] }));
    const ready = await harness.next();
    if (!ready.ok || !ready.result) throw new Error(`harness did not start: ${ready.error}`);
    return { harness, port: ready.result.port };
  }

  private next(): Promise<Reply> {
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  /** The server's answer as it comes, a refusal included. */
  async request(command: Record<string, unknown>): Promise<Reply> {
    const reply = this.next();
    this.proc.stdin.write(JSON.stringify(command) + '\n');
    return reply;
  }

  async send(command: Record<string, unknown>): Promise<Reply> {
    const answer = await this.request(command);
    if (!answer.ok) throw new Error(`harness refused ${JSON.stringify(command)}: ${answer.error}`);
    return answer;
  }

  async stop(): Promise<number | null> {
    const exited = new Promise<number | null>((resolve) => this.proc.once('exit', (code) => resolve(code)));
    this.proc.stdin.end();
    return exited;
  }
}
