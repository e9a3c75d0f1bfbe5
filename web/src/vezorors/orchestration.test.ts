import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import type { SubscriptionHandlers, SubscriptionSpec } from '../foundation/realtime/bridge';
import { SubscriptionManager } from '../foundation/realtime/subscriptionManager';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { buildVezororRecord, type VezororRecord } from './model';
import { ObsPublisher, type TranslationEvent } from './obsPublisher';
import {
  UNCONFIGURED_VEZOROR_ID,
  VezororOrchestration,
  configFrameBody,
  configureVezororOrchestration,
  getVezororOrchestration,
  overlaysAdapter,
  requestedCaptionLanguages,
  type OrchestrationSubscriptions,
  type VezororOrchestrationDeps,
} from './orchestration';
import { VezororsStore, type VezororUpdatePatch } from './overlaysStore';
import {
  vezororViewerDemand,
  viewerDemandGate,
  type HostMonitorApi,
  type ViewerDemand,
} from './viewerDemand';

type Failures = Map<string, unknown>;

/** Fails the named call with the stored reason; a reason stays until deleted. */
function failIfAsked(failures: Failures, name: string): void {
  if (failures.has(name)) throw failures.get(name);
}

/** A subscription manager that records into the journal and delivers on demand. */
function fakeSubscriptions(journal: string[], failures: Failures) {
  const open = new Map<string, SubscriptionHandlers>();
  const dropListeners = new Set<() => void>();
  const subscriptions = {
    open,
    register(
      id: string,
      _query: unknown,
      variables: Record<string, unknown>,
      handlers: SubscriptionHandlers,
    ) {
      journal.push(`register ${id}`);
      failIfAsked(failures, `register ${id}`);
      expect(variables).toEqual({
        sessionId: expect.any(String),
        language: expect.any(String),
      });
      expect(Object.keys(handlers)).toEqual(['next']);
      open.set(id, handlers);
    },
    unregister(id: string) {
      journal.push(`unregister ${id}`);
      return open.delete(id);
    },
    onUnregisterAll(listener: () => void) {
      dropListeners.add(listener);
      return () => void dropListeners.delete(listener);
    },
    deliver(id: string, payload: unknown) {
      open.get(id)?.next(payload);
    },
  } satisfies OrchestrationSubscriptions & Record<string, unknown>;
  return subscriptions;
}

function setup(
  options: { viewerDemand?: ViewerDemand | null; subscriptions?: OrchestrationSubscriptions } = {},
) {
  const journal: string[] = [];
  const failures: Failures = new Map();
  const configs: Array<Record<string, unknown>> = [];
  const step = async (entry: string, name = entry) => {
    journal.push(entry);
    failIfAsked(failures, name);
  };
  const windowApi = {
    open: vi.fn((label: string) => step(`open ${label}`, 'open')),
    close: vi.fn((label: string) => step(`close ${label}`, 'close')),
    setClickThrough: vi.fn(async () => undefined),
  };
  const store = new VezororsStore({
    storage: { load: () => [], save: () => undefined },
    windowApi,
    emitApi: { emitTo: async () => undefined },
    windowMoveListener: () => () => undefined,
  });
  const obs = {
    registerVezororTopic: vi.fn((_s: string, v: string) => step(`topic ${v}`, 'registerVezororTopic')),
    unregisterVezororTopic: vi.fn((_s: string, v: string) => step(`untopic ${v}`, 'unregisterVezororTopic')),
    publishTranslationFrame: vi.fn(async (_s: string, v: string, event: TranslationEvent) => {
      journal.push(`frame ${v} ${event.resultId}`);
    }),
    publishConfigFrame: vi.fn(async (_s: string, v: string, body: Record<string, unknown>) => {
      configs.push(body);
      await step(`config ${v}`, 'publishConfigFrame');
    }),
  };
  const bridge = {
    publishTranslation: vi.fn(async (s: string, language: string, event: TranslationEvent) => {
      journal.push(`bridge ${s} ${language} ${event.resultId}`);
    }),
  };
  const demand: ViewerDemand = {
    ensure: vi.fn(async (s: string, language: string) => void journal.push(`ensure ${s} ${language}`)),
    release: vi.fn(async (s: string, language: string) => void journal.push(`release ${s} ${language}`)),
    reconcileNow: vi.fn(async (s: string) => void journal.push(`reconcile ${s}`)),
  };
  const subscriptions = fakeSubscriptions(journal, failures);
  let signedIn: (() => void) | null = null;
  const deps: VezororOrchestrationDeps = {
    subscriptions: options.subscriptions ?? subscriptions,
    overlays: overlaysAdapter(store),
    bridge,
    obs,
    watchSignedIn: (listener) => {
      signedIn = listener;
      return () => {
        signedIn = null;
      };
    },
  };
  const viewerDemand = options.viewerDemand === undefined ? demand : options.viewerDemand;
  if (viewerDemand) deps.viewerDemand = viewerDemand;
  const orchestration = new VezororOrchestration(deps);
  /** The journal entries that begin with one of the prefixes, from `from` on. */
  const seen = (prefixes: string[], from = 0) =>
    journal.slice(from).filter((entry) => prefixes.some((prefix) => entry.startsWith(`${prefix} `)));
  return {
    orchestration,
    store,
    windowApi,
    obs,
    bridge,
    demand,
    subscriptions,
    journal,
    failures,
    configs,
    seen,
    signIn: () => signedIn?.(),
  };
}

