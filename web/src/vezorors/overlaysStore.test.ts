import { afterEach, describe, expect, it, vi } from 'vitest';
import { WindowEvent } from '../platform/event';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import {
  VezororsStore,
  buildOpenOptions,
  createFrameworkWindowApi,
  frameworkWindowMoveListener,
  frameworkWindowReadyListener,
  localOverlayStorage,
  MAX_REOPENINGS,
  toWindowCreationError,
  WINDOW_CREATION_FAILED,
  waitForWindowCreated,
  type OpenOptions,
  type OverlayWindowApi,
  type OverlayWindowEventName,
  type OverlayWindowObject,
} from './overlaysStore';
import { buildVezororRecord, type VezororRecord, type VezororRecordInput } from './model';

const record = (vezororId: string, extra: Partial<VezororRecordInput> = {}): VezororRecord =>
  buildVezororRecord({
    vezororId,
    sessionId: 's1',
    language: 'pt',
    geometry: { width: 1280, height: 360 },
    ...extra,
  });

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/**
 * A store on fake window and event operations that write one line each to
 * `trail`, in the order they run; `windowApi` members can be replaced.
 */
function storeWithFakes(windowApi: Partial<OverlayWindowApi> = {}, clock = { now: 0 }) {
  const trail: string[] = [];
  const api: OverlayWindowApi = {
    open: vi.fn(async (label: string) => void trail.push(`open ${label}`)),
    close: vi.fn(async (label: string) => void trail.push(`close ${label}`)),
    setClickThrough: vi.fn(async (label: string, on: boolean) => void trail.push(`click ${label} ${on}`)),
    setSize: vi.fn(
      async (label: string, g: { width: number; height: number }) =>
        void trail.push(`size ${label} ${g.width}x${g.height}`),
    ),
    ...windowApi,
  };
  const emitTo = vi.fn(async (_label: string, event: string, payload: unknown) => {
    trail.push(`emit ${event}`);
    void payload;
  });
  const alerts: string[] = [];
  const store = new VezororsStore({
    storage: { load: () => [], save: vi.fn() },
    windowApi: api,
    emitApi: { emitTo },
    windowMoveListener: () => () => undefined,
    alerts: { push: (message) => void alerts.push(message) },
    now: () => clock.now,
  });
  store.subscribeToConfigChanges((changed) => void trail.push(`listener ${changed.vezororId}`));
  return { store, trail, api, emitTo, alerts };
}

let platform: FakePlatform | null = null;
// Page-wide event listeners outlive a test; stop what would hear the next one.
const cleanups: Array<() => void> = [];
afterEach(() => {
  for (const stop of cleanups.splice(0)) stop();
  platform?.uninstall();
  platform = null;
  localStorage.clear();
  vi.useRealTimers();
});

// Lets the fake platform's answers and deliveries run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('overlaysStore.hydrate', () => {
  it.each([
    ['one empty object', '[{}]', '[]'],
    ['the empty array', '[]', '[]'],
    ['empty text', '', ''],
    ['text that is not JSON', 'not json', 'not json'],
    ['a JSON object', '{"vezororId":"o1"}', '{"vezororId":"o1"}'],
  ])('starts empty over %s in web storage and leaves %j as %j', async (_case, stored, after) => {
    localStorage.setItem('vezoror.overlays', stored);
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const store = new VezororsStore({
      storage: localOverlayStorage,
      windowApi: { open: vi.fn(), close: vi.fn(), setClickThrough: vi.fn() },
    });
    store.overlays = [record('o1')];
    await store.hydrate();
    expect(store.overlays).toEqual([]);
    expect(localStorage.getItem('vezoror.overlays')).toBe(after);
    expect(setItem).toHaveBeenCalledTimes(stored === '[{}]' ? 1 : 0);
    setItem.mockRestore();
  });

  it('closes leftover overlay and qr windows only', async () => {
    platform = installFakePlatform();
    for (const label of ['ov-s1-o1', 'qr-1', 'qr']) platform.windows.add(label);
    const store = new VezororsStore({ windowApi: createFrameworkWindowApi() });
    await store.hydrate();
    expect(platform.callsOf('window.close')).toEqual([{ label: 'ov-s1-o1' }, { label: 'qr-1' }]);
    expect([...platform.windows].sort()).toEqual(['control', 'qr']);
  });

  it('goes on and empties the list when closing a leftover fails', async () => {
    const { store } = storeWithFakes({ closeStale: () => Promise.reject('window.close refused') });
    store.overlays = [record('o1')];
    await store.hydrate();
    expect(store.overlays).toEqual([]);
  });

  it('fails before closing anything when the stored list cannot be emptied', async () => {
    const closeStale = vi.fn(async () => undefined);
    const store = new VezororsStore({
      storage: {
        load: () => [{}],
        save: () => {
          throw new Error('QuotaExceededError');
        },
      },
      windowApi: { open: vi.fn(), close: vi.fn(), setClickThrough: vi.fn(), closeStale },
    });
    store.overlays = [record('o1')];
    await expect(store.hydrate()).rejects.toThrow('QuotaExceededError');
    expect(closeStale).not.toHaveBeenCalled();
    expect(store.overlays).toHaveLength(1);
  });
});

