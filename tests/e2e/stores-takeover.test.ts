// Heartbeat and host takeover between two clients on the fake cloud, each
// with its own heartbeat store, live-session store, session bindings and
// subscription manager, over the real client library: a stale host is
// claimed at once; a fresh host is asked to step down, is displaced, and the
// other claims; the end of the session stops the heartbeat.
import './page-env';
import { Amplify } from 'aws-amplify';
import { confirmSignIn, signIn, signOut } from 'aws-amplify/auth';
import { Hub } from 'aws-amplify/utils';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { connectionGateway, hostGateway, resetGraphqlClient } from '../../web/src/foundation/graphql';
import { createSubscriptionBridge, createSubscriptionManager } from '../../web/src/foundation/realtime';
import { HeartbeatStore } from '../../web/src/foundation/stores/heartbeatStore';
import { LiveSessionStore } from '../../web/src/foundation/stores/liveSessionStore';
import {
  createLiveSubscriptions,
  liveSessionApiFrom,
} from '../../web/src/foundation/stores/liveSubscriptions';
import { trustFakeCloud, waitFor } from '../fake-cloud/node-client';
import { startFakeCloud, type FakeCloud } from '../fake-cloud/server';

const HOST = 'host@example.org';

let cloud: FakeCloud;
let untrust: () => void;
let acked: Array<Record<string, unknown>> = [];
let stopHub: () => void;
const cleanups: Array<() => void> = [];

/** One window's subscription manager over its own bridge, with the sign-in always valid. */
function registry() {
  return createSubscriptionManager({
    ensureValidSession: async () => true,
    subscribe: createSubscriptionBridge(),
    onSessionExpired: () => undefined,
  });
}

/** One control window: its own stores and bindings, and a hook to make its document visible again. */
function client() {
  let regainVisibility: () => void = () => undefined;
  const heartbeat = new HeartbeatStore({
    gateway: connectionGateway,
    onVisibilityRegained: (callback) => {
      regainVisibility = callback;
      return () => (regainVisibility = () => undefined);
    },
  });
  const liveSession = new LiveSessionStore();
  const subscriptions = registry();
  const bindings = createLiveSubscriptions({ liveSession, heartbeat });
  bindings.initLiveSubscriptions({
    subscriptions,
    api: liveSessionApiFrom(hostGateway),
    getLatencyQuality: () => heartbeat.latencyQuality,
  });
  cleanups.push(() => {
    heartbeat.stopHeartbeat();
    heartbeat.cancelTakeover();
    liveSession.leaveSession();
    subscriptions.unregisterAll();
  });
  return { heartbeat, liveSession, subscriptions, bindings, regainVisibility: () => regainVisibility() };
}

const ackedFor = (sessionId: string) => acked.filter((v) => v.sessionId === sessionId).length;

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'hall', venueName: 'Hall', hosts: [HOST] });
  stopHub = Hub.listen('api', ({ payload }) => {
    const data = payload.data as { variables?: Record<string, unknown> } | undefined;
    if (payload.event === 'Subscription ack' && data?.variables) acked.push(data.variables);
  });
  resetGraphqlClient();
  Amplify.configure(cloud.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? '' });
});

afterEach(() => {
  cleanups.splice(0).forEach((cleanup) => cleanup());
  acked = [];
});

