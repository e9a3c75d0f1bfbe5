// The control window's overlay windows. Overlays live in memory only: at
// start the store empties the list an earlier build kept in web storage and
// closes windows left over from an earlier life of the page. While the page
// lives it records where the host dragged each window and reopens a window
// that disappears without the store having closed it.
import { makeAutoObservable, runInAction } from 'mobx';
import { errorMessage, errorText, logger } from '../foundation/logger';
import { alertsStore } from '../foundation/stores/alertsStore';
import type { LogicalSize } from '../platform/dpi';
import type { WebviewWindowEventName } from '../platform/webviewWindow';
import {
  buildVezororRecord,
  vezororWindowLabel,
  type VezororGeometry,
  type VezororRecord,
  type VezororRecordInput,
  type WindowPosition,
} from './model';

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
  setSize?(label: string, geometry: VezororGeometry): Promise<void>;
  closeStale?(prefixes: readonly string[]): Promise<void>;
  onUnexpectedClose?(handler: (label: string) => void): () => void;
  /** Calls `handler` with the label of an open window whose page native no longer reloads. */
  onPageStopped?(handler: (label: string) => void): () => void;
}

export interface OverlayEmitApi {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
}

export interface WindowMovedPayload {
  vezororId: string;
  x: number;
  y: number;
}

/**
 * Calls back with each move notice and the label of the window whose page
 * sent it (null when nothing says), as the event's delivery tells it.
 */
export type WindowMoveListener = (
  callback: (payload: WindowMovedPayload, sender: string | null) => void,
) => () => void;

/**
 * Calls back with the overlay id of each page that has just started
 * listening and the label of the window whose page says so.
 */
export type WindowReadyListener = (
  callback: (vezororId: string, sender: string | null) => void,
) => () => void;

export interface OverlayAlerts {
  push(message: string): void;
}

export type ConfigChangeListener = (record: VezororRecord) => Promise<void> | void;

/** The events of a window object that the overlay windows listen to. */
export type OverlayWindowEventName = WebviewWindowEventName;

/**
 * One overlay window as the default window API drives it. Constructing it
 * asks for the native window; the outcome comes as its created or
 * creation-error event. The framework's `WebviewWindow` is one.
 */
