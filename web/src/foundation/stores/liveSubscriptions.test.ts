import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OnHostForceDisconnect, OnSessionStatusUpdate, OnSessionUsersUpdate } from '../cloud';
import type { SubscriptionHandlers } from '../realtime';
import { HeartbeatStore, type HeartbeatGateway } from './heartbeatStore';
import { LiveSessionStore } from './liveSessionStore';
import {
  createLiveSubscriptions,
  liveSessionApiFrom,
  type LiveSessionOperations,
  type SubscriptionRegistry,
} from './liveSubscriptions';
import { flush } from './testing';

/** A registry like the subscription manager's: a later registration of an id replaces the earlier. */
function fakeRegistry() {
  const entries = new Map<string, { query: unknown; variables: unknown; handlers: SubscriptionHandlers }>();
  const log: string[] = [];
  const registry: SubscriptionRegistry = {
    register: vi.fn((id, query, variables, handlers) => {
      entries.set(id, { query, variables, handlers });
      log.push(`+${id}`);
    }),
    unregister: vi.fn((id: string) => {
      log.push(`-${id}`);
      return entries.delete(id);
    }),
  };
  const deliver = (id: string, value: unknown) => entries.get(id)!.handlers.next(value);
  return { registry, entries, log, deliver };
}

let registry: ReturnType<typeof fakeRegistry>;
let liveSession: LiveSessionStore;
let heartbeat: HeartbeatStore;
let api: LiveSessionOperations;
let gateway: Record<string, ReturnType<typeof vi.fn>>;
let bindings: ReturnType<typeof createLiveSubscriptions>;

beforeEach(() => {
  vi.useFakeTimers();
  registry = fakeRegistry();
  liveSession = new LiveSessionStore();
  gateway = {
    claimHostSession: vi.fn(async (sessionId: string) => ({ success: true, sessionId })),
    confirmHostDisconnect: vi.fn(async () => true),
  };
  heartbeat = new HeartbeatStore({ gateway: gateway as unknown as HeartbeatGateway });
  api = {
    getSessionUsers: vi.fn(async () => [
      {
        cognitoUsername: 'ana',
        name: 'Ana',
        selectedLanguage: 'es',
        selectedLanguageName: null,
        selectedLanguageFlag: null,
        selectedVoice: null,
        connectionStatus: 'ACTIVE',
        latencyMs: null,
        isHost: false,
      },
    ]),
    fetchSessionInfo: vi.fn(async (sessionId: string) => ({
      sessionId,
      sessionStatus: 'ACTIVE',
      terminationReason: 'HOST_ENDED',
      startedAt: null,
    })),
    forceDisconnectUser: vi.fn(async () => true),
  };
  bindings = createLiveSubscriptions({ liveSession, heartbeat });
});

afterEach(() => {
  liveSession.leaveSession();
  vi.useRealTimers();
});

const configure = () =>
  bindings.initLiveSubscriptions({
    subscriptions: registry.registry,
    api,
    getLatencyQuality: () => heartbeat.latencyQuality,
  });

describe('without a configuration', () => {
  it('binds nothing and removes nobody', async () => {
    bindings.bindAudience('s1')();
    bindings.bindHostSession('s1')();
    bindings.watchHostForceDisconnect('s1', 'c1')();
    await expect(bindings.forceDisconnectUser('s1', 'ana')).resolves.toBe(false);
    expect(registry.log).toEqual([]);
    expect(liveSession.sessionId).toBeNull();
  });
});

describe('binding the audience', () => {
  beforeEach(configure);

  it('enters the session, registers and tracks both streams, and feeds their updates to the store', async () => {
    const dispose = bindings.bindAudience('s1');
    expect(registry.entries.get('live-users-s1')).toMatchObject({
      query: OnSessionUsersUpdate,
      variables: { sessionId: 's1' },
    });
    expect(registry.entries.get('live-status-s1')).toMatchObject({
      query: OnSessionStatusUpdate,
      variables: { sessionId: 's1' },
    });
    expect(liveSession.trackedSubscriptionIds()).toEqual(['live-users-s1', 'live-status-s1']);
    await flush();
    expect(liveSession.audienceUsers.map((u) => u.cognitoUsername)).toEqual(['ana']);

    registry.deliver('live-users-s1', {
      data: {
        onSessionUsersUpdate: {
          sessionId: 's1',
          user: { cognitoUsername: 'bea', connectionStatus: 'ACTIVE' },
        },
      },
    });
    registry.deliver('live-users-s1', { data: { onSessionUsersUpdate: { user: { cognitoUsername: 'x' } } } });
    registry.deliver('live-status-s1', {
      data: { onSessionStatusUpdate: { sessionId: 's1', type: 'SILENCE_DETECTED' } },
    });
    registry.deliver('live-status-s1', { data: null });
    registry.deliver('live-status-s1', 'noise');
    expect(liveSession.users.map((u) => u.cognitoUsername)).toEqual(['ana', 'bea']);
    expect(liveSession.silenceDetected).toBe(true);

    dispose();
    expect(registry.log).toEqual(['+live-users-s1', '+live-status-s1', '-live-users-s1', '-live-status-s1']);
    expect(liveSession.sessionId).toBeNull();
    dispose();
    expect(registry.log).toHaveLength(4);
  });

  it('closes the session streams through the manager when the session ends', async () => {
    bindings.bindAudience('s1');
    await flush();
    registry.deliver('live-status-s1', {
      data: { onSessionStatusUpdate: { sessionId: 's1', type: 'AUTO_NO_HOST' } },
    });
    expect(registry.log).toEqual(['+live-users-s1', '+live-status-s1', '-live-users-s1', '-live-status-s1']);
    expect(registry.entries.size).toBe(0);
    await flush();
    expect(liveSession.terminationReason).toBe('HOST_ENDED');
  });

  it('keeps binding when the manager refuses a registration', async () => {
    vi.mocked(registry.registry.register).mockImplementationOnce(() => {
      throw new Error('GraphQL client did not return a subscription');
    });
    const dispose = bindings.bindAudience('s1');
    expect(registry.entries.has('live-status-s1')).toBe(true);
    dispose();
    expect(liveSession.sessionId).toBeNull();
  });

  it('hands the latency source and the removal of a viewer through', async () => {
    heartbeat.latencyQuality = 'fair';
    expect(liveSession.latencyQuality).toBe('fair');
    await expect(bindings.forceDisconnectUser('s1', 'ana')).resolves.toBe(true);
    expect(api.forceDisconnectUser).toHaveBeenCalledWith('s1', 'ana');
  });
});

