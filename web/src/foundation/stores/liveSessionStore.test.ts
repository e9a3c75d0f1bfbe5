// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionUser } from '../constants';
import { LiveSessionStore, type LiveSessionApi, type SessionInfoSummary } from './liveSessionStore';
import { countedIntervals, deferred, flush, type Deferred } from './testing';

const T0 = Date.parse('2026-03-01T10:00:00.000Z');

function user(name: string, extra: Partial<SessionUser> = {}): SessionUser {
  return {
    cognitoUsername: name,
    name,
    selectedLanguage: 'es',
    selectedLanguageName: 'Spanish',
    selectedLanguageFlag: null,
    selectedVoice: null,
    connectionStatus: 'ACTIVE',
    latencyMs: null,
    isHost: false,
    ...extra,
  };
}

const info = (sessionId: string, extra: Partial<SessionInfoSummary> = {}): SessionInfoSummary => ({
  sessionId,
  sessionStatus: 'ACTIVE',
  terminationReason: null,
  startedAt: null,
  ...extra,
});

/** An api whose every call waits until the test answers it. */
function scriptedApi() {
  const infoCalls: Array<{ sessionId: string; answer: Deferred<SessionInfoSummary | null> }> = [];
  const userCalls: Array<{ sessionId: string; includeStale: boolean; answer: Deferred<SessionUser[]> }> = [];
  const api: LiveSessionApi = {
    fetchSessionInfo: vi.fn((sessionId: string) => {
      const answer = deferred<SessionInfoSummary | null>();
      infoCalls.push({ sessionId, answer });
      return answer.promise;
    }),
    getSessionUsers: vi.fn((sessionId: string, includeStale: boolean) => {
      const answer = deferred<SessionUser[]>();
      userCalls.push({ sessionId, includeStale, answer });
      return answer.promise;
    }),
  };
  return { api, infoCalls, userCalls };
}

let timers: ReturnType<typeof countedIntervals>;
let script: ReturnType<typeof scriptedApi>;
let store: LiveSessionStore;
let unregister: ReturnType<typeof vi.fn<(id: string) => unknown>>;