const translation = (resultId: string, extra: Partial<TranslationEvent> = {}) => ({
  data: {
    onViewerTranslationUpdate: {
      sessionId: 's1',
      translatedText: 'hola',
      language: 'es',
      targetLanguage: 'es',
      isPartial: false,
      resultId,
      ...extra,
    },
  },
});

const captions = (languages: string[]) => ({ composition: { showCaptions: true, languages } });

/** Every log line of the kind, as message and fields. */
function spyLog(level: 'info' | 'warn') {
  return vi.spyOn(logger, level);
}

const linesOf = (spy: ReturnType<typeof spyLog>, message: string) =>
  spy.mock.calls.filter(([text]) => text === `vezororOrchestration: ${message}`).map(([, fields]) => fields);

let platform: FakePlatform | null = null;

afterEach(() => {
  vi.restoreAllMocks();
  platform?.uninstall();
  platform = null;
});

describe('caption languages and the config body', () => {
  it.each([
    [
      'a caption type without composition keeps the language as given',
      'translation',
      'pt-BR',
      undefined,
      ['pt-BR'],
    ],
    ['"combo" without composition', 'combo', 'es', undefined, ['es']],
    ['"composed" with a composition lacking showCaptions', 'composed', 'FR', { languages: ['de'] }, ['FR']],
    ['"qr" without composition', 'qr', 'es', undefined, []],
    [
      'a composition that shows no captions',
      'translation',
      'es',
      { showCaptions: false, languages: ['es'] },
      [],
    ],
    [
      'composition languages, not normalised',
      'qr',
      'en',
      { showCaptions: true, languages: ['ES', 'fr'] },
      ['ES', 'fr'],
    ],
    [
      'an empty list falls back to the normalised language',
      'flags',
      ' EN ',
      { showCaptions: true, languages: [] },
      ['en'],
    ],
    ['a missing list falls back as well', 'flags', 'de', { showCaptions: true }, ['de']],
    [
      'a fallback that is no code gives none',
      'flags',
      'not a code!',
      { showCaptions: true, languages: [] },
      [],
    ],
  ])('%s', (_name, type, language, composition, expected) => {
    expect(requestedCaptionLanguages(type, language, composition)).toEqual(expected);
  });

  it('the config body drops the ids, keeps the record order, adds stats only when present and the type last', () => {
    const record = buildVezororRecord({ sessionId: 's1', vezororId: 'o1', type: 'combo', language: 'es' });
    const withStats = { ...record, stats: { viewers: 3 } } as unknown as VezororRecord;
    const keys = [
      'language',
      'appearance',
      'position',
      'composition',
      'geometry',
      'obsSize',
      'rtlLanguages',
      'locked',
      'demo',
      'windowPosition',
      'vezororType',
    ];
    expect(Object.keys(configFrameBody(record))).toEqual(keys);
    expect(Object.keys(configFrameBody(withStats))).toEqual([...keys.slice(0, 9), 'stats', ...keys.slice(9)]);
    expect(configFrameBody(record).vezororType).toBe('combo');
  });

  it('the overlays adapter passes exactly the ten keys and answers the requested session and language', async () => {
    const created = buildVezororRecord({ sessionId: 's1', vezororId: 'o9', language: 'es' });
    const store = {
      create: vi.fn(async () => created),
      remove: vi.fn(async () => undefined),
      subscribeToConfigChanges: vi.fn(() => () => undefined),
    };
    const request = {
      sessionId: 's1',
      language: 'ES',
      type: 'translation',
      vezororId: 'o9',
      appearance: { fontSizePx: 50 },
      position: { preset: 'top' },
      composition: { showCaptions: true, languages: ['es'] },
      geometry: { width: 700 },
      obsSize: { preset: '1080p' },
      windowPosition: { x: 1, y: 2 },
      locked: false,
      demo: true,
      stats: { viewers: 1 },
    };
    const answer = await overlaysAdapter(store as never).create(request as never);
    const { locked: _l, demo: _d, stats: _s, ...ten } = request;
    expect(store.create).toHaveBeenCalledWith(ten);
    expect(answer).toEqual({
      vezororId: 'o9',
      sessionId: 's1',
      language: 'ES',
      config: configFrameBody(created),
    });
  });
});

