// Saved overlay layouts: named sets of overlay settings per venue, kept in
// web storage. Applying one re-creates each overlay under the id it had when
// the layout was saved, so its browser-source address stays the same.
import { makeAutoObservable } from 'mobx';
import { logger } from '../foundation/logger';
import {
  buildComposition,
  normalizeGeometry,
  normalizeObsSize,
  vezororTypes,
  type ObsSize,
  type PartialOf,
  type VezororAppearance,
  type VezororComposition,
  type VezororGeometry,
  type VezororPosition,
  type VezororRecord,
  type WindowPosition,
} from './model';

export const LAYOUTS_STORAGE_KEY = 'vezoror.layouts';
export const MALFORMED_LAYOUT = 'malformed-layout';

export interface LayoutScope {
  environment: string;
  region: string;
  userId: string;
}

export interface LayoutItem {
  outputId: string;
  type: string;
  language: string;
  appearance: VezororAppearance;
  position: VezororPosition;
  composition: VezororComposition;
  geometry: VezororGeometry;
  obsSize: ObsSize;
  windowPosition: WindowPosition | null;
}

export interface VezororLayout {
  id: string;
  name: string;
  venueId: string;
  scope?: LayoutScope;
  items: LayoutItem[];
  /** Keys written by other versions stay as they were. */
  [extra: string]: unknown;
}

export interface LayoutStorage {
  load(): unknown[];
  persist(list: readonly VezororLayout[]): void;
}

export interface SaveLayoutInput {
  name: string;
  venueId: string;
  scope?: LayoutScope | null;
  overlays: readonly VezororRecord[];
}

export type LayoutAdder = (item: LayoutItem) => Promise<unknown>;

export interface LayoutsStoreOptions {
  storage?: LayoutStorage;
  randomUUID?: () => string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

function webStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const localLayoutStorage: LayoutStorage = {
  load() {
    const storage = webStorage();
    if (!storage) return [];
    const text = storage.getItem(LAYOUTS_STORAGE_KEY);
    if (text === null) return [];
    try {
      const parsed: unknown = JSON.parse(text);
      return Array.isArray(parsed) ? parsed : [];
    } catch {
      return [];
    }
  },
  persist(list) {
    const storage = webStorage();
    if (!storage) return;
    storage.setItem(LAYOUTS_STORAGE_KEY, JSON.stringify(list));
  },
};

/** With no scope given every layout matches; otherwise all three texts must be equal. */
export function layoutScopeMatches(stored: unknown, scope?: LayoutScope | null): boolean {
  if (!scope) return true;
  if (!isObject(stored)) return false;
  return (
    stored.environment === scope.environment &&
    stored.region === scope.region &&
    stored.userId === scope.userId
  );
}

export interface NormalisedItem {
  item: LayoutItem;
  migrated: boolean;
}

export function normaliseLayoutItem(
  raw: unknown,
  randomUUID: () => string = () => crypto.randomUUID(),
): NormalisedItem | null {
  if (!isObject(raw)) return null;
  const { type, language, appearance, position } = raw;
  if (typeof type !== 'string' || !(vezororTypes as readonly string[]).includes(type)) return null;
  if (typeof language !== 'string') return null;
  if (appearance === undefined || appearance === null || position === undefined || position === null)
    return null;
  const hasId = nonEmptyText(raw.outputId);
  const hasComposition = isObject(raw.composition);
  const composition = buildComposition(
    type,
    language,
    hasComposition ? (raw.composition as PartialOf<VezororComposition>) : undefined,
  );
  const stored = raw.windowPosition;
  const windowPosition =
    isObject(stored) && typeof stored.x === 'number' && typeof stored.y === 'number'
      ? { x: stored.x, y: stored.y }
      : null;
  return {
    item: {
      outputId: hasId ? (raw.outputId as string) : randomUUID(),
      type,
      language,
      appearance: appearance as VezororAppearance,
      position: position as VezororPosition,
      composition,
      geometry: normalizeGeometry(isObject(raw.geometry) ? raw.geometry : undefined),
      obsSize: normalizeObsSize(isObject(raw.obsSize) ? raw.obsSize : undefined, composition),
      windowPosition,
    },
    migrated: !hasId || !hasComposition,
  };
}

export interface MigrationResult {
  layouts: VezororLayout[];
  migrated: boolean;
  skipped: boolean;
}

export function migrateLayouts(
  stored: readonly unknown[],
  randomUUID: () => string = () => crypto.randomUUID(),
): MigrationResult {
  const layouts: VezororLayout[] = [];
  let migrated = false;
  let skipped = false;
  for (const entry of stored) {
    if (!isObject(entry) || typeof entry.id !== 'string' || typeof entry.venueId !== 'string') {
      skipped = true;
      continue;
    }
    if (!Array.isArray(entry.items)) {
      skipped = true;
      continue;
    }
    const items: LayoutItem[] = [];
    for (const raw of entry.items) {
      const result = normaliseLayoutItem(raw, randomUUID);
      if (result === null) {
        skipped = true;
        continue;
      }
      if (result.migrated) migrated = true;
      items.push(result.item);
    }
    layouts.push({ ...entry, items } as VezororLayout);
  }
  return { layouts, migrated, skipped };
}

export function toLayoutItem(record: VezororRecord): LayoutItem {
  return {
    outputId: record.vezororId,
    type: record.type,
    language: record.language,
    appearance: record.appearance,
    position: record.position,
    composition: record.composition,
    geometry: record.geometry,
    obsSize: record.obsSize,
    windowPosition: record.windowPosition ?? null,
  };
}

export class LayoutsStore {
  layouts: VezororLayout[] = [];
  hydrateError: string | null = null;
  hydrated = false;
  readonly storage: LayoutStorage;
  readonly randomUUID: () => string;

