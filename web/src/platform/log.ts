import { invoke } from './core';

export type LogLevelName = 'trace' | 'debug' | 'info' | 'warn' | 'error';

/** Numeric levels, in rising severity; native keeps info and above. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;

const NAMES: Record<number, LogLevelName> = { 1: 'trace', 2: 'debug', 3: 'info', 4: 'warn', 5: 'error' };

function levelName(level: LogLevelName | number): LogLevelName | null {
  if (typeof level === 'number') return NAMES[level] ?? null;
  return Object.values(NAMES).includes(level) ? level : null;
}

/** Writes one line to the native log (granted to the control window only). */
export async function nativeLog(level: LogLevelName | number, message: string): Promise<void> {
  const name = levelName(level);
  if (name === null) throw `log: unknown level ${String(level)}`;
  await invoke('log.write', { level: name, message: String(message) });
}

export const trace = (message: string): Promise<void> => nativeLog('trace', message);
export const debug = (message: string): Promise<void> => nativeLog('debug', message);
export const info = (message: string): Promise<void> => nativeLog('info', message);
export const warn = (message: string): Promise<void> => nativeLog('warn', message);
export const error = (message: string): Promise<void> => nativeLog('error', message);
