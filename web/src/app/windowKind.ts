// Which kind of page this is, told apart without loading any page's code.

/** The kind of page, from the query value `window`; the boot runs only in the control window. */
export function isControlWindowQuery(search: string): boolean {
  const kind = new URLSearchParams(search).get('window');
  return kind !== 'vezoror' && kind !== 'qr';
}
