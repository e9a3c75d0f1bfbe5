// Realtime subscriptions against the fake cloud through the real client
// library: the registry re-opens every subscription after the sockets drop
// (once the tokens are renewed at the identity stand-in), empties itself when
// the renewal is refused, and retries a refused start before alerting.
import './page-env';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { DocumentNode } from 'graphql';
import { AuthStore, authGateway, configureSignIn, createTokenStorage } from '../../web/src/foundation/auth';
import {
  OnHostForceDisconnect,
  OnSessionStatusUpdate,
  OnSessionUsersUpdate,
  OnViewerTranslationUpdate,
} from '../../web/src/foundation/cloud/operations.generated';
import { resetGraphqlClient } from '../../web/src/foundation/graphql';
import {
  createSubscriptionBridge,
  createSubscriptionManager,
  hostForceDisconnectId,
  hubListen,
  listenConnectionState,
  liveStatusId,
  liveUsersId,
  readSubscriptionData,
  vezororLangId,
  type SubscriptionManager,
} from '../../web/src/foundation/realtime';
import { installFakePlatform, type FakePlatform } from '../../web/src/platform/fake';
import { trustFakeCloud, waitFor } from '../fake-cloud/node-client';
import { refuseStarts } from '../fake-cloud/refuse-starts';
import { startFakeCloud, type FakeCloud } from '../fake-cloud/server';

const HOST = 'host@example.org';
const SESSION = 's1';

let cloud: FakeCloud;
let untrust: () => void;
let platform: FakePlatform;
let auth: AuthStore;
let manager: SubscriptionManager;
let stopListening: () => void;
const states: string[] = [];
const alerts: string[] = [];
const received = new Map<string, unknown[]>();
const secretStore = new Map<string, string>();

interface Feed {
  id: string;
  query: DocumentNode;
  variables: Record<string, unknown>;
  field: string;
  payload: Record<string, unknown>;
}

const feeds: Feed[] = [
  {
    id: liveUsersId(SESSION),
    query: OnSessionUsersUpdate,
    variables: { sessionId: SESSION },
    field: 'onSessionUsersUpdate',
    payload: {
      sessionId: SESSION,
      user: { cognitoUsername: 'viewer-1', connectionStatus: 'ACTIVE' },
    },
  },
  {
    id: liveStatusId(SESSION),
    query: OnSessionStatusUpdate,
    variables: { sessionId: SESSION },
    field: 'onSessionStatusUpdate',
    payload: { sessionId: SESSION, type: 'HOST_ONLINE' },
  },
  {
    id: hostForceDisconnectId(SESSION),
    query: OnHostForceDisconnect,
    variables: { sessionId: SESSION },
    field: 'onHostForceDisconnect',
    payload: { sessionId: SESSION, type: 'FORCE_DISCONNECT_REQUESTED' },
  },
  {
    id: vezororLangId(SESSION, 'fr'),
    query: OnViewerTranslationUpdate,
    variables: { sessionId: SESSION, language: 'fr' },
    field: 'onViewerTranslationUpdate',
    payload: { sessionId: SESSION, language: 'fr', translatedText: 'Bonjour' },
  },
];

function register(feed: Feed) {
  received.set(feed.id, []);
  manager.register(feed.id, feed.query, feed.variables, {
    next: (value) => received.get(feed.id)?.push(readSubscriptionData(value)?.[feed.field]),
  });
}

const starts = () => cloud.realtime.received.filter((m) => m.type === 'start').length;
const renewals = () =>
  cloud
    .requestsOf('identity')
    .filter(
      (r) =>
        r.operation === 'GetTokensFromRefreshToken' ||
        (r.body as { AuthFlow?: string } | undefined)?.AuthFlow === 'REFRESH_TOKEN_AUTH',
    ).length;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Publishes one update per feed and checks each arrives exactly once, at one open subscription. */
async function expectEveryFeedLive(list: Feed[]) {
  for (const feed of list) {
    const before = received.get(feed.id)?.length ?? 0;
    expect(cloud.publish(feed.field, feed.payload), feed.id).toBe(1);
    await waitFor(() => (received.get(feed.id)?.length ?? 0) > before, 10_000, `update on ${feed.id}`);
    expect(received.get(feed.id)?.at(-1)).toMatchObject(feed.payload);
  }
}

async function signIn() {
  await auth.initiateAuth(HOST);
  await auth.verifyOtp(cloud.lastCode(HOST) ?? '');
  expect(auth.isAuthenticated).toBe(true);
}

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  platform = installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }) => void secretStore.set(String(key), String(value)),
      keychain_get: ({ key }) => secretStore.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void secretStore.delete(String(key)),
    },
  });
  resetGraphqlClient();
  configureSignIn(cloud.region(), 'ap-southeast-2', createTokenStorage());
  auth = new AuthStore(authGateway);
  await signIn();
  manager = createSubscriptionManager({
    ensureValidSession: auth.ensureValidSession,
    subscribe: createSubscriptionBridge(),
    onSessionExpired: auth.markSessionExpired,
    onSubscriptionFailed: (id) => alerts.push(id),
  });
  stopListening = listenConnectionState(hubListen, (state) => {
    states.push(state);
    manager.handleConnectionState(state);
  });
});