async function enter(sessionId: string, startedAt: number | null = T0, users: SessionUser[] = []) {
  const entering = store.enterSession(sessionId);
  script.infoCalls.at(-1)!.answer.resolve(info(sessionId, { startedAt }));
  await flush();
  script.userCalls.at(-1)!.answer.resolve(users);
  await entering;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0 + 5_000);
  timers = countedIntervals();
  script = scriptedApi();
  store = new LiveSessionStore(timers);
  store.setApi(script.api);
  unregister = vi.fn<(id: string) => unknown>();
  store.setSubscriptionUnregister(unregister);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('entering and leaving', () => {
  it('loads start time and users, then re-polls every 60 s and ticks every second', async () => {
    await enter('s1', T0, [
      user('ana'),
      user('host', { isHost: true }),
      user('gone', { connectionStatus: 'GONE' }),
    ]);
    expect(script.userCalls[0]).toMatchObject({ sessionId: 's1', includeStale: false });
    expect(store.sessionStartedAt).toBe(T0);
    expect(store.elapsedMs).toBe(5_000);
    expect(store.audienceUsers.map((u) => u.cognitoUsername)).toEqual(['ana']);
    expect(timers.running()).toEqual([1000, 60_000]);

    vi.advanceTimersByTime(2_000);
    expect(store.elapsedMs).toBe(7_000);
    vi.advanceTimersByTime(58_000);
    expect(script.userCalls).toHaveLength(2);
    script.userCalls[1]!.answer.resolve([user('bea')]);
    await flush();
    expect(store.users.map((u) => u.cognitoUsername)).toEqual(['bea']);
  });

  it('keeps the previous users when a re-poll fails, and goes on polling', async () => {
    await enter('s1', T0, [user('ana')]);
    vi.advanceTimersByTime(60_000);
    script.userCalls[1]!.answer.reject(new Error('offline'));
    await flush();
    expect(store.users.map((u) => u.cognitoUsername)).toEqual(['ana']);
    vi.advanceTimersByTime(60_000);
    expect(script.userCalls).toHaveLength(3);
  });

  it('starts the re-poll and the clock even when the first users fetch fails', async () => {
    const entering = store.enterSession('s1');
    script.infoCalls[0]!.answer.resolve(info('s1', { startedAt: T0 }));
    await flush();
    script.userCalls[0]!.answer.reject(new Error('offline'));
    await entering;
    expect(store.users).toEqual([]);
    expect(store.elapsedMs).toBe(5_000);
    expect(timers.running()).toEqual([1000, 60_000]);
    vi.advanceTimersByTime(60_000);
    script.userCalls[1]!.answer.resolve([user('ana')]);
    await flush();
    expect(store.audienceUsers).toHaveLength(1);
  });

  it('goes on entering when the session information fails, with the clock at 0', async () => {
    const entering = store.enterSession('s1');
    script.infoCalls[0]!.answer.reject(new Error('boom'));
    await flush();
    script.userCalls[0]!.answer.resolve([user('ana')]);
    await entering;
    expect(store.sessionStartedAt).toBeNull();
    expect(store.elapsedMs).toBe(0);
    expect(timers.running()).toEqual([1000, 60_000]);
  });

  it('lets the later of two overlapping enters win, with one re-poll', async () => {
    const first = store.enterSession('s1');
    const second = store.enterSession('s2');
    script.infoCalls[1]!.answer.resolve(info('s2', { startedAt: T0 + 1_000 }));
    await flush();
    script.userCalls[0]!.answer.resolve([user('bea')]);
    await second;
    // The first entering's answers arrive last and are dropped.
    script.infoCalls[0]!.answer.resolve(info('s1', { startedAt: T0 - 99_000 }));
    await first;
    expect(script.userCalls).toHaveLength(1);
    expect(store.sessionId).toBe('s2');
    expect(store.sessionStartedAt).toBe(T0 + 1_000);
    expect(store.users.map((u) => u.cognitoUsername)).toEqual(['bea']);
    expect(timers.running()).toEqual([1000, 60_000]);
  });

  it('drops a users answer of an older entering that arrives during the newer one', async () => {
    const first = store.enterSession('s1');
    script.infoCalls[0]!.answer.resolve(info('s1'));
    await flush();
    const second = store.enterSession('s2');
    script.userCalls[0]!.answer.resolve([user('old')]);
    await first;
    script.infoCalls[1]!.answer.resolve(info('s2'));
    await flush();
    script.userCalls[1]!.answer.resolve([user('new')]);
    await second;
    expect(store.users.map((u) => u.cognitoUsername)).toEqual(['new']);
    expect(timers.running()).toEqual([1000, 60_000]);
  });

  it('clears everything on leave and stops its timers', async () => {
    await enter('s1', T0, [user('ana')]);
    store.trackSubscription('live-users-s1');
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SILENCE_DETECTED' });
    store.leaveSession();
    expect(store).toMatchObject({ sessionId: null, users: [], silenceDetected: false, elapsedMs: 0 });
    expect(store.trackedSubscriptionIds()).toEqual([]);
    expect(timers.running()).toEqual([]);
  });
});

