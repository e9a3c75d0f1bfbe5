import { useId } from 'react';

/** A page-unique id fragment, safe inside ids and selectors. */
export function useUniqueId(): string {
  return useId().replace(/[^A-Za-z0-9_-]/g, '');
}
