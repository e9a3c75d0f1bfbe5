import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LAYOUTS_STORAGE_KEY,
  LayoutsStore,
  layoutScopeMatches,
  localLayoutStorage,
  type LayoutItem,
  type LayoutScope,
  type LayoutStorage,
  type VezororLayout,
} from './layoutsStore';
import { buildVezororRecord, defaultPositionFor, type VezororRecord } from './model';

const record = (vezororId: string, type = 'translation', extra = {}): VezororRecord =>
  buildVezororRecord({ vezororId, sessionId: 's1', language: 'pt', type, ...extra });

const storedItem = (extra: Record<string, unknown> = {}) => ({
  outputId: 'o1',
  type: 'translation',
  language: 'pt',
  appearance: { fontSizePx: 50 },
  position: defaultPositionFor('translation'),
  composition: { showCaptions: true, languages: ['pt'] },
  geometry: { width: 800, height: 300 },
  obsSize: { preset: 'caption' },
  windowPosition: { x: 10, y: 20 },
  ...extra,
});

const without = (key: string) => {
  const item: Record<string, unknown> = storedItem();
  delete item[key];
  return item;
};

/** An in-memory storage adapter that keeps what was last persisted. */
function memoryStorage(initial: unknown[] = []) {
  const state = { stored: initial as unknown[], writes: 0 };
  const storage: LayoutStorage = {
    load: () => JSON.parse(JSON.stringify(state.stored)) as unknown[],
    persist: (list) => {
      state.writes += 1;
      state.stored = JSON.parse(JSON.stringify(list)) as unknown[];
    },
  };
  return { storage, state };
}

function counter() {
  let n = 0;
  return () => `uuid-${++n}`;
}

function hydrated(initial: unknown[]) {
  const memory = memoryStorage(initial);
  const store = new LayoutsStore({ storage: memory.storage, randomUUID: counter() });
  store.hydrate();
  return { store, ...memory };
}

afterEach(() => {
  localStorage.clear();
});

describe('loading stored layouts', () => {
  const layout = (items: unknown, extra: Record<string, unknown> = {}) => ({
    id: 'L1',
    name: 'Main',
    venueId: 'v1',
    items,
    ...extra,
  });

  it.each([
    ['a layout whose items is not an array', [layout('nope')], 0, true, false],
    ['a layout without a text id', [{ ...layout([]), id: 7 }], 0, true, false],
    ['a layout without a text venue', [{ ...layout([]), venueId: null }], 0, true, false],
    ['a value that is no object', ['text', 3], 0, true, false],
    ['an item of an unknown type', [layout([storedItem(), storedItem({ type: 'banner' })])], 1, true, false],
    ['an item without appearance', [layout([without('appearance')])], 0, true, false],
    ['an item without a text language', [layout([storedItem({ language: 3 })])], 0, true, false],
    ['an item without outputId', [layout([without('outputId')])], 1, false, true],
    ['an item with an empty outputId', [layout([storedItem({ outputId: '' })])], 1, false, true],
    ['an item without composition', [layout([without('composition')])], 1, false, true],
    ['a complete item', [layout([storedItem()])], 1, false, false],
    [
      'a custom-text item',
      [layout([storedItem({ type: 'custom-text', composition: { customText: 'Hi' } })])],
      1,
      false,
      false,
    ],
    ['an older combo item', [layout([storedItem({ type: 'combo' })])], 1, false, false],
  ])('%s', (_name, stored, itemCount, skipped, written) => {
    const { store, state } = hydrated(stored);
    expect(store.hydrated).toBe(true);
    expect(store.hydrateError).toBe(skipped ? 'malformed-layout' : null);
    expect(store.layouts.flatMap((entry) => entry.items)).toHaveLength(itemCount);
    expect(state.writes).toBe(written ? 1 : 0);
  });

  it('keeps a layout whose every item was dropped, and leaves skipped entries stored until a write', () => {
    const { store, state } = hydrated([layout([storedItem({ type: 'banner' })]), 'junk']);
    expect(store.layouts).toHaveLength(1);
    expect(store.layouts[0]?.items).toEqual([]);
    expect(state.stored).toHaveLength(2);
    store.remove('none');
    expect(state.stored).toEqual([expect.objectContaining({ id: 'L1', items: [] })]);
  });

  it('writes a new outputId back at once, so the next start reads the same id', () => {
    const { store, storage, state } = hydrated([layout([without('outputId')])]);
    expect(store.layouts[0]?.items[0]?.outputId).toBe('uuid-1');
    const next = new LayoutsStore({ storage, randomUUID: () => 'other' });
    next.hydrate();
    expect(next.layouts[0]?.items[0]?.outputId).toBe('uuid-1');
    expect(state.writes).toBe(1);
  });

  it('repairs the item fields from the model', () => {
    const { store } = hydrated([
      layout([
        storedItem({ windowPosition: { x: 5 } }),
        { ...without('geometry'), type: 'qr', obsSize: undefined, composition: undefined },
        storedItem({
          type: 'flags',
          composition: undefined,
          obsSize: { preset: 'nope' },
          geometry: { width: 99999 },
        }),
      ]),
    ]);
    const [captions, qr, flags] = store.layouts[0]!.items as LayoutItem[];
    expect(captions?.windowPosition).toBeNull();
    expect(captions?.appearance).toEqual({ fontSizePx: 50 });
    expect(qr?.geometry).toEqual({ width: 1280, height: 360 });
    expect(qr?.obsSize).toEqual({ preset: 'square', width: 720, height: 720 });
    expect(qr?.composition.showQr).toBe(true);
    expect(flags?.composition).toMatchObject({
      showFlags: true,
      showLanguageStats: true,
      showCaptions: false,
    });
    expect(flags?.obsSize.preset).toBe('1080p');
    expect(flags?.geometry.width).toBe(3840);
  });

  it('keeps keys beyond the known ones through load and write', () => {
    const { store, state } = hydrated([
      layout([storedItem()], { color: 'red', scope: { environment: 'e' } }),
    ]);
    store.update('L1', { name: ' New ', overlays: [] });
    expect(state.stored[0]).toEqual({
      id: 'L1',
      name: 'New',
      venueId: 'v1',
      items: [],
      color: 'red',
      scope: { environment: 'e' },
    });
  });

  it('loads once per run', () => {
    const { store, storage } = hydrated([]);
    const load = vi.spyOn(storage, 'load');
    store.hydrate();
    expect(load).not.toHaveBeenCalled();
  });
});

