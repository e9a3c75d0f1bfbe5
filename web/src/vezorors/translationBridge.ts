// Delivers the translations of one subscribed language to the overlay windows
// of the session that show a language of the same family, and plays demo
// captions into one overlay window so the host can place and style it without
// a live session. Demo captions reach the window only, never the overlay server.
import {
  startInterval,
  stopInterval,
  type ClearIntervalFn,
  type SetIntervalFn,
  type TimerHandle,
} from '../foundation/timers';
import { resolveCaptionLanguages, vezororWindowLabel, type VezororRecord } from './model';
import type { TranslationEvent } from './obsPublisher';
import { overlaysStore } from './overlaysStore';

export interface BridgeOverlays {
  listForSession(sessionId: string): VezororRecord[];
  getById(vezororId: string): VezororRecord | undefined;
}

export interface BridgeEmitApi {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
}

export interface TranslationBridgeOptions {
  store: BridgeOverlays;
  emitApi?: BridgeEmitApi;
  demoIntervalMs?: number;
  setIntervalFn?: SetIntervalFn;
  clearIntervalFn?: ClearIntervalFn;
}

export interface DemoTranslation {
  resultId: string;
  translatedText: string;
  originalText: string;
  isPartial: false;
  language: string;
  targetLanguage: string;
  speaker: null;
}

export const DEMO_INTERVAL_MS = 2500;

export const demoSentences: Readonly<Record<'en' | 'ar', readonly string[]>> = Object.freeze({
  en: [
    'Welcome to this morning\u2019s gathering \u2014 we are glad you are here.',
    'Please stand with us as we read from the Gospel of John, chapter one.',
    'The Lord is my shepherd; I shall not want.',
  ],
  ar: [
    'مرحباً بكم في اجتماع هذا الصباح، ونحن فرحون بحضوركم.',
    'الرب راعي فلا يعوزني شيء.',
    'لنقف معاً للقراءة من إنجيل يوحنا.',
  ],
});

export const translationEventName = (vezororId: string): string => `vezoror-translation:${vezororId}`;

/** The language family of a code: the text before the first "-", lower-cased. */
export function primarySubtag(code: string): string {
  return code.split('-', 1)[0]!.toLowerCase();
}

// The framework's send-to-window, loaded on first use; a window that is gone misses the event.
const frameworkEmitApi: BridgeEmitApi = {
  async emitTo(label, event, payload) {
    const { emitTo } = await import('../platform/event');
    await emitTo(label, event, payload);
  },
};

export class TranslationBridge {
  readonly timers = new Map<string, TimerHandle>();
  private readonly store: BridgeOverlays;
  private readonly emitApi: BridgeEmitApi;
  private readonly demoIntervalMs: number;
  private readonly setIntervalFn: SetIntervalFn;
  private readonly clearIntervalFn: ClearIntervalFn;

  constructor(options: TranslationBridgeOptions) {
    this.store = options.store;
    this.emitApi = options.emitApi ?? frameworkEmitApi;
    this.demoIntervalMs = options.demoIntervalMs ?? DEMO_INTERVAL_MS;
    this.setIntervalFn = options.setIntervalFn ?? startInterval;
    this.clearIntervalFn = options.clearIntervalFn ?? stopInterval;
  }

  async emitTranslationToVezoror(
    record: Pick<VezororRecord, 'sessionId' | 'vezororId'>,
    payload: TranslationEvent | DemoTranslation,
  ): Promise<void> {
    try {
      await this.emitApi.emitTo(
        vezororWindowLabel(record.sessionId, record.vezororId),
        translationEventName(record.vezororId),
        payload,
      );
    } catch {
      // A window that cannot be reached misses this caption; the others still get theirs.
    }
  }

  async publishTranslation(sessionId: string, language: string, event: TranslationEvent): Promise<void> {
    const family = primarySubtag(language);
    const matching = this.store
      .listForSession(sessionId)
      .filter((record) =>
        resolveCaptionLanguages(record.composition, record.language).some(
          (code) => primarySubtag(code) === family,
        ),
      );
    for (const record of matching) await this.emitTranslationToVezoror(record, event);
  }

  startDemo(vezororId: string): void {
    this.stopDemo(vezororId);
    const record = this.store.getById(vezororId);
    if (!record) return;
    const sentences = primarySubtag(record.language) === 'ar' ? demoSentences.ar : demoSentences.en;
    let n = 0;
    const tick = () => {
      const current = this.store.getById(vezororId);
      if (!current) {
        this.stopDemo(vezororId);
        return;
      }
      const language = resolveCaptionLanguages(current.composition, current.language)[0] ?? current.language;
      const sentence = sentences[n % sentences.length]!;
      void this.emitTranslationToVezoror(current, {
        resultId: `demo-${vezororId}-${n}`,
        translatedText: sentence,
        originalText: sentence,
        isPartial: false,
        language,
        targetLanguage: language,
        speaker: null,
      });
      n += 1;
    };
    tick();
    this.timers.set(vezororId, this.setIntervalFn(tick, this.demoIntervalMs));
  }

  stopDemo(vezororId: string): void {
    const handle = this.timers.get(vezororId);
    if (handle === undefined) return;
    this.clearIntervalFn(handle);
    this.timers.delete(vezororId);
  }
}

/** The one bridge of the control window, shared by the orchestration and the overlay list. */
export const translationBridge = new TranslationBridge({ store: overlaysStore });
