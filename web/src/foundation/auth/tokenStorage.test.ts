import { afterEach, describe, expect, it } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import {
  KeychainStorage,
  createTokenStorage,
  memoryTokenStorage,
  migrateStoredTokens,
  type TokenStorage,
} from './tokenStorage';

let platform: FakePlatform | undefined;

afterEach(() => {
  platform?.uninstall();
  platform = undefined;
  localStorage.clear();
});

/** A fake native secret store behind the three commands. */
function withSecretStore(initial: Record<string, string> = {}) {
  const store = new Map(Object.entries(initial));
  platform = installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }) => void store.set(String(key), String(value)),
      keychain_get: ({ key }) => store.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void store.delete(String(key)),
    },
  });
  return { store, platform };
}

const KEY = 'CognitoIdentityServiceProvider.client.host@example.org.accessToken';

describe('keychainStorage', () => {
  it('writes, reads and removes one entry per key, unchanged', async () => {
    const { store, platform } = withSecretStore();
    const storage = new KeychainStorage();
    await storage.setItem(KEY, 'eyJ.token');
    expect(store.get(KEY)).toBe('eyJ.token');
    expect(await storage.getItem(KEY)).toBe('eyJ.token');
    await storage.removeItem(KEY);
    expect(store.has(KEY)).toBe(false);
    expect(platform.calls.map((c) => [c.name, c.args])).toEqual([
      ['keychain_set', { key: KEY, value: 'eyJ.token' }],
      ['keychain_get', { key: KEY }],
      ['keychain_remove', { key: KEY }],
    ]);
  });

  it('answers a value written in this run when the store answers null, and null for others', async () => {
    const { platform } = withSecretStore();
    const storage = new KeychainStorage();
    await storage.setItem(KEY, 'written');
    platform.answer('keychain_get', null);
    expect(await storage.getItem(KEY)).toBe('written');
    expect(await storage.getItem('never-written')).toBeNull();
  });

  it('clear removes only the keys touched in this run, in the order they were touched', async () => {
    const { store, platform } = withSecretStore({ older: 'from an earlier run', read: 'r' });
    const storage = new KeychainStorage();
    await storage.getItem('read');
    await storage.setItem('b', '2');
    await storage.setItem('a', '1');
    await storage.removeItem('b');
    platform.calls.length = 0;
    await storage.clear();
    expect(platform.callsOf('keychain_remove')).toEqual([{ key: 'read' }, { key: 'a' }]);
    expect([...store.keys()]).toEqual(['older']);
    // Forgotten too: a second clear calls nothing.
    platform.calls.length = 0;
    await storage.clear();
    expect(platform.calls).toEqual([]);
  });

  it('fails an operation whose native command fails, and caches nothing then', async () => {
    const { platform } = withSecretStore();
    const storage = new KeychainStorage();
    platform.fail('keychain_set', 'secret store locked');
    await expect(storage.setItem(KEY, 'v')).rejects.toBe('secret store locked');
    platform.answer('keychain_get', null);
    expect(await storage.getItem(KEY)).toBeNull();
    platform.fail('keychain_get', 'secret store locked');
    await expect(storage.getItem(KEY)).rejects.toBe('secret store locked');
  });
});

describe('createTokenStorage', () => {
  it('uses the secret store inside an application window, memory elsewhere', () => {
    expect(createTokenStorage()).toBe(memoryTokenStorage);
    withSecretStore();
    const inApp = createTokenStorage();
    expect(inApp).toBeInstanceOf(KeychainStorage);
    expect(createTokenStorage()).not.toBe(inApp);
  });
});

describe('migrateStoredTokens', () => {
  class Recorder implements TokenStorage {
    readonly written: Array<[string, string]> = [];
    failOn: string | null = null;
    async setItem(key: string, value: string) {
      if (key === this.failOn) throw new Error('keychain_set failed');
      this.written.push([key, value]);
    }
    async getItem() {
      return null;
    }
    async removeItem() {}
    async clear() {}
  }

  it('does nothing outside an application window', async () => {
    localStorage.setItem(KEY, 'v');
    expect(await migrateStoredTokens(new Recorder())).toBe(0);
    expect(localStorage.getItem(KEY)).toBe('v');
  });

  it('moves every identity key out of local storage and leaves the rest', async () => {
    withSecretStore();
    localStorage.setItem('parlino.region.prod', 'eu-west-2');
    localStorage.setItem(KEY, 'access');
    localStorage.setItem('CognitoIdentityServiceProvider.client.LastAuthUser', 'host@example.org');
    localStorage.setItem('cognitoidentityserviceprovider.lower', 'not ours');
    const target = new Recorder();
    expect(await migrateStoredTokens(target)).toBe(2);
    expect(target.written.sort()).toEqual(
      [
        [KEY, 'access'],
        ['CognitoIdentityServiceProvider.client.LastAuthUser', 'host@example.org'],
      ].sort(),
    );
    expect(Object.keys(localStorage).sort()).toEqual([
      'cognitoidentityserviceprovider.lower',
      'parlino.region.prod',
    ]);
  });

  it('removes a key whose value is missing, and stops at a failing write with that key kept', async () => {
    withSecretStore();
    const values = new Map<string, string | null>([
      ['CognitoIdentityServiceProvider.a', null],
      ['CognitoIdentityServiceProvider.b', 'b'],
      ['CognitoIdentityServiceProvider.c', 'c'],
    ]);
    const local = {
      get length() {
        return values.size;
      },
      key: (i: number) => [...values.keys()][i] ?? null,
      getItem: (k: string) => values.get(k) ?? null,
      setItem: () => undefined,
      removeItem: (k: string) => void values.delete(k),
      clear: () => values.clear(),
    } as Storage;
    const target = new Recorder();
    target.failOn = 'CognitoIdentityServiceProvider.b';
    await expect(migrateStoredTokens(target, local)).rejects.toThrow('keychain_set failed');
    expect([...values.keys()]).toEqual([
      'CognitoIdentityServiceProvider.b',
      'CognitoIdentityServiceProvider.c',
    ]);
    target.failOn = null;
    expect(await migrateStoredTokens(target, local)).toBe(2);
    expect(values.size).toBe(0);
    expect(target.written).toEqual([
      ['CognitoIdentityServiceProvider.b', 'b'],
      ['CognitoIdentityServiceProvider.c', 'c'],
    ]);
  });
});
