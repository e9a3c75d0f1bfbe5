// Presets and last drafts live in the web view's local storage; both keep
// working in memory where a page has none (or refuses access to it).

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

export function pageLocalStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