describe('adding and removing overlays', () => {
  it('two "es" overlays share one subscription; the last removal drops it and releases the demand', async () => {
    const t = setup();
    const info = spyLog('info');
    const a = await t.orchestration.addVezoror('s1', 'es');
    const b = await t.orchestration.addVezoror('s1', 'es', 'combo');
    expect(t.seen(['register', 'ensure'])).toEqual(['ensure s1 es', 'register vezoror-lang-s1-es']);
    expect(t.orchestration.held).toEqual(new Set(['vezoror-lang-s1-es']));

    await t.orchestration.removeVezoror(a.vezororId);
    expect(t.seen(['unregister', 'release'])).toEqual([]);
    await t.orchestration.removeVezoror(b.vezororId);
    expect(t.seen(['unregister', 'release'])).toEqual(['unregister vezoror-lang-s1-es', 'release s1 es']);
    expect(linesOf(info, 'unsubscribed (no overlay still needs it)')).toEqual([
      { sessionId: 's1', language: 'es' },
    ]);
    expect(t.orchestration.outputs.size).toBe(0);
    expect(t.orchestration.held.size).toBe(0);
  });

  it.each(['qr', 'viewer-count', 'flags', 'session-info', 'custom-text'])(
    'a "%s" overlay without captions subscribes to nothing but gets its topic and config frame',
    async (type) => {
      const t = setup();
      const added = await t.orchestration.addVezoror('s1', 'es', type, {
        composition: { showCaptions: false, languages: ['es'] },
      });
      expect(t.seen(['register', 'ensure', 'topic', 'config'])).toEqual([
        `topic ${added.vezororId}`,
        `config ${added.vezororId}`,
      ]);
    },
  );

  it('a new overlay: window, subscription, topic and config frame in that order, with the record as body', async () => {
    const t = setup();
    const added = await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    expect(added).toEqual({ vezororId: 'o1', sessionId: 's1', language: 'es' });
    expect(t.seen(['open', 'register', 'topic', 'config'])).toEqual([
      'open ov-s1-o1',
      'register vezoror-lang-s1-es',
      'topic o1',
      'config o1',
    ]);
    expect(t.configs).toEqual([configFrameBody(t.store.getById('o1')!)]);
  });

  it('a failed window creation rejects with the store error and tracks or subscribes nothing', async () => {
    const t = setup();
    t.failures.set('open', new Error('Native overlay window creation failed'));
    await expect(t.orchestration.addVezoror('s1', 'es')).rejects.toThrow(
      'Native overlay window creation failed',
    );
    expect(t.orchestration.outputs.size).toBe(0);
    expect(t.seen(['register', 'topic'])).toEqual([]);
  });

  it.each([
    [
      'the subscription registration',
      'register vezoror-lang-s1-es',
      'GraphQL client did not return a subscription',
    ],
    ['the topic registration', 'registerVezororTopic', 'tabId is required'],
    ['the config frame', 'publishConfigFrame', 'frame.tabId is required'],
  ])('a failure of %s rolls the overlay back and rejects with it', async (_name, failing, message) => {
    const t = setup();
    const warn = spyLog('warn');
    t.failures.set(failing, new Error(message));
    await expect(t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' })).rejects.toThrow(
      message,
    );
    expect(linesOf(warn, 'output creation failed, rolling back')).toEqual([
      { sessionId: 's1', vezororId: 'o1', error: `Error: ${message}` },
    ]);
    expect(t.seen(['untopic', 'close', 'unregister', 'release'])).toEqual([
      'untopic o1',
      'close ov-s1-o1',
      'unregister vezoror-lang-s1-es',
      'release s1 es',
    ]);
    expect(t.orchestration.outputs.size).toBe(0);
    expect(t.orchestration.held.size).toBe(0);
    expect(t.store.overlays).toEqual([]);
  });

  it('a rollback that fails too rejects with the first failure and leaves the overlay retired for later', async () => {
    const t = setup();
    t.failures.set('registerVezororTopic', new Error('topic refused'));
    t.failures.set('close', new Error('window stuck'));
    await expect(t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' })).rejects.toThrow(
      'topic refused',
    );
    expect(t.orchestration.outputs.get('o1')).toMatchObject({ retired: true, removal: undefined });
    t.failures.delete('close');
    await t.orchestration.teardownSession('s1');
    expect(t.orchestration.outputs.size).toBe(0);
  });

  it('adding a tracked overlay again updates it in place, moves its languages and sends two config frames', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1', ...captions(['es']) });
    const from = t.journal.length;
    const again = await t.orchestration.addVezoror('s1', 'fr', 'combo', {
      vezororId: 'o1',
      ...captions(['fr']),
    });
    expect(again).toEqual({ vezororId: 'o1', sessionId: 's1', language: 'fr' });
    expect(t.windowApi.open).toHaveBeenCalledTimes(1);
    // The listener moves the languages during the store's update, then the add moves them from the
    // list it noted before; the repeated release is harmless.
    expect(t.seen(['register', 'unregister', 'config'], from)).toEqual([
      'register vezoror-lang-s1-fr',
      'unregister vezoror-lang-s1-es',
      'config o1',
      'unregister vezoror-lang-s1-es',
      'config o1',
    ]);
    expect(t.orchestration.outputs.get('o1')).toMatchObject({
      language: 'fr',
      type: 'combo',
      captionLanguages: ['fr'],
    });
  });

  it('a failure while adding a tracked overlay again rejects without a rollback', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    const from = t.journal.length;
    t.failures.set('publishConfigFrame', new Error('server gone'));
    await expect(t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' })).rejects.toThrow(
      'server gone',
    );
    expect(t.seen(['untopic', 'close', 'unregister'], from)).toEqual([]);
    expect(t.orchestration.outputs.has('o1')).toBe(true);
  });

  it.each([
    ['with a session hint', { sessionId: 's1' }, ['untopic o7', 'close ov-s1-o7']],
    ['without a hint', undefined, ['close ov-s1-o7']],
  ])('removing an untracked overlay %s', async (_name, hint, expected) => {
    const t = setup();
    await t.store.create({ sessionId: 's1', vezororId: 'o7' });
    await t.orchestration.removeVezoror('o7', hint);
    expect(t.seen(['untopic', 'close'])).toEqual(expected);
  });
});