describe('status updates', () => {
  beforeEach(async () => {
    await enter('s1', T0, [user('ana')]);
  });

  const cases: Array<[string, Record<string, unknown>, Record<string, unknown>]> = [
    ['HOST_ONLINE', {}, { hostConnectionStatus: 'ONLINE' }],
    ['HOST_ONLINE', { hostConnectionStatus: 'RECONNECTED' }, { hostConnectionStatus: 'RECONNECTED' }],
    [
      'HOST_OFFLINE',
      { audioStreamActive: true },
      { hostConnectionStatus: 'OFFLINE', audioStreamActive: false },
    ],
    ['CONNECTION_TAKEOVER', {}, { isDisplaced: true, requiresTeardown: true, isSessionTerminated: false }],
    ['SESSION_ENDING_SOON', {}, { isEndingSoon: true }],
    ['SILENCE_DETECTED', {}, { silenceDetected: true }],
    ['AUDIO_STREAM_CHANGED', { audioStreamActive: true }, { audioStreamActive: true }],
    ['AUDIO_STREAM_CHANGED', { audioStreamActive: null }, { audioStreamActive: null }],
    [
      'LANGUAGE_CHANGED',
      { inputLanguage: 'fr', inputLanguageName: '' },
      { inputLanguage: 'fr', inputLanguageName: null },
    ],
    ['HOST_LATENCY', { hostLatencyMs: 87 }, { hostLatencyMs: 87 }],
    ['HOST_LATENCY', {}, { hostLatencyMs: null }],
    [
      'SCHEDULE_UPDATE',
      { expectedStartAt: '2026-03-01T11:00:00Z', expectedEndAt: null },
      { expectedStartAt: '2026-03-01T11:00:00Z', expectedEndAt: null },
    ],
    ['WIFI_UPDATE', { sessionStatus: 'X' }, { sessionStatus: null }],
    [
      'SOMETHING_NEW',
      { sessionStatus: 'X', audioStreamActive: true },
      { sessionStatus: null, audioStreamActive: null },
    ],
  ];

  it.each(cases)('%s %j gives %j', (type, update, expected) => {
    store.handleSessionStatusUpdate({ sessionId: 's1', type, ...update });
    expect(store).toMatchObject(expected);
  });

  it('keeps a scheduled time the update does not carry', () => {
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SCHEDULE_UPDATE', expectedStartAt: 'a' });
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SCHEDULE_UPDATE', expectedEndAt: 'b' });
    expect(store).toMatchObject({ expectedStartAt: 'a', expectedEndAt: 'b' });
  });

  it('clears silence on "AUDIO_RESUMED"', () => {
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SILENCE_DETECTED' });
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'AUDIO_RESUMED' });
    expect(store.silenceDetected).toBe(false);
  });

  it('ignores an update for another session', () => {
    const before = JSON.stringify(store);
    store.handleSessionStatusUpdate({ sessionId: 's2', type: 'SESSION_TERMINATED' });
    store.handleSessionStatusUpdate({ sessionId: 's2', type: 'SILENCE_DETECTED' });
    expect(JSON.stringify(store)).toBe(before);
    expect(script.infoCalls).toHaveLength(1);
  });

  it.each([
    ['SESSION_TERMINATED', {}, 'TERMINATED'],
    ['SESSION_TERMINATED', { sessionStatus: 'ENDED_BY_HOST' }, 'ENDED_BY_HOST'],
    ['AUTO_SILENCE', { sessionStatus: 'ACTIVE' }, 'TERMINATED'],
    ['AUTO_NO_HOST', {}, 'TERMINATED'],
  ])(
    '%s %j freezes the clock, closes the subscriptions and reads the reason',
    async (type, update, status) => {
      store.trackSubscription('live-users-s1');
      store.trackSubscription('live-status-s1');
      vi.advanceTimersByTime(3_000);
      store.handleSessionStatusUpdate({ sessionId: 's1', type, ...update });
      expect(store).toMatchObject({
        sessionStatus: status,
        isSessionTerminated: true,
        requiresTeardown: true,
      });
      expect(unregister.mock.calls.map(([id]) => id)).toEqual(['live-users-s1', 'live-status-s1']);
      expect(store.trackedSubscriptionIds()).toEqual([]);
      expect(timers.running()).toEqual([]);
      const frozen = store.elapsedMs;
      vi.advanceTimersByTime(120_000);
      expect(store.elapsedMs).toBe(frozen);
      expect(script.userCalls).toHaveLength(1);
      script.infoCalls[1]!.answer.resolve(info('s1', { terminationReason: 'HOST_ENDED' }));
      await flush();
      expect(store.terminationReason).toBe('HOST_ENDED');
    },
  );

  it('closes each subscription once when closing one calls back into the store', () => {
    store.trackSubscription('live-users-s1');
    store.trackSubscription('live-status-s1');
    unregister.mockImplementation((id) => {
      store.untrackSubscription(id);
      // The manager's close can deliver a last update from the same stream.
      store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SESSION_TERMINATED' });
    });
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SESSION_TERMINATED' });
    expect(unregister.mock.calls.map(([id]) => id)).toEqual(['live-users-s1', 'live-status-s1']);
  });

  it('keeps the reason empty when reading it fails', async () => {
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SESSION_TERMINATED' });
    script.infoCalls[1]!.answer.reject(new Error('boom'));
    await flush();
    expect(store.terminationReason).toBeNull();
  });

  it('"HOST_ONLINE" fetches nothing while the start time is known', () => {
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'HOST_ONLINE' });
    expect(script.infoCalls).toHaveLength(1);
  });
});

