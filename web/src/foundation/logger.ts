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

// Keys whose values never go into a log line, at any depth.
const SECRET_KEY = /pass(word)?|secret|token|authorization|api-?key|credential|challengeresponse|^code$/i;
const MAX_JSON_LENGTH = 2000;

function errorSummary(error: Error): { name: string; message: string; code?: string } {
  const code = (error as { code?: unknown }).code;
  return {
    name: error.name || 'Error',
    message: error.message,
    ...(typeof code === 'string' || typeof code === 'number' ? { code: String(code) } : {}),
  };
}

/**
 * A record as compact JSON, secrets left out; an error inside it by its
 * summary. Only a record inside itself is a cycle: one held twice side by
 * side is written each time.
 */
function compactJson(value: object): string {
  // The records from the top down to the one being written.
  const ancestors: object[] = [];
  const text = JSON.stringify(value, function (this: unknown, key, item: unknown) {
    if (key !== '' && SECRET_KEY.test(key)) return undefined;
    if (item instanceof Error && typeof (item as { toJSON?: unknown }).toJSON !== 'function')
      return errorSummary(item);
    if (typeof item === 'bigint') return item.toString();
    if (typeof item === 'object' && item !== null) {
      // `this` is the record that holds `item`: whatever was written after it is done.
      while (ancestors.length > 0 && ancestors[ancestors.length - 1] !== this) ancestors.pop();
      if (ancestors.includes(item)) return '[circular]';
      ancestors.push(item);
    }
    return item;
  });
  if (text === undefined) return '';
  return text.length > MAX_JSON_LENGTH ? `${text.slice(0, MAX_JSON_LENGTH)}…` : text;
}

function fieldText(value: unknown): string {
  try {
    if (value instanceof Error) return errorText(value);
    // A list of plain values reads well as the ordinary conversion gives it;
    // one holding records would read [object Object].
    if (Array.isArray(value))
      return value.some((item) => typeof item === 'object' && item !== null)
        ? compactJson(value)
        : String(value);
    if (typeof value === 'object' && value !== null) {
      // Records with a text form of their own (dates, URLs) keep it.
      const text = String(value);
      return text.startsWith('[object ') ? compactJson(value) : text;
    }
    return String(value);
  } catch {
    // A record whose conversion throws still gets a line.
    return `[unreadable ${Object.prototype.toString.call(value).slice(8, -1)}]`;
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

/** The thrown value as a text for the host: an error's message, anything else readably. */
export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return fieldText(reason);
}

/**
 * The thrown value as the text that goes into a line's `error` field: an
 * error's name and message, with its code when it has one; anything else as
 * compact JSON with secrets left out.
 */
export function errorText(reason: unknown): string {
  if (!(reason instanceof Error)) return fieldText(reason);
  try {
    const { name, message, code } = errorSummary(reason);
    const head = message ? `${name}: ${message}` : name;
    return code === undefined ? head : `${head} [${code}]`;
  } catch {
    return 'Error';
  }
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