  constructor(options: LayoutsStoreOptions = {}) {
    this.storage = options.storage ?? localLayoutStorage;
    this.randomUUID = options.randomUUID ?? (() => crypto.randomUUID());
    makeAutoObservable<this>(this, { storage: false, randomUUID: false }, { autoBind: true });
  }

  hydrate(): void {
    if (this.hydrated) return;
    const result = migrateLayouts(this.storage.load(), this.randomUUID);
    this.layouts = result.layouts;
    this.hydrateError = result.skipped ? MALFORMED_LAYOUT : null;
    this.hydrated = true;
    // Repaired items keep the ids the loader gave them on the next start.
    if (result.migrated) this.persist();
  }

  list(venueId: string, scope?: LayoutScope | null): VezororLayout[] {
    return this.layouts.filter(
      (layout) => layout.venueId === venueId && layoutScopeMatches(layout.scope, scope),
    );
  }

  save({ name, venueId, scope, overlays }: SaveLayoutInput): VezororLayout {
    const layout: VezororLayout = {
      id: this.randomUUID(),
      name: name.trim(),
      venueId,
      ...(scope
        ? { scope: { environment: scope.environment, region: scope.region, userId: scope.userId } }
        : {}),
      items: overlays.map(toLayoutItem),
    };
    this.layouts = [...this.layouts, layout];
    this.persist();
    return layout;
  }

  update(
    layoutId: string,
    { name, overlays }: { name: string; overlays: readonly VezororRecord[] },
  ): VezororLayout | undefined {
    const index = this.layouts.findIndex((layout) => layout.id === layoutId);
    if (index < 0) return undefined;
    const updated: VezororLayout = {
      ...this.layouts[index],
      name: name.trim(),
      items: overlays.map(toLayoutItem),
    } as VezororLayout;
    this.layouts = this.layouts.map((layout, at) => (at === index ? updated : layout));
    this.persist();
    return updated;
  }

  remove(layoutId: string): void {
    this.layouts = this.layouts.filter((layout) => layout.id !== layoutId);
    this.persist();
  }

  /** Adds the items one after another; a failing adder ends it there and the failure is passed on. */
  async apply(
    layoutId: string,
    sessionId: string,
    adder: LayoutAdder,
    scope?: LayoutScope | null,
  ): Promise<void> {
    if (!this.hydrated) this.hydrate();
    const layout = this.layouts.find((entry) => entry.id === layoutId);
    if (!layout || !layoutScopeMatches(layout.scope, scope)) return;
    logger.info('layoutsStore: applying layout', { layoutId, sessionId, items: layout.items.length });
    const items = [...layout.items];
    for (const item of items) {
      await adder(item);
    }
  }

  private persist(): void {
    this.storage.persist(this.layouts);
  }
}

export const layoutsStore = new LayoutsStore();