describe('termination while entering', () => {
  // The status stream is open while entering awaits its two fetches.
  it.each([
    ['the session information', 'AUTO_NO_HOST', 0],
    ['the first users', 'SESSION_TERMINATED', 1],
  ] as const)(
    'during the wait for %s (%s) starts no re-poll and no clock',
    async (_wait, type, usersFetched) => {
      const entering = store.enterSession('s1');
      store.trackSubscription('live-status-s1');
      if (usersFetched) {
        script.infoCalls[0]!.answer.resolve(info('s1', { startedAt: T0 }));
        await flush();
      }
      store.handleSessionStatusUpdate({ sessionId: 's1', type });
      script.infoCalls[0]!.answer.resolve(info('s1', { startedAt: T0 }));
      await flush();
      script.userCalls.at(-1)?.answer.resolve([user('ana')]);
      await entering;

      expect(timers.running()).toEqual([]);
      expect(unregister).toHaveBeenCalledWith('live-status-s1');
      vi.advanceTimersByTime(120_000);
      expect(store.elapsedMs).toBe(0);
      expect(script.userCalls).toHaveLength(usersFetched);
      // The reason is still read.
      script.infoCalls[1]!.answer.resolve(info('s1', { terminationReason: 'NO_HOST' }));
      await flush();
      expect(store).toMatchObject({ isSessionTerminated: true, terminationReason: 'NO_HOST' });
    },
  );
});

describe('a start time that arrives after termination', () => {
  it.each<[string, () => void, () => void]>([
    [
      'fetched at "HOST_ONLINE"',
      () => store.handleSessionStatusUpdate({ sessionId: 's1', type: 'HOST_ONLINE' }),
      () => script.infoCalls[1]!.answer.resolve(info('s1', { startedAt: T0 })),
    ],
    [
      'fetched at "HOST_ONLINE", answering none',
      () => store.handleSessionStatusUpdate({ sessionId: 's1', type: 'HOST_ONLINE' }),
      () => script.infoCalls[1]!.answer.resolve(info('s1')),
    ],
    ['handed over by the host store', () => undefined, () => store.applySessionStart(T0, 's1')],
  ])('%s changes nothing', async (_what, before, after) => {
    await enter('s1', null);
    before();
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SESSION_TERMINATED' });
    after();
    await flush();
    vi.advanceTimersByTime(5_000);
    expect(store).toMatchObject({ sessionStartedAt: null, elapsedMs: 0 });
    expect(timers.running()).toEqual([]);
  });
});

describe('updates without a matching session', () => {
  it('ignores users and status updates before any session is entered', () => {
    store.handleSessionUsersUpdate({ sessionId: 's1', user: user('ana') });
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SILENCE_DETECTED' });
    store.handleSessionStatusUpdate({ sessionId: null, type: 'SILENCE_DETECTED' });
    expect(store.users).toEqual([]);
    expect(store.silenceDetected).toBe(false);
  });

  it('ignores a late "SESSION_TERMINATED" after leaving, and fetches nothing', async () => {
    await enter('s1', T0);
    store.leaveSession();
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'SESSION_TERMINATED' });
    expect(store.isSessionTerminated).toBe(false);
    expect(script.infoCalls).toHaveLength(1);
    expect(script.api.fetchSessionInfo).not.toHaveBeenCalledWith(null);
  });
});

