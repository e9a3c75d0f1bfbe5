// Long-running wiring tied to the signed-in host's scope. It starts again only
// when the scope or the interface language changes (alarm titles are written
// in that language), never on a re-render of the component that holds it.
import { useEffect, useRef } from 'react';
import type { UserScope } from './schedules/scheduleRunner';

export type ScopedStart = (scope: UserScope) => () => void;

export function useScopedRunner(start: ScopedStart, scope: UserScope | null, language: string): void {
  const latest = useRef(start);
  useEffect(() => {
    latest.current = start;
  });
  const environment = scope?.environment;
  const region = scope?.region;
  const userId = scope?.userId;
  useEffect(() => {
    if (environment === undefined || region === undefined || userId === undefined) return undefined;
    return latest.current({ environment, region, userId });
  }, [environment, region, userId, language]);
}
