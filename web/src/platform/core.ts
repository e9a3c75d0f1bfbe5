// The one call primitive between a page and the native side. Every other
// platform module is a thin layer of named operations over `invoke`.

/** What the native side injects into every page it serves from our origin. */
export interface VezororInternals {
  readonly label: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** `sender`: the label of the window whose page sent the event; null for native's own. */
  __dispatch(event: string, payload: unknown, eventId: number, sender?: string | null): void;
}

declare global {
  interface Window {
    __VEZOROR__?: VezororInternals;
  }
}

/**
 * The DOM event through which the injected `__dispatch` hands a native event to
 * the page's listeners; its `detail` is `{ event, payload, id, sender }`. The injected
 * global is frozen, so the listener table lives on the page side and this is
 * the one seam between the two.
 */
export const EVENT_DOM_NAME = 'vezoror:event';

export type InvokeArgs = Record<string, unknown>;

function internals(): VezororInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.__VEZOROR__ ?? undefined;
}

/** True when the page runs inside one of the application's windows. */
export function isAppWindow(): boolean {
  return internals() !== undefined;
}

/** The label of the window this page runs in, or null outside the application. */
export function currentLabel(): string | null {
  return internals()?.label ?? null;
}

export function notInAppWindowError(name: string): string {
  return `Command ${name} unavailable: this page does not run in an application window`;
}

// Native refusals are plain strings; keep every other failure the same shape
// so callers never need to tell the two apart.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    return 'unknown error';
  }
}

function isPlainObject(value: unknown): value is InvokeArgs {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Calls a native command or framework operation. Resolves with its answer;
 * rejects with the error text as a plain string (a refusal reads
 * "Command <name> not allowed by ACL").
 */
export async function invoke<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = internals();
  if (bridge === undefined) throw notInAppWindowError(name);
  if (typeof name !== 'string' || name === '') throw 'invoke: a command name is required';
  if (!isPlainObject(args)) throw `invoke ${name}: arguments must be an object`;
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

export function getName(): Promise<string> {
  return invoke<string>('app.name');
}

export function getVersion(): Promise<string> {
  return invoke<string>('app.version');
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('app.identifier');
}
