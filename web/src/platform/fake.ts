// A stand-in for the native side, for unit tests: installs the injected global
// the way native does, so the real platform modules run against it unchanged.
import permissions from '../../../config/permissions.json';
import { EVENT_DOM_NAME, errorText, type VezororInternals } from './core';

export interface FakeCall {
  /** Label of the calling window. */
  label: string;
  name: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

/** Window-label glob patterns ("*" = any characters) and the names they may call. */
export interface FakeGrant {
  patterns: readonly string[];
  allow: readonly string[];
}

export interface FakePlatformOptions {
  /** Label of the page's window; "control" unless given. */
  label?: string;
  /** Who may call what; the application's own grants unless given. */
  grants?: readonly FakeGrant[];
  /** Fixed answers by name. */
  answers?: Record<string, unknown>;
  /** Computed answers by name; a throw or rejection becomes the error text. */
  handlers?: Record<string, FakeHandler>;
}

export interface FakePlatform {
  readonly label: string;
  /** Every call in order, refused ones included. */
  readonly calls: FakeCall[];
  /** The arguments of every call of `name`. */
  callsOf(name: string): Record<string, unknown>[];
  /** Labels of the open windows. */
  readonly windows: Set<string>;
  /** Every event native delivered to the page, in order. */
  readonly delivered: { event: string; payload: unknown; id: number }[];
  answer(name: string, value: unknown): void;
  handle(name: string, handler: FakeHandler): void;
  /** Makes `name` fail with `error` until answered again. */
  fail(name: string, error: string): void;
  /**
   * Delivers an event to the page, as native would; `sender` is the label of
   * the window whose page sent it, none for native's own notices.
   */
  emit(event: string, payload?: unknown, sender?: string): void;
  /** Where window `label`'s outer top-left corner is, physical pixels (0, 0 until set or moved). */
  setOuterPosition(label: string, x: number, y: number): void;
  /** Window `label`'s scale factor (1 until set). */
  setScaleFactor(label: string, factor: number): void;
  uninstall(): void;
}

// The permission sets as the native side reads them: every named permission
// (an identifier and the names it allows, in any of the file's lists) and
// the capabilities that give them to window labels. Fields this stand-in has
// no use for are left alone.
interface PermissionFile {
  capabilities: { identifier: string; windows: string[]; permissions: (string | { identifier: string })[] }[];
  [list: string]: unknown;
}

function grantsOf(file: PermissionFile): FakeGrant[] {
  const named = new Map<string, readonly string[]>();
  for (const [list, entries] of Object.entries(file)) {
    if (list === 'capabilities' || !Array.isArray(entries)) continue;
    for (const entry of entries as { identifier?: unknown; allow?: unknown }[]) {
      if (typeof entry?.identifier === 'string' && Array.isArray(entry.allow))
        named.set(entry.identifier, entry.allow as string[]);
    }
  }
  return file.capabilities.map((capability) => ({
    patterns: capability.windows,
    allow: capability.permissions.flatMap((permission) => {
      const id = typeof permission === 'string' ? permission : permission.identifier;
      const allow = named.get(id);
      if (allow === undefined)
        throw new Error(
          `permissions.json: capability ${capability.identifier} names unknown permission ${id}`,
        );
      return allow;
    }),
  }));
}

/** The application's grants, from the file the native side enforces. */
export const APP_GRANTS: readonly FakeGrant[] = grantsOf(permissions as unknown as PermissionFile);

function globMatches(pattern: string, label: string): boolean {
  const source = pattern
    .split('*')
    .map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
    .join('.*');
  return new RegExp(`^${source}$`, 's').test(label);
}

export function isGranted(grants: readonly FakeGrant[], label: string, name: string): boolean {
  return grants.some(
    (grant) => grant.allow.includes(name) && grant.patterns.some((pattern) => globMatches(pattern, label)),
  );
}

// What crosses the bridge is JSON: copies, with undefined members dropped.
function throughJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

const DEFAULT_ANSWERS: Record<string, unknown> = {
  'app.name': 'Parlino Vezoror',
  'app.version': '0.1.0',
  'app.identifier': 'zereva.parlino.vezoror',
  'window.inner_position': { x: 0, y: 0 },
  'window.inner_size': { width: 1280, height: 800 },
  'window.outer_size': { width: 1280, height: 800 },
  'window.is_maximized': false,
  'window.is_minimized': false,
  'window.is_visible': true,
  'window.is_focused': true,
  'window.is_always_on_top': false,
  'window.is_decorated': false,
  'window.is_resizable': true,
  'window.title': 'Parlino Vezoror',
};

/**
 * Installs a fake native side on `window`. Granted names without a configured
 * answer resolve with null (window lists, window creation and closing and the
 * event operations behave as native does for this one page).
 */
export function installFakePlatform(options: FakePlatformOptions = {}): FakePlatform {
  const label = options.label ?? 'control';
  const grants = options.grants ?? APP_GRANTS;
  const answers = new Map<string, unknown>(Object.entries({ ...DEFAULT_ANSWERS, ...options.answers }));
  const handlers = new Map<string, FakeHandler>(Object.entries(options.handlers ?? {}));
  const failures = new Map<string, string>();
  const calls: FakeCall[] = [];
  const windows = new Set<string>([label]);
  const delivered: FakePlatform['delivered'] = [];
  const positions = new Map<string, { x: number; y: number }>();
  const scales = new Map<string, number>();
  let nextEventId = 1;
  const scaleOf = (of: string) => scales.get(of) ?? 1;

  const deliver = (event: string, payload: unknown, sender?: string): void => {
    const id = nextEventId++;
    const copy = throughJson(payload);
    delivered.push({ event, payload: copy, id });
    internals.__dispatch(event, copy, id, sender ?? null);
  };

  const builtIn: Record<string, FakeHandler> = {
    'window.list': () => [...windows],
    'webview.create': (args) => {
      const created = String(args.label);
      if (windows.has(created)) throw `a window with the label ${created} already exists`;
      windows.add(created);
      const options = (args.options ?? {}) as { x?: number; y?: number };
      if (options.x !== undefined || options.y !== undefined) {
        const scale = scaleOf(created);
        positions.set(created, {
          x: Math.round((options.x ?? 0) * scale),
          y: Math.round((options.y ?? 0) * scale),
        });
      }
      deliver('vezoror://window-created', { label: created });
      return null;
    },
    'window.outer_position': (args) => positions.get(String(args.label)) ?? { x: 0, y: 0 },
    'window.scale_factor': (args) => scaleOf(String(args.label)),
    'window.set_position': (args) => {
      const moved = String(args.label);
      const scale = args.unit === 'physical' ? 1 : scaleOf(moved);
      positions.set(moved, { x: Math.round(Number(args.x) * scale), y: Math.round(Number(args.y) * scale) });
      return null;
    },
    'window.close': (args) => {
      const closed = String(args.label);
      if (windows.delete(closed)) deliver('vezoror://window-destroyed', { label: closed });
      return null;
    },
    'event.emit': (args) => {
      deliver(String(args.event), args.payload, label);
      return null;
    },
    'event.emit_to': (args) => {
      if (args.target === label) deliver(String(args.event), args.payload, label);
      return null;
    },
  };

  const run = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    const call: FakeCall = { label, name, args: throughJson(args ?? {}) };
    calls.push(call);
    // Native answers after the current task, never inside the call.
    await Promise.resolve();
    if (!isGranted(grants, label, name)) throw `Command ${name} not allowed by ACL`;
    // As native: only the control window's page acts on other windows.
    const target = call.args.label;
    if (label !== 'control' && name.startsWith('window.') && typeof target === 'string' && target !== label) {
      throw `Command ${name} not allowed by ACL`;
    }
    const failure = failures.get(name);
    if (failure !== undefined) throw failure;
    const handler = handlers.get(name);
    if (handler !== undefined) {
      try {
        return throughJson(await handler(call.args, call));
      } catch (reason) {
        throw errorText(reason);
      }
    }
    if (answers.has(name)) return throughJson(answers.get(name));
    const fallback = builtIn[name];
    return fallback === undefined ? null : throughJson(fallback(call.args, call));
  };

  const internals: VezororInternals = Object.freeze({
    label,
    invoke: run,
    __dispatch(event: string, payload: unknown, eventId: number, sender?: string | null) {
      window.dispatchEvent(
        new CustomEvent(EVENT_DOM_NAME, { detail: { event, payload, id: eventId, sender: sender ?? null } }),
      );
    },
  });
  Object.defineProperty(window, '__VEZOROR__', { value: internals, configurable: true, writable: false });

  return {
    label,
    calls,
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    windows,
    delivered,
    answer(name, value) {
      failures.delete(name);
      handlers.delete(name);
      answers.set(name, value);
    },
    handle(name, handler) {
      failures.delete(name);
      handlers.set(name, handler);
    },
    fail(name, error) {
      failures.set(name, error);
    },
    emit: (event, payload, sender) => deliver(event, payload, sender),
    setOuterPosition(of, x, y) {
      positions.set(of, { x, y });
    },
    setScaleFactor(of, factor) {
      scales.set(of, factor);
    },
    uninstall() {
      if (window.__VEZOROR__ === internals) delete window.__VEZOROR__;
    },
  };
}