describe('removal: one per overlay, every step, named failures', () => {
  it('concurrent removals and a teardown share one removal', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    const first = t.orchestration.removeVezoror('o1');
    expect(t.orchestration.removeVezoror('o1')).toBe(first);
    await Promise.all([first, t.orchestration.teardownSession('s1')]);
    expect(t.seen(['untopic', 'close', 'unregister'])).toEqual([
      'untopic o1',
      'close ov-s1-o1',
      'unregister vezoror-lang-s1-es',
    ]);
  });

  it('the overlay is retired before the first wait: no frames, config changes ignored, languages no longer needed', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o2' });
    let letGo!: () => void;
    t.obs.unregisterVezororTopic.mockImplementationOnce(
      () => new Promise<void>((resolve) => (letGo = resolve)),
    );
    const removal = t.orchestration.removeVezoror('o1');
    expect(t.orchestration.outputs.get('o1')?.retired).toBe(true);
    t.subscriptions.deliver('vezoror-lang-s1-es', translation('r1'));
    await t.orchestration.removeVezoror('o2');
    expect(t.seen(['frame', 'unregister'])).toEqual(['frame o2 r1', 'unregister vezoror-lang-s1-es']);
    letGo();
    await removal;
  });

  it('a failed window step names the overlay and the step; the next call repeats all three steps', async () => {
    const t = setup();
    const warn = spyLog('warn');
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.failures.set('close', new Error('window stuck'));
    const from = t.journal.length;
    await expect(t.orchestration.removeVezoror('o1')).rejects.toThrow(
      'vezoror o1 cleanup incomplete (window: window stuck)',
    );
    expect(linesOf(warn, 'output cleanup incomplete')).toEqual([
      { vezororId: 'o1', failures: 'window: window stuck' },
    ]);
    expect(t.orchestration.outputs.get('o1')).toMatchObject({ retired: true, removal: undefined });
    t.failures.delete('close');
    await t.orchestration.removeVezoror('o1');
    expect(t.seen(['untopic', 'close', 'unregister'], from)).toEqual([
      'untopic o1',
      'close ov-s1-o1',
      'unregister vezoror-lang-s1-es',
      'untopic o1',
      'close ov-s1-o1',
      'unregister vezoror-lang-s1-es',
    ]);
    expect(t.orchestration.outputs.size).toBe(0);
  });

  it('every step runs when all fail, and the text joins each record with "; "', async () => {
    const subscriptions = {
      register: () => undefined,
      unregister: () => {
        throw 'realtime closed';
      },
    };
    const t = setup({ subscriptions });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.failures.set('unregisterVezororTopic', new Error('server gone'));
    t.failures.set('close', 'window stuck');
    await expect(t.orchestration.removeVezoror('o1')).rejects.toThrow(
      'vezoror o1 cleanup incomplete (obs-topic: server gone; window: window stuck; subscriptions: realtime closed)',
    );
  });

  it('a teardown removes every overlay of the session at once, never rejects and counts what is left', async () => {
    const t = setup();
    const warn = spyLog('warn');
    for (const id of ['o1', 'o2', 'o3'])
      await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: id });
    await t.orchestration.addVezoror('s2', 'es', 'translation', { vezororId: 'o4' });
    t.windowApi.close.mockImplementation(async (label: string) => {
      if (label !== 'ov-s1-o1') throw new Error('window stuck');
    });
    await expect(t.orchestration.teardownSession('s1')).resolves.toBeUndefined();
    expect(linesOf(warn, 'session teardown left outputs to retry')).toEqual([{ sessionId: 's1', failed: 2 }]);
    expect([...t.orchestration.outputs.keys()]).toEqual(['o2', 'o3', 'o4']);
    expect(t.orchestration.held).toEqual(new Set(['vezoror-lang-s2-es']));
  });
});

