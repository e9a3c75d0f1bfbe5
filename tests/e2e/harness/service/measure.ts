// What the soak measures from outside the application: the paint stamps
// installed in each page, and the process table (memory, CPU ticks, threads,
// descriptors) of the application tree and of Chromium's renderers.

import { readFile, readdir } from 'node:fs/promises';

// Installed in each page: when a caption line first carries a token, the
// wall clock at the next animation frame is its paint. Drained by the
// reader, so the page keeps only what it has not handed over; a token at or
// below the last one seen of its language is old.
export const STAMPS = `
(() => {
  if (window.__soakStamps) return true;
  const stamps = {};
  const last = {};
  window.__soakStamps = stamps;
  window.__soakDrain = () => {
    const out = {};
    for (const [token, at] of Object.entries(stamps)) if (typeof at === 'number') { out[token] = at; delete stamps[token]; }
    return out;
  };
  const pattern = /\\b(es|pt)(\\d{5})\\b/g;
  const scan = () => {
    const fresh = [];
    for (const line of document.querySelectorAll('[data-testid="caption-line"]')) {
      for (const match of (line.textContent || '').matchAll(pattern)) {
        const n = Number(match[2]);
        if (n <= (last[match[1]] ?? -1)) continue;
        last[match[1]] = n;
        stamps[match[0]] = null;
        fresh.push(match[0]);
      }
    }
    if (fresh.length > 0) requestAnimationFrame(() => { const at = Date.now(); for (const t of fresh) stamps[t] = at; });
  };
  const start = () => { new MutationObserver(scan).observe(document, { childList: true, subtree: true, characterData: true }); scan(); };
  start();
  return true;
})()`;
export const DRAIN = 'return window.__soakDrain ? window.__soakDrain() : null;';

// ---------------------------------------------------------------- processes from outside

export interface ProcInfo {
  pid: number;
  ppid: number;
  comm: string;
  state: string;
  rssKiB: number;
  cpuTicks: number;
  cmdline: string;
}

export async function processTable(): Promise<ProcInfo[]> {
  const out: ProcInfo[] = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    const status = await readFile(`/proc/${name}/status`, 'utf8').catch(() => '');
    if (stat === '' || status === '') continue;
    // The command name may hold spaces and parentheses; the fields follow the last ")".
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    out.push({
      pid: Number(name),
      ppid: Number(fields[1]),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      rssKiB: Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0),
      state: fields[0]!,
      cpuTicks: Number(fields[11]) + Number(fields[12]),
      cmdline: '',
    });
  }
  return out;
}

export function below(table: ProcInfo[], root: number): ProcInfo[] {
  const parent = new Map(table.map((p) => [p.pid, p.ppid]));
  const inTree = (pid: number) => {
    for (let at: number | undefined = pid; at !== undefined && at > 1; at = parent.get(at))
      if (at === root) return true;
    return false;
  };
  return table.filter((p) => inTree(p.pid));
}

export async function countOf(dir: string): Promise<number> {
  return (await readdir(dir).catch(() => [])).length;
}

export async function threadsOf(pid: number): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  return Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
}

// The control window's web process by kind of thread, so that a high figure
// says whether the page's script or the drawing costs it: software GL
// (Mesa's llvmpipe) and WebKit's compositing and painting workers are the
// drawing, the process's first thread runs the page's script, style, layout
// and (drawn without compositing) painting; the audio threads are the two
// captures (the live one and the microphone picker's preview) and their
// audio contexts' rendering.
export const threadKind = (pid: number, tid: number, comm: string) =>
  tid === pid
    ? 'main'
    : comm.startsWith('llvmpipe')
      ? 'software GL'
      : /Compositor|Skia|Paint/.test(comm)
        ? 'compositing and painting'
        : /Audio|webaudio|audiosr/i.test(comm)
          ? 'audio'
          : 'other';

export async function ticksByThreadKind(pids: Iterable<number>): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const pid of pids)
    for (const name of await readdir(`/proc/${pid}/task`).catch(() => [] as string[])) {
      const stat = await readFile(`/proc/${pid}/task/${name}/stat`, 'utf8').catch(() => '');
      if (stat === '') continue;
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      const kind = threadKind(pid, Number(name), stat.slice(stat.indexOf('(') + 1, close));
      out[kind] = (out[kind] ?? 0) + Number(fields[11]) + Number(fields[12]);
    }
  return out;
}

export async function chromiumRenderers(table: ProcInfo[]): Promise<ProcInfo[]> {
  const ours = below(table, process.pid);
  const renderers: ProcInfo[] = [];
  for (const p of ours) {
    const cmdline = await readFile(`/proc/${p.pid}/cmdline`, 'latin1').catch(() => '');
    if (cmdline.includes('--type=renderer')) renderers.push({ ...p, cmdline });
  }
  return renderers;
}

// A killed process stays a zombie until the application reaps it.
export const isWebProcess = (p: ProcInfo) => p.comm.startsWith('WebKitWebProces') && p.state !== 'Z';
