// One logger per page. Lines are numbered and formatted synchronously at the
// call, then handed to the sink without waiting, so a caller never blocks on
// (or fails because of) logging.

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';
export type LogFields = Readonly<Record<string, unknown>>;

export interface LogSink {
  trace(line: string): Promise<void>;
  debug(line: string): Promise<void>;
  info(line: string): Promise<void>;
  warn(line: string): Promise<void>;
  error(line: string): Promise<void>;
}

/** The native log call, as the platform layer offers it. */
export interface LogFacility {
  nativeLog(level: LogLevel, message: string): Promise<unknown>;
}

export const LOG_LEVELS: readonly LogLevel[] = ['trace', 'debug', 'info', 'warn', 'error'];

function fieldText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // A record whose conversion throws still gets a line.
    return Object.prototype.toString.call(value);
  }
}

export function formatFields(fields?: LogFields): string {
  if (!fields) return '';
  const pairs: string[] = [];
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined) continue;
    pairs.push(`${key}=${fieldText(value)}`);
  }
  return pairs.length === 0 ? '' : ` (${pairs.join(' ')})`;
}

export function formatLogLine(sequence: number, message: string, fields?: LogFields): string {
  return `#${sequence} ${message}${formatFields(fields)}`;
}

/** The thrown value as the text that goes into a line's `error` field. */
export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return fieldText(reason);
}

export function createConsoleSink(
  target: Pick<Console, 'debug' | 'info' | 'warn' | 'error'> = console,
): LogSink {
  const write = (fn: 'debug' | 'info' | 'warn' | 'error') => async (line: string) => {
    try {
      target[fn](line);
    } catch {
      // Nowhere left to report a failing console.
    }
  };
  return {
    trace: write('debug'),
    debug: write('debug'),
    info: write('info'),
    warn: write('warn'),
    error: write('error'),
  };
}

async function loadPlatformLog(): Promise<LogFacility> {
  return import('../platform/log');
}

/**
 * Sends each line to the native log; any line the native side refuses (overlay
 * windows are not granted the log call) or that cannot be sent at all goes to
 * the fallback at the same level.
 */
export function createNativeSink(
  load: () => Promise<LogFacility> = loadPlatformLog,
  fallback: LogSink = createConsoleSink(),
): LogSink {
  let facility: Promise<LogFacility> | null = null;
  const send = (level: LogLevel) => async (line: string) => {
    try {
      facility ??= load();
      const log = await facility;
      await log.nativeLog(level, line);
    } catch {
      try {
        await fallback[level](line);
      } catch {
        // The fallback must not turn into a failure of the caller either.
      }
    }
  };
  return {
    trace: send('trace'),
    debug: send('debug'),
    info: send('info'),
    warn: send('warn'),
    error: send('error'),
  };
}

export class Logger {
  sequence = 0;

  constructor(public sink: LogSink) {}

  emit(level: LogLevel, message: string, fields?: LogFields): void {
    // Raised before sending, so a failed send leaves no gap in the numbers.
    this.sequence += 1;
    try {
      const line = formatLogLine(this.sequence, message, fields);
      void this.sink[level](line).catch(() => undefined);
    } catch {
      // Logging never fails its caller.
    }
  }

  trace(message: string, fields?: LogFields): void {
    this.emit('trace', message, fields);
  }

  debug(message: string, fields?: LogFields): void {
    this.emit('debug', message, fields);
  }

  info(message: string, fields?: LogFields): void {
    this.emit('info', message, fields);
  }

  warn(message: string, fields?: LogFields): void {
    this.emit('warn', message, fields);
  }

  error(message: string, fields?: LogFields): void {
    this.emit('error', message, fields);
  }
}

export function chooseSink(): LogSink {
  return typeof window === 'undefined' ? createConsoleSink() : createNativeSink();
}

export const logger = new Logger(chooseSink());
