// @vitest-environment node
import { reaction } from 'mobx';
import { describe, expect, it } from 'vitest';
import { TranslationBuffer, translationBuffer } from './translationBuffer';
import type { TranslationEvent } from './types';

const event = (
  resultId: string,
  translatedText: string,
  isPartial: boolean,
  extra: Partial<TranslationEvent> = {},
): TranslationEvent => ({
  resultId,
  translatedText,
  originalText: `src:${translatedText}`,
  isPartial,
  targetLanguage: 'es',
  ...extra,
});

const summary = (list: readonly TranslationEvent[]) =>
  list.map((entry) => `${entry.resultId}:${entry.translatedText}:${entry.isPartial ? 'p' : 'f'}`);

describe('translationBuffer merges the updates of one result into one entry', () => {
  it.each([
    [
      'a longer late partial replaces a final, which stays final',
      [event('r1', 'Hola', false), event('r1', 'Hola amigos', true)],
      ['r1:Hola amigos:f'],
    ],
    [
      'a late partial no longer than the final is ignored',
      [event('r1', 'Hola amigos', false), event('r1', 'Hola amigo', true), event('r1', 'Hola amigos', true)],
      ['r1:Hola amigos:f'],
    ],
    [
      'a final replaces its partial where it stands',
      [event('r1', 'Hol', true), event('r2', 'Otro', true), event('r1', 'Hola.', false)],
      ['r1:Hola.:f', 'r2:Otro:p'],
    ],
    [
      'a final replaces a final, even a shorter one',
      [event('r1', 'Hola amigos', false), event('r1', 'Hola', false)],
      ['r1:Hola:f'],
    ],
    [
      'a partial with other text replaces a partial',
      [event('r1', 'Hola', true), event('r1', 'Halo', true)],
      ['r1:Halo:p'],
    ],
    [
      'one result in two languages makes two entries; one without a language updates the first',
      [
        event('r1', 'Bonjour', true, { targetLanguage: 'fr' }),
        event('r1', 'Hallo', true, { targetLanguage: 'de-AT' }),
        event('r1', 'Bonjour à tous', true, { targetLanguage: null, language: null }),
      ],
      ['r1:Bonjour à tous:p', 'r1:Hallo:p'],
    ],
    [
      'language falls back to the event language, by primary subtag',
      [
        event('r1', 'Olá', true, { targetLanguage: undefined, language: 'pt-BR' }),
        event('r1', 'Olá a todos', true, { targetLanguage: 'PT' }),
      ],
      ['r1:Olá a todos:p'],
    ],
  ])('%s', (_name, events, expected) => {
    const buffer = new TranslationBuffer({ maxTranslationsInMemory: 50 });
    for (const item of events) buffer.addTranslation('s1', 'es', item);
    expect(summary(buffer.getTranslations('s1', 'es'))).toEqual(expected);
  });

  it('stores no new list for an identical partial or an ignored late partial, so nothing redraws', () => {
    const buffer = translationBuffer({ maxTranslationsInMemory: 50 });
    const seen: number[] = [];
    const stop = reaction(
      () => buffer.getTranslations('s1', 'es'),
      (list) => seen.push(list.length),
    );
    buffer.addTranslation('s1', 'es', event('r1', 'Hola', true));
    const first = buffer.getTranslations('s1', 'es');
    buffer.addTranslation('s1', 'es', event('r1', 'Hola', true));
    buffer.addTranslation('s2', 'es', event('r9', 'Otro', true));
    expect(buffer.getTranslations('s1', 'es')).toBe(first);
    buffer.addTranslation('s1', 'es', event('r1', 'Hola', false));
    buffer.addTranslation('s1', 'es', event('r1', 'Ho', true));
    expect(seen).toEqual([1, 1]);
    expect(summary(first)).toEqual(['r1:Hola:p']);
    stop();
  });

  it('drops the oldest result at the 51st, even one updated last', () => {
    const buffer = new TranslationBuffer({ maxTranslationsInMemory: 50 });
    for (let n = 0; n < 50; n += 1) buffer.addTranslation('s1', 'es', event(`r${n}`, `t${n}`, false));
    buffer.addTranslation('s1', 'es', event('r0', 't0 again', false));
    expect(buffer.getTranslations('s1', 'es')[0]!.translatedText).toBe('t0 again');
    buffer.addTranslation('s1', 'es', event('r50', 't50', false));
    const list = buffer.getTranslations('s1', 'es');
    expect(list).toHaveLength(50);
    expect(list[0]!.resultId).toBe('r1');
    expect(list.at(-1)!.resultId).toBe('r50');
  });

  it('keys buckets by session and the language exactly as given', () => {
    const buffer = new TranslationBuffer({ maxTranslationsInMemory: 50 });
    buffer.addTranslation('s1', 'pt-BR', event('r1', 'Olá', false, { extra: 'rides along' }));
    expect(buffer.getTranslations('s1', 'pt-br')).toEqual([]);
    expect(buffer.getTranslations('s2', 'pt-BR')).toEqual([]);
    expect(buffer.getTranslations('s1', 'pt-BR')[0]).toMatchObject({ extra: 'rides along' });
  });
});

describe('translationBuffer languages and limit', () => {
  it('derives the right-to-left codes from the caption languages', () => {
    const buffer = new TranslationBuffer({ maxTranslationsInMemory: 50 });
    expect([...buffer.rtlLanguageCodes]).toEqual([]);
    buffer.setTranslateLanguages([
      { code: 'ar', rtl: true },
      { code: 'en', rtl: false },
      { code: 'he', rtl: true },
    ]);
    expect([...buffer.rtlLanguageCodes]).toEqual(['ar', 'he']);
  });

  it.each([
    [3, [1, 2, 3], [1, 2, 3]],
    [2, [1, 2, 3], [2, 3]],
    [0, [1], []],
  ])('trimToLimit with limit %i of %j gives %j', (limit, list, expected) => {
    const buffer = new TranslationBuffer({ maxTranslationsInMemory: limit });
    const result = buffer.trimToLimit(list);
    expect(result).toEqual(expected);
    if (list.length <= limit) expect(result).toBe(list);
  });
});
