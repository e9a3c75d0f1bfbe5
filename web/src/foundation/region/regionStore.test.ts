// @vitest-environment node
import { isObservable } from 'mobx';
import { describe, expect, it, vi } from 'vitest';
import { validateRegionConfig, type RegionConfig } from './config';
import { RegionStore } from './regionStore';

const entry = (name: string) => ({
  name,
  country: 'au',
  graphqlUrl: `https://${name}.test/graphql`,
  audioUrl: `https://${name}.test`,
  cognitoPoolId: `${name}_pool`,
  cognitoClientId: 'client',
  apiKey: 'key',
});

function config(environment?: string): RegionConfig {
  return validateRegionConfig(
    {
      primary: 'ap-southeast-2',
      ...(environment ? { environment } : {}),
      regions: {
        'ap-southeast-2': entry('syd'),
        'sa-east-1': entry('gru'),
        'eu-west-2': entry('lhr'),
        'us-west-2': entry('pdx'),
      },
    },
    'dev',
  ) as RegionConfig;
}

function storageWith(values: Record<string, string>): Storage {
  const map = new Map(Object.entries(values));
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
  };
}

describe('regionStore: the persisted region', () => {
  const cases: Array<[string, string | undefined, Record<string, string>, string]> = [
    [
      'current key wins over legacy',
      'prod',
      { 'parlino.region.prod': 'eu-west-2', 'parlino.region': 'us-west-2' },
      'eu-west-2',
    ],
    [
      'unknown current code: legacy used',
      'prod',
      { 'parlino.region.prod': 'mars-1', 'parlino.region': 'us-west-2' },
      'us-west-2',
    ],
    [
      'unknown codes: primary',
      'prod',
      { 'parlino.region.prod': 'mars-1', 'parlino.region': 'venus-2' },
      'ap-southeast-2',
    ],
    ['other environment key ignored', 'prod', { 'parlino.region.dev': 'sa-east-1' }, 'ap-southeast-2'],
    ['missing environment reads ".dev"', undefined, { 'parlino.region.dev': 'sa-east-1' }, 'sa-east-1'],
    ['nothing stored: primary', 'prod', {}, 'ap-southeast-2'],
  ];
  it.each(cases)('%s', (_name, environment, stored, expected) => {
    const store = new RegionStore(config(environment), { storage: storageWith(stored) });
    expect(store.currentRegionCode).toBe(expected);
    expect(store.currentRegion.name).toBe(config().regions[expected]?.name);
  });

  it('without local storage starts on the primary region', () => {
    const store = new RegionStore(config('prod'), { storage: null });
    expect(store.readPersisted()).toBeNull();
    expect(store.currentRegionCode).toBe('ap-southeast-2');
    expect(store.availableRegions.map((r) => r.code)).toEqual([
      'ap-southeast-2',
      'sa-east-1',
      'eu-west-2',
      'us-west-2',
    ]);
    expect(store.environment).toBe('prod');
    expect(isObservable(store.currentRegion)).toBe(false);
  });
});

describe('regionStore: changing region', () => {
  function wired(environment = 'prod') {
    const storage = storageWith({ 'parlino.region': 'us-west-2' });
    const store = new RegionStore(config(environment), { storage });
    const steps: string[] = [];
    store.setRuntime({ clear: () => steps.push('clear') });
    store.setTransition({
      signOut: async () => {
        steps.push(`signOut@${store.currentRegionCode}`);
      },
    });
    // Merged into the hooks already set.
    store.setTransition({
      onChange: async (entry, code) => {
        steps.push(`onChange:${code}:${entry.name}@${store.currentRegionCode}`);
      },
    });
    return { store, storage, steps };
  }

  it('clears, signs out, switches the clients, then sets and keeps the region', async () => {
    const { store, storage, steps } = wired();
    await store.changeRegion('eu-west-2');
    expect(steps).toEqual(['clear', 'signOut@us-west-2', 'onChange:eu-west-2:lhr@us-west-2']);
    expect(store.currentRegionCode).toBe('eu-west-2');
    expect(storage.getItem('parlino.region.prod')).toBe('eu-west-2');
    // The legacy key is only ever read.
    expect(storage.getItem('parlino.region')).toBe('us-west-2');
    expect(new RegionStore(config('prod'), { storage }).currentRegionCode).toBe('eu-west-2');
  });

  it.each([
    ['the current region', 'us-west-2'],
    ['an unknown code', 'mars-1'],
  ])('to %s changes nothing and does not sign out', async (_name, code) => {
    const { store, storage, steps } = wired();
    await store.changeRegion(code);
    expect(steps).toEqual([]);
    expect(store.currentRegionCode).toBe('us-west-2');
    expect(storage.getItem('parlino.region.prod')).toBeNull();
  });

  it.each(['signOut', 'onChange'] as const)(
    'a failing %s hook stops the change on the old region',
    async (hook) => {
      const { store, storage, steps } = wired();
      const onChange = vi.fn();
      store.setTransition(
        hook === 'signOut'
          ? { signOut: () => Promise.reject(new Error('offline')), onChange }
          : { onChange: () => Promise.reject(new Error('offline')) },
      );
      await expect(store.changeRegion('sa-east-1')).rejects.toThrow('offline');
      expect(steps).toEqual(hook === 'signOut' ? ['clear'] : ['clear', 'signOut@us-west-2']);
      expect(onChange).not.toHaveBeenCalled();
      expect(store.currentRegionCode).toBe('us-west-2');
      expect(storage.getItem('parlino.region.prod')).toBeNull();
    },
  );
});
