// The cloud stand-in as a process of its own, so its work is not counted
// against the application, controlled over its control endpoint.

import { spawn, type ChildProcess } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { request } from 'node:https';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { endProcess } from '../app';

const ROOT = path.resolve(new URL('../../../..', import.meta.url).pathname);

// ---------------------------------------------------------------- the stand-in as a process

export interface CloudProcess {
  child: ChildProcess;
  url: string;
  certFile: string;
  control<T>(name: string, body?: Record<string, unknown>): Promise<T>;
  close(): Promise<void>;
}

export async function startCloudProcess(tokenLifetimeS: number): Promise<CloudProcess> {
  const main = path.join(ROOT, 'tests/fake-cloud/main.ts');
  const child = spawn(
    path.join(ROOT, 'node_modules/.bin/tsx'),
    [main, '--token-lifetime', String(tokenLifetimeS)],
    {
      stdio: ['pipe', 'pipe', 'inherit'],
    },
  );
  const first = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the cloud stand-in gave no address in 30 s')), 30_000);
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`the cloud stand-in ended (${code})`)));
  });
  const { url, certFile } = JSON.parse(first) as { url: string; certFile: string };
  const ca = await readFile(certFile, 'utf8');
  const control = <T>(name: string, body: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      const text = JSON.stringify(body);
      const req = request(
        `${url}/_control/${name}`,
        {
          method: 'POST',
          ca,
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
        },
        (res) => {
          let answer = '';
          res.setEncoding('utf8');
          res.on('data', (chunk: string) => (answer += chunk));
          res.on('end', () => {
            const parsed = JSON.parse(answer) as { ok: boolean; value?: T; message?: string };
            if (parsed.ok) resolve(parsed.value as T);
            else reject(new Error(`cloud control ${name}: ${parsed.message}`));
          });
        },
      );
      req.on('error', reject);
      req.end(text);
    });
  return {
    child,
    url,
    certFile,
    control,
    async close() {
      child.stdin?.end();
      await endProcess(child, 5000);
    },
  };
}
