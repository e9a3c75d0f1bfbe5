// Saving a data URL as a file through the web view's own download. The name
// usually carries an id from the cloud service, so it is reduced to one plain
// file name first; the native side applies the same rule again.

const PLAIN = /^[A-Za-z0-9._-]$/;
const FALLBACK_NAME = 'download';

/**
 * One file name in one directory: every character but an ASCII letter or
 * digit, "-", "_" or "." becomes "_", a run of dots becomes one dot, and the
 * name never starts with a dot (no hidden file, no "..").
 */
export function safeFileName(name: string): string {
  let out = '';
  // Code points, so a character outside the basic plane is one "_".
  for (const character of name) out += PLAIN.test(character) ? character : '_';
  return out.replace(/\.{2,}/g, '.').replace(/^\./, '');
}

export function downloadDataUrl(dataUrl: string, fileName: string): void {
  const link = document.createElement('a');
  link.href = dataUrl;
  link.download = safeFileName(fileName) || FALLBACK_NAME;
  // Never inserted into the document: activating it is enough to start the download.
  link.click();
}