describe('translations and config changes', () => {
  it('the bridge gets every translation first; frames go only to overlays showing the exact language', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'plain' });
    await t.orchestration.addVezoror('s1', 'es-MX', 'translation', { vezororId: 'regional' });
    await t.orchestration.addVezoror('s1', 'en', 'combo', { vezororId: 'both', ...captions(['en', 'es']) });
    await t.orchestration.addVezoror('s2', 'es', 'translation', { vezororId: 'elsewhere' });
    t.subscriptions.deliver('vezoror-lang-s1-es', translation('r1'));
    expect(t.seen(['bridge', 'frame'])).toEqual(['bridge s1 es r1', 'frame plain r1', 'frame both r1']);
    expect(t.bridge.publishTranslation).toHaveBeenCalledWith(
      's1',
      'es',
      translation('r1').data.onViewerTranslationUpdate,
    );
  });

  it.each([
    ['no translation field', { data: { other: {} } }],
    ['an empty result id', translation('')],
    ['no result id', translation('x', { resultId: undefined })],
    ['a payload that is no object', 'hola'],
  ])('a payload with %s is dropped', async (_name, payload) => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es');
    t.subscriptions.deliver('vezoror-lang-s1-es', payload);
    expect(t.seen(['bridge', 'frame'])).toEqual([]);
  });

  it('a bare payload is read like a wrapped one and logged with the event languages', async () => {
    const t = setup();
    const info = spyLog('info');
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.subscriptions.deliver('vezoror-lang-s1-es', translation('r2', { language: 'es-ES' }).data);
    expect(t.seen(['frame'])).toEqual(['frame o1 r2']);
    expect(linesOf(info, 'translation received')).toEqual([
      {
        sessionId: 's1',
        language: 'es',
        eventLanguage: 'es-ES',
        eventTargetLanguage: 'es',
        isPartial: false,
      },
    ]);
  });

  it('a composition change subscribes the new language before releasing the old, then sends a config frame', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1', ...captions(['es']) });
    const from = t.journal.length;
    await t.store.update('o1', {
      composition: { showCaptions: true, languages: ['fr'] },
    } as VezororUpdatePatch);
    expect(t.seen(['register', 'unregister', 'config', 'ensure', 'release'], from)).toEqual([
      'ensure s1 fr',
      'register vezoror-lang-s1-fr',
      'unregister vezoror-lang-s1-es',
      'release s1 es',
      'config o1',
    ]);
    expect(t.configs.at(-1)).toEqual(configFrameBody(t.store.getById('o1')!));
  });

  it('config changes of untracked or retired overlays send nothing', async () => {
    const t = setup();
    await t.store.create({ sessionId: 's1', vezororId: 'loose' });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.failures.set('unregisterVezororTopic', new Error('server gone'));
    await t.orchestration.removeVezoror('o1').catch(() => undefined);
    const from = t.journal.length;
    await t.store.update('loose', { locked: false });
    await t.store.update('o1', { locked: false });
    expect(t.seen(['config', 'register'], from)).toEqual([]);
  });

  it('a registration that fails inside the listener fails the store update; the language stays held', async () => {
    const t = setup();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.failures.set('register vezoror-lang-s1-de', new Error('no subscription'));
    const patch = { composition: { showCaptions: true, languages: ['de'] } } as VezororUpdatePatch;
    await expect(t.store.update('o1', patch)).rejects.toThrow('no subscription');
    expect(t.orchestration.outputs.get('o1')?.captionLanguages).toEqual(['de']);
    expect(t.orchestration.held.has('vezoror-lang-s1-de')).toBe(true);
    expect(t.seen(['config'])).toEqual(['config o1']);
  });
});

