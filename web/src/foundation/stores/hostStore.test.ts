import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContextDocumentHandlers, HostedSessionsPage } from '../graphql';
import { runInAction } from 'mobx';
import { rtlTranscribeLanguageCodes } from '../rtlLanguages';
import {
  CONTEXT_TIMEOUT_TEXT,
  HostStore,
  hostStore,
  mergeHostedSessions,
  type HostStoreGateway,
} from './hostStore';
import { deferred, flush } from './testing';

// What the client library rejects with for a service error: the response, no message of its own.
const serviceFailure = { data: null, errors: [{ message: 'Internal', path: ['x'] }] };

const page = (ids: string[], hasMore = false): HostedSessionsPage => ({
  sessions: ids.map((id) => ({
    sessionId: id,
    sessionName: `name-${id}`,
    sessionStatus: 'CREATED',
    venueId: 'v1',
    venueName: 'Hall',
    reportStatus: null,
    participantCount: 0,
    startedAt: null,
    endedAt: null,
    duration: null,
  })),
  hasMore,
  statusCounts: { active: 1, created: ids.length, terminated: 0, paused: 0 },
});

function scriptedGateway(overrides: Partial<HostStoreGateway> = {}) {
  const contextHandlers: ContextDocumentHandlers[] = [];
  const unsubscribe = vi.fn();
  const gateway = {
    getMyProfile: vi.fn(async () => null),
    getMyHostVenues: vi.fn(async () => [
      { venueId: 'v2', venueName: 'Zeta' },
      { venueId: 'v1', venueName: 'Alpha' },
      { venueId: 'v3' },
    ]),
    getMyHostedSessions: vi.fn(async (_s: string | null, _t: string | null, limit: number | null) =>
      page(
        Array.from({ length: Math.min(limit ?? 20, 50) }, (_, i) => `s${i}`),
        true,
      ),
    ),
    getTranscribeLanguages: vi.fn(async () => [
      { code: 'pt', name: 'Portuguese', isFavorite: false },
      { code: 'es', name: 'Spanish', isFavorite: true },
      { code: 'ar', name: 'Arabic', isFavorite: false },
      { code: 'en', name: 'English', isFavorite: true },
    ]),
    createSession: vi.fn(async () => ({
      sessionId: 'new',
      sessionName: 'Sunday',
      venueId: 'v1',
      sessionStatus: 'CREATED',
      inputLanguage: 'en',
    })),
    startSession: vi.fn(async (sessionId: string) => ({
      sessionId,
      sessionStatus: 'ACTIVE',
      startedAt: '2026-03-01T10:00:00.000Z',
    })),
    exitSession: vi.fn(async () => true),
    endSession: vi.fn(async (sessionId: string) => ({
      sessionId,
      sessionStatus: 'TERMINATED',
      participantCount: 3,
      languagesUsed: ['es'],
    })),
    updateVenueWifi: vi.fn(
      async (venueId: string, wifiNetworkName: string | null, wifiPassword: string | null) => ({
        venueId,
        wifiNetworkName,
        wifiPassword,
      }),
    ),
    getVenueContextTemplates: vi.fn(async () => [{ contextId: 'venue-1' }]),
    getDefaultContextTemplates: vi.fn(async () => [{ contextId: 'default-1' }]),
    processContextDocument: vi.fn(async () => true),
    subscribeContextDocumentProcessed: vi.fn((_id: string, handlers: ContextDocumentHandlers) => {
      contextHandlers.push(handlers);
      return unsubscribe;
    }),
    ...overrides,
  } as unknown as HostStoreGateway;
  return { gateway, contextHandlers, unsubscribe };
}