describe('users updates', () => {
  it('merges the fields an update carries and appends a new user', async () => {
    await enter('s1', T0, [user('ana', { latencyMs: 40 }), user('bea')]);
    store.handleSessionUsersUpdate({
      sessionId: 's1',
      user: { cognitoUsername: 'ana', connectionStatus: 'DISCONNECTED', latencyMs: undefined },
    });
    store.handleSessionUsersUpdate({ sessionId: 's1', user: user('cai') });
    store.handleSessionUsersUpdate({ sessionId: 's2', user: user('dan') });
    expect(store.users.map((u) => [u.cognitoUsername, u.connectionStatus, u.latencyMs])).toEqual([
      ['ana', 'DISCONNECTED', 40],
      ['bea', 'ACTIVE', null],
      ['cai', 'ACTIVE', null],
    ]);
    expect(store.audienceUsers.map((u) => u.cognitoUsername)).toEqual(['bea', 'cai']);
  });
});

describe('start time', () => {
  it('"HOST_ONLINE" fetches it while it is unknown, falling back to now', async () => {
    await enter('s1', null);
    store.handleSessionStatusUpdate({ sessionId: 's1', type: 'HOST_ONLINE' });
    expect(script.infoCalls).toHaveLength(2);
    script.infoCalls[1]!.answer.resolve(info('s1', { startedAt: null }));
    await flush();
    expect(store.sessionStartedAt).toBe(T0 + 5_000);
    vi.advanceTimersByTime(1_000);
    expect(store.elapsedMs).toBe(1_000);
  });

  it.each([
    ['a number', T0 - 1_000, T0 - 1_000, 1],
    ['a date text', '2026-03-01T09:59:59.000Z', T0 - 1_000, 1],
    ['nothing', undefined, T0 - 7_000, 2],
  ])('applySessionStart with %s', async (_what, startedAt, expected, infoCalls) => {
    await enter('s1', null);
    store.applySessionStart(startedAt, 's1');
    expect(script.infoCalls).toHaveLength(infoCalls);
    if (infoCalls === 2) {
      script.infoCalls[1]!.answer.resolve(info('s1', { startedAt: T0 - 7_000 }));
      await flush();
    }
    expect(store.sessionStartedAt).toBe(expected);
    expect(store.elapsedMs).toBe(T0 + 5_000 - expected);
  });

  it('applySessionStart ignores another session and an empty store', async () => {
    store.applySessionStart(T0);
    expect(store.sessionStartedAt).toBeNull();
    await enter('s1', null);
    store.applySessionStart(T0, 's2');
    expect(store.sessionStartedAt).toBeNull();
    expect(script.infoCalls).toHaveLength(1);
  });

  it('a start time fetched for a session that has since been left is dropped', async () => {
    await enter('s1', null);
    store.applySessionStart(null, 's1');
    store.leaveSession();
    script.infoCalls[1]!.answer.resolve(info('s1', { startedAt: T0 }));
    await flush();
    expect(store.sessionStartedAt).toBeNull();
  });

  it('keeps a start time that arrived while entering over an answer without one', async () => {
    const entering = store.enterSession('s1');
    store.applySessionStart(T0, 's1');
    script.infoCalls[0]!.answer.resolve(info('s1', { startedAt: null }));
    await flush();
    script.userCalls[0]!.answer.resolve([]);
    await entering;
    expect(store.sessionStartedAt).toBe(T0);
  });
});

describe('latency quality', () => {
  it('is null until a source is set, then follows it', () => {
    expect(store.latencyQuality).toBeNull();
    store.setLatencyQualitySource(() => 'good');
    expect(store.latencyQuality).toBe('good');
  });
});