export interface OverlayWindowObject {
  close(): Promise<void>;
  once?(event: OverlayWindowEventName, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  setIgnoreCursorEvents?(ignore: boolean): Promise<void>;
  setSize?(size: LogicalSize): Promise<void>;
}

export type OverlayWindowKind = new (label: string, options: OpenOptions) => OverlayWindowObject;

/** What `update` may change; the overlay and session ids stay the record's. */
export type VezororUpdatePatch = Omit<VezororRecordInput, 'sessionId' | 'vezororId'>;

export interface VezororsStoreOptions {
  storage?: OverlayStorage;
  windowApi?: OverlayWindowApi;
  emitApi?: OverlayEmitApi;
  windowMoveListener?: WindowMoveListener;
  windowReadyListener?: WindowReadyListener;
  /** The window objects the default window API makes; the framework's web-view window otherwise. */
  webviewWindow?: OverlayWindowKind;
  /** Where the host is told of a window that could not be had; the alerts store otherwise. */
  alerts?: OverlayAlerts;
  /** The clock of the reopen limit, in milliseconds. */
  now?: () => number;
}

export const OVERLAYS_STORAGE_KEY = 'vezoror.overlays';
export const STALE_WINDOW_PREFIXES = ['ov-', 'qr-'] as const;
export const VEZOROR_MOVED_EVENT = 'vezoror-moved';
/**
 * Sent by an overlay page once its listeners stand. A configuration sent
 * before that is lost, and a page that starts again (a respawned window, a
 * page native reloaded) knows only its address, which carries no lock.
 */
export const VEZOROR_READY_EVENT = 'vezoror-ready';
export const DEFAULT_HIGHLIGHT_MS = 2500;
export const WINDOW_CREATION_FAILED = 'Native overlay window creation failed';
/**
 * A window that keeps closing as soon as it opens (a page that ends its web
 * process at once) would be reopened without end: after this many reopenings
 * within the span below it is left closed.
 */
export const MAX_REOPENINGS = 3;
export const REOPENING_SPAN_MS = 60_000;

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

/** The failure a creation-error event stands for. */
export function toWindowCreationError(payload: unknown): Error {
  if (payload instanceof Error) return payload;
  if (typeof payload === 'string' && payload.trim() !== '') return new Error(payload);
  return new Error(WINDOW_CREATION_FAILED);
}

// Loaded on first use, so the pages that never open windows never load them.
const platformEvents = () => import('../platform/event');

type PlatformEvents = Awaited<ReturnType<typeof platformEvents>>;

// The event module loads late; a stop asked for before the listener is in
// place must still take it down once it is.
function listenUntilStopped(
  eventOf: (events: PlatformEvents) => string,
  onPayload: (payload: unknown, sender: string | null) => void,
): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  void platformEvents()
    .then((events) =>
      events.listen<unknown>(eventOf(events), ({ payload, sender }) => onPayload(payload, sender ?? null)),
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
}

function cancelQuietly(cancel: () => void): void {
  try {
    cancel();
  } catch {
    // The subscription is gone either way.
  }
}

function subscribeOnce(
  window: OverlayWindowObject,
  event: OverlayWindowEventName,
  handler: (payload: unknown) => void,
): Promise<() => void> {
  try {
    return Promise.resolve(window.once!(event, (delivery) => handler(delivery?.payload)));
  } catch (reason) {
    return Promise.reject(reason);
  }
}

/**
 * Settles with the window's first creation outcome. Both subscriptions are
 * cancelled once it has settled, also one that only comes to stand later.
 * There is no time limit: a window whose creation never reports keeps the
 * caller waiting.
 */
export async function waitForWindowCreated(window: OverlayWindowObject): Promise<void> {
  if (typeof window.once !== 'function') return;
  const { WindowEvent } = await platformEvents();
  await new Promise<void>((resolve, reject) => {
    let settled = false;
    const standing: Array<() => void> = [];
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      for (const cancel of standing.splice(0)) cancelQuietly(cancel);
      finish();
    };
    const watch = (event: OverlayWindowEventName, onEvent: (payload: unknown) => void) => {
      subscribeOnce(window, event, (payload) => settle(() => onEvent(payload))).then(
        (cancel) => {
          if (settled) cancelQuietly(cancel);
          else standing.push(cancel);
        },
        (reason: unknown) => settle(() => reject(reason)),
      );
    };
    watch(WindowEvent.CREATED, () => resolve());
    watch(WindowEvent.CREATION_ERROR, (payload) => reject(toWindowCreationError(payload)));
  });
}