describe('binding a hosted session', () => {
  beforeEach(configure);

  it('watches force-disconnect updates under the current connection id, following its changes', async () => {
    heartbeat.initConnectionId();
    const minted = heartbeat.connectionId!;
    const dispose = bindings.bindHostSession('s1');
    expect(registry.entries.get('host-force-disconnect-s1')).toMatchObject({
      query: OnHostForceDisconnect,
      variables: { sessionId: 's1' },
    });

    heartbeat.startHeartbeat('s1', 'c-live', 'HOST');
    heartbeat.stopHeartbeat(); // keeps currentConnectionId, so the watch stays on it
    expect(registry.log.filter((l) => l.includes('force'))).toEqual([
      '+host-force-disconnect-s1',
      '-host-force-disconnect-s1',
      '+host-force-disconnect-s1',
    ]);

    registry.deliver('host-force-disconnect-s1', {
      data: {
        onHostForceDisconnect: {
          sessionId: 's1',
          type: 'DISCONNECT_REQUEST',
          targetConnectionId: minted,
          requestingConnectionId: 'other',
        },
      },
    });
    await flush();
    expect(heartbeat.isDisplaced).toBe(false);
    registry.deliver('host-force-disconnect-s1', {
      data: {
        onHostForceDisconnect: {
          sessionId: 's1',
          type: 'DISCONNECT_REQUEST',
          targetConnectionId: 'c-live',
          requestingConnectionId: 'other',
        },
      },
    });
    await flush();
    expect(heartbeat.isDisplaced).toBe(true);
    expect(gateway.confirmHostDisconnect).toHaveBeenCalledWith('s1', 'other');

    dispose();
    dispose();
    expect(registry.entries.size).toBe(0);
    heartbeat.startHeartbeat('s1', 'c-after', 'HOST');
    heartbeat.stopHeartbeat();
    expect(registry.entries.size).toBe(0);
  });

  it('watches nothing while this window has no connection id', () => {
    const dispose = bindings.bindHostSession('s1');
    expect(registry.entries.has('host-force-disconnect-s1')).toBe(false);
    heartbeat.initConnectionId();
    expect(registry.entries.has('host-force-disconnect-s1')).toBe(true);
    dispose();
  });

  it('passes only complete force-disconnect updates on', async () => {
    // The confirmation claims only for a takeover in progress.
    gateway.getMyHostConnection = vi.fn(async () => ({ sessionId: 's1', hostLastActiveAt: Date.now() }));
    gateway.requestHostForceDisconnect = vi.fn(async () => ({ success: true, waitSeconds: 10 }));
    void heartbeat.waitForTakeover('s1', 'c1');
    await flush();
    const dispose = bindings.watchHostForceDisconnect('s1', 'c1');
    registry.deliver('host-force-disconnect-s1', {
      data: { onHostForceDisconnect: { sessionId: 's1', targetConnectionId: 'c1' } },
    });
    registry.deliver('host-force-disconnect-s1', {
      data: {
        onHostForceDisconnect: { sessionId: 's1', type: 'DISCONNECT_CONFIRMED', targetConnectionId: 'c1' },
      },
    });
    await flush();
    expect(gateway.claimHostSession).toHaveBeenCalledTimes(1);
    dispose();
    dispose();
    expect(registry.log).toEqual(['+host-force-disconnect-s1', '-host-force-disconnect-s1']);
  });
});

describe('the live-session operations over the host gateway', () => {
  it('shapes users and session information', async () => {
    const ops = liveSessionApiFrom({
      getSessionUsers: vi.fn(async () => [
        {
          cognitoUsername: 'ana',
          selectedLanguage: 'es',
          connectionStatus: 'ACTIVE',
          connectedAt: 5,
          lastActiveAt: 'x',
        },
      ]),
      fetchSessionInfo: vi
        .fn()
        .mockResolvedValueOnce({
          sessionId: 's1',
          sessionStatus: 'ACTIVE',
          startedAt: '2026-03-01T10:00:00.000Z',
        })
        .mockResolvedValueOnce(null),
      forceDisconnectUser: vi.fn(async () => null),
    });
    expect(await ops.getSessionUsers('s1', false)).toEqual([
      {
        cognitoUsername: 'ana',
        name: null,
        selectedLanguage: 'es',
        selectedLanguageName: null,
        selectedLanguageFlag: null,
        selectedVoice: null,
        connectionStatus: 'ACTIVE',
        connectedAt: 5,
        latencyMs: null,
        isHost: null,
      },
    ]);
    expect(await ops.fetchSessionInfo('s1')).toEqual({
      sessionId: 's1',
      sessionStatus: 'ACTIVE',
      terminationReason: null,
      startedAt: Date.parse('2026-03-01T10:00:00.000Z'),
    });
    expect(await ops.fetchSessionInfo('s2')).toBeNull();
    expect(await ops.forceDisconnectUser('s1', 'ana')).toBe(false);
  });
});
