// The control window's overlay windows. Overlays live in memory only: at
// start the store empties the list an earlier build kept in web storage and
// closes windows left over from an earlier life of the page. While the page
// lives it records where the host dragged each window and reopens a window
// that disappears without the store having closed it.
import { makeAutoObservable, runInAction } from 'mobx';
import { errorMessage, logger } from '../foundation/logger';
import { vezororWindowLabel, type VezororRecord, type WindowPosition } from './model';

export interface OverlayStorage {
  load(): unknown[];
  save(list: unknown[]): void;
}

export interface OpenOptions {
  url: string;
  width: number;
  height: number;
  title: string;
  transparent: true;
  alwaysOnTop: true;
  decorations: false;
  skipTaskbar: true;
  shadow: false;
  x?: number;
  y?: number;
}

export interface OverlayWindowApi {
  open(label: string, options: OpenOptions): Promise<void>;
  close(label: string): Promise<void>;
  setClickThrough(label: string, enabled: boolean): Promise<void>;
  closeStale?(prefixes: readonly string[]): Promise<void>;
  onUnexpectedClose?(handler: (label: string) => void): () => void;
}

export interface OverlayEmitApi {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
}

export interface WindowMovedPayload {
  vezororId: string;
  x: number;
  y: number;
}

export type WindowMoveListener = (callback: (payload: WindowMovedPayload) => void) => () => void;

export type ConfigChangeListener = (record: VezororRecord) => Promise<void> | void;

export interface VezororsStoreOptions {
  storage?: OverlayStorage;
  windowApi?: OverlayWindowApi;
  emitApi?: OverlayEmitApi;
  windowMoveListener?: WindowMoveListener;
}

export const OVERLAYS_STORAGE_KEY = 'vezoror.overlays';
export const STALE_WINDOW_PREFIXES = ['ov-', 'qr-'] as const;
export const VEZOROR_MOVED_EVENT = 'vezoror-moved';

export function isWindowMovedPayload(payload: unknown): payload is WindowMovedPayload {
  if (typeof payload !== 'object' || payload === null) return false;
  const { vezororId, x, y } = payload as Record<string, unknown>;
  return typeof vezororId === 'string' && typeof x === 'number' && typeof y === 'number';
}

function webStorage(): Storage | null {
  return typeof localStorage === 'undefined' ? null : localStorage;
}

export const localOverlayStorage: OverlayStorage = {
  load() {
    const storage = webStorage();
    const text = storage?.getItem(OVERLAYS_STORAGE_KEY);
    if (!text) return [];
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value : [];
    } catch {
      return [];
    }
  },
  save(list) {
    webStorage()?.setItem(OVERLAYS_STORAGE_KEY, JSON.stringify(list));
  },
};

/** Overlay windows through the framework's window facility, loaded on first use. */
export function createFrameworkWindowApi(): OverlayWindowApi {
  const tracked = new Set<string>();
  const closing = new Set<string>();
  let unexpected: ((label: string) => void) | null = null;
  let watching: Promise<unknown> | null = null;

  const windows = () => import('../platform/window');

  // One listener for every window's destruction; only windows opened here count.
  const watchDestroyed = () => {
    watching ??= import('../platform/event')
      .then(({ listen, WindowEvent }) =>
        listen<{ label?: unknown }>(WindowEvent.DESTROYED, ({ payload }) => {
          const label = typeof payload?.label === 'string' ? payload.label : null;
          if (label === null || !tracked.delete(label)) {
            if (label !== null) closing.delete(label);
            return;
          }
          if (closing.delete(label)) return;
          unexpected?.(label);
        }),
      )
      .catch(() => undefined);
  };

  const closeWindow = async (label: string) => {
    const { Window } = await windows();
    closing.add(label);
    await new Window(label).close();
    tracked.delete(label);
  };

  return {
    async open(label, options) {
      const { createWebviewWindow } = await import('../platform/webviewWindow');
      watchDestroyed();
      await createWebviewWindow(label, options);
      tracked.add(label);
    },
    async close(label) {
      if (tracked.has(label)) await closeWindow(label);
    },
    async setClickThrough(label, enabled) {
      if (!tracked.has(label)) return;
      const { Window } = await windows();
      await new Window(label).setIgnoreCursorEvents(enabled);
    },
    async closeStale(prefixes) {
      const { getAllWindows } = await windows();
      for (const window of await getAllWindows()) {
        if (!prefixes.some((prefix) => window.label.startsWith(prefix))) continue;
        logger.info('overlaysStore: closing stale window', { label: window.label });
        await closeWindow(window.label);
      }
    },
    onUnexpectedClose(handler) {
      unexpected = handler;
      watchDestroyed();
      return () => {
        if (unexpected === handler) unexpected = null;
      };
    },
  };
}

export const frameworkEmitApi: OverlayEmitApi = {
  async emitTo(label, event, payload) {
    try {
      const { emitTo } = await import('../platform/event');
      await emitTo(label, event, payload);
    } catch {
      // A window that is gone simply misses the event.
    }
  },
};

