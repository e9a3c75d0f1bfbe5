// Which root a page of the application shows: an overlay window or the
// control panel, each loaded from its own module only when shown.
import { useEffect, useState, type ComponentType } from 'react';
import { errorMessage, logger } from '../foundation/logger';

type RootModule = () => Promise<{ default: ComponentType }>;

export function isVezororWindowQuery(search: string): boolean {
  return new URLSearchParams(search).get('window') === 'vezoror';
}

// Not React.lazy: content that resolves a suspended root is revealed no
// sooner than 300 ms after the empty fallback was committed, a wait every
// start of a window paid before its first paint. The loaded module comes in
// as an ordinary state update instead; until then nothing is drawn.
function loadedWhenShown(load: RootModule): ComponentType {
  let Loaded: ComponentType | null = null;
  return function LoadedRoot() {
    const [, setReady] = useState(false);
    useEffect(() => {
      if (Loaded !== null) return;
      let current = true;
      load().then(
        (module) => {
          Loaded = module.default;
          if (current) setReady(true);
        },
        (reason: unknown) => logger.error(`AppRoot: the page's module did not load: ${errorMessage(reason)}`),
      );
      return () => {
        current = false;
      };
    }, []);
    return Loaded ? <Loaded /> : null;
  };
}

const VezororWindow = loadedWhenShown(() => import('../vezorors/VezororWindow'));
const ControlPanel = loadedWhenShown(() => import('../control/ControlPanel'));

export function AppRoot() {
  return isVezororWindowQuery(window.location.search) ? <VezororWindow /> : <ControlPanel />;
}
