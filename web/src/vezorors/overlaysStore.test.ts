import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { startVezororOrchestration, vezororOrchestration } from './orchestration';
import { ObsPublisher } from './obsPublisher';
import {
  VezororsStore,
  buildOpenOptions,
  createFrameworkWindowApi,
  type OverlayWindowApi,
} from './overlaysStore';
import { buildVezororRecord, type VezororRecord, type VezororRecordInput } from './model';

const record = (vezororId: string, extra: Partial<VezororRecordInput> = {}): VezororRecord =>
  buildVezororRecord({
    vezororId,
    sessionId: 's1',
    language: 'pt',
    geometry: { width: 800, height: 200 },
    ...extra,
  });

let platform: FakePlatform | null = null;
afterEach(() => {
  platform?.uninstall();
  platform = null;
  localStorage.clear();
});

describe('overlaysStore.hydrate', () => {
  it('empties a stored list, closes leftover overlay windows only and empties the list', async () => {
    platform = installFakePlatform();
    for (const label of ['ov-s1-o1', 'qr-x', 'qrcode', 'settings']) platform.windows.add(label);
    localStorage.setItem('vezoror.overlays', '[{"vezororId":"o1"}]');
    const store = new VezororsStore({ windowApi: createFrameworkWindowApi() });
    store.overlays = [record('o1')];
    await store.hydrate();
    expect(localStorage.getItem('vezoror.overlays')).toBe('[]');
    expect(platform.callsOf('window.close')).toEqual([{ label: 'ov-s1-o1' }, { label: 'qr-x' }]);
    expect([...platform.windows].sort()).toEqual(['control', 'qrcode', 'settings']);
    expect(store.overlays).toEqual([]);
  });

  it('leaves an empty stored list unwritten and goes on when closing fails', async () => {
    const save = vi.fn();
    const windowApi: OverlayWindowApi = {
      open: vi.fn(),
      close: vi.fn(),
      setClickThrough: vi.fn(),
      closeStale: () => Promise.reject('window.close refused'),
    };
    const store = new VezororsStore({ storage: { load: () => [], save }, windowApi });
    store.overlays = [record('o1')];
    await store.hydrate();
    expect(save).not.toHaveBeenCalled();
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

describe('overlay window moves and supervision', () => {
  it('records a reported move of a known overlay and ignores other payloads', async () => {
    platform = installFakePlatform();
    const store = new VezororsStore({ windowApi: createFrameworkWindowApi() });
    store.overlays = [record('o1')];
    const stop = store.startListeningForWindowMoves();
    await vi.waitFor(async () => {
      platform!.emit('vezoror-moved', { vezororId: 'o1', x: 10, y: 20 });
      await Promise.resolve();
      expect(store.getById('o1')?.windowPosition).toEqual({ x: 10, y: 20 });
    });
    platform.emit('vezoror-moved', { vezororId: 'o1', x: '30', y: 40 });
    platform.emit('vezoror-moved', { vezororId: 'nobody', x: 30, y: 40 });
    await Promise.resolve();
    expect(store.getById('o1')?.windowPosition).toEqual({ x: 10, y: 20 });
    await vi.waitFor(() =>
      expect(platform!.callsOf('event.emit_to')).toContainEqual(
        expect.objectContaining({ target: 'ov-s1-o1', event: 'vezoror-config:o1' }),
      ),
    );
    stop();
  });

  it('reopens a window that vanished at its last position, but not one it closed itself', async () => {
    let unexpected: ((label: string) => void) | null = null;
    const open = vi.fn(async () => undefined);
    const setClickThrough = vi.fn(async () => undefined);
    const store = new VezororsStore({
      windowApi: {
        open,
        close: vi.fn(),
        setClickThrough,
        onUnexpectedClose: (handler) => {
          unexpected = handler;
          return () => (unexpected = null);
        },
      },
      emitApi: { emitTo: vi.fn(async () => undefined) },
      windowMoveListener: () => () => undefined,
    });
    store.overlays = [record('o1', { windowPosition: { x: 5, y: 6 } })];
    const stop = store.startSupervisingWindows();
    unexpected!('ov-s1-o1');
    unexpected!('ov-s1-unknown');
    await vi.waitFor(() => expect(setClickThrough).toHaveBeenCalledWith('ov-s1-o1', true));
    expect(open).toHaveBeenCalledTimes(1);
    expect(open.mock.calls[0]).toEqual([
      'ov-s1-o1',
      expect.objectContaining({ x: 5, y: 6, width: 800, height: 200, transparent: true }),
    ]);
    stop();
    expect(unexpected).toBeNull();
  });

  it('answers a stop function that does nothing without a destroyed notice', () => {
    const store = new VezororsStore({
      windowApi: { open: vi.fn(), close: vi.fn(), setClickThrough: vi.fn() },
    });
    expect(store.startSupervisingWindows()()).toBeUndefined();
  });
});

describe('buildOpenOptions', () => {
  it('opens the index page with the record in its query, placed only when a position is known', () => {
    const placed = buildOpenOptions(record('o 1', { windowPosition: { x: 1, y: 2 } }));
    expect(placed.label).toBe('ov-s1-o 1');
    const query = new URLSearchParams(placed.options.url.slice(2));
    expect([...query.keys()]).toEqual([
      'window',
      'vezororId',
      'sessionId',
      'language',
      'type',
      'demo',
      'appearance',
      'position',
      'composition',
      'geometry',
    ]);
    expect(placed.options.url).toMatch(/^\/\?window=vezoror&vezororId=o\+1&/);
    expect(placed.options).toMatchObject({ x: 1, y: 2 });
    expect('x' in buildOpenOptions(record('o2')).options).toBe(false);
  });
});

describe('startVezororOrchestration', () => {
  it('starts the publisher through the command call and keeps one orchestration', async () => {
    platform = installFakePlatform({
      answers: { obs_get_server_info: { displayHost: '127.0.0.1', port: 4984, lanEnabled: true } },
    });
    const store = new VezororsStore({
      windowApi: { open: vi.fn(), close: vi.fn(), setClickThrough: vi.fn() },
    });
    const publisher = new ObsPublisher(undefined, null);
    const manager = {} as never;
    startVezororOrchestration(manager, publisher, store);
    const first = vezororOrchestration;
    startVezororOrchestration(manager, publisher, store);
    expect(vezororOrchestration).not.toBe(first);
    expect(store.configChangeListeners.size).toBe(1);
    await vi.waitFor(() => expect(publisher.running).toBe(true));
    expect(publisher.localUrl).toBe('http://127.0.0.1:4984');
  });
});
