// The fake cloud driven by the real client library (the version the web UI
// pins), in Node.
import { Amplify } from 'aws-amplify';
import {
  confirmSignIn,
  fetchAuthSession,
  fetchUserAttributes,
  getCurrentUser,
  signIn,
  signOut,
} from 'aws-amplify/auth';
import { generateClient } from 'aws-amplify/api';
import { Hub } from 'aws-amplify/utils';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { operationDocuments } from '../../web/src/foundation/cloud/operations.generated';
import {
  API_KEY_PATTERN,
  COGNITO_CLIENT_ID_PATTERN,
  COGNITO_POOL_ID_PATTERN,
} from '../../web/src/foundation/cloud/service';
import { trustFakeCloud, waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const CODE_USER = 'host@example.org';
const PASSWORD_USER = 'pw@example.org';

let cloud: FakeCloud;
let untrust: () => void;

beforeAll(async () => {
  cloud = await startFakeCloud({ keepAliveMs: 1000 });
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: CODE_USER, name: 'Host' });
  cloud.seedUser({ username: PASSWORD_USER, password: 'correct horse' });
  cloud.seedVenue({ venueId: 'v1', venueName: 'Hall', hosts: [CODE_USER] });
  Amplify.configure(cloud.amplifyConfig());
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe('identity service', () => {
  it('completes a one-time-code sign-in, refusing wrong codes with a new challenge', async () => {
    const started = await signIn({
      username: CODE_USER,
      options: {
        authFlowType: 'CUSTOM_WITHOUT_SRP',
        clientMetadata: { origin: 'parlino-overlay', appName: 'Parlino' },
      },
    });
    expect(started.nextStep.signInStep).toBe('CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE');
    const initiate = cloud.requestsOf('identity').find((r) => r.operation === 'InitiateAuth');
    expect(initiate?.body).toMatchObject({
      AuthFlow: 'CUSTOM_AUTH',
      AuthParameters: { USERNAME: CODE_USER },
      ClientMetadata: { origin: 'parlino-overlay', appName: 'Parlino' },
    });
    expect(initiate?.headers['content-type']).toContain('application/x-amz-json-1.1');

    const wrong = await confirmSignIn({ challengeResponse: '000000x' });
    expect(wrong.isSignedIn).toBe(false);
    expect(wrong.nextStep.signInStep).toBe('CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE');

    const done = await confirmSignIn({ challengeResponse: cloud.lastCode(CODE_USER) ?? '' });
    expect(done).toMatchObject({ isSignedIn: true, nextStep: { signInStep: 'DONE' } });
    const user = await getCurrentUser();
    expect(user.username).toBe(CODE_USER);
    const session = await fetchAuthSession();
    expect(session.tokens?.accessToken.payload).toMatchObject({ username: CODE_USER, token_use: 'access' });
    expect(session.tokens?.idToken?.payload).toMatchObject({
      email: CODE_USER,
      'cognito:username': CODE_USER,
    });
    expect(cloud.requestsOf('identity').some((r) => r.operation === 'ConfirmDevice')).toBe(false);
  });

  it('renews tokens from the refresh token and signs out with revocation', async () => {
    const before = (await fetchAuthSession()).tokens?.accessToken.toString();
    const renewed = await fetchAuthSession({ forceRefresh: true });
    expect(renewed.tokens?.accessToken.toString()).not.toBe(before);
    expect(cloud.requestsOf('identity').some((r) => r.operation === 'GetTokensFromRefreshToken')).toBe(true);
    await signOut();
    expect(cloud.requestsOf('identity').some((r) => r.operation === 'RevokeToken')).toBe(true);
    expect((await fetchAuthSession()).tokens).toBeUndefined();
  });

  it('answers the third wrong code with NotAuthorizedException', async () => {
    await signIn({ username: CODE_USER, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
    await confirmSignIn({ challengeResponse: 'bad-1' });
    await confirmSignIn({ challengeResponse: 'bad-2' });
    await expect(confirmSignIn({ challengeResponse: 'bad-3' })).rejects.toMatchObject({
      name: 'NotAuthorizedException',
    });
  });

  it('completes a password sign-in and refuses a wrong password', async () => {
    await expect(
      signIn({ username: PASSWORD_USER, password: 'wrong', options: { authFlowType: 'USER_PASSWORD_AUTH' } }),
    ).rejects.toMatchObject({ name: 'NotAuthorizedException' });
    const result = await signIn({
      username: PASSWORD_USER,
      password: 'correct horse',
      options: { authFlowType: 'USER_PASSWORD_AUTH' },
    });
    expect(result).toMatchObject({ isSignedIn: true, nextStep: { signInStep: 'DONE' } });
    expect((await getCurrentUser()).username).toBe(PASSWORD_USER);
    await signOut();
  });

  it('answers CORS preflights for any origin', async () => {
    const res = await fetch(`${cloud.url}/identity`, {
      method: 'OPTIONS',
      headers: {
        origin: 'vezoror://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'content-type,x-amz-target',
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('vezoror://localhost');
    expect(res.headers.get('access-control-allow-headers')).toContain('x-amz-target');
  });
});

describe('GraphQL API and realtime', () => {
  beforeAll(async () => {
    await signIn({ username: CODE_USER, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
    await confirmSignIn({ challengeResponse: cloud.lastCode(CODE_USER) ?? '' });
  });

  it('checks the authorization mode of every call', async () => {
    const client = generateClient();
    const viaKey = (await client.graphql({
      query: operationDocuments.CheckUserExists,
      variables: { username: PASSWORD_USER },
      authMode: 'apiKey',
    })) as { data: { checkUserExists: unknown } };
    expect(viaKey.data.checkUserExists).toMatchObject({ userExists: true, hasPassword: true });
    const profile = (await client.graphql({ query: operationDocuments.GetMyProfile })) as {
      data: { getMyProfile: { cognitoUsername: string } };
    };
    expect(profile.data.getMyProfile.cognitoUsername).toBe(CODE_USER);

    const wrongMode = await (
      client.graphql({ query: operationDocuments.GetMyProfile, authMode: 'apiKey' }) as Promise<unknown>
    ).then(
      () => null,
      (e: unknown) => e,
    );
    expect(JSON.stringify(wrongMode)).toContain('Unauthorized');
    const keyless = await (
      client.graphql({
        query: operationDocuments.CheckUserExists,
        variables: { username: 'x' },
      }) as Promise<unknown>
    ).then(
      () => null,
      (e: unknown) => e,
    );
    expect(JSON.stringify(keyless)).toContain('Unauthorized');

    const calls = cloud.requestsOf('graphql');
    const probe = calls.find((r) => r.operation === 'CheckUserExists' && r.headers['x-api-key']);
    expect(probe?.headers.authorization).toBeUndefined();
    const own = calls.find((r) => r.operation === 'GetMyProfile' && r.headers.authorization);
    expect(own?.headers['x-api-key']).toBeUndefined();
  });

  it('delivers a published event, then reconnects after the sockets drop', async () => {
    const client = generateClient();
    const states: string[] = [];
    const stopHub = Hub.listen('api', ({ payload }) => {
      const data = payload.data as { connectionState?: string } | undefined;
      if (payload.event === 'ConnectionStateChange' && data?.connectionState)
        states.push(data.connectionState);
    });
    const events: unknown[] = [];
    const stream = client.graphql({
      query: operationDocuments.OnSessionStatusUpdate,
      variables: { sessionId: 's-live' },
    }) as unknown as {
      subscribe(h: { next(v: unknown): void; error(e: unknown): void }): { unsubscribe(): void };
    };
    const sub = stream.subscribe({ next: (v) => events.push(v), error: (e) => events.push({ error: e }) });
    try {
      await waitFor(() => cloud.realtime.received.some((m) => m.type === 'start'), 20_000, 'start');
      await waitFor(() => states.includes('Connected'), 20_000, 'Connected');
      expect(cloud.publish('onSessionStatusUpdate', { sessionId: 'other', type: 'HOST_ONLINE' })).toBe(0);
      expect(cloud.publish('onSessionStatusUpdate', { sessionId: 's-live', type: 'HOST_ONLINE' })).toBe(1);
      await waitFor(() => events.length === 1, 10_000, 'event');
      expect(events[0]).toMatchObject({
        data: { onSessionStatusUpdate: { sessionId: 's-live', type: 'HOST_ONLINE' } },
      });

      const realtime = cloud.requestsOf('realtime')[0];
      expect(String(realtime?.headers['sec-websocket-protocol'])).toMatch(/^graphql-ws,\s*header-/);

      const starts = () => cloud.realtime.received.filter((m) => m.type === 'start').length;
      expect(cloud.dropSockets()).toBe(1);
      await waitFor(() => states.includes('ConnectionDisrupted'), 10_000, 'disruption');
      await waitFor(() => starts() >= 2, 30_000, 'resubscription');
      await waitFor(
        () => states.lastIndexOf('Connected') > states.indexOf('ConnectionDisrupted'),
        10_000,
        'reconnect',
      );
      expect(cloud.publish('onSessionStatusUpdate', { sessionId: 's-live', type: 'HOST_OFFLINE' })).toBe(1);
      await waitFor(() => events.length === 2, 10_000, 'event after reconnect');
    } finally {
      sub.unsubscribe();
      stopHub();
    }
  });

  it('refuses a realtime connection with a bad token and publishes from mutations', async () => {
    const header = Buffer.from(JSON.stringify({ Authorization: 'not-a-token', host: '127.0.0.1' })).toString(
      'base64url',
    );
    const raw = new WebSocket(
      `${cloud.url.replace('https', 'wss')}/graphql/realtime`,
      ['graphql-ws', `header-${header}`],
      {
        ca: cloud.certificate.cert,
      },
    );
    const messages: Array<{ type: string; payload?: { errors?: Array<{ errorCode?: number }> } }> = [];
    raw.on('message', (m) => messages.push(JSON.parse(String(m))));
    await new Promise((r) => raw.once('open', r));
    expect(raw.protocol).toBe('graphql-ws');
    raw.send(JSON.stringify({ type: 'connection_init' }));
    await waitFor(() => messages.length > 0, 5000, 'connection_error');
    expect(messages[0]).toMatchObject({
      type: 'connection_error',
      payload: { errors: [{ errorCode: 401 }] },
    });
    raw.terminate();

    const client = generateClient();
    const session = cloud.seedSession({ venueId: 'v1', hostUsername: CODE_USER });
    const got: unknown[] = [];
    const stream = client.graphql({
      query: operationDocuments.OnHostForceDisconnect,
      variables: { sessionId: session.sessionId },
    }) as unknown as { subscribe(h: { next(v: unknown): void }): { unsubscribe(): void } };
    const startsBefore = cloud.realtime.received.filter((m) => m.type === 'start').length;
    const sub = stream.subscribe({ next: (v) => got.push(v) });
    try {
      await waitFor(
        () => cloud.realtime.received.filter((m) => m.type === 'start').length > startsBefore,
        20_000,
      );
      await new Promise((r) => setTimeout(r, 200));
      await client.graphql({
        query: operationDocuments.StartHostSession,
        variables: { sessionId: session.sessionId, connectionId: 'c1' },
      });
      await client.graphql({
        query: operationDocuments.RequestHostForceDisconnect,
        variables: { sessionId: session.sessionId, connectionId: 'c2' },
      });
      await waitFor(() => got.length === 1, 10_000, 'force-disconnect event');
      expect(got[0]).toMatchObject({
        data: {
          onHostForceDisconnect: {
            type: 'DISCONNECT_REQUEST',
            targetConnectionId: 'c1',
            requestingConnectionId: 'c2',
          },
        },
      });
    } finally {
      sub.unsubscribe();
    }
    await waitFor(() => cloud.realtime.received.some((m) => m.type === 'stop'), 10_000, 'stop');
  });
});

describe('failure controls', () => {
  const rawSocket = async (token: string, legacy: boolean) => {
    const header = { Authorization: token, host: new URL(cloud.url).host };
    const base = `${cloud.url.replace('https', 'wss')}/graphql/realtime`;
    const socket = legacy
      ? new WebSocket(
          `${base}?header=${encodeURIComponent(Buffer.from(JSON.stringify(header)).toString('base64'))}&payload=e30=`,
          ['graphql-ws'],
          { ca: cloud.certificate.cert },
        )
      : new WebSocket(
          base,
          ['graphql-ws', `header-${Buffer.from(JSON.stringify(header)).toString('base64url')}`],
          {
            ca: cloud.certificate.cert,
          },
        );
    const messages: Array<{ type: string; id?: string; payload?: unknown }> = [];
    socket.on('message', (m) => messages.push(JSON.parse(String(m))));
    await new Promise((r) => socket.once('open', r));
    return { socket, messages };
  };
  const profile = () =>
    (generateClient().graphql({ query: operationDocuments.GetMyProfile }) as Promise<unknown>).then(
      () => 'ok',
      (e: unknown) => JSON.stringify(e),
    );

  it('reads the current user', async () => {
    expect(await fetchUserAttributes()).toMatchObject({ email: CODE_USER, sub: expect.any(String) });
    expect(cloud.requestsOf('identity').some((r) => r.operation === 'GetUser')).toBe(true);
  });

  it('expires issued tokens until the client renews them', async () => {
    expect(await profile()).toBe('ok');
    cloud.expireTokens();
    expect(await profile()).toContain('Unauthorized');
    await fetchAuthSession({ forceRefresh: true });
    expect(await profile()).toBe('ok');
  });

  it('accepts the older query-string header and delays acks on request', async () => {
    const token = (await fetchAuthSession()).tokens?.accessToken.toString() ?? '';
    cloud.delayAcks(300);
    try {
      const { socket, messages } = await rawSocket(token, true);
      // A timer started before the init runs before the stand-in's 300 ms
      // one, which starts when the init arrives: by then no ack may be there.
      const early = new Promise((resolve) => setTimeout(resolve, 200));
      socket.send(JSON.stringify({ type: 'connection_init' }));
      await early;
      expect(messages.some((m) => m.type === 'connection_ack')).toBe(false);
      await waitFor(() => messages.some((m) => m.type === 'connection_ack'), 5000, 'ack');
      expect(messages.find((m) => m.type === 'connection_ack')).toMatchObject({
        payload: { connectionTimeoutMs: expect.any(Number) },
      });
      await waitFor(() => messages.some((m) => m.type === 'ka'), 5000, 'keep-alive');

      const authorization = { Authorization: token, host: new URL(cloud.url).host };
      const start = (id: string, query: string) =>
        socket.send(
          JSON.stringify({
            id,
            type: 'start',
            payload: {
              data: JSON.stringify({ query, variables: { sessionId: 's9', language: 'es' } }),
              extensions: { authorization },
            },
          }),
        );
      start('bad', 'subscription { nope }');
      start(
        'good',
        'subscription S($sessionId: String!, $language: String!) { onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { translatedText } }',
      );
      await waitFor(() => messages.some((m) => m.id === 'good' && m.type === 'start_ack'), 5000, 'start_ack');
      expect(messages.find((m) => m.id === 'bad')).toMatchObject({ type: 'error' });
      expect(
        cloud.publish('onViewerTranslationUpdate', { sessionId: 's9', language: 'fr', translatedText: 'x' }),
      ).toBe(0);
      expect(
        cloud.publish('onViewerTranslationUpdate', {
          sessionId: 's9',
          language: 'es',
          translatedText: 'Hola',
        }),
      ).toBe(1);
      await waitFor(() => messages.some((m) => m.type === 'data'), 5000, 'data');
      expect(messages.find((m) => m.type === 'data')).toEqual({
        id: 'good',
        type: 'data',
        payload: { data: { onViewerTranslationUpdate: { translatedText: 'Hola' } } },
      });
      socket.send(JSON.stringify({ id: 'good', type: 'stop' }));
      await waitFor(() => messages.some((m) => m.id === 'good' && m.type === 'complete'), 5000, 'complete');
      socket.terminate();
    } finally {
      cloud.delayAcks(0);
    }
  });

  it('refuses the next renewal, and the client drops its tokens', async () => {
    cloud.refuseNextRefresh();
    const session = await fetchAuthSession({ forceRefresh: true }).catch((e: unknown) => e);
    expect((session as { tokens?: unknown }).tokens).toBeUndefined();
    expect((await fetchAuthSession()).tokens).toBeUndefined();
  });
});

describe('test controls over HTTP', () => {
  it('seeds, reads the code and lists requests', async () => {
    const control = async (name: string, body: unknown = {}) => {
      const res = await fetch(`${cloud.url}/_control/${name}`, {
        method: 'POST',
        body: JSON.stringify(body),
      });
      return ((await res.json()) as { value: unknown }).value;
    };
    await control('seed-user', { username: 'remote@example.org' });
    await signOut();
    await signIn({ username: 'remote@example.org', options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
    expect(await control('last-code', { username: 'remote@example.org' })).toBe(
      cloud.lastCode('remote@example.org'),
    );
    const listed = (await control('requests')) as Array<{ kind: string; operation?: string }>;
    expect(listed.some((r) => r.kind === 'identity' && r.operation === 'InitiateAuth')).toBe(true);
    expect(listed.some((r) => r.kind === 'control')).toBe(false);
    const region = (await control('region')) as {
      cognitoPoolId: string;
      cognitoClientId: string;
      apiKey: string;
    };
    expect(COGNITO_POOL_ID_PATTERN.test(region.cognitoPoolId)).toBe(true);
    expect(COGNITO_CLIENT_ID_PATTERN.test(region.cognitoClientId)).toBe(true);
    expect(API_KEY_PATTERN.test(region.apiKey)).toBe(true);
    expect(region).toMatchObject({
      graphqlUrl: `${cloud.url}/graphql`,
      userPoolEndpoint: `${cloud.url}/identity`,
    });
  });
});
