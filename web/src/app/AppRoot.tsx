// Which root a page of the application shows: an overlay window or the
// control panel, each loaded from its own module only when shown.
import { lazy, Suspense } from 'react';

const VezororWindow = lazy(() => import('../vezorors/VezororWindow'));
const ControlPanel = lazy(() => import('../control/ControlPanel'));

export function isVezororWindowQuery(search: string): boolean {
  return new URLSearchParams(search).get('window') === 'vezoror';
}

export function AppRoot() {
  return (
    <Suspense fallback={null}>
      {isVezororWindowQuery(window.location.search) ? <VezororWindow /> : <ControlPanel />}
    </Suspense>
  );
}
