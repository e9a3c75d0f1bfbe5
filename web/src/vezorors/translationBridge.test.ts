import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildVezororRecord, type VezororRecord, type VezororRecordInput } from './model';
import { demoSentences, TranslationBridge, type BridgeEmitApi } from './translationBridge';

function overlays(inputs: VezororRecordInput[]) {
  const records = new Map<string, VezororRecord>(
    inputs.map((input) => {
      const record = buildVezororRecord(input);
      return [record.vezororId, record];
    }),
  );
  return {
    records,
    listForSession: (sessionId: string) => [...records.values()].filter((r) => r.sessionId === sessionId),
    getById: (vezororId: string) => records.get(vezororId),
  };
}

/** Records every event sent; a label in `failing` rejects its emit. */
function recordingEmit(failing: string[] = []) {
  const sent: [string, string, unknown][] = [];
  const api: BridgeEmitApi = {
    emitTo: vi.fn(async (label: string, event: string, payload: unknown) => {
      if (failing.includes(label)) throw new Error('window gone');
      sent.push([label, event, payload]);
    }),
  };
  return { sent, api };
}

describe('translationBridge.publishTranslation', () => {
  const store = overlays([
    { sessionId: 's1', vezororId: 'pt-br', language: 'pt-br' },
    { sessionId: 's1', vezororId: 'pair', composition: { showCaptions: true, languages: ['de', 'pt'] } },
    { sessionId: 's1', vezororId: 'en', language: 'en' },
    { sessionId: 's1', vezororId: 'count', type: 'viewer-count', language: 'pt' },
    { sessionId: 's2', vezororId: 'other', language: 'pt' },
  ]);

  it.each([
    ['pt', ['pt-br', 'pair']],
    ['pt-BR', ['pt-br', 'pair']],
    ['pt-pt', ['pt-br', 'pair']],
    ['en', ['en']],
    ['en-US', ['en']],
    ['fr', []],
  ])('delivers a %s translation to %j', async (language, expected) => {
    const { sent, api } = recordingEmit();
    const event = { sessionId: 's1', resultId: 'r1', translatedText: 'x', language };
    await new TranslationBridge({ store, emitApi: api }).publishTranslation('s1', language, event);
    expect(sent.map(([label]) => label)).toEqual(expected.map((id) => `ov-s1-${id}`));
    for (const [label, name, payload] of sent) {
      expect(name).toBe(`vezoror-translation:${label.slice('ov-s1-'.length)}`);
      expect(payload).toBe(event);
    }
  });

  it('awaits each window in turn and carries on past one that fails', async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    const first = new Promise<void>((resolve) => (release = resolve));
    const api: BridgeEmitApi = {
      async emitTo(label) {
        order.push(`start ${label}`);
        if (label === 'ov-s1-pt-br') await first;
        if (label === 'ov-s1-pair') throw new Error('gone');
        order.push(`end ${label}`);
      },
    };
    const store2 = overlays([
      { sessionId: 's1', vezororId: 'pt-br', language: 'pt-br' },
      { sessionId: 's1', vezororId: 'pair', language: 'pt' },
      { sessionId: 's1', vezororId: 'third', language: 'pt' },
    ]);
    const done = new TranslationBridge({ store: store2, emitApi: api }).publishTranslation('s1', 'pt', {});
    await Promise.resolve();
    expect(order).toEqual(['start ov-s1-pt-br']);
    release();
    await expect(done).resolves.toBeUndefined();
    expect(order).toEqual([
      'start ov-s1-pt-br',
      'end ov-s1-pt-br',
      'start ov-s1-pair',
      'start ov-s1-third',
      'end ov-s1-third',
    ]);
  });
});

describe('translationBridge demo', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const demo = (inputs: VezororRecordInput[]) => {
    const store = overlays(inputs);
    const { sent, api } = recordingEmit();
    const bridge = new TranslationBridge({ store, emitApi: api });
    return { store, sent, bridge };
  };

  it.each([
    ['en', 'en', demoSentences.en],
    ['ar', 'ar', demoSentences.ar],
    ['fr', 'fr', demoSentences.en],
  ])(
    'an overlay in %s cycles through its sentences every 2500 ms',
    async (language, captionLanguage, sentences) => {
      const { sent, bridge } = demo([{ sessionId: 's1', vezororId: 'o1', language }]);
      bridge.startDemo('o1');
      await vi.advanceTimersByTimeAsync(2500 * 4);
      expect(sent.map(([, , payload]) => payload)).toEqual(
        [0, 1, 2, 3, 4].map((n) => ({
          resultId: `demo-o1-${n}`,
          translatedText: sentences[n % 3],
          originalText: sentences[n % 3],
          isPartial: false,
          language: captionLanguage,
          targetLanguage: captionLanguage,
          speaker: null,
        })),
      );
      expect(sent.every(([label, name]) => label === 'ov-s1-o1' && name === 'vezoror-translation:o1')).toBe(
        true,
      );
      bridge.stopDemo('o1');
    },
  );

  it('writes the English sentences with the typographic apostrophe and dash', () => {
    expect(demoSentences.en[0]).toBe(
      'Welcome to this morning\u2019s gathering \u2014 we are glad you are here.',
    );
  });

  it("captions in the overlay's first caption language", async () => {
    const { sent, bridge } = demo([
      {
        sessionId: 's1',
        vezororId: 'o1',
        language: 'ar',
        composition: { showCaptions: true, languages: ['es', 'ar'] },
      },
    ]);
    bridge.startDemo('o1');
    expect(sent[0]?.[2]).toMatchObject({
      language: 'es',
      targetLanguage: 'es',
      translatedText: demoSentences.ar[0],
    });
    bridge.stopDemo('o1');
  });

  it('restarts at sentence 0 with one interval, and stops once the overlay is gone', async () => {
    const { store, sent, bridge } = demo([{ sessionId: 's1', vezororId: 'o1', language: 'en' }]);
    bridge.startDemo('o1');
    await vi.advanceTimersByTimeAsync(2500);
    bridge.startDemo('o1');
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(2500);
    expect(sent.map(([, , p]) => (p as { resultId: string }).resultId)).toEqual([
      'demo-o1-0',
      'demo-o1-1',
      'demo-o1-0',
      'demo-o1-1',
    ]);
    store.records.delete('o1');
    await vi.advanceTimersByTimeAsync(2500);
    expect(bridge.timers.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(sent).toHaveLength(4);
  });

  it('does nothing for an unknown overlay, and stopDemo of a stopped one is harmless', () => {
    const { sent, bridge } = demo([]);
    bridge.startDemo('missing');
    bridge.stopDemo('missing');
    expect(sent).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
