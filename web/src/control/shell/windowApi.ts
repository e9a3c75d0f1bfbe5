// The window operations the title bar needs, over the handle of the window
// this page runs in. Obtained afresh each time, so nothing holds a window
// that has gone; a plain page (a browser, a test) has none.
import { isAppWindow } from '../../platform/core';
import { Window } from '../../platform/window';

export interface WindowApi {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Calls `handler` after every resize; answers a function that ends the calls. */
  onResized(handler: () => void): Promise<() => void>;
}

export function currentWindowApi(): WindowApi | null {
  if (!isAppWindow()) return null;
  const current = Window.getCurrent();
  return {
    minimize: () => current.minimize(),
    toggleMaximize: () => current.toggleMaximize(),
    close: () => current.close(),
    isMaximized: () => current.isMaximized(),
    onResized: (handler) => current.onResized(() => handler()),
  };
}

/** The given operations, else the current window's, else none. */
export function obtainWindowApi(given: WindowApi | undefined): WindowApi | null {
  return given ?? currentWindowApi();
}

/**
 * Runs one operation, if there is a window to run it on. Window operations
 * are best effort: a failure leaves the window as it was and tells no one.
 */
export function runWindowOperation(
  given: WindowApi | undefined,
  operation: 'minimize' | 'toggleMaximize' | 'close',
): void {
  const api = obtainWindowApi(given);
  if (api === null) return;
  void Promise.resolve()
    .then(() => api[operation]())
    .catch(() => undefined);
}
