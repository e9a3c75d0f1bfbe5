// Who wants to hear that the tray's "Settings…" item was chosen. The boot
// forwards the native event here; the control panel subscribes.

export type OpenSettingsCallback = () => void;

const subscribers = new Set<OpenSettingsCallback>();

/** Adds `callback` (held once however often it is added); answers a function that removes it. */
export function onOpenSettingsRequested(callback: OpenSettingsCallback): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

/** Tells every subscriber, in the order they subscribed. A throwing subscriber does not stop the rest. */
export function notifyOpenSettingsRequested(): void {
  for (const callback of [...subscribers]) {
    try {
      callback();
    } catch (reason) {
      console.error('open-settings subscriber failed', reason);
    }
  }
}