export const frameworkWindowMoveListener: WindowMoveListener = (callback) => {
  let stopped = false;
  let stop: (() => void) | null = null;
  void import('../platform/event')
    .then(({ listen }) =>
      listen<unknown>(VEZOROR_MOVED_EVENT, ({ payload }) => {
        if (isWindowMovedPayload(payload)) callback(payload);
      }),
    )
    .then((unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    stop?.();
  };
};

export function buildOpenOptions(record: VezororRecord): { label: string; options: OpenOptions } {
  const label = vezororWindowLabel(record.sessionId, record.vezororId);
  const query = new URLSearchParams([
    ['window', 'vezoror'],
    ['vezororId', record.vezororId],
    ['sessionId', record.sessionId],
    ['language', record.language],
    ['type', record.type],
    ['demo', record.demo ? '1' : '0'],
    ['appearance', JSON.stringify(record.appearance)],
    ['position', JSON.stringify(record.position)],
    ['composition', JSON.stringify(record.composition)],
    ['geometry', JSON.stringify(record.geometry)],
  ]);
  const options: OpenOptions = {
    url: `/?${query.toString()}`,
    width: record.geometry.width,
    height: record.geometry.height,
    title: label,
    transparent: true,
    alwaysOnTop: true,
    decorations: false,
    skipTaskbar: true,
    shadow: false,
  };
  if (record.windowPosition) {
    options.x = record.windowPosition.x;
    options.y = record.windowPosition.y;
  }
  return { label, options };
}

export class VezororsStore {
  overlays: VezororRecord[] = [];
  readonly configChangeListeners = new Set<ConfigChangeListener>();
  readonly storage: OverlayStorage;
  readonly windowApi: OverlayWindowApi;
  readonly emitApi: OverlayEmitApi;
  readonly windowMoveListener: WindowMoveListener;

  constructor(options: VezororsStoreOptions = {}) {
    this.storage = options.storage ?? localOverlayStorage;
    this.windowApi = options.windowApi ?? createFrameworkWindowApi();
    this.emitApi = options.emitApi ?? frameworkEmitApi;
    this.windowMoveListener = options.windowMoveListener ?? frameworkWindowMoveListener;
    makeAutoObservable<this>(
      this,
      {
        configChangeListeners: false,
        storage: false,
        windowApi: false,
        emitApi: false,
        windowMoveListener: false,
      },
      { autoBind: true },
    );
  }

  async hydrate(): Promise<void> {
    const stored = this.storage.load();
    if (stored.length > 0) this.storage.save([]);
    if (this.windowApi.closeStale) {
      try {
        await this.windowApi.closeStale(STALE_WINDOW_PREFIXES);
      } catch (reason) {
        logger.warn('overlaysStore: hydrate closeStale failed', { error: errorMessage(reason) });
      }
    }
    runInAction(() => {
      this.overlays = [];
    });
  }

  listForSession(sessionId: string): VezororRecord[] {
    return this.overlays.filter((record) => record.sessionId === sessionId);
  }

  getById(vezororId: string): VezororRecord | undefined {
    return this.overlays.find((record) => record.vezororId === vezororId);
  }

  subscribeToConfigChanges(listener: ConfigChangeListener): () => void {
    this.configChangeListeners.add(listener);
    return () => {
      this.configChangeListeners.delete(listener);
    };
  }

  async remove(vezororId: string): Promise<void> {
    const record = this.getById(vezororId);
    if (!record) return;
    logger.info('overlaysStore: remove', { sessionId: record.sessionId, vezororId });
    await this.windowApi.close(vezororWindowLabel(record.sessionId, vezororId));
    runInAction(() => {
      this.overlays = this.overlays.filter((item) => item.vezororId !== vezororId);
    });
  }

  async reportWindowMoved(vezororId: string, position: WindowPosition): Promise<void> {
    const record = this.getById(vezororId);
    if (!record) return;
    logger.info('overlaysStore: window moved', { vezororId, x: position.x, y: position.y });
    const next: VezororRecord = { ...record, windowPosition: { x: position.x, y: position.y } };
    runInAction(() => {
      this.overlays = this.overlays.map((item) => (item === record ? next : item));
    });
    await this.emitConfig(next);
    await this.notifyConfigChanges(next);
  }

  async handleUnexpectedClose(label: string): Promise<void> {
    const record = this.overlays.find((item) => vezororWindowLabel(item.sessionId, item.vezororId) === label);
    if (!record) return;
    logger.warn('overlaysStore: window destroyed unexpectedly, respawning at its last position', {
      vezororId: record.vezororId,
      label,
      x: record.windowPosition?.x ?? null,
      y: record.windowPosition?.y ?? null,
    });
    try {
      const request = buildOpenOptions(record);
      await this.windowApi.open(request.label, request.options);
      await this.windowApi.setClickThrough(request.label, record.locked);
      await this.emitConfig(record);
    } catch (reason) {
      logger.warn('overlaysStore: respawn after unexpected close failed', {
        vezororId: record.vezororId,
        error: errorMessage(reason),
      });
    }
  }

  startListeningForWindowMoves(): () => void {
    return this.windowMoveListener((payload) => {
      this.reportWindowMoved(payload.vezororId, { x: payload.x, y: payload.y }).catch(() => undefined);
    });
  }

  startSupervisingWindows(): () => void {
    if (!this.windowApi.onUnexpectedClose) return () => undefined;
    return this.windowApi.onUnexpectedClose((label) => {
      void this.handleUnexpectedClose(label);
    });
  }

  async emitConfig(record: VezororRecord): Promise<void> {
    const label = vezororWindowLabel(record.sessionId, record.vezororId);
    await this.emitApi.emitTo(label, `vezoror-config:${record.vezororId}`, record).catch(() => undefined);
  }

  async notifyConfigChanges(record: VezororRecord): Promise<void> {
    for (const listener of [...this.configChangeListeners]) await listener(record);
  }
}

export const overlaysStore = new VezororsStore();