describe('the web-storage adapter', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['not an array', '{"id":"x"}'],
  ])('reads %s as no layout, without an error', (_name, text) => {
    if (text !== null) localStorage.setItem(LAYOUTS_STORAGE_KEY, text);
    expect(localLayoutStorage.load()).toEqual([]);
    const store = new LayoutsStore();
    store.hydrate();
    expect(store.hydrateError).toBeNull();
  });

  it('writes the whole list as JSON under its key', () => {
    const store = new LayoutsStore();
    store.hydrate();
    const saved = store.save({ name: 'A', venueId: 'v', overlays: [record('o1')] });
    expect(JSON.parse(localStorage.getItem(LAYOUTS_STORAGE_KEY) ?? '')).toEqual([
      JSON.parse(JSON.stringify(saved)),
    ]);
  });
});

describe('scope matching', () => {
  const scope: LayoutScope = { environment: 'prod', region: 'DE', userId: 'u1' };
  it.each([
    ['no scope given', undefined, undefined, true],
    ['no scope given, stored one', scope, undefined, true],
    ['the same scope', { ...scope }, scope, true],
    ['another user', { ...scope, userId: 'u2' }, scope, false],
    ['another region', { ...scope, region: 'de' }, scope, false],
    ['another environment', { ...scope, environment: 'beta' }, scope, false],
    ['stored without a scope', undefined, scope, false],
  ])('%s', (_name, stored, given, matches) => {
    expect(layoutScopeMatches(stored, given)).toBe(matches);
  });

  it('lists by venue and scope in stored order, and applies nothing outside the scope', async () => {
    const { store } = hydrated([]);
    const other = { ...scope, userId: 'u2' };
    store.save({ name: 'mine', venueId: 'v1', scope, overlays: [record('o1')] });
    store.save({ name: 'theirs', venueId: 'v1', scope: other, overlays: [record('o2')] });
    store.save({ name: 'unscoped', venueId: 'v1', overlays: [record('o3')] });
    store.save({ name: 'elsewhere', venueId: 'v2', scope, overlays: [record('o4')] });
    expect(store.list('v1', scope).map((entry) => entry.name)).toEqual(['mine']);
    expect(store.list('v1').map((entry) => entry.name)).toEqual(['mine', 'theirs', 'unscoped']);
    const adder = vi.fn(async () => undefined);
    await store.apply(store.list('v1')[1]!.id, 's1', adder, scope);
    await store.apply(store.list('v1')[2]!.id, 's1', adder, scope);
    expect(adder).not.toHaveBeenCalled();
  });
});

