// The soak's report: what was pushed, what reached each surface, the faults
// and their recoveries, the memory samples; what fails a run, and the text
// printed at its end.

import { type ExitStatus } from '../app';
import { type FaultKind, type Language, type Surface } from './faults';
import { RECOVERY_BOUND_MS } from './host';

// ---------------------------------------------------------------- the report

export interface FinalPush {
  token: string;
  language: Language;
  at: number;
  delivered: number;
}

export interface FaultRecord {
  kind: FaultKind;
  at: number;
  /** When it struck: after `at` where the pages are read first. */
  struckAt: number;
  /** When the fault was over from outside (the injection, or the host's last step of it). */
  endedAt: number;
  /** Milliseconds from the fault's end to the road being back; null when it never came back. */
  recoveryMs: number | null;
  detail: string;
}

export interface MemorySample {
  at: number;
  appTreeMiB: number;
  chromiumMiB: number;
  /** Resident MiB of each part of the application tree. */
  rss: Record<string, number>;
  cpu: Record<string, number>;
  /** The control window's web process: CPU ticks of its live threads by kind. */
  controlThreads: Record<string, number>;
}

export interface ServiceReport {
  cores: number;
  loadBefore: number[];
  loadAfter: number[];
  serviceMs: number;
  finals: number;
  paintedEverywhere: number;
  duringOutage: number;
  /** `delivered`: how many subscriptions the service reached with the push. */
  lost: Array<{ token: string; surface: Surface; pushedAt: number; delivered: number }>;
  latency: Record<
    'window' | 'source' | 'composite',
    { count: number; p50: number; p95: number; max: number }
  >;
  faults: FaultRecord[];
  memory: MemorySample[];
  slope: { appMiBPerHour: number; chromiumMiBPerHour: number; fromMs: number };
  cpuShare: Record<string, { mean: number; max: number }>;
  /** Mean share of one core of each kind of thread of the control window's web process. */
  controlThreadShare: Record<string, number>;
  fdsThreads: { start: { fds: number; threads: number }; end: { fds: number; threads: number } };
  windowMismatches: Array<{ at: number; onScreen: string[]; records: string[] }>;
  overlayProcessesAfterCrash: number[];
  exit: ExitStatus | null;
  leftovers: number[];
  endProblem: string;
  notes: string[];
}

export function quantiles(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return { count: 0, p50: NaN, p95: NaN, max: NaN };
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
  return { count: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted.at(-1)! };
}

/** What fails the run; the memory slope only when `memorySlope`. */
export function failuresOf(report: ServiceReport, { memorySlope }: { memorySlope: boolean }): string[] {
  const failures: string[] = [];
  if (report.lost.length > 0)
    failures.push(
      `${report.lost.length} finals lost while the road was up, e.g. ${report.lost
        .slice(0, 5)
        .map(
          (l) =>
            `${l.token} on ${l.surface} at ${(l.pushedAt / 1000).toFixed(1)} s (reached ${l.delivered} subscriptions)`,
        )
        .join(', ')}`,
    );
  for (const f of report.faults)
    if (f.recoveryMs === null || f.recoveryMs > RECOVERY_BOUND_MS)
      failures.push(
        `${f.kind} at ${new Date(f.at).toISOString()}: recovery ${f.recoveryMs ?? 'never'} ms ${f.detail}`,
      );
  if (memorySlope && report.slope.appMiBPerHour >= 20)
    failures.push(`the application's memory grew ${report.slope.appMiBPerHour.toFixed(1)} MiB per hour`);
  if (report.windowMismatches.length > 0)
    failures.push(`windows and records disagreed: ${JSON.stringify(report.windowMismatches[0])}`);
  if (report.endProblem) failures.push(report.endProblem);
  if (report.exit?.code !== 0 || report.exit.signal !== null)
    failures.push(`exit ${JSON.stringify(report.exit)}`);
  if (report.leftovers.length > 0) failures.push(`processes left: ${report.leftovers.join(' ')}`);
  return failures;
}

export function formatReport(report: ServiceReport): string {
  const ms = (v: number) => (Number.isNaN(v) ? '-' : `${Math.round(v)} ms`);
  const first = report.memory[0]!;
  const last = report.memory.at(-1)!;
  const lines = [
    `service: ${(report.serviceMs / 60_000).toFixed(1)} min on ${report.cores} cores, load average ${report.loadBefore
      .map((l) => l.toFixed(2))
      .join(' ')} before, ${report.loadAfter.map((l) => l.toFixed(2)).join(' ')} after`,
    `finals pushed ${report.finals}: painted everywhere ${report.paintedEverywhere}, during an outage ${report.duringOutage}, lost ${report.lost.length}`,
    ...(['window', 'source', 'composite'] as const).map((k) => {
      const f = report.latency[k];
      return `push -> paint, ${k.padEnd(9)} n=${f.count} p50=${ms(f.p50)} p95=${ms(f.p95)} max=${ms(f.max)}`;
    }),
    "faults (recovery from the fault's end to the road back):",
    ...report.faults.map(
      (f) =>
        `  ${f.kind.padEnd(21)} ${f.recoveryMs === null ? 'never' : `${(f.recoveryMs / 1000).toFixed(1)} s`}${f.detail ? `  (${f.detail})` : ''}`,
    ),
    `memory, resident: application tree ${first.appTreeMiB.toFixed(0)} -> ${last.appTreeMiB.toFixed(0)} MiB, Chromium renderers ${first.chromiumMiB.toFixed(0)} -> ${last.chromiumMiB.toFixed(0)} MiB`,
    `memory by part, start -> end: ${Object.keys(last.rss)
      .map((part) => `${part} ${(first.rss[part] ?? 0).toFixed(0)} -> ${last.rss[part]!.toFixed(0)} MiB`)
      .join('; ')}`,
    `growth from ${(report.slope.fromMs / 1000).toFixed(0)} s to the end (a line through the samples): application tree ${report.slope.appMiBPerHour.toFixed(1)} MiB/h, Chromium renderers ${report.slope.chromiumMiBPerHour.toFixed(1)} MiB/h`,
    `CPU, share of one core per sample span: ${Object.entries(report.cpuShare)
      .map(([part, s]) => `${part} mean ${(s.mean * 100).toFixed(1)} % max ${(s.max * 100).toFixed(1)} %`)
      .join('; ')}`,
    `CPU of the control window's web process by thread, mean share of one core: ${Object.entries(
      report.controlThreadShare,
    )
      .map(([kind, share]) => `${kind} ${(share * 100).toFixed(1)} %`)
      .join('; ')}`,
    `application fds ${report.fdsThreads.start.fds} -> ${report.fdsThreads.end.fds}, threads ${report.fdsThreads.start.threads} -> ${report.fdsThreads.end.threads}`,
    `windows against records: ${report.memory.length} samples, ${report.windowMismatches.length} disagreements; overlay processes after each crash: ${report.overlayProcessesAfterCrash.join(' ') || '-'}`,
    `end: exit ${JSON.stringify(report.exit)}, processes left ${report.leftovers.length}`,
    ...report.notes.map((n) => `note: ${n}`),
  ];
  return lines.join('\n');
}