function build(overrides: Partial<HostStoreGateway> = {}) {
  const script = scriptedGateway(overrides);
  const liveSession = { applySessionStart: vi.fn() };
  const acks = new Map<string, () => void>();
  const stopAck = vi.fn();
  const store = new HostStore({
    gateway: script.gateway,
    liveSession,
    randomUUID: () => 'req-uuid',
    listenSubscriptionAck: (requestId, onAck) => {
      acks.set(requestId, onAck);
      return stopAck;
    },
  });
  return { store, ...script, liveSession, acks, stopAck };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('failures', () => {
  type Case = [
    string,
    keyof HostStoreGateway,
    (s: HostStore) => Promise<unknown>,
    string,
    unknown,
    Partial<Record<keyof HostStore, unknown>>,
  ];
  const cases: Case[] = [
    [
      'fetchMyVenues',
      'getMyHostVenues',
      (s) => s.fetchMyVenues(),
      'Failed to fetch venues',
      undefined,
      {
        venues: [],
        selectedVenue: null,
        bootstrapLoading: false,
      },
    ],
    [
      'fetchMyHostedSessions',
      'getMyHostedSessions',
      (s) => s.fetchMyHostedSessions('ACTIVE', 'TODAY', 40),
      'Failed to fetch hosted sessions',
      undefined,
      {
        hostedSessions: [],
        hostedSessionsHasMore: false,
        hostedSessionsQuery: null,
        hostedSessionsPageSize: 20,
        hostedSessionsLastLimit: 0,
        sessionsLoading: false,
      },
    ],
    [
      'fetchTranscribeLanguages',
      'getTranscribeLanguages',
      (s) => s.fetchTranscribeLanguages(),
      'Failed to fetch languages',
      undefined,
      {
        transcribeLanguages: [],
        languagesLoading: false,
      },
    ],
    [
      'createSession',
      'createSession',
      (s) => s.createSession({} as never),
      'Failed to create session',
      null,
      {
        createdSession: null,
        createSessionLoading: false,
      },
    ],
    ['startSession', 'startSession', (s) => s.startSession('s1', 'c1'), 'Failed to start session', null, {}],
    ['exitSession', 'exitSession', (s) => s.exitSession('s1', 'c1'), 'Failed to exit session', false, {}],
    ['endSession', 'endSession', (s) => s.endSession('s1', 'c1'), 'Failed to end session', null, {}],
    [
      'updateVenueWifi',
      'updateVenueWifi',
      (s) => s.updateVenueWifi('v1', 'n', 'p'),
      'Failed to update venue Wi-Fi',
      null,
      {},
    ],
    [
      'fetchContextTemplates',
      'getDefaultContextTemplates',
      (s) => s.fetchContextTemplates('v1'),
      'Failed to fetch context templates',
      undefined,
      {
        venueContextTemplates: [],
        defaultContextTemplates: [],
      },
    ],
  ];

  it.each(cases)(
    '%s: a service failure gives the fixed text',
    async (_name, op, act, text, answer, state) => {
      const { store } = build({ [op]: vi.fn(() => Promise.reject(serviceFailure)) });
      await store.fetchContextTemplates('v1'); // fills the template lists so their emptying shows
      store.error = 'stale';
      await expect(act(store)).resolves.toEqual(answer);
      expect(store.error).toBe(text);
      expect(store).toMatchObject(state);
    },
  );

  it.each(cases)('%s: an error object gives its message', async (_name, op, act) => {
    const { store } = build({ [op]: vi.fn(() => Promise.reject(new Error('GraphQL returned no data'))) });
    await act(store);
    expect(store.error).toBe('GraphQL returned no data');
  });

  it('clears the previous error when an action succeeds', async () => {
    const { store } = build();
    store.error = 'old';
    await store.fetchMyVenues();
    expect(store.error).toBe('');
  });

  it('fails every operation with the placeholder gateway until the boot hands over the real one', async () => {
    const store = new HostStore();
    await store.fetchMyVenues();
    expect(store.error).toBe('GraphQL gateway not configured');
    await expect(store.processContextDocument('aGk=', 'a.txt', 'text/plain')).resolves.toBeNull();
    expect(store.error).toBe('Document processing is unavailable');
  });
});

describe('venues', () => {
  it('sorts by name and selects nothing when there are several', async () => {
    const { store } = build();
    const loading = store.fetchMyVenues();
    expect(store.bootstrapLoading).toBe(true);
    await loading;
    expect(store.venues.map((v) => v.venueId)).toEqual(['v3', 'v1', 'v2']);
    expect(store.selectedVenue).toBeNull();
    store.selectVenue('v2');
    expect(store.selectedVenue?.venueName).toBe('Zeta');
    store.selectVenue('nope');
    expect(store.selectedVenue).toBeNull();
  });

  it.each([
    [[{ venueId: 'only' }], 'only'],
    [[], null],
  ])('with %j selects %s', async (venues, selected) => {
    const { store } = build({ getMyHostVenues: vi.fn(async () => venues) });
    await store.fetchMyVenues();
    expect(store.selectedVenue?.venueId ?? null).toBe(selected);
  });

  it('stores Wi-Fi details on the venue and on the selection', async () => {
    const { store } = build({
      getMyHostVenues: vi.fn(async () => [{ venueId: 'v1', wifiNetworkName: 'old' }]),
    });
    await store.fetchMyVenues();
    await expect(store.updateVenueWifi('v1', 'HallNet', 'secret')).resolves.toMatchObject({ venueId: 'v1' });
    expect(store.venues[0]).toMatchObject({ wifiNetworkName: 'HallNet', wifiPassword: 'secret' });
    expect(store.selectedVenue).toMatchObject({ wifiNetworkName: 'HallNet', wifiPassword: 'secret' });
  });

  it('reports a missing Wi-Fi operation', async () => {
    const { store } = build({ updateVenueWifi: undefined });
    await expect(store.updateVenueWifi('v1', 'n', 'p')).resolves.toBeNull();
    expect(store.error).toBe('Venue Wi-Fi update is unavailable');
  });
});

describe('hosted sessions and paging', () => {
  it('asks 20, 40, 80, 160 on successive loads, appending; a failure starts again at 20', async () => {
    const { store, gateway } = build();
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions();
    const limits = vi.mocked(gateway.getMyHostedSessions).mock.calls.map((c) => c[2]);
    expect(limits).toEqual([20, 40, 80, 160]);
    expect(store.hostedSessions).toHaveLength(50);
    expect(store).toMatchObject({ hostedSessionsPageSize: 160, hostedSessionsLastLimit: 160 });

    vi.mocked(gateway.getMyHostedSessions).mockRejectedValueOnce(serviceFailure);
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions(); // nothing remembered: does nothing
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    expect(vi.mocked(gateway.getMyHostedSessions).mock.calls.map((c) => c[2])).toEqual([
      20, 40, 80, 160, 320, 20,
    ]);
  });

  it.each([
    ['a new status', 'ACTIVE', 'ALL_TIME', 40],
    ['a new time filter', null, 'TODAY', 40],
    ['a limit not above the last one', null, 'ALL_TIME', 20],
  ])('replaces the list for %s', async (_what, status, timeFilter, limit) => {
    const { store, gateway } = build();
    await store.fetchMyHostedSessions(null, 'ALL_TIME', 20);
    vi.mocked(gateway.getMyHostedSessions).mockResolvedValueOnce(page(['x']));
    await store.fetchMyHostedSessions(status, timeFilter, limit);
    expect(store.hostedSessions.map((s) => s.sessionId)).toEqual(['x']);
  });

  it('loads no more while nothing more is there, while loading, or before a query succeeded', async () => {
    const { store, gateway } = build();
    await store.loadMoreHostedSessions();
    expect(gateway.getMyHostedSessions).not.toHaveBeenCalled();

    vi.mocked(gateway.getMyHostedSessions).mockResolvedValueOnce(page(['a'], false));
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    await store.loadMoreHostedSessions();
    expect(gateway.getMyHostedSessions).toHaveBeenCalledTimes(1);

    const slow = deferred<HostedSessionsPage>();
    vi.mocked(gateway.getMyHostedSessions).mockReturnValueOnce(slow.promise);
    store.hostedSessionsHasMore = true;
    const loading = store.fetchMyHostedSessions(null, 'ALL_TIME', 20);
    await store.loadMoreHostedSessions();
    expect(gateway.getMyHostedSessions).toHaveBeenCalledTimes(2);
    slow.resolve(page(['a']));
    await loading;
  });

  it('keeps the answer of the latest query when an older one answers last', async () => {
    const { store, gateway } = build();
    const older = deferred<HostedSessionsPage>();
    const newer = deferred<HostedSessionsPage>();
    vi.mocked(gateway.getMyHostedSessions)
      .mockReturnValueOnce(older.promise)
      .mockReturnValueOnce(newer.promise);
    const first = store.fetchMyHostedSessions(null, 'ALL_TIME');
    const second = store.fetchMyHostedSessions('ACTIVE', 'ALL_TIME');
    newer.resolve(page(['active-1']));
    await second;
    expect(store.sessionsLoading).toBe(false);
    older.resolve(page(['old-1', 'old-2']));
    await first;
    expect(store.hostedSessions.map((s) => s.sessionId)).toEqual(['active-1']);
    expect(store.hostedSessionsQuery).toEqual({ status: 'ACTIVE', timeFilter: 'ALL_TIME' });
  });

  it('leaves the loading flag on while a newer query still runs', async () => {
    const { store, gateway } = build();
    const newer = deferred<HostedSessionsPage>();
    vi.mocked(gateway.getMyHostedSessions)
      .mockResolvedValueOnce(page(['a']))
      .mockReturnValueOnce(newer.promise);
    const first = store.fetchMyHostedSessions(null, 'ALL_TIME');
    const second = store.fetchMyHostedSessions('ACTIVE', 'ALL_TIME');
    await first;
    expect(store.sessionsLoading).toBe(true);
    newer.reject(serviceFailure);
    await second;
    expect(store.sessionsLoading).toBe(false);
    expect(store.error).toBe('Failed to fetch hosted sessions');
  });

  it('keeps each session once, first place, last values', () => {
    const row = (sessionId: string, sessionStatus = 'CREATED') => ({
      sessionId,
      sessionName: sessionId,
      sessionStatus,
    });
    expect(
      mergeHostedSessions([row('a'), row('b')], [row('c'), row('a', 'ACTIVE'), row('c', 'ENDED')], true),
    ).toEqual([row('a', 'ACTIVE'), row('b'), row('c', 'ENDED')]);
    expect(mergeHostedSessions([row('a')], [row('b'), row('b', 'X')], false)).toEqual([row('b', 'X')]);
  });
});

describe('sessions', () => {
  it('puts a created session at the head; a listed one moves there with its values', async () => {
    const { store, gateway } = build();
    vi.mocked(gateway.getMyHostedSessions).mockResolvedValueOnce(page(['a', 'new', 'b']));
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    const loading = store.createSession({} as never);
    expect(store.createSessionLoading).toBe(true);
    await expect(loading).resolves.toMatchObject({ sessionId: 'new' });
    expect(store.hostedSessions.map((s) => s.sessionId)).toEqual(['new', 'a', 'b']);
    expect(store.hostedSessions[0]).toMatchObject({ sessionName: 'name-new', venueName: 'Hall' });
    expect(store.createdSession).toMatchObject({ sessionId: 'new' });

    const fresh = build();
    await fresh.store.createSession({} as never);
    expect(fresh.store.hostedSessions).toEqual([
      { sessionId: 'new', sessionName: 'Sunday', sessionStatus: 'CREATED', venueId: 'v1' },
    ]);
  });

  it('marks a started session and tells the live-session store its start time', async () => {
    const { store, liveSession } = build();
    await store.createSession({} as never);
    await expect(store.startSession('new', 'c1')).resolves.toMatchObject({ sessionStatus: 'ACTIVE' });
    expect(store.hostedSessions[0]!.sessionStatus).toBe('ACTIVE');
    expect(store.createdSession!.sessionStatus).toBe('ACTIVE');
    expect(liveSession.applySessionStart).toHaveBeenCalledWith('2026-03-01T10:00:00.000Z', 'new');
  });

  it.each([
    ['the listed session', 2, 1],
    ['a venue already at 0', 0, 0],
    ['a venue without a count', undefined, 0],
  ])('ending %s lowers the venue count to %s → %s', async (_what, count, expected) => {
    const { store, gateway } = build({
      getMyHostVenues: vi.fn(async () => [{ venueId: 'v1', activeSessionsCount: count }]),
    });
    await store.fetchMyVenues();
    vi.mocked(gateway.getMyHostedSessions).mockResolvedValueOnce(page(['s1']));
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    await expect(store.endSession('s1', 'c1')).resolves.toMatchObject({ participantCount: 3 });
    expect(store.hostedSessions[0]!.sessionStatus).toBe('TERMINATED');
    expect(store.venues[0]!.activeSessionsCount).toBe(expected);
    expect(store.selectedVenue!.activeSessionsCount).toBe(expected);
  });

  it('finds the venue of an ended session through the created session', async () => {
    const { store } = build({
      getMyHostVenues: vi.fn(async () => [{ venueId: 'v1', activeSessionsCount: 1 }]),
    });
    await store.fetchMyVenues();
    await store.createSession({} as never);
    store.hostedSessions = [];
    await store.endSession('new', 'c1');
    expect(store.createdSession!.sessionStatus).toBe('TERMINATED');
    expect(store.venues[0]!.activeSessionsCount).toBe(0);
  });

  it('answers the gateway boolean for exit', async () => {
    const { store } = build({ exitSession: vi.fn(async () => false) });
    await expect(store.exitSession('s1', 'c1')).resolves.toBe(false);
    expect(store.error).toBe('');
  });
});

describe('languages and templates', () => {
  it('puts favourites first, each group by name', async () => {
    const { store } = build();
    const loading = store.fetchTranscribeLanguages();
    expect(store.languagesLoading).toBe(true);
    await loading;
    expect(store.transcribeLanguages.map((l) => l.code)).toEqual(['en', 'es', 'ar', 'pt']);
    expect(store.languagesLoading).toBe(false);
  });

  it('feeds the shared right-to-left list from the languages the application store holds', () => {
    runInAction(() => {
      hostStore.transcribeLanguages = [
        { code: 'he', name: 'Hebrew', rtl: true },
        { code: 'en', name: 'English', rtl: false },
        { code: 'ar', name: 'Arabic', rtl: true },
      ];
    });
    expect(rtlTranscribeLanguageCodes()).toEqual(['he', 'ar']);
    hostStore.reset();
    expect(rtlTranscribeLanguageCodes()).toEqual([]);
  });

  it('replaces both template lists, and gives empty lists without the operations', async () => {
    const { store } = build();
    await store.fetchContextTemplates('v1');
    expect(store.venueContextTemplates).toEqual([{ contextId: 'venue-1' }]);
    expect(store.defaultContextTemplates).toEqual([{ contextId: 'default-1' }]);
    const bare = build({ getVenueContextTemplates: undefined, getDefaultContextTemplates: undefined });
    await bare.store.fetchContextTemplates('v1');
    expect(bare.store).toMatchObject({ venueContextTemplates: [], defaultContextTemplates: [], error: '' });
  });
});

describe('processing a context document', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const result = {
    context: {
      general: [
        { key: 'topic', value: 'Faith' },
        { key: '', value: 'dropped' },
      ],
      terms: ['Grace', ''],
      translationTerms: [
        { source: 'a', target: '' },
        { source: 'b', target: 'c' },
      ],
    },
    contextCharCount: 12,
    wasReduced: true,
  };

  it('sends the document only after the subscription is acknowledged, then answers the cleaned result', async () => {
    const { store, gateway, contextHandlers, unsubscribe, acks, stopAck } = build();
    const answer = store.processContextDocument('aGk=', 'notes.txt', 'text/plain');
    expect(store.contextProcessing).toBe(true);
    expect(gateway.subscribeContextDocumentProcessed).toHaveBeenCalledWith('req-uuid', expect.anything());
    expect(gateway.processContextDocument).not.toHaveBeenCalled();
    acks.get('req-uuid')!();
    expect(gateway.processContextDocument).toHaveBeenCalledWith({
      requestId: 'req-uuid',
      documentBase64: 'aGk=',
      documentName: 'notes.txt',
      contentType: 'text/plain',
    });
    contextHandlers[0]!.next(result);
    await expect(answer).resolves.toEqual({
      context: {
        general: [{ key: 'topic', value: 'Faith' }],
        terms: ['Grace'],
        translationTerms: [{ source: 'b', target: 'c' }],
      },
      contextCharCount: 12,
      wasReduced: true,
    });
    expect(store.contextProcessing).toBe(false);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect(stopAck).toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    [
      'an error text',
      (h: ContextDocumentHandlers) => h.next(null, 'Empty context returned'),
      'Empty context returned',
    ],
    ['no result', (h: ContextDocumentHandlers) => h.next(null), 'Failed to process document'],
    [
      'a stream failure',
      (h: ContextDocumentHandlers) => h.error!(new Error('socket closed')),
      'Connection error during processing',
    ],
  ])('%s answers null with its text', async (_what, deliver, text) => {
    const { store, contextHandlers, acks, unsubscribe } = build();
    const answer = store.processContextDocument('aGk=', 'a.txt', 'text/plain');
    acks.get('req-uuid')!();
    deliver(contextHandlers[0]!);
    contextHandlers[0]!.next(result); // a later outcome changes nothing
    await expect(answer).resolves.toBeNull();
    expect(store).toMatchObject({ error: text, contextProcessing: false });
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it.each([
    [new Error('Empty document'), 'Empty document'],
    [serviceFailure, 'Failed to process document'],
  ])('a failed send (%j) answers null', async (failure, text) => {
    const { store, acks } = build({ processContextDocument: vi.fn(() => Promise.reject(failure)) });
    const answer = store.processContextDocument('aGk=', 'a.txt', 'text/plain');
    acks.get('req-uuid')!();
    await expect(answer).resolves.toBeNull();
    expect(store.error).toBe(text);
  });

  it('a subscription that fails to open answers at once and sends nothing', async () => {
    const { store, gateway, acks } = build({
      subscribeContextDocumentProcessed: vi.fn((_id: string, h: ContextDocumentHandlers) => {
        h.error?.(new Error('GraphQL subscription is unavailable'));
        return () => undefined;
      }),
    });
    await expect(store.processContextDocument('aGk=', 'a.txt', 'text/plain')).resolves.toBeNull();
    expect(store.error).toBe('Connection error during processing');
    acks.get('req-uuid')?.();
    expect(gateway.processContextDocument).not.toHaveBeenCalled();
  });

  it('times out after 90 s and ignores a late result', async () => {
    const { store, contextHandlers, acks, unsubscribe } = build();
    const answer = store.processContextDocument('aGk=', 'a.txt', 'text/plain');
    acks.get('req-uuid')!();
    vi.advanceTimersByTime(89_999);
    await flush();
    expect(store.contextProcessing).toBe(true);
    vi.advanceTimersByTime(1);
    await expect(answer).resolves.toBeNull();
    expect(store).toMatchObject({ error: CONTEXT_TIMEOUT_TEXT, contextProcessing: false });
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    contextHandlers[0]!.next(result);
    expect(store.error).toBe(CONTEXT_TIMEOUT_TEXT);
  });

  it('times out when the subscription is never acknowledged, without sending', async () => {
    const { store, gateway } = build();
    const answer = store.processContextDocument('aGk=', 'a.txt', 'text/plain');
    vi.advanceTimersByTime(90_000);
    await expect(answer).resolves.toBeNull();
    expect(gateway.processContextDocument).not.toHaveBeenCalled();
  });
});

describe('reset', () => {
  it('puts every field back and drops answers that arrive afterwards', async () => {
    const { store, gateway } = build();
    await store.fetchMyVenues();
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    const late = deferred<HostedSessionsPage>();
    vi.mocked(gateway.getMyHostedSessions).mockReturnValueOnce(late.promise);
    const loading = store.fetchMyHostedSessions('ACTIVE', 'ALL_TIME');
    store.reset();
    late.resolve(page(['late']));
    await loading;
    expect(store).toMatchObject({
      venues: [],
      selectedVenue: null,
      hostedSessions: [],
      hostedSessionsQuery: null,
      hostedSessionsPageSize: 20,
      hostedSessionsLastLimit: 0,
      hostedStatusCounts: { active: 0, created: 0, terminated: 0, paused: 0 },
      sessionsLoading: false,
      error: '',
    });
  });
});
