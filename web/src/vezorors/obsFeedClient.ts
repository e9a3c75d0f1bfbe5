// The browser-source page's one socket to the overlay server. It learns the
// tab's overlays from their config frames, keeps each overlay's latest config
// and recent translations across reconnections, and hands them to the layers
// as the event interface `VezororWindow` expects.
//
// Each connection begins with the server's replay of the feed's whole state:
// the background, then the config of every overlay it still has, then the
// caption history. An overlay removed while the page was away gets no
// "clear", so once the replay's configs are through, the overlays it did not
// announce are dropped as if cleared. The configs are through at the first
// frame of another kind (history or live), or, when none comes, after a
// short quiet time.
import type { VezororEventApi } from './VezororWindow';

type Frame = Record<string, unknown>;
type Handler = (payload: unknown) => void;
type Unsubscribe = () => void;

/** What the client needs of a socket; a browser WebSocket is one. */
export interface FeedSocket {
  addEventListener(type: 'message', handler: (event: { data: unknown }) => void): void;
  addEventListener(type: 'open' | 'close', handler: () => void): void;
  close(): void;
}

export type FeedSocketFactory = (url: string) => FeedSocket;

export interface ObsFeedClientOptions {
  url: string;
  createSocket?: FeedSocketFactory;
  reconnectDelayMs?: number;
  /** How long after the replay's last config, with nothing else come, the replay counts as over. */
  replayQuietMs?: number;
}

export interface VezororDiscovery {
  vezororId: string;
  sessionId: string;
  configPayload: Frame;
}

export interface ObsFeedClient {
  eventApiFor(vezororId: string): VezororEventApi;
  onVezororDiscovered(handler: (discovery: VezororDiscovery) => void): Unsubscribe;
  onVezororCleared(handler: (vezororId: string) => void): Unsubscribe;
  onBackground(handler: (css: string) => void): Unsubscribe;
  close(): void;
}

export const MAX_BUFFERED_TRANSLATIONS = 30;
const RECONNECT_DELAY_MS = 1000;
// The replay comes in one burst right after the handshake; a second without
// a frame means it held nothing more. Should a loaded machine ever split the
// burst, a late config brings its overlay's layer back.
export const REPLAY_QUIET_MS = 1000;

interface Entry {
  config: Frame | null;
  translations: Frame[];
  configListeners: Set<Handler>;
  translationListeners: Set<Handler>;
}

const openWebSocket: FeedSocketFactory = (url) => new WebSocket(url);

/** A config frame as an overlay record reads it: the overlay's type in `type`. */
function layerView(frame: Frame): Frame {
  return { ...frame, type: frame['vezororType'] };
}

function frameOf(data: unknown): Frame | null {
  let text: string;
  if (typeof data === 'string') text = data;
  else if (data instanceof ArrayBuffer) text = new TextDecoder().decode(data);
  else return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Frame) : null;
  } catch {
    return null;
  }
}