describe('buildOpenOptions', () => {
  it('puts the record in the query in its order, with upper-case percent-encoding', () => {
    const qr = record('o1', { language: 'pt-BR', type: 'qr', demo: true, geometry: null });
    const { label, options } = buildOpenOptions(qr);
    expect(label).toBe('ov-s1-o1');
    expect(options.title).toBe('ov-s1-o1');
    expect(options.url).toMatch(
      /^\/\?window=vezoror&vezororId=o1&sessionId=s1&language=pt-BR&type=qr&demo=1&appearance=%7B%22fontSizePx%22%3A/,
    );
    expect(options.url).toMatch(/&geometry=%7B%22width%22%3A480%2C%22height%22%3A480%7D$/);
    expect(options.url).not.toMatch(/%[0-9A-F]?[a-f]/);
    expect(Object.keys(options)).toEqual([
      'url',
      'width',
      'height',
      'title',
      'transparent',
      'alwaysOnTop',
      'decorations',
      'skipTaskbar',
      'shadow',
    ]);
    expect(buildOpenOptions(record('o 1')).options.url).toContain('vezororId=o+1&');
  });

  it('places the window only where a position is known', () => {
    expect(buildOpenOptions(record('o1', { windowPosition: { x: 100, y: 50 } })).options).toMatchObject({
      x: 100,
      y: 50,
    });
    const unplaced = buildOpenOptions(record('o1', { windowPosition: null })).options;
    expect('x' in unplaced || 'y' in unplaced).toBe(false);
  });
});

describe('window creation outcome', () => {
  const error = new Error('GTK refused');
  it.each([
    ['an error', error, error.message],
    ['a text', 'label taken', 'label taken'],
    ['a padded text, untrimmed', '  label taken ', '  label taken '],
    ['blanks only', ' \t ', 'Native overlay window creation failed'],
    ['a number', 42, 'Native overlay window creation failed'],
    ['null', null, 'Native overlay window creation failed'],
    ['an error-like object', { message: 'x' }, 'Native overlay window creation failed'],
  ])('turns %s into the failure %j', (_case, payload, message) => {
    const failure = toWindowCreationError(payload);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toBe(message);
    if (payload instanceof Error) expect(failure).toBe(payload);
  });

  /** A window object whose subscriptions are answered by hand. */
  function manualWindow() {
    const handlers = new Map<string, (event: { payload: unknown }) => void>();
    const cancelled: string[] = [];
    const standing = new Map<string, ReturnType<typeof deferred<() => void>>>();
    const window: OverlayWindowObject = {
      close: vi.fn(async () => undefined),
      once(event: OverlayWindowEventName, handler) {
        handlers.set(event, handler);
        const d = deferred<() => void>();
        standing.set(event, d);
        return d.promise;
      },
    };
    const stand = (event: string) => standing.get(event)!.resolve(() => void cancelled.push(event));
    return { window, handlers, cancelled, standing, stand };
  }

  it('settles on the first outcome and cancels both subscriptions, also one that stands late', async () => {
    const w = manualWindow();
    const waiting = waitForWindowCreated(w.window);
    await vi.waitFor(() => expect(w.handlers.size).toBe(2));
    w.stand(WindowEvent.CREATED);
    await settle();
    w.handlers.get(WindowEvent.CREATED)!({ payload: { label: 'ov-s1-o1' } });
    w.handlers.get(WindowEvent.CREATION_ERROR)!({ payload: 'too late' });
    await expect(waiting).resolves.toBeUndefined();
    expect(w.cancelled).toEqual([WindowEvent.CREATED]);
    w.stand(WindowEvent.CREATION_ERROR);
    await settle();
    expect(w.cancelled).toEqual([WindowEvent.CREATED, WindowEvent.CREATION_ERROR]);
  });

  it('fails with a subscription that cannot be made, and succeeds at once without subscriptions', async () => {
    const w = manualWindow();
    const waiting = waitForWindowCreated(w.window);
    await vi.waitFor(() => expect(w.handlers.size).toBe(2));
    w.standing.get(WindowEvent.CREATION_ERROR)!.reject('listen refused');
    await expect(waiting).rejects.toBe('listen refused');
    await expect(waitForWindowCreated({ close: async () => undefined })).resolves.toBeUndefined();
  });

  // Window objects that report a creation error with a given payload.
  const refusingKind = (payload: unknown) =>
    class {
      constructor(
        readonly label: string,
        readonly options: OpenOptions,
      ) {}
      close = vi.fn(async () => undefined);
      async once(event: string, handler: (event: { payload: unknown }) => void) {
        if (event === WindowEvent.CREATION_ERROR) queueMicrotask(() => handler({ payload }));
        return () => undefined;
      }
    };

  it.each([
    ['label taken', 'label taken'],
    ['   ', 'Native overlay window creation failed'],
    [{ code: 1 }, 'Native overlay window creation failed'],
  ])('fails create with the creation error %j as %j and lists nothing', async (payload, message) => {
    const store = new VezororsStore({
      webviewWindow: refusingKind(payload),
      emitApi: { emitTo: vi.fn(async () => undefined) },
    });
    await expect(store.create({ sessionId: 's1', vezororId: 'o1' })).rejects.toThrow(
      new RegExp(`^${message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`),
    );
    expect(store.overlays).toEqual([]);
    // The label stays untracked: nothing to set, nothing to close.
    await expect(store.windowApi.setClickThrough('ov-s1-o1', false)).resolves.toBeUndefined();
  });
});

