// The native "quit-requested" and "open-settings" events, attached for one
// caller at a time: the boot and the quit dialog each get listeners of their
// own, so each event is logged once per attachment.
import { isAppWindow } from '../platform/core';

export type StopListening = () => void | Promise<void>;

/** What the listeners need of an event source: the framework's `listen` has this shape. */
export interface NativeEventSource {
  listen(event: string, handler: (event: unknown) => void): StopListening | Promise<StopListening>;
}

export interface NativeListenerLogger {
  info(message: string): void;
  warn(message: string, ...details: unknown[]): void;
}

export interface NativeListenerOptions {
  zereva?: NativeEventSource;
  onQuitRequested?: () => void | Promise<void>;
  onOpenSettings?: () => void | Promise<void>;
  /** The web view's console unless given; these lines stay out of the native log on purpose. */
  logger?: NativeListenerLogger;
}

export type DetachNativeListeners = () => Promise<void>;

export const QUIT_REQUESTED_EVENT = 'quit-requested';
export const OPEN_SETTINGS_EVENT = 'open-settings';

const doNothing: DetachNativeListeners = async () => undefined;

async function frameworkEvents(): Promise<NativeEventSource | null> {
  if (!isAppWindow()) return null;
  const { listen } = await import('../platform/event');
  return { listen };
}

async function run(
  log: NativeListenerLogger,
  line: string,
  callback: (() => void | Promise<void>) | undefined,
): Promise<void> {
  log.info(line);
  if (!callback) return;
  try {
    await callback();
  } catch (reason) {
    // A failing callback must not turn into an unhandled rejection in the event loop.
    log.warn(`${line}: handler failed`, reason);
  }
}

export async function attachNativeListeners(
  options: NativeListenerOptions = {},
): Promise<DetachNativeListeners> {
  const log = options.logger ?? console;
  let source: NativeEventSource | null = options.zereva ?? null;
  if (source === null) {
    try {
      source = await frameworkEvents();
    } catch {
      source = null;
    }
  }
  if (source === null) {
    log.warn('quit-protection listeners unavailable outside the desktop application');
    return doNothing;
  }
  try {
    const stopQuit = await source.listen(QUIT_REQUESTED_EVENT, () => {
      void run(log, 'quit-requested received; showing protected-quit dialog', options.onQuitRequested);
    });
    const stopSettings = await source.listen(OPEN_SETTINGS_EVENT, () => {
      void run(log, 'open-settings received; navigating to settings', options.onOpenSettings);
    });
    return async () => {
      await stopQuit();
      await stopSettings();
    };
  } catch (reason) {
    log.warn('quit-protection listeners failed to attach', reason);
    return doNothing;
  }
}
