// Named snapshots of the create-session form, one list for every host and
// region; a preset belongs to a venue only through its venueId.
import { makeAutoObservable } from 'mobx';
import type { PresetRecord, SessionFormDraft } from '../../foundation/cloud';
import { errorText, logger } from '../../foundation/logger';
import { pageLocalStorage, type KeyValueStorage } from './storage';

export type { PresetRecord } from '../../foundation/cloud';

export const PRESETS_STORAGE_KEY = 'vezoror.presets';

/** Schedule times and the Wi-Fi secrets never go into a preset. */
export function blankPresetDraft(draft: Partial<SessionFormDraft>): Partial<SessionFormDraft> {
  return { ...draft, expectedStartAt: '', expectedEndAt: '', wifiNetworkName: '', wifiPassword: '' };
}

export interface PresetsStoreOptions {
  /** null keeps the presets in memory only. */
  storage?: KeyValueStorage | null;
  randomUUID?: () => string;
}

export interface SavePresetInput {
  name: string;
  venueId: string;
  draft: Partial<SessionFormDraft>;
}

export interface PresetPatch {
  name?: string;
  draft?: Partial<SessionFormDraft>;
}

function load(storage: KeyValueStorage | null): PresetRecord[] {
  if (!storage) return [];
  try {
    const text = storage.getItem(PRESETS_STORAGE_KEY);
    if (text === null) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as PresetRecord[]) : [];
  } catch {
    return [];
  }
}

export class PresetsStore {
  presets: PresetRecord[];

  #storage: KeyValueStorage | null;
  #randomUUID: () => string;

  constructor(options: PresetsStoreOptions = {}) {
    this.#storage = options.storage === undefined ? pageLocalStorage() : options.storage;
    this.#randomUUID = options.randomUUID ?? (() => crypto.randomUUID());
    this.presets = load(this.#storage);
    makeAutoObservable(this, {}, { autoBind: true });
  }

  list(venueId: string): PresetRecord[] {
    return this.presets.filter((preset) => preset?.venueId === venueId);
  }

  save({ name, venueId, draft }: SavePresetInput): PresetRecord {
    const record: PresetRecord = { id: this.#randomUUID(), name, venueId, draft: blankPresetDraft(draft) };
    this.presets = [...this.presets, record];
    this.write();
    return record;
  }

  update(id: string, patch: PresetPatch): void {
    this.presets = this.presets.map((preset) =>
      preset?.id === id
        ? {
            ...preset,
            name: patch.name ?? preset.name,
            draft: patch.draft ? blankPresetDraft(patch.draft) : preset.draft,
          }
        : preset,
    );
    this.write();
  }

  remove(id: string): void {
    this.presets = this.presets.filter((preset) => preset?.id !== id);
    this.write();
  }

  private write(): void {
    if (!this.#storage) return;
    try {
      this.#storage.setItem(PRESETS_STORAGE_KEY, JSON.stringify(this.presets));
    } catch (error) {
      // The list stays in memory for this run.
      logger.warn('presetsStore: saving failed', { error: errorText(error) });
    }
  }
}

export const presetsStore = new PresetsStore();
