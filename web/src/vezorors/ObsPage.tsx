// The root of the browser-source page: one overlay, or the composite page of
// a tab, as the route names it.
import { resolveRoute } from '../route';
import { VezororStage } from './VezororWindow';

export function ObsPage({ path = window.location.pathname }: { path?: string }) {
  const route = resolveRoute(path);
  if (route === null) return null;
  return (
    <div className="obs-page" data-tab-id={route.tabId} data-composite={route.vezororId === null}>
      <VezororStage vezororId={route.vezororId} />
    </div>
  );
}
