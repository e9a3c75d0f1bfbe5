import { invoke } from './core';

/**
 * Opens `url` in the system browser. Native checks it against the allow-list
 * and rejects what it will not open.
 */
export async function openUrl(url: string): Promise<void> {
  if (typeof url !== 'string' || url === '') throw 'openUrl: a URL is required';
  await invoke('opener.open_url', { url });
}
