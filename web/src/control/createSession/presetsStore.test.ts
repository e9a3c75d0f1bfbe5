// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { defaultSessionDraft, type SessionFormDraft } from '../../foundation/cloud';
import { readLastSessionDraft, saveLastSessionDraft } from './lastSessionDraft';
import { PRESETS_STORAGE_KEY, PresetsStore } from './presetsStore';
import type { KeyValueStorage } from './storage';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage: KeyValueStorage & { data: Map<string, string>; writes: number } = {
    data,
    writes: 0,
    getItem: (key) => data.get(key) ?? null,
    setItem(key, value) {
      storage.writes += 1;
      data.set(key, value);
    },
  };
  return storage;
}

const withSecrets = (): SessionFormDraft => ({
  ...defaultSessionDraft({ venueId: 'v1', email: 'a@b.c', wifiNetworkName: 'Hall', wifiPassword: 's3cret' }),
  sessionName: 'Sunday {date}',
  expectedStartAt: '2026-03-05T10:00',
  expectedEndAt: '2026-03-05T12:00',
});

let ids = 0;
const counter = () => `id-${++ids}`;

describe('presetsStore loading', () => {
  it.each([
    ['missing entry', undefined, []],
    ['an array', JSON.stringify([{ id: 'p', name: 'P', venueId: 'v1', draft: {} }]), ['p']],
    ['an object', JSON.stringify({ id: 'p' }), []],
    ['a number', '42', []],
    ['null', 'null', []],
    ['text that does not parse', '[{oops', []],
  ])('%s', (_name, stored, expectedIds) => {
    const storage = memoryStorage(stored === undefined ? {} : { [PRESETS_STORAGE_KEY]: stored });
    const store = new PresetsStore({ storage });
    expect(store.presets.map((p) => p.id)).toEqual(expectedIds);
  });

  it('writes the new list over an entry that held no array', () => {
    const storage = memoryStorage({ [PRESETS_STORAGE_KEY]: '{"not":"a list"}' });
    const store = new PresetsStore({ storage, randomUUID: counter });
    const saved = store.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() });
    expect(JSON.parse(storage.data.get(PRESETS_STORAGE_KEY)!)).toEqual([saved]);
  });
});

describe('presetsStore changes', () => {
  it('saves blanked drafts in order, lists per venue, updates and removes', () => {
    const storage = memoryStorage();
    const store = new PresetsStore({ storage, randomUUID: counter });
    const youth = store.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() });
    const other = store.save({ name: 'Choir', venueId: 'v2', draft: withSecrets() });
    const again = store.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() });

    expect(youth.draft).toMatchObject({
      sessionName: 'Sunday {date}',
      wifiNetworkName: '',
      wifiPassword: '',
      expectedStartAt: '',
      expectedEndAt: '',
    });
    expect(store.list('v1').map((p) => p.id)).toEqual([youth.id, again.id]);
    expect(store.list('v2').map((p) => p.id)).toEqual([other.id]);

    store.update(youth.id, { draft: { ...withSecrets(), sessionName: 'Later' } });
    expect(store.list('v1')[0]).toMatchObject({
      name: 'Youth',
      draft: { sessionName: 'Later', wifiPassword: '' },
    });
    store.update(youth.id, { name: 'Renamed' });
    expect(store.list('v1')[0]).toMatchObject({ name: 'Renamed', draft: { sessionName: 'Later' } });

    store.remove(again.id);
    const persisted = JSON.parse(storage.data.get(PRESETS_STORAGE_KEY)!) as unknown[];
    expect(persisted).toEqual(store.presets);
    expect(store.presets.map((p) => p.id)).toEqual([youth.id, other.id]);
    expect(storage.data.get(PRESETS_STORAGE_KEY)).not.toMatch(/Hall|s3cret/);
  });

  it('writes the list even when an update matches no preset', () => {
    const storage = memoryStorage();
    const store = new PresetsStore({ storage, randomUUID: counter });
    store.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() });
    const before = storage.writes;
    store.update('nobody', { name: 'X' });
    expect(storage.writes).toBe(before + 1);
    expect(store.presets.map((p) => p.name)).toEqual(['Youth']);
  });

  it('keeps presets in memory without storage, and when storage refuses to write', () => {
    const memoryOnly = new PresetsStore({ storage: null, randomUUID: counter });
    memoryOnly.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() });
    expect(memoryOnly.list('v1')).toHaveLength(1);

    const full: KeyValueStorage = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    const store = new PresetsStore({ storage: full, randomUUID: counter });
    expect(() => store.save({ name: 'Youth', venueId: 'v1', draft: withSecrets() })).not.toThrow();
    expect(store.list('v1')).toHaveLength(1);
  });
});

describe('last session draft', () => {
  it('keeps one draft per venue, without the Wi-Fi name and password', () => {
    const storage = memoryStorage();
    saveLastSessionDraft('v1', { ...withSecrets(), sessionName: 'First' }, storage);
    saveLastSessionDraft('v1', { ...withSecrets(), sessionName: 'Second' }, storage);
    saveLastSessionDraft('v2', { ...withSecrets(), sessionName: 'Elsewhere' }, storage);
    expect([...storage.data.keys()]).toEqual(['parlino.lastSessionDraft.v1', 'parlino.lastSessionDraft.v2']);
    expect(readLastSessionDraft('v1', storage)).toEqual({
      ...withSecrets(),
      sessionName: 'Second',
      wifiNetworkName: '',
      wifiPassword: '',
    });
    expect([...storage.data.values()].join()).not.toMatch(/Hall|s3cret/);
  });

  it.each([
    ['missing', undefined],
    ['not JSON', '{oops'],
    ['JSON null', 'null'],
    ['a list', '[1]'],
    ['an object without a name', '{"inputLanguage":"en"}'],
  ])('answers none for an entry that is %s', (_name, stored) => {
    const storage = memoryStorage(stored === undefined ? {} : { 'parlino.lastSessionDraft.v1': stored });
    expect(readLastSessionDraft('v1', storage)).toBeNull();
  });
});
