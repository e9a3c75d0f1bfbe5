// Where the identity client keeps its signed-in state. Inside an application
// window that is the native secret store, one entry per key; the tokens never
// touch the web view's local storage (and tokens left there by an earlier
// build are moved out). Nothing here logs a key's value.
import { invoke, isAppWindow } from '../../platform/core';
import { errorText, logger } from '../logger';

export interface TokenStorage {
  setItem(key: string, value: string): Promise<void>;
  getItem(key: string): Promise<string | null>;
  removeItem(key: string): Promise<void>;
  clear(): Promise<void>;
  /**
   * A sign-out has begun: writes are dropped until `acceptWrites`. A token
   * renewal that started before the sign-out and ends after it must not
   * write its tokens back, or the next start would be signed in again.
   */
  refuseWrites?(): void;
  /** A sign-in has begun: its tokens are to be kept. */
  acceptWrites?(): void;
}

/** Every key of the identity client's signed-in state begins with this. */
export const TOKEN_KEY_PREFIX = 'CognitoIdentityServiceProvider.';

export type NativeCall = <T = unknown>(name: string, args: Record<string, unknown>) => Promise<T>;

export class KeychainStorage implements TokenStorage {
  // Insertion order is the order in which `clear` removes.
  private readonly touched = new Set<string>();
  private readonly cache = new Map<string, string>();
  private refusing = false;

  constructor(private readonly call: NativeCall = invoke) {}

  refuseWrites(): void {
    this.refusing = true;
  }

  acceptWrites(): void {
    this.refusing = false;
  }

  async setItem(key: string, value: string): Promise<void> {
    if (this.refusing) {
      logger.info('auth: token write after sign-out dropped');
      return;
    }
    await this.call('keychain_set', { key, value });
    this.touched.add(key);
    this.cache.set(key, value);
  }

  async getItem(key: string): Promise<string | null> {
    this.touched.add(key);
    const answer = await this.call<unknown>('keychain_get', { key });
    if (typeof answer === 'string') {
      this.cache.set(key, answer);
      return answer;
    }
    // A value written in this run stays readable even when the store answers nothing.
    return this.cache.get(key) ?? null;
  }

  async removeItem(key: string): Promise<void> {
    await this.call('keychain_remove', { key });
    this.touched.delete(key);
    this.cache.delete(key);
  }

  /** Removes only the keys this run has touched; other entries of the store stay. */
  async clear(): Promise<void> {
    for (const key of [...this.touched]) {
      await this.call('keychain_remove', { key });
      this.touched.delete(key);
      this.cache.delete(key);
    }
  }
}

/** A new token storage over the native secret-store commands. */
export function keychainStorage(call: NativeCall = invoke): KeychainStorage {
  return new KeychainStorage(call);
}

export class MemoryTokenStorage implements TokenStorage {
  private readonly values = new Map<string, string>();
  private refusing = false;

  refuseWrites(): void {
    this.refusing = true;
  }

  acceptWrites(): void {
    this.refusing = false;
  }

  async setItem(key: string, value: string): Promise<void> {
    if (!this.refusing) this.values.set(key, value);
  }

  async getItem(key: string): Promise<string | null> {
    return this.values.get(key) ?? null;
  }

  async removeItem(key: string): Promise<void> {
    this.values.delete(key);
  }

  async clear(): Promise<void> {
    this.values.clear();
  }
}

/** The page's storage outside an application window: signed-in state lasts for the page only. */
export const memoryTokenStorage = new MemoryTokenStorage();

export function createTokenStorage(): TokenStorage {
  return isAppWindow() ? keychainStorage() : memoryTokenStorage;
}

function pageLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * Moves the identity client's keys from local storage into `storage`; answers
 * how many keys were found. A failed write stops the move at that key, which
 * stays where it was, and the failure reaches the caller.
 */
export async function migrateStoredTokens(
  storage: TokenStorage,
  local: Storage | null = pageLocalStorage(),
): Promise<number> {
  if (!isAppWindow() || local === null) return 0;
  const keys: string[] = [];
  for (let i = 0; i < local.length; i += 1) {
    const key = local.key(i);
    if (key !== null && key.startsWith(TOKEN_KEY_PREFIX)) keys.push(key);
  }
  for (const key of keys) {
    const value = local.getItem(key);
    if (value !== null) {
      try {
        await storage.setItem(key, value);
      } catch (reason) {
        logger.error('auth: token migration failed', { error: errorText(reason) });
        throw reason;
      }
    }
    local.removeItem(key);
  }
  if (keys.length > 0) logger.info('auth: tokens moved to the secret store', { count: keys.length });
  return keys.length;
}