describe('viewer demand', () => {
  it('a resync with no caption languages does nothing and logs nothing; without a tracker it does nothing', async () => {
    const t = setup();
    const info = spyLog('info');
    await t.orchestration.addVezoror('s1', 'es', 'qr');
    await t.orchestration.resyncViewerDemand('s1');
    expect(linesOf(info, 'resyncing viewer demand after session change')).toEqual([]);
    expect(t.seen(['release', 'ensure'])).toEqual([]);

    const bare = setup({ viewerDemand: null });
    await bare.orchestration.addVezoror('s1', 'es');
    await bare.orchestration.resyncViewerDemand('s1');
    await bare.orchestration.sessionActivated('s1');
    expect(bare.seen(['release', 'ensure', 'reconcile'])).toEqual([]);
  });

  it('a resync releases and ensures each needed language in turn; activation reconciles', async () => {
    const t = setup();
    const info = spyLog('info');
    await t.orchestration.addVezoror('s1', 'es', 'combo', captions(['es', 'fr']));
    await t.orchestration.addVezoror('s1', 'de', 'translation', captions(['fr', 'de']));
    const from = t.journal.length;
    await t.orchestration.resyncViewerDemand('s1');
    await t.orchestration.sessionActivated('s1');
    expect(t.seen(['release', 'ensure', 'reconcile'], from)).toEqual([
      'release s1 es',
      'ensure s1 es',
      'release s1 fr',
      'ensure s1 fr',
      'release s1 de',
      'ensure s1 de',
      'reconcile s1',
    ]);
    expect(linesOf(info, 'resyncing viewer demand after session change')).toEqual([
      { sessionId: 's1', languages: 'es,fr,de' },
    ]);
  });

  it('with the gate on, a resync leaves the host-monitor set and joins it again under a new connection id', async () => {
    const calls: string[] = [];
    let connections = 0;
    const api: HostMonitorApi = {
      sync: async (scope, entries, join) => {
        calls.push(
          `${join ? 'join' : 'update'} ${scope.connectionId} ${entries.map((e) => e.language).join(',')}`,
        );
        return true;
      },
      heartbeat: async () => ({ success: true, status: null }),
      leave: async (scope) => {
        calls.push(`leave ${scope.connectionId}`);
        return true;
      },
    };
    const tracker = vezororViewerDemand(api, {
      makeConnectionId: () => `c${++connections}`,
      intervalMs: 3_600_000,
      onVisibilityRegained: () => () => undefined,
    });
    const t = setup({
      viewerDemand: viewerDemandGate(
        () => true,
        () => tracker,
      ),
    });
    await t.orchestration.addVezoror('s1', 'es');
    await vi.waitFor(() => expect(calls).toEqual(['join c1 es']));
    await t.orchestration.resyncViewerDemand('s1');
    expect(calls).toEqual(['join c1 es', 'leave c1', 'join c2 es']);
    await t.orchestration.teardownSession('s1');
    await vi.waitFor(() => expect(calls.at(-1)).toBe('leave c2'));
  });
});

