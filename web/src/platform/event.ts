import { EVENT_DOM_NAME, invoke, isAppWindow, notInAppWindowError } from './core';

export interface Event<T> {
  /** The event's name, e.g. "quit-requested". */
  event: string;
  /** Native's id of this delivery. */
  id: number;
  payload: T;
  /**
   * The label of the window whose page sent the event, as native saw the
   * call; null for native's own notices. A payload can name any window, so
   * who sent an event is read here, never from the payload.
   */
  sender: string | null;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

/** Native notices about windows; every window receives them, payload {label, ...}. */
export const WindowEvent = {
  /** A window exists now (its page may not be listening yet). */
  CREATED: 'vezoror://window-created',
  /**
   * Never sent by native: a `WebviewWindow` under construction reports the
   * refusal of its creation under this name, with native's text as payload.
   */
  CREATION_ERROR: 'vezoror://window-creation-error',
  MOVED: 'vezoror://window-moved',
  RESIZED: 'vezoror://window-resized',
  DESTROYED: 'vezoror://window-destroyed',
  /** The window's page ended too often to be loaded again; the window stays, without it. */
  RELOADS_STOPPED: 'vezoror://window-reloads-stopped',
  CLOSE_REQUESTED: 'vezoror://window-close-requested',
} as const;

interface Delivery {
  event: string;
  payload: unknown;
  id: number;
  sender?: unknown;
}

// Listening never reaches native: native delivers every event meant for this
// page, and the page picks its listeners here.
const listeners = new Map<string, Set<EventCallback<unknown>>>();
let attached = false;

function isDelivery(detail: unknown): detail is Delivery {
  return typeof detail === 'object' && detail !== null && typeof (detail as Delivery).event === 'string';
}

function deliver(domEvent: globalThis.Event): void {
  const detail = (domEvent as CustomEvent<unknown>).detail;
  if (!isDelivery(detail)) return;
  const set = listeners.get(detail.event);
  if (set === undefined) return;
  const event: Event<unknown> = {
    event: detail.event,
    id: Number(detail.id),
    payload: detail.payload ?? null,
    sender: typeof detail.sender === 'string' ? detail.sender : null,
  };
  // A snapshot, so a handler that unlistens (or listens) does not disturb this round.
  for (const handler of [...set]) {
    if (!set.has(handler)) continue;
    try {
      handler(event);
    } catch (error) {
      // One faulty listener must not keep the event from the others.
      console.error(`event ${detail.event}: listener failed`, error);
    }
  }
}

function checkName(event: string, operation: string): string | null {
  if (typeof event !== 'string' || event === '') return `${operation}: an event name is required`;
  return null;
}

/** Calls `handler` for every delivery of `event` until the answered function is called. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  if (!isAppWindow()) throw notInAppWindowError('event.listen');
  const problem = checkName(event, 'listen');
  if (problem !== null) throw problem;
  if (!attached) {
    window.addEventListener(EVENT_DOM_NAME, deliver);
    attached = true;
  }
  // Wrapped so the same function may be registered twice and removed once each.
  const entry: EventCallback<unknown> = (e) => handler(e as Event<T>);
  let set = listeners.get(event);
  if (set === undefined) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (current === undefined) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

/** Like `listen`, for the next delivery only. */
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let done = false;
  unlisten = await listen<T>(event, (e) => {
    if (done) return;
    done = true;
    unlisten?.();
    handler(e);
  });
  // A delivery may have come before `listen` settled.
  if (done) unlisten();
  return unlisten;
}

/** Sends an event to every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const problem = checkName(event, 'emit');
  if (problem !== null) throw problem;
  await invoke('event.emit', { event, payload: payload ?? null });
}

/** Sends an event to the window labelled `target` only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  const problem = checkName(event, 'emitTo');
  if (problem !== null) throw problem;
  if (typeof target !== 'string' || target === '') throw 'emitTo: a target label is required';
  await invoke('event.emit_to', { target, event, payload: payload ?? null });
}
