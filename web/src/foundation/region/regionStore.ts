// The region the host works in, kept across restarts, and the change of
// region: everything tied to the old region is torn down before the new one
// takes effect, and a failed step leaves the old region in place.
import { makeAutoObservable, observableRef } from 'mobx';
import { errorText, logger } from '../logger';
import {
  DEFAULT_ENVIRONMENT,
  loadRegionConfig,
  testRegionConfigOverride,
  type RegionConfig,
  type RegionEntry,
} from './config';

export const REGION_PERSIST_KEY = 'parlino.region';

export interface RegionRuntime {
  clear(): void;
}

export interface RegionTransition {
  signOut?: () => Promise<void> | void;
  onChange?: (entry: RegionEntry, code: string) => Promise<void> | void;
}

export interface AvailableRegion {
  code: string;
  config: RegionEntry;
}

export interface RegionStoreOptions {
  persistKey?: string;
  /** Where the choice is kept; the page's local storage unless given, none when the page has none. */
  storage?: Storage | null;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Storage access can throw when the page may not use it.
    return null;
  }
}

function hasRegion(config: RegionConfig, code: string | null): code is string {
  return code !== null && Object.prototype.hasOwnProperty.call(config.regions, code);
}

export class RegionStore {
  currentRegionCode: string;
  config: RegionConfig;
  runtime: RegionRuntime | null = null;
  readonly persistKey: string;
  private transition: RegionTransition = {};
  private readonly storage: Storage | null;

  constructor(config: RegionConfig = loadRegionConfig(), options: RegionStoreOptions = {}) {
    this.config = config;
    this.persistKey = options.persistKey ?? REGION_PERSIST_KEY;
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.currentRegionCode = this.readPersisted() ?? config.primary;
    makeAutoObservable<this, 'transition' | 'storage'>(
      this,
      // The configuration is replaced whole, never edited, and its entries go
      // to the client library as plain objects.
      { config: observableRef, transition: false, storage: false, persistKey: false },
      { autoBind: true },
    );
  }

  get currentRegion(): RegionEntry {
    return this.config.regions[this.currentRegionCode] as RegionEntry;
  }

  get capabilities() {
    return this.config.capabilities;
  }

  get environment(): string {
    return this.config.environment || DEFAULT_ENVIRONMENT;
  }

  get availableRegions(): AvailableRegion[] {
    return Object.entries(this.config.regions).map(([code, config]) => ({ code, config }));
  }

  regionPersistKey(): string {
    return `${this.persistKey}.${this.environment}`;
  }

  setTransition(hooks: RegionTransition): void {
    this.transition = { ...this.transition, ...hooks };
  }

  setRuntime(runtime: RegionRuntime | null): void {
    this.runtime = runtime;
  }

  readPersisted(): string | null {
    if (this.storage === null) return null;
    const read = (key: string): string | null => {
      try {
        return this.storage?.getItem(key) ?? null;
      } catch {
        return null;
      }
    };
    const current = read(this.regionPersistKey());
    if (hasRegion(this.config, current)) return current;
    // Read for installations from before the choice was kept per environment;
    // never written or removed.
    const legacy = read(this.persistKey);
    return hasRegion(this.config, legacy) ? legacy : null;
  }

  async changeRegion(code: string): Promise<void> {
    if (code === this.currentRegionCode || !hasRegion(this.config, code)) return;
    await this.applySelection(code);
  }

  async applySelection(code: string): Promise<void> {
    const entry = this.config.regions[code] as RegionEntry;
    const { signOut, onChange } = this.transition;
    try {
      this.runtime?.clear();
      if (signOut) await signOut();
      if (onChange) await onChange(entry, code);
    } catch (reason) {
      logger.warn('regionStore: change failed', { region: code, error: errorText(reason) });
      throw reason;
    }
    this.setCurrent(code);
    try {
      this.storage?.setItem(this.regionPersistKey(), code);
    } catch (reason) {
      // The change stands for this run even when it cannot be kept.
      logger.warn('regionStore: persist failed', { region: code, error: errorText(reason) });
    }
    logger.info('regionStore: region changed', { region: code });
  }

  private setCurrent(code: string): void {
    this.currentRegionCode = code;
  }
}

export const regionStore = new RegionStore(testRegionConfigOverride() ?? loadRegionConfig());
