// The web view's clipboard write. Callers give no feedback either way, so a
// refused or failed write settles quietly instead of rejecting.
export function writeClipboardText(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard) return Promise.resolve();
  return clipboard.writeText(text).catch(() => undefined);
}
