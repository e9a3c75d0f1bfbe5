// The translations one overlay window has received, one list per session and
// caption language. Each result keeps the place where it first arrived; its
// later updates replace it there. Every change stores a new list, so a list
// handed out earlier never changes and readers compare lists by identity.
import { makeAutoObservable, observableRef, observableShallow } from 'mobx';
import { primarySubtag, type TranslationEvent } from './types';

export interface TranslateLanguage {
  code: string;
  rtl: boolean;
}

export interface TranslationBufferOptions {
  maxTranslationsInMemory: number;
}

const EMPTY: readonly TranslationEvent[] = Object.freeze([]);

/** The event's language, or null when it names none (an event without one matches any language). */
function eventLanguage(event: TranslationEvent): string | null {
  const value = event.targetLanguage ?? event.language;
  return typeof value === 'string' && value !== '' ? primarySubtag(value) : null;
}

export function isSameResult(a: TranslationEvent, b: TranslationEvent): boolean {
  if (a.resultId !== b.resultId) return false;
  const left = eventLanguage(a);
  const right = eventLanguage(b);
  return left === null || right === null || left === right;
}

/** The list itself when it holds at most `limit` entries, else its last `limit` entries. */
export function trimToLimit<T>(list: readonly T[], limit: number): readonly T[] {
  return list.length <= limit ? list : list.slice(list.length - limit);
}

const bucketKey = (sessionId: string, language: string) => `${sessionId}::${language}`;

export class TranslationBuffer {
  readonly maxTranslationsInMemory: number;
  readonly buckets = new Map<string, readonly TranslationEvent[]>();
  translateLanguages: readonly TranslateLanguage[] = [];

  constructor(options: TranslationBufferOptions) {
    this.maxTranslationsInMemory = options.maxTranslationsInMemory;
    makeAutoObservable<this>(
      this,
      { maxTranslationsInMemory: false, buckets: observableShallow, translateLanguages: observableRef },
      { autoBind: true },
    );
  }

  get rtlLanguageCodes(): ReadonlySet<string> {
    return new Set(
      this.translateLanguages.filter((language) => language.rtl).map((language) => language.code),
    );
  }

  addTranslation(sessionId: string, language: string, event: TranslationEvent): void {
    const key = bucketKey(sessionId, language);
    const list = [...(this.buckets.get(key) ?? EMPTY)];
    const index = list.findIndex((entry) => isSameResult(entry, event));
    if (index < 0) {
      list.push(event);
    } else {
      const stored = list[index]!;
      if (!stored.isPartial && event.isPartial) {
        // A final is never shortened or turned back into a partial by a late partial.
        if (event.translatedText.length <= stored.translatedText.length) return;
        list[index] = { ...event, isPartial: false };
      } else if (
        stored.isPartial &&
        event.isPartial &&
        stored.translatedText === event.translatedText &&
        stored.originalText === event.originalText
      ) {
        return;
      } else {
        list[index] = event;
      }
    }
    this.buckets.set(key, Object.freeze(this.trimToLimit(list)));
  }

  getTranslations(sessionId: string, language: string): readonly TranslationEvent[] {
    return this.buckets.get(bucketKey(sessionId, language)) ?? EMPTY;
  }

  setTranslateLanguages(languages: readonly TranslateLanguage[]): void {
    this.translateLanguages = languages.map(({ code, rtl }) => ({ code, rtl }));
  }

  trimToLimit<T>(list: readonly T[]): readonly T[] {
    return trimToLimit(list, this.maxTranslationsInMemory);
  }
}

/** A buffer of its own for one overlay window (the window passes 50). */
export const translationBuffer = (options: TranslationBufferOptions): TranslationBuffer =>
  new TranslationBuffer(options);