describe('overlaysStore.create', () => {
  it('opens the window, sets its click-through, sends its configuration, then lists the record', async () => {
    const { store, trail, api } = storeWithFakes();
    let listedWhileOpening: number | null = null;
    api.open = vi.fn(async (label: string) => {
      listedWhileOpening = store.overlays.length;
      trail.push(`open ${label}`);
    });
    const created = await store.create({ sessionId: 's1', vezororId: 'o1', windowPosition: { x: 7, y: 8 } });
    expect(trail).toEqual(['open ov-s1-o1', 'click ov-s1-o1 true', 'emit vezoror-config:o1']);
    expect(listedWhileOpening).toBe(0);
    expect(store.overlays).toEqual([created]);
    expect(api.open).toHaveBeenCalledWith('ov-s1-o1', expect.objectContaining({ x: 7, y: 8 }));
  });

  it('mints an id when the input has none', async () => {
    const { store } = storeWithFakes();
    const created = await store.create({ sessionId: 's1' });
    expect(created.vezororId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('updates an overlay it already holds, in its own session and place, without a second window', async () => {
    const { store, trail, api } = storeWithFakes();
    await store.create({ sessionId: 's1', vezororId: 'o1', windowPosition: { x: 7, y: 8 } });
    trail.length = 0;
    const again = await store.create({
      sessionId: 's2',
      vezororId: 'o1',
      language: 'de',
      windowPosition: { x: 1, y: 1 },
    });
    expect(api.open).toHaveBeenCalledTimes(1);
    expect(again).toMatchObject({ sessionId: 's1', language: 'de', windowPosition: { x: 7, y: 8 } });
    expect(store.overlays).toEqual([again]);
    expect(trail).toEqual(['emit vezoror-config:o1', 'listener o1']);
  });

  it.each([
    ['closes the window and fails with the click-through failure', null],
    ['fails with both failures when the cleanup close fails too', 'window.close refused'],
  ])('when click-through fails after the window opened, %s', async (_case, closeFailure) => {
    const clickFailure = new Error('set_ignore_cursor_events refused');
    const { store, trail } = storeWithFakes({
      setClickThrough: async () => {
        throw clickFailure;
      },
      close: async (label) => {
        trail.push(`close ${label}`);
        if (closeFailure) throw closeFailure;
      },
    });
    const failure = await store.create({ sessionId: 's1', vezororId: 'o1' }).catch((e: unknown) => e);
    expect(trail).toEqual(['open ov-s1-o1', 'close ov-s1-o1']);
    expect(store.overlays).toEqual([]);
    if (closeFailure === null) {
      expect(failure).toBe(clickFailure);
    } else {
      expect((failure as Error).message).toBe(
        'Vezoror creation failed (set_ignore_cursor_events refused); window cleanup failed (window.close refused)',
      );
      expect((failure as AggregateError).errors).toEqual([clickFailure, closeFailure]);
      expect((failure as Error).cause).toBe(closeFailure);
    }
  });

  it('closes nothing when the window never opened', async () => {
    const { store, api } = storeWithFakes({ open: () => Promise.reject('label taken') });
    await expect(store.create({ sessionId: 's1', vezororId: 'o1' })).rejects.toBe('label taken');
    expect(api.close).not.toHaveBeenCalled();
    expect(store.overlays).toEqual([]);
  });
});

describe('overlaysStore.update', () => {
  const held = async (extra: Partial<VezororRecordInput> = {}) => {
    const fakes = storeWithFakes();
    fakes.store.overlays = [record('o1', extra)];
    return fakes;
  };

  it('answers nothing for an id it does not hold, and sends and notifies nothing', async () => {
    const { store, trail } = await held();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(store.update('nobody', { locked: false })).resolves.toBeUndefined();
    expect(trail).toEqual([]);
    // The logger reaches the console only after its native write has failed.
    await vi.waitFor(() =>
      expect(warn.mock.calls.flat().join('\n')).toContain(
        'overlaysStore: update for an overlay that no longer exists (vezororId=nobody)',
      ),
    );
    warn.mockRestore();
  });

  it.each([
    ['an empty patch', {}, ['emit vezoror-config:o1', 'listener o1']],
    ['unlocking', { locked: false }, ['click ov-s1-o1 false', 'emit vezoror-config:o1', 'listener o1']],
    ['locking', { locked: true }, ['click ov-s1-o1 true', 'emit vezoror-config:o1', 'listener o1']],
    [
      'the same geometry',
      { geometry: { width: 1280, height: 360 } },
      ['emit vezoror-config:o1', 'listener o1'],
    ],
    [
      'a wider geometry',
      { geometry: { width: 1600, height: 360 } },
      ['size ov-s1-o1 1600x360', 'emit vezoror-config:o1', 'listener o1'],
    ],
    [
      'a geometry below the bounds',
      { geometry: { width: 100, height: 100 } },
      ['size ov-s1-o1 320x160', 'emit vezoror-config:o1', 'listener o1'],
    ],
  ])('runs the side effects of %s', async (_case, patch, expected) => {
    const { store, trail } = await held();
    const next = await store.update('o1', patch);
    expect(trail).toEqual(expected);
    expect(store.overlays).toEqual([next]);
    expect(store.updateQueues.size).toBe(0);
  });

  it('lists the record at once and runs queued side effects in call order, whether the first failed or not', async () => {
    const first = deferred();
    const { store, trail, api } = await held();
    api.setClickThrough = vi.fn(async (label: string, on: boolean) => {
      trail.push(`click ${label} ${on}`);
      if (!on) await first.promise;
    });
    const a = store.update('o1', { locked: false, geometry: { width: 1600, height: 360 } });
    const b = store.update('o1', { locked: true, geometry: { width: 1280, height: 360 } });
    expect(store.getById('o1')).toMatchObject({ locked: true, geometry: { width: 1280 } });
    await settle();
    expect(trail).toEqual(['click ov-s1-o1 false']);
    first.reject(new Error('set_ignore_cursor_events refused'));
    await expect(a).rejects.toThrow('set_ignore_cursor_events refused');
    const second = await b;
    expect(second).toMatchObject({ locked: true, geometry: { width: 1280, height: 360 } });
    // The second's previous record is the first's new one, so its geometry is a change.
    expect(trail).toEqual([
      'click ov-s1-o1 false',
      'click ov-s1-o1 true',
      'size ov-s1-o1 1280x360',
      'emit vezoror-config:o1',
      'listener o1',
    ]);
    expect(store.updateQueues.size).toBe(0);
  });

  it('keeps other overlays out of one overlay queue', async () => {
    const stuck = deferred();
    const { store, trail, api } = await held();
    store.overlays = [...store.overlays, record('o2')];
    api.setClickThrough = vi.fn(async (label: string) => {
      trail.push(`click ${label}`);
      if (label === 'ov-s1-o1') await stuck.promise;
    });
    void store.update('o1', { locked: false });
    await store.update('o2', { locked: false });
    expect(trail).toEqual(['click ov-s1-o1', 'click ov-s1-o2', 'emit vezoror-config:o2', 'listener o2']);
    stuck.resolve();
  });

  it('stops at a failing listener, fails the update and keeps the changed record', async () => {
    const { store, trail } = await held();
    const failing = () => Promise.reject(new Error('listener broke'));
    const later = vi.fn();
    store.subscribeToConfigChanges(failing);
    store.subscribeToConfigChanges(failing);
    store.subscribeToConfigChanges(later);
    await expect(store.update('o1', { demo: true })).rejects.toThrow('listener broke');
    expect(trail).toEqual(['emit vezoror-config:o1', 'listener o1']);
    expect(later).not.toHaveBeenCalled();
    expect(store.getById('o1')?.demo).toBe(true);
    expect(store.configChangeListeners.size).toBe(3);
  });

  it('ignores a failing configuration event', async () => {
    const { store, emitTo, trail } = await held();
    emitTo.mockRejectedValueOnce('window gone');
    await expect(store.update('o1', {})).resolves.toMatchObject({ vezororId: 'o1' });
    expect(trail).toEqual(['listener o1']);
  });
});

describe('overlaysStore.highlight', () => {
  it('switches off after each call own duration, no timer cancelled', async () => {
    vi.useFakeTimers();
    const { store, emitTo } = storeWithFakes();
    store.overlays = [record('o1')];
    const sent = () => emitTo.mock.calls.map(([label, event, payload]) => [label, event, payload]);
    await store.highlight('o1');
    expect(sent()).toEqual([['ov-s1-o1', 'vezoror-highlight:o1', { highlight: true }]]);
    await vi.advanceTimersByTimeAsync(1000);
    await store.highlight('o1');
    await vi.advanceTimersByTimeAsync(1499);
    expect(sent()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()[2]).toEqual(['ov-s1-o1', 'vezoror-highlight:o1', { highlight: false }]);
    await vi.advanceTimersByTimeAsync(999);
    expect(sent()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent().map(([, , payload]) => payload)).toEqual([
      { highlight: true },
      { highlight: true },
      { highlight: false },
      { highlight: false },
    ]);
    await store.highlight('nobody', 10);
    await vi.advanceTimersByTimeAsync(10);
    expect(sent()).toHaveLength(4);
  });

  it('answers and still switches off when the switch-on event fails', async () => {
    vi.useFakeTimers();
    const { store, emitTo } = storeWithFakes();
    store.overlays = [record('o1')];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    emitTo.mockRejectedValue(new Error('emit refused'));
    await expect(store.highlight('o1', 100)).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(100);
    expect(emitTo).toHaveBeenCalledTimes(2);
    // Read after the timers have run: the logger reaches the console only
    // after its native write has failed.
    expect(warn.mock.calls.flat().join('\n')).toContain(
      'overlaysStore: highlight emit failed (vezororId=o1 error=Error: emit refused)',
    );
    warn.mockRestore();
  });
});

describe('overlay window moves', () => {
  it('records a reported move through an update, without moving the window', async () => {
    const { store, trail } = storeWithFakes();
    store.overlays = [record('o1')];
    await store.reportWindowMoved('o1', { x: 10, y: 20 });
    expect(store.getById('o1')?.windowPosition).toEqual({ x: 10, y: 20 });
    expect(trail).toEqual(['emit vezoror-config:o1', 'listener o1']);
  });

  it.each([
    ['x as a text', { vezororId: 'o1', x: '10', y: 20 }],
    ['no y', { vezororId: 'o1', x: 10 }],
    ['an id as a number', { vezororId: 1, x: 10, y: 20 }],
    ['null', null],
    ['an id no record has', { vezororId: 'nobody', x: 10, y: 20 }],
  ])('changes nothing for "vezoror-moved" with %s', async (_case, payload) => {
    platform = installFakePlatform();
    const { store, trail } = storeWithFakes();
    const listening = new VezororsStore({
      windowApi: store.windowApi,
      emitApi: store.emitApi,
      windowMoveListener: frameworkWindowMoveListener,
    });
    listening.subscribeToConfigChanges((changed) => void trail.push(`listener ${changed.vezororId}`));
    listening.overlays = [record('o1')];
    const stop = listening.startListeningForWindowMoves();
    // A valid move first shows that the listening stands.
    await vi.waitFor(async () => {
      platform!.emit('vezoror-moved', { vezororId: 'o1', x: 1, y: 2 }, 'ov-s1-o1');
      await settle();
      expect(listening.getById('o1')?.windowPosition).toEqual({ x: 1, y: 2 });
    });
    await settle();
    trail.length = 0;
    platform.emit('vezoror-moved', payload, 'ov-s1-o1');
    await settle();
    expect(listening.getById('o1')?.windowPosition).toEqual({ x: 1, y: 2 });
    expect(trail).toEqual([]);
    stop();
  });

  // Every overlay page may send the notice, and its payload can name any overlay.
  it.each([
    ['another overlay', 'ov-s1-o1', { x: 560, y: 60 }],
    ['the control window', 'control', { x: 560, y: 60 }],
    ['nothing that says', undefined, { x: 560, y: 60 }],
    ['its own window', 'ov-s1-o2', { x: 777, y: 555 }],
  ])(
    'moves an overlay on a notice sent by %s only when that is its own window',
    async (_case, sender, expected) => {
      platform = installFakePlatform();
      const { store } = storeWithFakes();
      const listening = new VezororsStore({
        windowApi: store.windowApi,
        emitApi: store.emitApi,
        windowMoveListener: frameworkWindowMoveListener,
      });
      listening.overlays = [record('o1'), record('o2', { windowPosition: { x: 560, y: 60 } })];
      const stop = listening.startListeningForWindowMoves();
      // Its own notice first shows that the listening stands.
      await vi.waitFor(async () => {
        platform!.emit('vezoror-moved', { vezororId: 'o1', x: 1, y: 2 }, 'ov-s1-o1');
        await settle();
        expect(listening.getById('o1')?.windowPosition).toEqual({ x: 1, y: 2 });
      });
      platform.emit('vezoror-moved', { vezororId: 'o2', x: 777, y: 555 }, sender);
      await settle();
      expect(listening.getById('o2')?.windowPosition).toEqual(expected);
      expect(listening.getById('o1')?.windowPosition).toEqual({ x: 1, y: 2 });
      stop();
    },
  );
});

// A respawned window's page, or one native reloaded, starts from its address,
// which carries no lock; the configuration sent as the window opened came
// before the page listened.
describe('overlay pages that start listening', () => {
  it.each([
    ['its own window', 'ov-s1-o2', 'o2', true],
    ['another overlay', 'ov-s1-o1', 'o2', false],
    ['the control window', 'control', 'o2', false],
    ['nothing that says', undefined, 'o2', false],
    ['its own window, for an overlay no record has', 'ov-s1-o9', 'o9', false],
  ])('are sent the record as it stands on a ready notice from %s', async (_case, sender, vezororId, sent) => {
    platform = installFakePlatform();
    const { store, emitTo, trail } = storeWithFakes();
    const listening = new VezororsStore({
      windowApi: store.windowApi,
      emitApi: store.emitApi,
      windowMoveListener: () => () => undefined,
      windowReadyListener: frameworkWindowReadyListener,
    });
    listening.overlays = [record('o1'), record('o2', { locked: false })];
    cleanups.push(listening.startSupervisingWindows());
    // Its own notice first shows that the listening stands.
    await vi.waitFor(async () => {
      platform!.emit('vezoror-ready', { vezororId: 'o1' }, 'ov-s1-o1');
      await settle();
      expect(trail).toContain('emit vezoror-config:o1');
    });
    emitTo.mockClear();
    platform.emit('vezoror-ready', { vezororId }, sender);
    await settle();
    expect(emitTo.mock.calls).toEqual(
      sent ? [['ov-s1-o2', 'vezoror-config:o2', listening.getById('o2')]] : [],
    );
    if (sent) expect(emitTo.mock.calls[0]![2]).toMatchObject({ locked: false });
  });

  it.each([
    ['no id', {}],
    ['an id as a number', { vezororId: 2 }],
    ['null', null],
  ])('ignore a ready notice with %s', async (_case, payload) => {
    platform = installFakePlatform();
    const { store, emitTo } = storeWithFakes();
    const listening = new VezororsStore({
      windowApi: store.windowApi,
      emitApi: store.emitApi,
      windowMoveListener: () => () => undefined,
      windowReadyListener: frameworkWindowReadyListener,
    });
    listening.overlays = [record('o1')];
    cleanups.push(listening.startSupervisingWindows());
    await vi.waitFor(async () => {
      emitTo.mockClear();
      platform!.emit('vezoror-ready', { vezororId: 'o1' }, 'ov-s1-o1');
      await settle();
      expect(emitTo).toHaveBeenCalled();
    });
    emitTo.mockClear();
    platform.emit('vezoror-ready', payload, 'ov-s1-o1');
    await settle();
    expect(emitTo).not.toHaveBeenCalled();
  });
});

describe('windows that keep closing', () => {
  it.each([
    ['four closes within a minute', [0, 1000, 2000, 3000], 3, true],
    ['closes a minute apart', [0, 60_000, 120_000, 180_000, 240_000], 5, false],
    ['a fourth close once the first has left the minute', [0, 30_000, 50_000, 60_000], 4, false],
  ])('%s', async (_case, closes, reopenings, givenUp) => {
    const clock = { now: 0 };
    const { store, api, alerts } = storeWithFakes({}, clock);
    store.overlays = [record('o1'), record('o2')];
    for (const at of closes) {
      clock.now = at;
      await store.handleUnexpectedClose('ov-s1-o1');
    }
    expect(api.open).toHaveBeenCalledTimes(reopenings);
    expect(store.isWindowFailed('o1')).toBe(givenUp);
    expect(alerts).toEqual(givenUp ? [WINDOW_CREATION_FAILED] : []);
    expect(store.overlays.map((r) => r.vezororId)).toEqual(['o1', 'o2']);
    // A marked overlay is not reopened again, even a minute later, nor alerted twice.
    clock.now += 60_000;
    await store.handleUnexpectedClose('ov-s1-o1');
    expect(api.open).toHaveBeenCalledTimes(givenUp ? reopenings : reopenings + 1);
    expect(alerts.length).toBe(givenUp ? 1 : 0);
  });

  it('marks an overlay whose reopening could not open its window, with the failure as the alert', async () => {
    const { store, api, alerts } = storeWithFakes({
      open: vi.fn(() => Promise.reject(new Error('a window with the label ov-s1-o1 already exists'))),
    });
    store.overlays = [record('o1')];
    await store.handleUnexpectedClose('ov-s1-o1');
    expect(store.isWindowFailed('o1')).toBe(true);
    expect(alerts).toEqual(['a window with the label ov-s1-o1 already exists']);
    await store.handleUnexpectedClose('ov-s1-o1');
    expect(api.open).toHaveBeenCalledTimes(1);
    // Removing the overlay takes the mark with it.
    await store.remove('o1');
    expect(store.isWindowFailed('o1')).toBe(false);
  });

  it('does not mark an overlay whose reopened window came up although a later step failed', async () => {
    const { store, alerts } = storeWithFakes({ setClickThrough: vi.fn(() => Promise.reject('refused')) });
    store.overlays = [record('o1')];
    await store.handleUnexpectedClose('ov-s1-o1');
    expect(store.isWindowFailed('o1')).toBe(false);
    expect(alerts).toEqual([]);
  });

  it('marks only an overlay it holds', () => {
    const { store, alerts } = storeWithFakes();
    store.markWindowFailed('nobody');
    expect(store.failedWindows.size).toBe(0);
    expect(alerts).toEqual([]);
  });
});

describe('overlay windows on the web-view windows', () => {
  // The real platform modules against the fake native side.
  function storeOnFakePlatform() {
    platform = installFakePlatform();
    const windowApi = createFrameworkWindowApi();
    const alerts: string[] = [];
    const store = new VezororsStore({
      windowApi,
      windowMoveListener: () => () => undefined,
      alerts: { push: (message) => void alerts.push(message) },
    });
    cleanups.push(store.startSupervisingWindows());
    return { store, windowApi, platform, alerts };
  }
  const closeFromOutside = (p: FakePlatform, label: string) => {
    p.windows.delete(label);
    p.emit('vezoror://window-destroyed', { label });
  };

  it('opens an overlay window that ignores the cursor while locked, and resizes and unlocks it', async () => {
    const { store, platform: p } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1', windowPosition: { x: 100, y: 50 } });
    const [create] = p.callsOf('webview.create');
    expect(create).toMatchObject({
      label: 'ov-s1-o1',
      url: expect.stringMatching(/^\/\?window=vezoror&/),
      options: { x: 100, y: 50, width: 1280, height: 360, alwaysOnTop: true, skipTaskbar: true },
    });
    expect(p.callsOf('window.set_ignore_cursor_events')).toEqual([{ label: 'ov-s1-o1', value: true }]);
    expect(p.callsOf('event.emit_to')[0]).toMatchObject({ target: 'ov-s1-o1', event: 'vezoror-config:o1' });
    await store.update('o1', { locked: false, geometry: { width: 1600, height: 360 } });
    expect(p.callsOf('window.set_ignore_cursor_events')[1]).toEqual({ label: 'ov-s1-o1', value: false });
    expect(p.callsOf('window.set_size')).toEqual([
      { label: 'ov-s1-o1', width: 1600, height: 360, unit: 'logical' },
    ]);
  });

  it('does nothing for a label it has no window for', async () => {
    const { windowApi, platform: p } = storeOnFakePlatform();
    p.windows.add('ov-s1-o9');
    await windowApi.setClickThrough('ov-s1-o9', true);
    await windowApi.setSize!('ov-s1-o9', { width: 400, height: 200 });
    await windowApi.close('ov-s1-o9');
    expect(p.calls.filter((call) => call.name !== 'window.list')).toEqual([]);
  });

  it('reopens a window lost to something else at its last position, but not one it removed', async () => {
    const { store, platform: p } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    await store.create({ sessionId: 's1', vezororId: 'o2' });
    await store.reportWindowMoved('o1', { x: 30, y: 40 });
    await store.remove('o2');
    closeFromOutside(p, 'ov-s1-o1');
    closeFromOutside(p, 'ov-s1-stranger');
    await vi.waitFor(() => expect(p.callsOf('webview.create')).toHaveLength(3));
    await settle();
    expect(p.callsOf('webview.create')[2]).toMatchObject({
      label: 'ov-s1-o1',
      options: { x: 30, y: 40, width: 1280, height: 360 },
    });
    expect(p.callsOf('window.set_ignore_cursor_events').at(-1)).toEqual({ label: 'ov-s1-o1', value: true });
    expect(p.callsOf('event.emit_to').at(-1)).toMatchObject({
      event: 'vezoror-config:o1',
      payload: expect.objectContaining({ windowPosition: { x: 30, y: 40 } }),
    });
    expect([...p.windows].sort()).toEqual(['control', 'ov-s1-o1']);
    expect(store.overlays.map((r) => r.vezororId)).toEqual(['o1']);
    // The respawned window is supervised in turn.
    closeFromOutside(p, 'ov-s1-o1');
    await vi.waitFor(() => expect(p.callsOf('webview.create')).toHaveLength(4));
  });

  it('takes a window whose page native stopped reloading as one that failed to open', async () => {
    const { store, platform: p, alerts } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    p.emit(WindowEvent.RELOADS_STOPPED, { label: 'ov-s1-stranger' });
    p.emit(WindowEvent.RELOADS_STOPPED, { label: 'ov-s1-o1' });
    await vi.waitFor(() => expect(alerts).toEqual([WINDOW_CREATION_FAILED]));
    expect(store.isWindowFailed('o1')).toBe(true);
    // The window stays where it is, tracked, and nothing reopens it.
    expect(p.callsOf('webview.create')).toHaveLength(1);
    expect(store.overlays.map((r) => r.vezororId)).toEqual(['o1']);
    await store.remove('o1');
    expect([...p.windows]).toEqual(['control']);
  });

  it.each([
    [
      'its page no longer reloaded',
      (p: FakePlatform) => p.emit(WindowEvent.RELOADS_STOPPED, { label: 'ov-s1-o1' }),
    ],
    [
      'its respawn refused',
      (p: FakePlatform) => {
        p.fail('webview.create', 'webview.create refused');
        closeFromOutside(p, 'ov-s1-o1');
      },
    ],
  ])(
    'opens the window again when a layout is applied over an overlay given up on: %s',
    async (_case, giveUp) => {
      const { store, platform: p } = storeOnFakePlatform();
      const heard: string[] = [];
      store.subscribeToConfigChanges(
        (changed) => void heard.push(`${changed.vezororId} ${changed.language}`),
      );
      await store.create({ sessionId: 's1', vezororId: 'o1', language: 'pt' });
      giveUp(p);
      await vi.waitFor(() => expect(store.isWindowFailed('o1')).toBe(true));
      p.handle('webview.create', (args) => {
        const label = String(args.label);
        p.windows.add(label);
        p.emit('vezoror://window-created', { label });
        return null;
      });
      // The layout's overlay, with the same id.
      const applied = await store.create({ sessionId: 's1', vezororId: 'o1', language: 'es' });
      expect(applied).toMatchObject({ vezororId: 'o1', language: 'es' });
      expect(store.isWindowFailed('o1')).toBe(false);
      expect(store.overlays).toEqual([applied]);
      const opens = p.callsOf('webview.create').filter((call) => call.label === 'ov-s1-o1');
      expect(opens.at(-1)).toMatchObject({ url: expect.stringContaining('language=es') });
      expect([...p.windows].sort()).toEqual(['control', 'ov-s1-o1']);
      expect(p.callsOf('event.emit_to').at(-1)).toMatchObject({
        target: 'ov-s1-o1',
        event: 'vezoror-config:o1',
      });
      expect(heard).toEqual(['o1 es']);
      // Supervised again: a loss now reopens it.
      const before = p.callsOf('webview.create').length;
      closeFromOutside(p, 'ov-s1-o1');
      await vi.waitFor(() => expect(p.callsOf('webview.create')).toHaveLength(before + 1));
    },
  );

  it('reopens a window that dies as soon as it opens at most the limit of times, then marks it and alerts', async () => {
    const { store, platform: p, alerts } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    await store.create({ sessionId: 's1', vezororId: 'o2' });
    // From here on every new window's page ends its process at once.
    p.handle('webview.create', (args) => {
      const label = String(args.label);
      p.windows.add(label);
      p.emit('vezoror://window-created', { label });
      setTimeout(() => closeFromOutside(p, label), 0);
      return null;
    });
    closeFromOutside(p, 'ov-s1-o1');
    await vi.waitFor(() => expect(alerts).toHaveLength(1));
    // Long enough for a further reopening to have started, had there been one.
    for (let i = 0; i < 10; i += 1) await settle();
    const opens = p.callsOf('webview.create').filter((call) => call.label === 'ov-s1-o1');
    expect(opens).toHaveLength(1 + MAX_REOPENINGS);
    expect(alerts).toEqual([WINDOW_CREATION_FAILED]);
    expect(store.overlays.map((r) => r.vezororId)).toEqual(['o1', 'o2']);
    expect([store.isWindowFailed('o1'), store.isWindowFailed('o2')]).toEqual([true, false]);
    expect([...p.windows].sort()).toEqual(['control', 'ov-s1-o2']);
  });

  it('keeps the record and starts no respawn when closing in remove fails', async () => {
    const { store, platform: p } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    p.fail('window.close', 'window.close refused');
    await expect(store.remove('o1')).rejects.toBe('window.close refused');
    expect(store.overlays.map((r) => r.vezororId)).toEqual(['o1']);
    closeFromOutside(p, 'ov-s1-o1');
    await settle();
    await settle();
    expect(p.callsOf('webview.create')).toHaveLength(1);
  });

  it('closes its own windows at hydration without respawning them', async () => {
    const { store, platform: p } = storeOnFakePlatform();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    await store.hydrate();
    await settle();
    await settle();
    expect([...p.windows]).toEqual(['control']);
    expect(p.callsOf('webview.create')).toHaveLength(1);
  });

  it('respawns a later window under the label of a leftover it closed at hydration', async () => {
    const { store, platform: p } = storeOnFakePlatform();
    p.windows.add('ov-s1-o1');
    await store.hydrate();
    await settle();
    await store.create({ sessionId: 's1', vezororId: 'o1' });
    closeFromOutside(p, 'ov-s1-o1');
    await vi.waitFor(() => expect(p.callsOf('webview.create')).toHaveLength(2));
  });
});