function subscribe<T>(set: Set<T>, handler: T): Unsubscribe {
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

export function obsFeedClient({
  url,
  createSocket = openWebSocket,
  reconnectDelayMs = RECONNECT_DELAY_MS,
  replayQuietMs = REPLAY_QUIET_MS,
}: ObsFeedClientOptions): ObsFeedClient {
  const entries = new Map<string, Entry>();
  const discovered = new Set<(discovery: VezororDiscovery) => void>();
  const cleared = new Set<(vezororId: string) => void>();
  const backgrounds = new Set<(css: string) => void>();
  let closed = false;
  let socket: FeedSocket | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  // While the current connection's replay is still naming its overlays.
  let replay: { announced: Set<string>; quiet: ReturnType<typeof setTimeout> | null } | null = null;

  const entryFor = (vezororId: string): Entry => {
    let entry = entries.get(vezororId);
    if (entry === undefined) {
      entry = { config: null, translations: [], configListeners: new Set(), translationListeners: new Set() };
      entries.set(vezororId, entry);
    }
    return entry;
  };

  const clear = (vezororId: string) => {
    entries.delete(vezororId);
    for (const listener of [...cleared]) listener(vezororId);
  };

  const stopReplay = () => {
    if (replay?.quiet != null) clearTimeout(replay.quiet);
    replay = null;
  };

  const endReplay = () => {
    const announced = replay?.announced;
    stopReplay();
    if (announced === undefined) return;
    for (const [vezororId, entry] of [...entries]) {
      if (entry.config !== null && !announced.has(vezororId)) clear(vezororId);
    }
  };

  const awaitMoreReplay = () => {
    if (replay === null) return;
    if (replay.quiet !== null) clearTimeout(replay.quiet);
    replay.quiet = setTimeout(endReplay, replayQuietMs);
  };

  // Configs and backgrounds belong to the replay; any other frame follows it.
  const followReplay = (type: string, vezororId: unknown) => {
    if (replay === null) return;
    if (type === 'background' || type === 'config') {
      if (type === 'config' && typeof vezororId === 'string') replay.announced.add(vezororId);
      awaitMoreReplay();
    } else {
      endReplay();
    }
  };

  const dispatch = (frame: Frame) => {
    const type = typeof frame['type'] === 'string' ? frame['type'] : '';
    followReplay(type, frame['vezororId']);
    if (type === 'background') {
      const css = frame['background'];
      if (typeof css === 'string' && css !== '') for (const listener of [...backgrounds]) listener(css);
      return;
    }
    const vezororId = frame['vezororId'];
    if (typeof vezororId !== 'string') return;
    if (type === 'clear') {
      clear(vezororId);
    } else if (type === 'config') {
      const entry = entryFor(vezororId);
      const first = entry.config === null;
      entry.config = frame;
      const view = layerView(frame);
      for (const listener of [...entry.configListeners]) listener(view);
      const sessionId = frame['sessionId'];
      if (first && typeof sessionId === 'string') {
        for (const listener of [...discovered]) listener({ vezororId, sessionId, configPayload: frame });
      }
    } else if (type === 'translation') {
      const entry = entryFor(vezororId);
      entry.translations.push(frame);
      while (entry.translations.length > MAX_BUFFERED_TRANSLATIONS) entry.translations.shift();
      for (const listener of [...entry.translationListeners]) listener(frame);
    }
  };

  const scheduleReconnect = () => {
    if (closed || retry !== null) return;
    retry = setTimeout(() => {
      retry = null;
      connect();
    }, reconnectDelayMs);
  };

  function connect() {
    if (closed) return;
    let current: FeedSocket;
    try {
      current = createSocket(url);
    } catch {
      // An address the browser refuses outright is retried like a lost connection.
      socket = null;
      scheduleReconnect();
      return;
    }
    socket = current;
    current.addEventListener('open', () => {
      if (socket !== current || closed) return;
      stopReplay();
      replay = { announced: new Set(), quiet: null };
      awaitMoreReplay();
    });
    current.addEventListener('message', (event) => {
      // A socket that has been replaced no longer speaks for the page.
      if (socket !== current || closed) return;
      const frame = frameOf(event.data);
      if (frame !== null) dispatch(frame);
    });
    current.addEventListener('close', () => {
      if (socket !== current) return;
      // A replay cut short proves nothing about the overlays it did not name.
      stopReplay();
      socket = null;
      scheduleReconnect();
    });
  }

  connect();

  return {
    eventApiFor(vezororId) {
      return {
        listen(event, handler) {
          if (event === `vezoror-config:${vezororId}`) {
            const entry = entryFor(vezororId);
            entry.configListeners.add(handler);
            if (entry.config !== null) handler(layerView(entry.config));
            return () => {
              entry.configListeners.delete(handler);
            };
          }
          if (event === `vezoror-translation:${vezororId}`) {
            const entry = entryFor(vezororId);
            entry.translationListeners.add(handler);
            for (const frame of [...entry.translations]) handler(frame);
            return () => {
              entry.translationListeners.delete(handler);
            };
          }
          return () => {};
        },
      };
    },
    onVezororDiscovered: (handler) => subscribe(discovered, handler),
    onVezororCleared: (handler) => subscribe(cleared, handler),
    onBackground: (handler) => subscribe(backgrounds, handler),
    close() {
      closed = true;
      if (retry !== null) clearTimeout(retry);
      retry = null;
      stopReplay();
      const current = socket;
      socket = null;
      current?.close();
    },
  };
}