/** Overlay windows through the framework's web-view windows, loaded on first use. */
export function createFrameworkWindowApi(kind?: OverlayWindowKind): OverlayWindowApi {
  const tracked = new Map<string, OverlayWindowObject>();
  const closing = new Set<string>();
  let unexpected: ((label: string) => void) | null = null;

  const windowKind = async (): Promise<OverlayWindowKind> =>
    kind ?? (await import('../platform/webviewWindow')).WebviewWindow;

  // Only this event takes a label out of the closing set, so a window the
  // store is closing never counts as lost, however the close call ends.
  const destroyed = (label: string, window: OverlayWindowObject) => {
    if (tracked.get(label) === window) tracked.delete(label);
    if (closing.delete(label)) return;
    unexpected?.(label);
  };

  const watchDestroyed = (label: string, window: OverlayWindowObject) => {
    if (typeof window.once !== 'function') return;
    void platformEvents()
      .then(({ WindowEvent }) => subscribeOnce(window, WindowEvent.DESTROYED, () => destroyed(label, window)))
      .catch(() => undefined);
  };

  const closeTracked = async (label: string, window: OverlayWindowObject) => {
    closing.add(label);
    await window.close();
    if (tracked.get(label) === window) tracked.delete(label);
  };

  return {
    async open(label, options) {
      const Kind = await windowKind();
      const window = new Kind(label, options);
      await waitForWindowCreated(window);
      tracked.set(label, window);
      watchDestroyed(label, window);
    },
    async close(label) {
      const window = tracked.get(label);
      if (window) await closeTracked(label, window);
    },
    async setClickThrough(label, enabled) {
      const window = tracked.get(label);
      if (typeof window?.setIgnoreCursorEvents === 'function') await window.setIgnoreCursorEvents(enabled);
    },
    async setSize(label, geometry) {
      const window = tracked.get(label);
      if (typeof window?.setSize !== 'function') return;
      const { LogicalSize } = await import('../platform/dpi');
      await window.setSize(new LogicalSize(geometry.width, geometry.height));
    },
    async closeStale(prefixes) {
      const [{ WebviewWindow }, { WindowEvent }] = await Promise.all([
        import('../platform/webviewWindow'),
        platformEvents(),
      ]);
      for (const window of await WebviewWindow.getAll()) {
        const { label } = window;
        if (!prefixes.some((prefix) => label.startsWith(prefix))) continue;
        logger.info('overlaysStore: closing stale window', { label });
        const own = tracked.get(label);
        if (own) {
          await closeTracked(label, own);
          continue;
        }
        // A window of an earlier page life: its destroyed notice clears the
        // mark, so a later window under the same label (a layout applied
        // again) is respawned when it is lost.
        closing.add(label);
        await window
          .once(WindowEvent.DESTROYED, () => {
            if (!tracked.has(label)) closing.delete(label);
          })
          .catch(() => undefined);
        await window.close();
      }
    },
    onUnexpectedClose(handler) {
      unexpected = handler;
      return () => {
        if (unexpected === handler) unexpected = null;
      };
    },
    onPageStopped(handler) {
      return listenUntilStopped(
        ({ WindowEvent }) => WindowEvent.RELOADS_STOPPED,
        (payload) => {
          const label = (payload as { label?: unknown } | null)?.label;
          if (typeof label === 'string' && tracked.has(label)) handler(label);
        },
      );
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

export const frameworkWindowMoveListener: WindowMoveListener = (callback) =>
  listenUntilStopped(
    () => VEZOROR_MOVED_EVENT,
    (payload, sender) => {
      if (isWindowMovedPayload(payload)) callback(payload, sender);
    },
  );

export const frameworkWindowReadyListener: WindowReadyListener = (callback) =>
  listenUntilStopped(
    () => VEZOROR_READY_EVENT,
    (payload, sender) => {
      if (typeof payload !== 'object' || payload === null) return;
      const { vezororId } = payload as Record<string, unknown>;
      if (typeof vezororId === 'string') callback(vezororId, sender);
    },
  );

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

const PATCH_KEYS = [
  'language',
  'type',
  'appearance',
  'position',
  'composition',
  'geometry',
  'obsSize',
  'locked',
  'demo',
  'stats',
  'windowPosition',
] as const satisfies readonly (keyof VezororUpdatePatch)[];

// Only the keys an input carries, so a held id's update changes no more than asked.
function carriedPatch(
  source: VezororUpdatePatch,
  keys: readonly (keyof VezororUpdatePatch)[],
): VezororUpdatePatch {
  const patch: Record<string, unknown> = {};
  for (const key of keys) if (source[key] !== undefined) patch[key] = source[key];
  return patch as VezororUpdatePatch;
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

function creationCleanupError(failure: unknown, cleanupFailure: unknown): AggregateError {
  return new AggregateError(
    [failure, cleanupFailure],
    `Vezoror creation failed (${errorMessage(failure)}); window cleanup failed (${errorMessage(cleanupFailure)})`,
    { cause: cleanupFailure },
  );
}

export class VezororsStore {
  overlays: VezororRecord[] = [];
  readonly configChangeListeners = new Set<ConfigChangeListener>();
  /** The last pending side-effect step of each overlay; it never rejects. */
  readonly updateQueues = new Map<string, Promise<void>>();
  readonly storage: OverlayStorage;
  readonly windowApi: OverlayWindowApi;
  readonly emitApi: OverlayEmitApi;
  readonly windowMoveListener: WindowMoveListener;
  readonly windowReadyListener: WindowReadyListener;
  readonly alerts: OverlayAlerts;
  readonly now: () => number;
  /** Overlays whose window the store has given up on, with the reason the host was shown. */
  readonly failedWindows = new Map<string, string>();
  /** When each overlay's window last closed unexpectedly, within the reopening span. */
  readonly unexpectedCloses = new Map<string, number[]>();

  constructor(options: VezororsStoreOptions = {}) {
    this.storage = options.storage ?? localOverlayStorage;
    this.windowApi = options.windowApi ?? createFrameworkWindowApi(options.webviewWindow);
    this.emitApi = options.emitApi ?? frameworkEmitApi;
    this.windowMoveListener = options.windowMoveListener ?? frameworkWindowMoveListener;
    this.windowReadyListener = options.windowReadyListener ?? frameworkWindowReadyListener;
    this.alerts = options.alerts ?? alertsStore;
    this.now = options.now ?? Date.now;
    makeAutoObservable<this>(
      this,
      {
        configChangeListeners: false,
        updateQueues: false,
        storage: false,
        windowApi: false,
        emitApi: false,
        windowMoveListener: false,
        windowReadyListener: false,
        alerts: false,
        now: false,
        unexpectedCloses: false,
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
        logger.warn('overlaysStore: hydrate closeStale failed', { error: errorText(reason) });
      }
    }
    runInAction(() => {
      this.overlays = [];
      this.failedWindows.clear();
    });
    this.unexpectedCloses.clear();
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

  /**
   * Opens the overlay's window and lists its record once the window exists,
   * takes its click-through and was sent its configuration. An id already
   * listed is updated instead, in its own session and place.
   */
  async create(input: VezororRecordInput): Promise<VezororRecord> {
    logger.info('overlaysStore: create', {
      sessionId: input.sessionId,
      vezororId: input.vezororId ?? undefined,
    });
    if (nonEmptyText(input.vezororId) && this.getById(input.vezororId)) {
      const patch = carriedPatch(
        input,
        PATCH_KEYS.filter((key) => key !== 'windowPosition'),
      );
      // A window given up on gets no update: applying the overlay again is
      // the host asking for it, so it opens anew.
      if (this.isWindowFailed(input.vezororId)) return this.reopenFailed(input.vezororId, patch);
      // The record is listed, and update finds it before it first waits.
      return (await this.update(input.vezororId, patch)) as VezororRecord;
    }
    const record = buildVezororRecord(input);
    await this.openWindowOf(record);
    runInAction(() => {
      this.overlays = [...this.overlays, record];
    });
    return record;
  }

  /**
   * Changes the record at once and queues its window's side effects behind
   * the overlay's earlier updates, which run whether those failed or not.
   */
  async update(vezororId: string, patch: VezororUpdatePatch): Promise<VezororRecord | undefined> {
    logger.info('overlaysStore: update', {
      vezororId,
      locked: patch.locked,
      demo: patch.demo,
      hasLanguageChange: patch.language !== undefined,
      hasCompositionChange: patch.composition !== undefined,
    });
    const previous = this.getById(vezororId);
    if (!previous) {
      logger.warn('overlaysStore: update for an overlay that no longer exists', { vezororId });
      return undefined;
    }
    const next = buildVezororRecord(
      { ...carriedPatch(patch, PATCH_KEYS), sessionId: previous.sessionId, vezororId: previous.vezororId },
      previous,
    );
    runInAction(() => {
      this.overlays = this.overlays.map((item) => (item === previous ? next : item));
    });
    const before = this.updateQueues.get(vezororId) ?? Promise.resolve();
    const run = () => this.applyUpdateSideEffects(previous, next, patch);
    const step = before.then(run, run);
    const tail = step.then(
      () => undefined,
      () => undefined,
    );
    this.updateQueues.set(vezororId, tail);
    try {
      await step;
      return next;
    } finally {
      if (this.updateQueues.get(vezororId) === tail) this.updateQueues.delete(vezororId);
    }
  }

  async applyUpdateSideEffects(
    previous: VezororRecord,
    next: VezororRecord,
    patch: VezororUpdatePatch,
  ): Promise<void> {
    const label = vezororWindowLabel(next.sessionId, next.vezororId);
    if (patch.locked !== undefined) {
      logger.info('overlaysStore: setClickThrough', { vezororId: next.vezororId, locked: next.locked });
      await this.windowApi.setClickThrough(label, next.locked);
    }
    const resized =
      next.geometry.width !== previous.geometry.width || next.geometry.height !== previous.geometry.height;
    if (patch.geometry != null && resized && this.windowApi.setSize) {
      await this.windowApi.setSize(label, next.geometry);
    }
    await this.emitConfig(next);
    logger.info('overlaysStore: update applied', {
      vezororId: next.vezororId,
      locked: next.locked,
      demo: next.demo,
    });
    await this.notifyConfigChanges(next);
  }

  async remove(vezororId: string): Promise<void> {
    const record = this.getById(vezororId);
    if (!record) return;
    logger.info('overlaysStore: remove', { sessionId: record.sessionId, vezororId });
    await this.windowApi.close(vezororWindowLabel(record.sessionId, vezororId));
    runInAction(() => {
      this.overlays = this.overlays.filter((item) => item.vezororId !== vezororId);
      this.failedWindows.delete(vezororId);
    });
    this.unexpectedCloses.delete(vezororId);
  }

  /**
   * Opens a record's window, sets its click-through and sends it its
   * configuration, after `first` when given; a window opened before a later
   * step failed is closed again.
   */
  private async openWindowOf(record: VezororRecord, first?: (label: string) => Promise<void>): Promise<void> {
    const { label, options } = buildOpenOptions(record);
    let opened = false;
    try {
      await first?.(label);
      await this.windowApi.open(label, options);
      opened = true;
      await this.windowApi.setClickThrough(label, record.locked);
      await this.emitConfig(record);
    } catch (failure) {
      logger.warn('overlaysStore: create failed', {
        sessionId: record.sessionId,
        vezororId: record.vezororId,
        error: errorText(failure),
      });
      if (opened) {
        try {
          await this.windowApi.close(label);
        } catch (cleanupFailure) {
          throw creationCleanupError(failure, cleanupFailure);
        }
      }
      throw failure;
    }
  }

  /**
   * Opens the window of an overlay marked failed, on its record with the
   * patch applied; once it is up, the mark goes and the listeners hear of the
   * new record. A failure leaves record and mark as they were.
   */
  private async reopenFailed(vezororId: string, patch: VezororUpdatePatch): Promise<VezororRecord> {
    const previous = this.getById(vezororId)!;
    const next = buildVezororRecord(
      { ...carriedPatch(patch, PATCH_KEYS), sessionId: previous.sessionId, vezororId },
      previous,
    );
    logger.info('overlaysStore: reopening a window given up', {
      vezororId,
      label: buildOpenOptions(next).label,
    });
    // A window whose page native stopped reloading is still there, blank.
    await this.openWindowOf(next, (label) => this.windowApi.close(label));
    runInAction(() => {
      this.overlays = this.overlays.map((item) => (item.vezororId === vezororId ? next : item));
      this.failedWindows.delete(vezororId);
    });
    this.unexpectedCloses.delete(vezororId);
    await this.notifyConfigChanges(next);
    return next;
  }

  isWindowFailed(vezororId: string): boolean {
    return this.failedWindows.has(vezororId);
  }

  /**
   * The one path for an overlay whose window the store cannot have: a
   * respawn that failed, a window that keeps closing, or one the native side
   * stopped reloading. The record stays in the list, marked, its window is
   * not reopened again, and the host is told once. Nothing when no record
   * has the id or it is already marked.
   */
  markWindowFailed(vezororId: string, reason: unknown = new Error(WINDOW_CREATION_FAILED)): void {
    if (!this.getById(vezororId) || this.failedWindows.has(vezororId)) return;
    const message = errorMessage(reason);
    logger.warn('overlaysStore: overlay window given up', { vezororId, error: errorText(reason) });
    this.failedWindows.set(vezororId, message);
    this.unexpectedCloses.delete(vezororId);
    this.alerts.push(message);
  }

  // Counts this close; false once the window closed more often within the
  // span than it may be reopened.
  private mayReopen(vezororId: string): boolean {
    const now = this.now();
    const recent = (this.unexpectedCloses.get(vezororId) ?? []).filter((at) => now - at < REOPENING_SPAN_MS);
    recent.push(now);
    this.unexpectedCloses.set(vezororId, recent);
    return recent.length <= MAX_REOPENINGS;
  }

  /** Flashes the overlay's highlight; every call switches it off after its own duration. */
  async highlight(vezororId: string, durationMs: number = DEFAULT_HIGHLIGHT_MS): Promise<void> {
    const record = this.getById(vezororId);
    if (!record) return;
    logger.info('overlaysStore: highlight', { sessionId: record.sessionId, vezororId, durationMs });
    const label = vezororWindowLabel(record.sessionId, vezororId);
    const event = `vezoror-highlight:${vezororId}`;
    try {
      await this.emitApi.emitTo(label, event, { highlight: true });
    } catch (reason) {
      logger.warn('overlaysStore: highlight emit failed', { vezororId, error: errorText(reason) });
    }
    setTimeout(() => {
      void this.emitQuietly(label, event, { highlight: false });
    }, durationMs);
  }

  async reportWindowMoved(vezororId: string, position: WindowPosition): Promise<void> {
    if (!this.getById(vezororId)) return;
    logger.info('overlaysStore: window moved', { vezororId, x: position.x, y: position.y });
    await this.update(vezororId, { windowPosition: { x: position.x, y: position.y } });
  }

  async handleUnexpectedClose(label: string): Promise<void> {
    const record = this.overlays.find((item) => vezororWindowLabel(item.sessionId, item.vezororId) === label);
    if (!record || this.failedWindows.has(record.vezororId)) return;
    if (!this.mayReopen(record.vezororId)) {
      this.markWindowFailed(record.vezororId);
      return;
    }
    logger.warn('overlaysStore: window destroyed unexpectedly, respawning at its last position', {
      vezororId: record.vezororId,
      label,
      x: record.windowPosition?.x ?? null,
      y: record.windowPosition?.y ?? null,
    });
    let opened = false;
    try {
      const request = buildOpenOptions(record);
      await this.windowApi.open(request.label, request.options);
      opened = true;
      await this.windowApi.setClickThrough(request.label, record.locked);
      await this.emitConfig(record);
    } catch (reason) {
      logger.warn('overlaysStore: respawn after unexpected close failed', {
        vezororId: record.vezororId,
        error: errorText(reason),
      });
      // A window that came up stays, tracked; only a failed open leaves none.
      if (!opened) this.markWindowFailed(record.vezororId, reason);
    }
  }

  /**
   * A window whose page native stopped reloading stays on the desktop
   * without it: the overlay shows nothing, as when its window failed to open,
   * so it goes the same way (the host sees the failed-open alert).
   */
  handlePageStopped(label: string): void {
    const record = this.overlays.find((item) => vezororWindowLabel(item.sessionId, item.vezororId) === label);
    if (!record) return;
    logger.warn('overlaysStore: overlay page no longer reloaded', { vezororId: record.vezororId, label });
    this.markWindowFailed(record.vezororId);
  }

  /**
   * A page that has started listening is sent its overlay's record as it
   * stands now; only the overlay's own window may ask.
   */
  async handleWindowReady(vezororId: string, sender: string | null): Promise<void> {
    const record = this.getById(vezororId);
    if (!record) return;
    if (vezororWindowLabel(record.sessionId, record.vezororId) !== sender) {
      logger.warn('overlaysStore: ready notice from another window ignored', { vezororId, sender });
      return;
    }
    logger.info('overlaysStore: window ready, sending its configuration', {
      vezororId,
      locked: record.locked,
    });
    await this.emitConfig(record);
  }

  /**
   * Every overlay page may send the move notice, and its payload can name any
   * overlay: a notice counts only for the overlay whose window sent it.
   */
  startListeningForWindowMoves(): () => void {
    return this.windowMoveListener((payload, sender) => {
      const record = this.getById(payload.vezororId);
      if (record && vezororWindowLabel(record.sessionId, record.vezororId) !== sender) {
        logger.warn('overlaysStore: move notice from another window ignored', {
          vezororId: payload.vezororId,
          sender,
        });
        return;
      }
      this.reportWindowMoved(payload.vezororId, { x: payload.x, y: payload.y }).catch(() => undefined);
    });
  }

  startSupervisingWindows(): () => void {
    const stops = [
      this.windowApi.onUnexpectedClose?.((label) => {
        void this.handleUnexpectedClose(label);
      }),
      this.windowApi.onPageStopped?.((label) => this.handlePageStopped(label)),
      this.windowReadyListener((vezororId, sender) => {
        void this.handleWindowReady(vezororId, sender);
      }),
    ];
    return () => {
      for (const stop of stops) stop?.();
    };
  }

  async emitConfig(record: VezororRecord): Promise<void> {
    await this.emitQuietly(
      vezororWindowLabel(record.sessionId, record.vezororId),
      `vezoror-config:${record.vezororId}`,
      record,
    );
  }

  async notifyConfigChanges(record: VezororRecord): Promise<void> {
    for (const listener of [...this.configChangeListeners]) await listener(record);
  }

  // A window that is gone simply misses the event.
  private async emitQuietly(label: string, event: string, payload: unknown): Promise<void> {
    try {
      await this.emitApi.emitTo(label, event, payload);
    } catch {
      // Ignored on purpose.
    }
  }
}

export const overlaysStore = new VezororsStore();
