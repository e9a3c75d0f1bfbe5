/** Joins the truthy class names with one blank. */
export function classNames(...names: unknown[]): string {
  return names.filter((name): name is string => typeof name === 'string' && name !== '').join(' ');
}
