// The browser-source page: every overlay of a streaming tab (or the one the
// address names) as a full-page layer, drawn by the same component as the
// desktop overlay windows but fed from the overlay server's socket. There is
// no native window here, so the window operations do nothing and the page
// background stays under this page's control.
import { useMemo, useSyncExternalStore } from 'react';
import { resolveRoute, type Route } from '../route';
import { backgroundCss, parseBackgroundMode } from './obsPublisher';
import {
  obsFeedClient,
  type FeedSocketFactory,
  type ObsFeedClient,
  type VezororDiscovery,
} from './obsFeedClient';
import { VezororWindow, type VezororEventApi } from './VezororWindow';
import './ObsBrowserSource.css';

export interface PageAddress {
  protocol: string;
  host: string;
}

/** The socket address of a page: same host, "/ws", the route's ids and the access token. */
export function buildFeedUrl(
  route: Route,
  token: string | null | undefined,
  page: PageAddress = window.location,
): string {
  const query = new URLSearchParams({ tab: route.tabId });
  if (route.vezororId !== null) query.set('vezoror', route.vezororId);
  if (token !== null && token !== undefined && token !== '') query.set('t', token);
  const scheme = page.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${page.host}/ws?${query.toString()}`;
}

/** A layer's start, as the overlay window reads it from its address, from the overlay's first config. */
export function buildLayerQuery({ vezororId, sessionId, configPayload }: VezororDiscovery): string {
  const query = new URLSearchParams({ vezororId, sessionId });
  const { language, vezororType, demo } = configPayload;
  if (typeof language === 'string') query.set('language', language);
  if (typeof vezororType === 'string') query.set('type', vezororType);
  if (typeof demo === 'boolean') query.set('demo', demo ? '1' : '0');
  for (const key of ['appearance', 'position', 'composition'] as const) {
    const value = configPayload[key];
    if (value !== undefined && value !== null) query.set(key, JSON.stringify(value));
  }
  return `?${query.toString()}`;
}

const completeAtOnce = (): Promise<void> => Promise.resolve();
const silentEvents: VezororEventApi = { listen: () => () => {} };

function setPageBackground(css: string): void {
  document.body.style.background = css;
}

function Layer({ record, client }: { record: VezororDiscovery; client: ObsFeedClient | null }) {
  // One interface per client and overlay, so the layer's listeners register once.
  const eventApi = useMemo(
    () => (client === null ? silentEvents : client.eventApiFor(record.vezororId)),
    [client, record.vezororId],
  );
  const search = useMemo(() => buildLayerQuery(record), [record]);
  return (
    <div className="obs-browser-source-root__layer" data-testid="obs-browser-source-layer">
      <VezororWindow
        search={search}
        eventApi={eventApi}
        manageBackground={false}
        startWindowDrag={completeAtOnce}
        reportWindowMoved={completeAtOnce}
        announceReady={completeAtOnce}
        resizeWindow={completeAtOnce}
        startResizeDragging={completeAtOnce}
      />
    </div>
  );
}

export interface ObsBrowserSourceProps {
  location?: { pathname: string; search: string };
  createSocket?: FeedSocketFactory;
}

interface FeedView {
  client: ObsFeedClient | null;
  layers: ReadonlyMap<string, VezororDiscovery>;
}

const NO_FEED: FeedView = { client: null, layers: new Map() };

// One page's connection to the feed as an outside store: subscribing opens a
// client with no layers, unsubscribing closes it, so only one is ever open.
function feedPage(route: Route, search: string, createSocket: FeedSocketFactory | undefined) {
  let view = NO_FEED;
  return {
    getSnapshot: () => view,
    subscribe(notify: () => void) {
      const query = new URLSearchParams(search);
      setPageBackground(backgroundCss(parseBackgroundMode(query.get('bg'))));
      const client = obsFeedClient({
        url: buildFeedUrl(route, query.get('t')),
        ...(createSocket === undefined ? {} : { createSocket }),
      });
      const update = (layers: ReadonlyMap<string, VezororDiscovery>) => {
        view = { client, layers };
        notify();
      };
      view = { client, layers: new Map() };
      const subscriptions = [
        client.onVezororDiscovered((record) => update(new Map(view.layers).set(record.vezororId, record))),
        client.onVezororCleared((id) => {
          if (!view.layers.has(id)) return;
          const remaining = new Map(view.layers);
          remaining.delete(id);
          update(remaining);
        }),
        client.onBackground(setPageBackground),
      ];
      notify();
      return () => {
        for (const unsubscribe of subscriptions) unsubscribe();
        client.close();
        view = NO_FEED;
      };
    },
  };
}

const noFeed = {
  getSnapshot: () => NO_FEED,
  subscribe: () => () => {},
};

export function ObsBrowserSource({ location = window.location, createSocket }: ObsBrowserSourceProps) {
  const { pathname, search } = location;
  const route = useMemo(() => resolveRoute(pathname), [pathname]);
  const tabId = route?.tabId ?? null;
  const vezororId = route?.vezororId ?? null;
  const feed = useMemo(
    () => (tabId === null ? noFeed : feedPage({ tabId, vezororId }, search, createSocket)),
    [tabId, vezororId, search, createSocket],
  );
  const { client, layers } = useSyncExternalStore(feed.subscribe, feed.getSnapshot);

  if (route === null) return null;
  return (
    <div className="obs-browser-source-root" data-testid="obs-browser-source-root">
      {[...layers.values()].map((record) => (
        <Layer key={record.vezororId} record={record} client={client} />
      ))}
    </div>
  );
}
