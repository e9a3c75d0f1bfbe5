import { useEffect, useId, useRef } from 'react';

/** A page-unique id fragment, safe inside ids and selectors. */
export function useUniqueId(): string {
  return useId().replace(/[^A-Za-z0-9_-]/g, '');
}

/** Keeps a value's latest version for callbacks registered once. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  });
  return ref;
}
