import { useCallback, useEffect, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { startInterval, stopInterval } from '../timers';

/** The current time, re-read every `intervalMs`. */
export function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const handle = startInterval(() => setNow(Date.now()), intervalMs);
    return () => stopInterval(handle);
  }, [intervalMs]);
  return now;
}

const NON_FIELD_INPUT_TYPES = new Set(['button', 'submit', 'reset', 'image', 'hidden', 'file']);

function isField(element: Element): element is HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement {
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)
    return !element.disabled;
  if (element instanceof HTMLInputElement)
    return !element.disabled && !NON_FIELD_INPUT_TYPES.has(element.type);
  return false;
}

type FormKeyEvent = ReactKeyboardEvent<HTMLElement> | KeyboardEvent;

/** Enter moves to the next field of the form, and submits from the last one. */
export function handleEnterToSubmit(event: FormKeyEvent): void {
  const native = 'nativeEvent' in event ? event.nativeEvent : event;
  if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
  if (native.isComposing || native.keyCode === 229) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLButtonElement) return;
  if (!isField(target)) return;
  const form = target.closest('form');
  if (!form) return;
  const fields = [...form.elements].filter(isField);
  const index = fields.indexOf(target);
  if (index < 0) return;
  event.preventDefault();
  const next = fields[index + 1];
  if (next) next.focus();
  else form.requestSubmit();
}

export function useEnterToSubmit(): (event: ReactKeyboardEvent<HTMLElement>) => void {
  return useCallback((event: ReactKeyboardEvent<HTMLElement>) => handleEnterToSubmit(event), []);
}

/** The same handler under the name the screens' documentation uses. */
export const formEnterHandler = handleEnterToSubmit;