describe('saving, updating and removing', () => {
  it('saves twice under one name as two layouts, items in list order', () => {
    const { store, state } = hydrated([]);
    const overlays = [record('o1'), record('o2', 'qr', { windowPosition: { x: 1, y: 2 } })];
    const first = store.save({ name: '  Stage  ', venueId: 'v1', overlays });
    const second = store.save({ name: 'Stage', venueId: 'v1', overlays });
    expect(first.id).not.toBe(second.id);
    expect(store.layouts.map((entry) => entry.name)).toEqual(['Stage', 'Stage']);
    expect(Object.keys(first)).toEqual(['id', 'name', 'venueId', 'items']);
    expect(first.items.map((item) => [item.outputId, item.type, item.windowPosition])).toEqual([
      ['o1', 'translation', null],
      ['o2', 'qr', { x: 1, y: 2 }],
    ]);
    expect(Object.keys(first.items[0]!)).toEqual([
      'outputId',
      'type',
      'language',
      'appearance',
      'position',
      'composition',
      'geometry',
      'obsSize',
      'windowPosition',
    ]);
    expect(state.stored).toHaveLength(2);
  });

  it('updates in place and ignores an unknown id; removes by id', () => {
    const { store, state } = hydrated([]);
    const scope = { environment: 'e', region: 'r', userId: 'u' };
    const a = store.save({ name: 'A', venueId: 'v1', scope, overlays: [record('o1')] });
    store.save({ name: 'B', venueId: 'v1', overlays: [] });
    const updated = store.update(a.id, { name: ' A2 ', overlays: [record('o2'), record('o3')] });
    expect(updated).toMatchObject({ id: a.id, name: 'A2', venueId: 'v1', scope });
    expect(store.layouts.map((entry) => entry.name)).toEqual(['A2', 'B']);
    expect((state.stored[0] as VezororLayout).items.map((item) => item.outputId)).toEqual(['o2', 'o3']);
    const writes = state.writes;
    expect(store.update('missing', { name: 'x', overlays: [] })).toBeUndefined();
    expect(state.writes).toBe(writes);
    store.remove(a.id);
    expect(store.layouts.map((entry) => entry.name)).toEqual(['B']);
    expect(state.stored).toHaveLength(1);
  });
});

describe('applying', () => {
  it('hydrates first, then adds the items one after another', async () => {
    const memory = memoryStorage([
      {
        id: 'L1',
        name: 'n',
        venueId: 'v',
        items: [storedItem({ outputId: 'a' }), storedItem({ outputId: 'b' })],
      },
    ]);
    const store = new LayoutsStore({ storage: memory.storage });
    const trail: string[] = [];
    await store.apply('L1', 's1', async (item) => {
      trail.push(`start ${item.outputId}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      trail.push(`end ${item.outputId}`);
    });
    expect(store.hydrated).toBe(true);
    expect(trail).toEqual(['start a', 'end a', 'start b', 'end b']);
  });

  it('ends at a failing item and passes the failure on', async () => {
    const { store } = hydrated([]);
    const layout = store.save({ name: 'n', venueId: 'v', overlays: [record('a'), record('b'), record('c')] });
    const seen: string[] = [];
    const failure = store.apply(layout.id, 's1', async (item) => {
      seen.push(item.outputId);
      if (item.outputId === 'b') throw new Error('window failed');
    });
    await expect(failure).rejects.toThrow('window failed');
    expect(seen).toEqual(['a', 'b']);
  });

  it('does nothing for an unknown layout', async () => {
    const { store } = hydrated([]);
    const adder = vi.fn(async () => undefined);
    await store.apply('missing', 's1', adder);
    expect(adder).not.toHaveBeenCalled();
  });
});