afterAll(async () => {
  stopHub?.();
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe('takeover between two clients', () => {
  it('claims a stale host at once', async () => {
    const session = cloud.seedSession({
      venueId: 'hall',
      hostUsername: HOST,
      sessionStatus: 'ACTIVE',
      hostConnectionId: 'gone-computer',
      hostConnectionStatus: 'ONLINE',
      hostLastActiveAt: Date.now() - 60_000,
    });
    const b = client();
    const connectionId = b.heartbeat.initConnectionId();
    b.bindings.watchHostForceDisconnect(session.sessionId, connectionId);
    await waitFor(() => ackedFor(session.sessionId) === 1, 20_000, 'force-disconnect subscription');
    await expect(b.heartbeat.waitForTakeover(session.sessionId, connectionId)).resolves.toEqual({
      kind: 'claimed',
      sessionId: session.sessionId,
    });
    expect(cloud.state.sessions.get(session.sessionId)!.hostConnectionId).toBe(connectionId);
    expect(cloud.requestsOf('graphql').some((r) => r.operation === 'RequestHostForceDisconnect')).toBe(false);
  });

  it('asks a fresh host to step down; the host is displaced and the other computer claims', async () => {
    const session = cloud.seedSession({ venueId: 'hall', hostUsername: HOST });
    const a = client();
    const b = client();

    // A goes live: host ownership, the heartbeat, and the bindings of a hosted session.
    const connectionA = a.heartbeat.initConnectionId();
    await hostGateway.startSession(session.sessionId, connectionA);
    a.heartbeat.startHeartbeat(session.sessionId, connectionA, 'HOST');
    a.bindings.bindHostSession(session.sessionId);
    await waitFor(() => ackedFor(session.sessionId) === 3, 20_000, "A's three subscriptions");
    await waitFor(() => a.heartbeat.currentLatencyMs !== null, 10_000, "A's first heartbeat");

    const connectionB = b.heartbeat.initConnectionId();
    b.bindings.watchHostForceDisconnect(session.sessionId, connectionB);
    await waitFor(() => ackedFor(session.sessionId) === 4, 20_000, "B's subscription");

    const result = await b.heartbeat.waitForTakeover(session.sessionId, connectionB);
    expect(result).toEqual({ kind: 'claimed', sessionId: session.sessionId });
    expect(
      cloud.requestsOf('graphql').filter((r) => r.operation === 'RequestHostForceDisconnect'),
    ).toHaveLength(1);
    expect(a.heartbeat).toMatchObject({
      isDisplaced: true,
      displacedSessionId: session.sessionId,
      currentSessionId: null,
      currentConnectionId: connectionA,
    });
    const confirm = cloud.requestsOf('graphql').find((r) => r.operation === 'ConfirmHostDisconnect');
    expect((confirm?.body as { variables: unknown }).variables).toEqual({
      sessionId: session.sessionId,
      requestingConnectionId: connectionB,
    });
    expect(cloud.state.sessions.get(session.sessionId)!.hostConnectionId).toBe(connectionB);

    // A no longer beats: a catch-up that would send one sends nothing.
    const beats = () => cloud.requestsOf('graphql').filter((r) => r.operation === 'Heartbeat').length;
    const before = beats();
    a.regainVisibility();
    await new Promise((r) => setTimeout(r, 200));
    expect(beats()).toBe(before);
  }, 40_000);

  it('stops the heartbeat when the service reports the end of the session', async () => {
    const session = cloud.seedSession({ venueId: 'hall', hostUsername: HOST });
    const a = client();
    const connectionId = a.heartbeat.initConnectionId();
    await hostGateway.startSession(session.sessionId, connectionId);
    a.heartbeat.startHeartbeat(session.sessionId, connectionId, 'HOST');
    a.bindings.bindHostSession(session.sessionId);
    await waitFor(() => ackedFor(session.sessionId) === 3, 20_000, 'the session subscriptions');
    await waitFor(() => a.heartbeat.latencyQuality !== null, 10_000, 'the first heartbeat');

    await hostGateway.endSession(session.sessionId, connectionId);
    await waitFor(() => a.liveSession.isSessionTerminated, 10_000, 'the status update');
    expect([...a.subscriptions.registry.keys()]).toEqual([`host-force-disconnect-${session.sessionId}`]);

    // The next beat (here the catch-up on becoming visible) is answered with the end of the session.
    a.regainVisibility();
    await waitFor(() => a.heartbeat.isSessionTerminated, 10_000, 'the rejected heartbeat');
    expect(a.heartbeat).toMatchObject({
      isDisplaced: false,
      isHeartbeatRejected: false,
      currentSessionId: null,
    });
    await waitFor(() => a.liveSession.terminationReason === 'HOST_ENDED', 10_000, 'the termination reason');
  });
});