describe('a drop of every subscription', () => {
  /** The real manager over a fake client, so its own drop paths tell the orchestration. */
  function realManager(journal: string[]) {
    let valid = true;
    const refused = new Set<string>();
    const subscribe = (spec: SubscriptionSpec) => {
      journal.push(`open ${spec.id}`);
      if (refused.has(spec.id)) throw new Error(`refused ${spec.id}`);
      return { unsubscribe: () => void journal.push(`close ${spec.id}`) };
    };
    const manager = new SubscriptionManager({
      ensureValidSession: async () => valid,
      subscribe,
      onSessionExpired: () => undefined,
    });
    return {
      manager,
      refused,
      expire: () => {
        valid = false;
      },
    };
  }

  it.each([
    ['a region change', async (m: SubscriptionManager) => m.unregisterAll()],
    ['an expired sign-in found at reconnection', (m: SubscriptionManager) => m.handleReconnection()],
  ])('after %s, each needed language is registered once more at the next sign-in', async (_name, drop) => {
    const journal: string[] = [];
    const real = realManager(journal);
    const t = setup({ subscriptions: real.manager });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    await t.orchestration.addVezoror('s1', 'es', 'combo', { vezororId: 'o2', ...captions(['es', 'fr']) });
    await t.orchestration.addVezoror('s1', 'de', 'translation', { vezororId: 'gone' });
    t.failures.set('close', new Error('window stuck'));
    await t.orchestration.removeVezoror('gone').catch(() => undefined);
    t.failures.delete('close');
    real.expire();
    await drop(real.manager);
    expect(t.orchestration.held.size).toBe(0);
    expect(real.manager.registry.size).toBe(0);

    journal.length = 0;
    t.signIn();
    expect(journal).toEqual(['open vezoror-lang-s1-es', 'open vezoror-lang-s1-fr']);
    expect([...real.manager.registry.keys()]).toEqual(['vezoror-lang-s1-es', 'vezoror-lang-s1-fr']);
    t.signIn();
    expect(journal).toHaveLength(2);
  });

  it('a failed re-open is logged and left out of the held set, so the next need tries again', async () => {
    const journal: string[] = [];
    const real = realManager(journal);
    const warn = spyLog('warn');
    const t = setup({ subscriptions: real.manager });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    real.manager.unregisterAll();
    real.refused.add('vezoror-lang-s1-es');
    t.signIn();
    expect(linesOf(warn, 'reopening translations failed')).toEqual([
      { sessionId: 's1', language: 'es', error: 'Error: refused vezoror-lang-s1-es' },
    ]);
    expect(t.orchestration.held.size).toBe(0);
    real.refused.clear();
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o2' });
    expect(real.manager.registry.has('vezoror-lang-s1-es')).toBe(true);
  });

  it('dispose stops the config, drop and sign-in listeners', async () => {
    const journal: string[] = [];
    const real = realManager(journal);
    const t = setup({ subscriptions: real.manager });
    await t.orchestration.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' });
    t.orchestration.dispose();
    real.manager.unregisterAll();
    expect(t.orchestration.held.size).toBe(1);
    expect(t.store.configChangeListeners.size).toBe(0);
    expect(real.manager.dropListeners.size).toBe(0);
  });
});

