import { currentLabel, errorText, invoke } from './core';
import { WindowEvent, listen, type EventCallback, type UnlistenFn } from './event';
import { Window } from './window';

export interface WebviewWindowOptions {
  /** Path on our own origin, e.g. "index.html?window=vezoror&id=o1"; the index page when absent. */
  url?: string;
  /** The window's title; the application's name when absent. */
  title?: string;
  /** Outer top-left corner, logical pixels. */
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  transparent?: boolean;
  decorations?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  resizable?: boolean;
  focus?: boolean;
  visible?: boolean;
  shadow?: boolean;
}

/** The events a `WebviewWindow` reports through `once`. */
export type WebviewWindowEventName =
  typeof WindowEvent.CREATED | typeof WindowEvent.CREATION_ERROR | typeof WindowEvent.DESTROYED;

const NUMBERS = ['x', 'y', 'width', 'height'] as const;
const FLAGS = [
  'transparent',
  'decorations',
  'alwaysOnTop',
  'skipTaskbar',
  'resizable',
  'focus',
  'visible',
  'shadow',
] as const;

// Labels become part of event payloads and log lines; keep them plain.
const LABEL = /^[A-Za-z0-9\-/:_]+$/;

type Outcome = { created: true } | { created: false; error: string };

async function requestCreation(label: string, options: WebviewWindowOptions): Promise<void> {
  if (typeof label !== 'string' || !LABEL.test(label)) {
    throw `createWebviewWindow: invalid label "${String(label)}" (letters, digits, -, /, : and _ only)`;
  }
  const sent: Record<string, number | boolean | string> = {};
  for (const key of NUMBERS) {
    const value = options[key];
    if (value === undefined) continue;
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw `createWebviewWindow: ${key} must be a finite number`;
    }
    sent[key] = value;
  }
  for (const key of FLAGS) {
    const value = options[key];
    if (value !== undefined) sent[key] = Boolean(value);
  }
  if (options.title !== undefined) sent.title = String(options.title);
  await invoke('webview.create', { label, url: options.url ?? 'index.html', options: sent });
}

/**
 * A window that holds one web view of ours; every window of the application
 * is one. Constructed with options, it asks native to create the window and
 * reports the outcome once: `WindowEvent.CREATED` or
 * `WindowEvent.CREATION_ERROR` (payload: native's refusal text), kept for
 * subscriptions that come after it.
 */
export class WebviewWindow extends Window {
  private readonly outcome: Promise<Outcome> | null;

  constructor(label: string, options?: WebviewWindowOptions) {
    super(label);
    this.outcome =
      options === undefined
        ? null
        : requestCreation(label, options).then(
            (): Outcome => ({ created: true }),
            (reason: unknown): Outcome => ({ created: false, error: errorText(reason) }),
          );
  }

  static override getCurrent(): WebviewWindow {
    return new WebviewWindow(currentLabel() ?? '');
  }

  static override async getByLabel(label: string): Promise<WebviewWindow | null> {
    const labels = await invoke<string[]>('window.list');
    return labels.includes(label) ? new WebviewWindow(label) : null;
  }

  static override async getAll(): Promise<WebviewWindow[]> {
    const labels = await invoke<string[]>('window.list');
    return labels.map((label) => new WebviewWindow(label));
  }

  /**
   * Calls `handler` for the next `event` of this window only. Resolves, once
   * the subscription stands, with a function that cancels it. A handle that
   * did not create its window hears of creation through native's notice.
   */
  async once<T = unknown>(event: WebviewWindowEventName, handler: EventCallback<T>): Promise<UnlistenFn> {
    const creation = event === WindowEvent.CREATED || event === WindowEvent.CREATION_ERROR;
    if (creation && this.outcome !== null) {
      let cancelled = false;
      void this.outcome.then((outcome) => {
        if (cancelled || outcome.created !== (event === WindowEvent.CREATED)) return;
        cancelled = true;
        const payload = outcome.created ? { label: this.label } : outcome.error;
        handler({ event, id: 0, payload: payload as T, sender: null });
      });
      return () => {
        cancelled = true;
      };
    }
    if (event === WindowEvent.CREATION_ERROR) return () => {};
    let done = false;
    let unlisten: UnlistenFn | null = null;
    const stop = await listen<unknown>(event, (e) => {
      const payload = e.payload as { label?: unknown } | null;
      if (done || typeof payload !== 'object' || payload === null || payload.label !== this.label) return;
      done = true;
      unlisten?.();
      handler(e as Parameters<EventCallback<T>>[0]);
    });
    unlisten = stop;
    // A delivery may have come before `listen` settled.
    if (done) stop();
    return () => {
      done = true;
      stop();
    };
  }
}

/**
 * Opens a new window labelled `label` on a page of our origin and waits for
 * the outcome. Rejects with native's text when the label is taken, the URL is
 * foreign or the caller may not create windows.
 */
export async function createWebviewWindow(
  label: string,
  options: WebviewWindowOptions = {},
): Promise<WebviewWindow> {
  await requestCreation(label, options);
  return new WebviewWindow(label);
}

export function getCurrentWebviewWindow(): WebviewWindow {
  return WebviewWindow.getCurrent();
}
