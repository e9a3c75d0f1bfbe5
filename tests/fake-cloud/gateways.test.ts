// The web UI's gateways against the fake cloud through the real client
// library: authorization headers per operation and the client's re-creation
// after a change of endpoint.
import { Amplify } from 'aws-amplify';
import { confirmSignIn, fetchAuthSession, signIn, signOut } from 'aws-amplify/auth';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  operationDocuments,
  operationKinds,
  type OperationName,
} from '../../web/src/foundation/cloud/operations.generated';
import {
  connectionGateway,
  graphqlRequest,
  hostGateway,
  hostViewerGateway,
  resetGraphqlClient,
  sessionEditGateway,
  type GraphqlResponse,
} from '../../web/src/foundation/graphql';
import { trustFakeCloud, waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const HOST = 'host@example.org';

let cloud: FakeCloud;
let other: FakeCloud | undefined;
let untrust: () => void;

async function signInAt(target: FakeCloud) {
  Amplify.configure(target.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: target.lastCode(HOST) ?? '' });
}

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'v1', venueName: 'Hall', hosts: [HOST], email: HOST });
  await signInAt(cloud);
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
  await other?.close();
});

describe('gateways against the fake cloud', () => {
  it('send every query and mutation with the access token, and only the account probe with the API key', async () => {
    const token = (await fetchAuthSession()).tokens?.accessToken.toString();
    expect(token).toBeTruthy();

    expect(await hostGateway.checkUserExists(HOST)).toMatchObject({ userExists: true });
    expect(await hostGateway.getMyProfile()).toMatchObject({ cognitoUsername: HOST });
    expect(await hostGateway.getMyHostVenues()).toMatchObject([{ venueId: 'v1' }]);
    expect(await hostGateway.getVenue('v1')).toMatchObject({ venueName: 'Hall' });
    expect(await hostGateway.updateVenueWifi('v1', 'HallNet', 'pw')).toEqual({
      venueId: 'v1',
      wifiNetworkName: 'HallNet',
      wifiPassword: 'pw',
    });
    expect((await hostGateway.getTranscribeLanguages()).length).toBeGreaterThan(0);
    const created = await hostGateway.createSession({
      venueId: 'v1',
      sessionName: 'Sunday',
      inputLanguage: 'en',
      sendTranscription: false,
      sendSummary: false,
      sendStats: false,
      shareWifi: false,
    });
    const sessionId = String(created.sessionId);
    const page = await hostGateway.getMyHostedSessions(null, 'ALL_TIME', 20);
    expect(page).toMatchObject({ hasMore: false, statusCounts: { created: 1 } });
    expect(page.sessions[0]).toMatchObject({ sessionId, venueId: 'v1', venueName: 'Hall' });
    expect(await hostGateway.startSession(sessionId, 'c1')).toMatchObject({ sessionStatus: 'ACTIVE' });
    expect(await hostGateway.fetchSessionInfo(sessionId)).toMatchObject({ sessionName: 'Sunday' });
    expect(await hostGateway.getSessionUsers(sessionId, true)).toMatchObject([
      { cognitoUsername: HOST, isHost: true },
    ]);
    expect(await hostGateway.getVoiceLanguages('en', 'v1')).toMatchObject({ count: 1 });
    expect(await hostGateway.getVoicePreview('en-voice-1', 'en')).toMatchObject({ voiceId: 'en-voice-1' });
    expect(await hostGateway.getVenueContextTemplates('v1')).toEqual([]);
    expect((await hostGateway.getDefaultContextTemplates()).length).toBe(1);
    expect(await hostGateway.getEcsServiceStatus()).toMatchObject({ clusterName: 'fake-cluster' });
    expect(await hostGateway.requestEcsScaleUp('host_audio_start')).toMatchObject({ desiredCount: 1 });

    const results: unknown[] = [];
    const stop = hostGateway.subscribeContextDocumentProcessed('req-1', {
      next: (r, e) => results.push(e ?? r),
    });
    await waitFor(
      () => cloud.realtime.received.some((m) => m.type === 'start'),
      20_000,
      'subscription start',
    );
    await new Promise((r) => setTimeout(r, 200));
    expect(
      await hostGateway.processContextDocument({
        requestId: 'req-1',
        documentBase64: 'aGVsbG8=',
        documentName: 'notes.txt',
        contentType: 'text/plain',
      }),
    ).toBe(true);
    await waitFor(() => results.length === 1, 10_000, 'processed document');
    expect(results[0]).toMatchObject({
      context: { text: 'From the document' },
      contextCharCount: 42,
      wasReduced: false,
    });
    stop();

    expect(
      await connectionGateway.heartbeat({ sessionId, connectionId: 'c1', userType: 'HOST' }),
    ).toMatchObject({
      success: true,
    });
    expect(
      await connectionGateway.reportLatency({
        sessionId,
        totalRttMs: 12.5,
        serverProcessingMs: 1,
        userType: 'HOST',
      }),
    ).toBe(true);
    expect(await connectionGateway.getMyHostConnection(sessionId)).toMatchObject({
      isOwner: true,
      hostConnectionId: 'c1',
    });
    expect(await connectionGateway.claimHostSession(sessionId, 'c1')).toMatchObject({ success: true });
    expect(await connectionGateway.requestHostForceDisconnect(sessionId, 'c2')).toMatchObject({
      success: true,
    });
    expect(await connectionGateway.confirmHostDisconnect(sessionId, 'c2')).toBe(true);
    expect(await connectionGateway.updateHostAudioStreamStatus(sessionId, 'c1', true)).toBe(true);

    expect(
      await sessionEditGateway.updateSessionWifi({
        sessionId,
        wifiNetworkName: 'N',
        wifiPassword: 'P',
        shareWifi: true,
      }),
    ).toBe(true);
    expect(
      await sessionEditGateway.updateSessionSchedule({
        sessionId,
        expectedStartAt: null,
        expectedEndAt: 'e',
      }),
    ).toEqual({
      sessionId,
      expectedStartAt: null,
      expectedEndAt: 'e',
    });
    expect(await sessionEditGateway.updateHostSessionLanguage(sessionId, 'c1', 'es')).toEqual({
      inputLanguage: 'es',
    });
    expect(
      await sessionEditGateway.updateSessionContext({
        sessionId,
        sessionContext: { text: 't' },
        sessionContextName: 'Custom context',
      }),
    ).toBe(true);
    expect(await sessionEditGateway.updateSessionEndpointDelay(sessionId, 1500)).toBe(true);

    expect(await hostViewerGateway.join(sessionId, 'viewer-1', 'es')).toBe(true);
    expect(await hostGateway.forceDisconnectUser(sessionId, HOST)).toBe(true);
    expect(await hostViewerGateway.leave(sessionId, 'viewer-1')).toBe(true);

    // The overlays' viewer-demand reporting goes through the raw request.
    const scope = { sessionId, instanceId: 'i1', monitorSetId: 'm1', connectionId: 'c1' };
    const entries = [{ outputId: 'o1', language: 'es', purposes: ['VEZOROR'] }];
    for (const [op, input] of [
      ['JoinHostMonitor', { ...scope, entries }],
      ['UpdateHostMonitor', { ...scope, entries }],
      ['HostMonitorHeartbeat', { ...scope, entries }],
      ['LeaveHostMonitor', scope],
    ] as const) {
      const response = (await graphqlRequest({
        query: operationDocuments[op],
        variables: { input },
      })) as GraphqlResponse;
      expect(response.errors ?? []).toEqual([]);
    }
    expect(await hostGateway.exitSession(sessionId, 'c1')).toBe(true);
    expect(await hostGateway.endSession(sessionId, 'c1')).toMatchObject({
      sessionId,
      sessionStatus: 'TERMINATED',
    });

    const calls = cloud.requestsOf('graphql');
    const seen = new Set(calls.map((c) => c.operation));
    const expected = (Object.keys(operationKinds) as OperationName[]).filter(
      (n) => operationKinds[n] !== 'subscription',
    );
    expect([...seen].sort()).toEqual(expected.sort());
    for (const c of calls) {
      if (c.operation === 'CheckUserExists') {
        expect(c.headers['x-api-key']).toBe(cloud.apiKey);
        expect(c.headers.authorization).toBeUndefined();
      } else {
        expect({ op: c.operation, auth: c.headers.authorization, key: c.headers['x-api-key'] }).toEqual({
          op: c.operation,
          auth: token,
          key: undefined,
        });
      }
    }
  });

  it('sends the service errors through as failures', async () => {
    cloud.failNext('getVenue', 'Venue is archived');
    await expect(hostGateway.getVenue('v1')).rejects.toMatchObject({
      errors: [expect.objectContaining({ message: 'Venue is archived' })],
    });
  });

  it('builds a new client for a new endpoint after a reset', async () => {
    const profileCalls = () =>
      cloud.requestsOf('graphql').filter((r) => r.operation === 'GetMyProfile').length;
    const before = profileCalls();
    other = await startFakeCloud({ certificate: cloud.certificate });
    other.seedUser({ username: HOST, name: 'Elsewhere' });
    await signOut();
    resetGraphqlClient();
    await signInAt(other);
    expect(await hostGateway.getMyProfile()).toMatchObject({ name: 'Elsewhere' });
    expect(other.requestsOf('graphql').map((r) => r.operation)).toEqual(['GetMyProfile']);
    expect(profileCalls()).toBe(before);
  });
});