afterAll(async () => {
  manager?.unregisterAll();
  stopListening?.();
  // The last test leaves the host signed out already.
  if (auth?.isAuthenticated) await auth.signOut().catch(() => undefined);
  platform?.uninstall();
  untrust?.();
  await cloud?.close();
});

describe('realtime subscriptions against the fake cloud', () => {
  it('after the sockets drop, renews the tokens and opens every registered subscription again', async () => {
    for (const feed of feeds) register(feed);
    await waitFor(
      () => states.includes('Connected') && feeds.every((f) => cloud.subscribers(f.field, f.payload) === 1),
      20_000,
      'every feed subscribed',
    );
    await expectEveryFeedLive(feeds);

    const renewed = renewals();
    const startsBefore = starts();
    // Captions published all through the recovery: once the client has
    // started the feed again, the pass that re-opens it must leave no moment
    // without a subscription, and must not deliver one twice.
    const captions = feeds.at(-1)!;
    const pushed: Array<{ text: string; reached: number }> = [];
    const pusher = setInterval(() => {
      const text = `caption ${pushed.length}`;
      pushed.push({
        text,
        reached: cloud.publish(captions.field, {
          ...captions.payload,
          translatedText: text,
        }),
      });
    }, 2);
    try {
      expect(cloud.dropSockets()).toBe(1);
      await waitFor(() => states.includes('ConnectionDisrupted'), 10_000, 'disruption');
      await waitFor(() => renewals() > renewed, 30_000, 'token renewal at reconnection');
      // The pass re-opens the four entries 100 ms apart, after the client's own re-start.
      await waitFor(() => starts() >= startsBefore + 2 * feeds.length, 20_000, 'subscriptions re-opened');
      await sleep(1000);
    } finally {
      clearInterval(pusher);
    }
    expect(manager.registry.size).toBe(feeds.length);
    expect(alerts).toEqual([]);
    const dropped = pushed.findIndex((p) => p.reached === 0);
    const back = pushed.findIndex((p, i) => i > dropped && p.reached > 0);
    expect(dropped).toBeGreaterThanOrEqual(0);
    expect(back).toBeGreaterThan(dropped);
    expect(
      pushed
        .slice(back)
        .filter((p) => p.reached === 0)
        .map((p) => p.text),
    ).toEqual([]);
    // Every caption that reached a subscription arrives, once each, in order.
    const reachedTexts = pushed.filter((p) => p.reached > 0).map((p) => p.text);
    const texts = () =>
      (received.get(captions.id) ?? [])
        .map((v) => (v as { translatedText?: string }).translatedText)
        .filter((t) => t?.startsWith('caption '));
    await waitFor(() => texts().length >= reachedTexts.length, 10_000, 'every reached caption delivered');
    expect(texts()).toEqual(reachedTexts);
    await expectEveryFeedLive(feeds);
  });

  it('a refused start is retried, then alerted, then opened by a solo retry', async () => {
    const feed: Feed = {
      id: vezororLangId('s2', 'de'),
      query: OnViewerTranslationUpdate,
      variables: { sessionId: 's2', language: 'de' },
      field: 'onViewerTranslationUpdate',
      payload: { sessionId: 's2', language: 'de', translatedText: 'Hallo' },
    };
    const stop = refuseStarts(cloud, 'onViewerTranslationUpdate', 3);
    try {
      const before = starts();
      register(feed);
      await waitFor(() => alerts.includes(feed.id), 10_000, 'alert after three refused starts');
      expect(alerts).toEqual([feed.id]);
      expect(manager.registry.has(feed.id)).toBe(true);
      // The solo retry 5 s later is not refused any more.
      await waitFor(
        () =>
          cloud.publish(feed.field, {
            ...feed.payload,
            translatedText: 'probe',
          }) === 1,
        12_000,
        'solo retry',
      );
      expect(starts() - before).toBeGreaterThanOrEqual(4);
      await expectEveryFeedLive([feed]);
      expect(alerts).toEqual([feed.id]);
    } finally {
      stop();
    }
  });

  it('a refused token renewal at reconnection empties the registry and marks the sign-in expired', async () => {
    expect(manager.registry.size).toBeGreaterThan(0);
    const alertsBefore = alerts.length;
    cloud.refuseNextRefresh();
    cloud.dropSockets();
    await waitFor(() => auth.sessionExpired, 30_000, 'sign-in expired');
    expect(manager.registry.size).toBe(0);
    expect(auth.isAuthenticated).toBe(false);
    expect(alerts.length).toBe(alertsBefore);
    expect(manager.soloRetryTimers.size).toBe(0);
  });
});
