// The host store against the fake cloud through the real client library:
// hosted-session paging, the single venue, and a context document processed
// through its result subscription (sent only once that is acknowledged), with
// a late result after the time-out changing nothing.
import './page-env';
import { Amplify } from 'aws-amplify';
import { confirmSignIn, signIn, signOut } from 'aws-amplify/auth';
import { Hub } from 'aws-amplify/utils';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hostGateway, resetGraphqlClient } from '../../web/src/foundation/graphql';
import {
  CONTEXT_TIMEOUT_TEXT,
  HostStore,
  type HostStoreGateway,
} from '../../web/src/foundation/stores/hostStore';
import { LiveSessionStore } from '../../web/src/foundation/stores/liveSessionStore';
import { trustFakeCloud, waitFor } from '../fake-cloud/node-client';
import { startFakeCloud, type FakeCloud } from '../fake-cloud/server';

const HOST = 'host@example.org';

let cloud: FakeCloud;
let untrust: () => void;

const hostedLimits = () =>
  cloud
    .requestsOf('graphql')
    .filter((r) => r.operation === 'GetMyHostedSessions')
    .map((r) => (r.body as { variables: { limit: number } }).variables.limit);

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'hall', venueName: 'Hall', hosts: [HOST] });
  cloud.seedVenue({ venueId: 'elsewhere', venueName: 'Elsewhere', hosts: ['someone@example.org'] });
  for (let i = 0; i < 100; i += 1)
    cloud.seedSession({ venueId: 'hall', hostUsername: HOST, sessionName: `S${i}` });
  resetGraphqlClient();
  Amplify.configure(cloud.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? '' });
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe('host store against the fake cloud', () => {
  it('pages 20 → 40 → 80, and a failed page starts again at 20', async () => {
    const store = new HostStore({ gateway: hostGateway, liveSession: new LiveSessionStore() });
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions();
    expect(hostedLimits()).toEqual([20, 40, 80]);
    expect(store.hostedSessions).toHaveLength(80);
    expect(new Set(store.hostedSessions.map((s) => s.sessionId)).size).toBe(80);
    expect(store.hostedStatusCounts).toMatchObject({ created: 100 });

    cloud.failNext('getMyHostedSessions');
    await store.loadMoreHostedSessions();
    expect(store).toMatchObject({
      error: 'Failed to fetch hosted sessions',
      hostedSessions: [],
      hostedSessionsLastLimit: 0,
      sessionsLoading: false,
    });
    await store.fetchMyHostedSessions(null, 'ALL_TIME');
    expect(hostedLimits()).toEqual([20, 40, 80, 160, 20]);
    expect(store.hostedSessions).toHaveLength(20);
  });

  it('selects the only venue of the host', async () => {
    const store = new HostStore({ gateway: hostGateway, liveSession: new LiveSessionStore() });
    await store.fetchMyVenues();
    expect(store.venues.map((v) => v.venueId)).toEqual(['hall']);
    expect(store.selectedVenue).toMatchObject({ venueId: 'hall', venueName: 'Hall' });
  });

  it('processes a context document through its subscription, sending it after the acknowledgement', async () => {
    let ackedAt = 0;
    const stop = Hub.listen('api', ({ payload }) => {
      if (payload.event === 'Subscription ack') ackedAt = Date.now();
    });
    // A slow acknowledgement: a document sent before it would have its result published into nothing.
    cloud.delayAcks(300);
    cloud.state.documentResult = {
      context: {
        general: [
          { key: 'topic', value: 'Harvest' },
          { key: 'empty', value: '' },
        ],
        terms: ['Grace', ''],
      },
      contextCharCount: 20,
      wasReduced: true,
      error: null,
    };
    const store = new HostStore({ gateway: hostGateway, liveSession: new LiveSessionStore() });
    try {
      const result = await store.processContextDocument('aGVsbG8=', 'notes.txt', 'text/plain');
      expect(store.error).toBe('');
      expect(result).toEqual({
        context: { general: [{ key: 'topic', value: 'Harvest' }], terms: ['Grace'] },
        contextCharCount: 20,
        wasReduced: true,
      });
      const sent = cloud.requestsOf('graphql').filter((r) => r.operation === 'ProcessContextDocument');
      expect(sent).toHaveLength(1);
      expect(ackedAt).toBeGreaterThan(0);
      expect(sent[0]!.at).toBeGreaterThanOrEqual(ackedAt);
      expect(store.contextProcessing).toBe(false);
    } finally {
      stop();
      cloud.delayAcks(0);
    }
  });

  it('answers the time-out text and ignores the result that arrives after it', async () => {
    // The time-out is made to fire the moment the service has taken the
    // document, before it publishes the result 50 ms later.
    let fireTimeout: () => void = () => undefined;
    const gateway: HostStoreGateway = {
      ...hostGateway,
      async processContextDocument(input) {
        const answer = await hostGateway.processContextDocument(input);
        fireTimeout();
        return answer;
      },
    };
    const store = new HostStore({
      gateway,
      liveSession: new LiveSessionStore(),
      setTimeoutFn: (callback) => {
        fireTimeout = callback;
        return setTimeout(() => undefined, 0);
      },
    });
    const before = cloud.realtime.received.filter((m) => m.type === 'stop').length;
    const result = await store.processContextDocument('aGVsbG8=', 'late.txt', 'text/plain');
    expect(result).toBeNull();
    expect(store).toMatchObject({ error: CONTEXT_TIMEOUT_TEXT, contextProcessing: false });
    await waitFor(
      () => cloud.realtime.received.filter((m) => m.type === 'stop').length > before,
      10_000,
      'stop',
    );
    await new Promise((r) => setTimeout(r, 300));
    expect(store).toMatchObject({ error: CONTEXT_TIMEOUT_TEXT, contextProcessing: false });
  });
});