describe('configure and the stand-by object', () => {
  it('before the configure step: "unconfigured" and nothing opened', async () => {
    const standBy = getVezororOrchestration();
    await expect(standBy.addVezoror('s1', 'es', 'translation', { vezororId: 'o1' })).resolves.toEqual({
      vezororId: UNCONFIGURED_VEZOROR_ID,
      sessionId: 's1',
      language: 'es',
    });
    await expect(standBy.removeVezoror('o1')).resolves.toBeUndefined();
    await expect(standBy.teardownSession('s1')).resolves.toBeUndefined();
    await expect(standBy.resyncViewerDemand('s1')).resolves.toBeUndefined();
    await expect(standBy.sessionActivated('s1')).resolves.toBeUndefined();
    expect(standBy.dispose).toBeUndefined();
  });

  it('disposes the earlier orchestration, starts the publisher through the command call and becomes current', async () => {
    platform = installFakePlatform({
      answers: { obs_get_server_info: { displayHost: '127.0.0.1', port: 4984, lanEnabled: true } },
    });
    const store = new VezororsStore({
      storage: { load: () => [], save: () => undefined },
      windowApi: { open: vi.fn(), close: vi.fn(), setClickThrough: vi.fn() },
    });
    const publisher = new ObsPublisher(undefined, null);
    const manager = new SubscriptionManager({
      ensureValidSession: async () => true,
      subscribe: () => ({ unsubscribe: () => undefined }),
      onSessionExpired: () => undefined,
    });
    const parts = { obs: publisher, store, watchSignedIn: () => () => undefined };
    const first = configureVezororOrchestration(manager, parts);
    const second = configureVezororOrchestration(manager, parts);
    expect(getVezororOrchestration()).toBe(second);
    expect(second).not.toBe(first);
    expect(store.configChangeListeners.size).toBe(1);
    expect(manager.dropListeners.size).toBe(1);
    await vi.waitFor(() => expect(publisher.running).toBe(true));
    expect(publisher.localUrl).toBe('http://127.0.0.1:4984');
    second.dispose();
  });
});
