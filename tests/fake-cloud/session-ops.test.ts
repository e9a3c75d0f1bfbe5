// The fake cloud's controls for going live, through the web UI's real gateways
// and the real client library: the worker script, scripted answers, a session
// ended on the service side, pushed translations and the operation log, in
// process and over HTTP.
import { Amplify } from 'aws-amplify';
import { confirmSignIn, signIn, signOut } from 'aws-amplify/auth';
import { generateClient } from 'aws-amplify/api';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { operationDocuments } from '../../web/src/foundation/cloud/operations.generated';
import {
  connectionGateway,
  graphqlRequest,
  hostGateway,
  type GraphqlResponse,
} from '../../web/src/foundation/graphql';
import { trustFakeCloud, waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const HOST = 'host@example.org';

let cloud: FakeCloud;
let untrust: () => void;

type Stream = { subscribe(h: { next(v: unknown): void }): { unsubscribe(): void } };

/** Opens a subscription with the client library and resolves once the service has taken it. */
async function subscribe(
  name: 'OnSessionStatusUpdate' | 'OnViewerTranslationUpdate',
  variables: Record<string, unknown>,
) {
  const got: unknown[] = [];
  const query = operationDocuments[name];
  const before = cloud.operations.filter((o) => o.operation === name).length;
  const stream = generateClient().graphql({ query, variables }) as unknown as Stream;
  const sub = stream.subscribe({ next: (v) => got.push(v) });
  await waitFor(
    () => cloud.operations.filter((o) => o.operation === name).length > before,
    20_000,
    `${name} start`,
  );
  return { got, stop: () => sub.unsubscribe() };
}

/** A session of the host: active and hosted from connection "c1", or only created. */
const activeSession = (status = 'ACTIVE') => {
  const s = cloud.seedSession({ venueId: 'v1', hostUsername: HOST });
  if (status === 'CREATED') return s;
  s.sessionStatus = 'ACTIVE';
  s.hostConnectionId = 'c1';
  s.hostConnectionStatus = 'ONLINE';
  s.hostLastActiveAt = Date.now();
  return s;
};

const monitorHeartbeat = async (sessionId: string) => {
  const scope = { sessionId, instanceId: 'i1', monitorSetId: 'm1', connectionId: 'c1' };
  const entries = [{ outputId: 'o1', language: 'es', purposes: ['VEZOROR'] }];
  await graphqlRequest({
    query: operationDocuments.JoinHostMonitor,
    variables: { input: { ...scope, entries } },
  });
  const answer = (await graphqlRequest({
    query: operationDocuments.HostMonitorHeartbeat,
    variables: { input: { ...scope, entries } },
  })) as GraphqlResponse;
  return (answer.data as { hostMonitorHeartbeat: unknown }).hostMonitorHeartbeat;
};

async function control(name: string, body: unknown = {}) {
  const res = await fetch(`${cloud.url}/_control/${name}`, { method: 'POST', body: JSON.stringify(body) });
  return {
    status: res.status,
    ...((await res.json()) as { ok: boolean; value?: unknown; message?: string }),
  };
}

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'v1', venueName: 'Hall', hosts: [HOST] });
  Amplify.configure(cloud.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? '' });
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe('worker status script', () => {
  it('answers the script in order, repeats the last, and records a scale-up that changes nothing', async () => {
    cloud.scriptWorkers([
      { runningCount: 0, desiredCount: 0 },
      { runningCount: 0, desiredCount: 1, pendingCount: 1 },
      { runningCount: 1, desiredCount: 1 },
    ]);
    const counts = (r: Record<string, unknown> | null) => [r?.runningCount, r?.desiredCount, r?.pendingCount];
    const start = cloud.operations.length;
    expect(counts(await hostGateway.getEcsServiceStatus())).toEqual([0, 0, 0]);
    expect(counts(await hostGateway.requestEcsScaleUp('host_audio_start'))).toEqual([0, 0, 0]);
    expect(counts(await hostGateway.getEcsServiceStatus())).toEqual([0, 1, 1]);
    expect(counts(await hostGateway.getEcsServiceStatus())).toEqual([1, 1, 0]);
    expect(counts(await hostGateway.getEcsServiceStatus())).toEqual([1, 1, 0]);

    expect(cloud.scaleUps).toEqual([{ at: expect.any(Number), reason: 'host_audio_start' }]);
    const log = cloud.operations.slice(start);
    expect(log.map((o) => [o.operation, o.variables])).toEqual([
      ['GetEcsServiceStatus', {}],
      ['RequestEcsScaleUp', { input: { reason: 'host_audio_start' } }],
      ['GetEcsServiceStatus', {}],
      ['GetEcsServiceStatus', {}],
      ['GetEcsServiceStatus', {}],
    ]);
    expect(log.every((o, i) => i === 0 || o.at >= log[i - 1]!.at)).toBe(true);

    // Without a script a scale-up takes effect at once.
    cloud.scriptWorkers([{ runningCount: 0, desiredCount: 0 }]);
    await hostGateway.getEcsServiceStatus();
    cloud.scriptWorkers(null);
    expect(counts(await hostGateway.requestEcsScaleUp('host_audio_start'))).toEqual([1, 1, 0]);
    expect(cloud.scaleUps).toHaveLength(2);
  });
});

describe('scripted answers', () => {
  it.each([
    {
      field: 'startHostSession',
      value: null,
      status: 'CREATED',
      call: (id: string) => hostGateway.startSession(id, 'c2'),
      rejects: 'GraphQL returned no data',
      after: { sessionStatus: 'CREATED', hostConnectionId: null },
    },
    {
      field: 'exitHostSession',
      value: false,
      call: (id: string) => hostGateway.exitSession(id, 'c1'),
      resolves: () => false,
      after: { hostConnectionId: 'c1', hostConnectionStatus: 'ONLINE' },
    },
    {
      field: 'endHostSession',
      value: { sessionStatus: 'ACTIVE', summary: { participantCount: 2, languagesUsed: ['es'] } },
      apply: true,
      call: (id: string) => hostGateway.endSession(id, 'c1'),
      resolves: (id: string) => ({
        sessionId: id,
        sessionStatus: 'ACTIVE',
        participantCount: 2,
        languagesUsed: ['es'],
      }),
      after: { sessionStatus: 'TERMINATED' },
    },
    {
      field: 'getMyHostConnection',
      value: { hostConnectionId: 'c-other', isOwner: true },
      call: (id: string) => connectionGateway.getMyHostConnection(id),
      resolves: (id: string) => ({
        sessionId: id,
        sessionStatus: null,
        isOwner: true,
        hostConnectionStatus: null,
        hostConnectionId: 'c-other',
        hostLastActiveAt: null,
      }),
      after: { hostConnectionId: 'c1' },
    },
    {
      field: 'getMyHostConnection',
      value: null,
      call: (id: string) => connectionGateway.getMyHostConnection(id),
      resolves: () => null,
      after: { hostConnectionId: 'c1' },
    },
    {
      field: 'hostMonitorHeartbeat',
      value: { success: false, status: 'SESSION_TERMINATED' },
      call: (id: string) => monitorHeartbeat(id),
      resolves: () => ({
        success: false,
        refreshedCount: null,
        expectedCount: null,
        status: 'SESSION_TERMINATED',
      }),
      after: { sessionStatus: 'ACTIVE' },
    },
  ])(
    'answers the next $field with $value once',
    async ({ field, value, status, apply, call, rejects, resolves, after }) => {
      const s = activeSession(status);
      cloud.answerNext(field, value, { apply });
      if (rejects) await expect(call(s.sessionId)).rejects.toThrow(rejects);
      else expect(await call(s.sessionId)).toEqual(resolves!(s.sessionId));
      expect(s).toMatchObject(after);
      // The call after that answers for itself again.
      await expect(call(s.sessionId)).resolves.not.toEqual(value);
    },
  );

  it('lets an injected failure go first and keeps the scripted answer for the call after', async () => {
    const s = activeSession();
    cloud.answerNext('getMyHostConnection', null);
    cloud.failNext('getMyHostConnection', 'Throttled');
    await expect(connectionGateway.getMyHostConnection(s.sessionId)).rejects.toMatchObject({
      errors: [expect.objectContaining({ message: 'Throttled' })],
    });
    expect(await connectionGateway.getMyHostConnection(s.sessionId)).toBeNull();
    expect(cloud.operations.slice(-2).map((o) => [o.operation, o.variables])).toEqual([
      ['GetMyHostConnection', { sessionId: s.sessionId }],
      ['GetMyHostConnection', { sessionId: s.sessionId }],
    ]);
    expect(() => cloud.answerNext('noSuchField', null)).toThrow('Unknown root field noSuchField');
  });

  it('holds the next call of a field for the delay, then answers it as usual', async () => {
    const s = activeSession();
    cloud.delayNext('getMyHostConnection', 400);
    let settled = false;
    const call = connectionGateway.getMyHostConnection(s.sessionId).finally(() => (settled = true));
    // The stand-in's 400 ms timer starts after this one, in the same process,
    // so this one always runs first, however busy the machine.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(settled).toBe(false);
    expect(await call).toMatchObject({ sessionId: s.sessionId, hostConnectionId: 'c1' });
    await expect(connectionGateway.getMyHostConnection(s.sessionId)).resolves.toMatchObject({
      sessionId: s.sessionId,
    });
    expect(cloud.operations.slice(-2).map((o) => [o.operation, o.delayedMs])).toEqual([
      ['GetMyHostConnection', 400],
      ['GetMyHostConnection', undefined],
    ]);
    expect(() => cloud.delayNext('noSuchField', 1)).toThrow('Unknown root field noSuchField');
  });
});

describe('a session ended on the service side', () => {
  it.each(['SESSION_TERMINATED', 'AUTO_SILENCE'])(
    'tells the status subscribers (%s) and answers heartbeats as terminated',
    async (type) => {
      const s = activeSession();
      const status = await subscribe('OnSessionStatusUpdate', { sessionId: s.sessionId });
      try {
        expect(cloud.endSession(s.sessionId, { type })).toBe(1);
        await waitFor(() => status.got.length === 1, 10_000, 'status update');
        expect(status.got[0]).toMatchObject({
          data: { onSessionStatusUpdate: { sessionId: s.sessionId, type, sessionStatus: 'TERMINATED' } },
        });
      } finally {
        status.stop();
      }
      expect(s).toMatchObject({
        sessionStatus: 'TERMINATED',
        hostConnectionId: null,
        terminationReason: type === 'SESSION_TERMINATED' ? 'SERVICE_ENDED' : type,
      });
      expect(
        await connectionGateway.heartbeat({ sessionId: s.sessionId, connectionId: 'c1', userType: 'HOST' }),
      ).toMatchObject({ success: false, status: 'SESSION_TERMINATED' });
      expect(await monitorHeartbeat(s.sessionId)).toMatchObject({
        success: false,
        status: 'SESSION_TERMINATED',
      });
      expect(await hostGateway.fetchSessionInfo(s.sessionId)).toMatchObject({ sessionStatus: 'TERMINATED' });
    },
  );
});

describe('pushed translations', () => {
  it('reach a subscription of that session and language, in field order', async () => {
    const s = activeSession();
    const es = await subscribe('OnViewerTranslationUpdate', { sessionId: s.sessionId, language: 'es' });
    try {
      expect(
        cloud.pushTranslation({ sessionId: s.sessionId, language: 'fr', translatedText: 'Bonjour' })
          .delivered,
      ).toBe(0);
      expect(cloud.pushTranslation({ sessionId: 'elsewhere', language: 'es' }).delivered).toBe(0);
      const pushed = cloud.pushTranslation({
        sessionId: s.sessionId,
        language: 'es',
        originalText: 'Hello',
        translatedText: 'Hola',
        isPartial: true,
      });
      expect(pushed.delivered).toBe(1);
      // An event whose own language is empty still goes where it is sent.
      const bare = cloud.pushTranslation({
        sessionId: s.sessionId,
        language: '',
        targetLanguage: null,
        to: 'es',
      });
      expect(bare.delivered).toBe(1);
      await waitFor(() => es.got.length === 2, 10_000, 'translations');
      const first = (es.got[0] as { data: { onViewerTranslationUpdate: Record<string, unknown> } }).data
        .onViewerTranslationUpdate;
      expect(Object.keys(pushed.event)).toEqual([
        'sessionId',
        'originalText',
        'translatedText',
        'sourceLanguage',
        'targetLanguage',
        'language',
        'isPartial',
        'resultId',
        'timestamp',
      ]);
      expect(first).toEqual({ ...pushed.event });
      expect(first).toMatchObject({
        targetLanguage: 'es',
        language: 'es',
        sourceLanguage: 'en',
        isPartial: true,
      });
      expect(pushed.at).toBeGreaterThan(0);
      expect(
        (es.got[1] as { data: { onViewerTranslationUpdate: unknown } }).data.onViewerTranslationUpdate,
      ).toMatchObject({
        language: '',
        targetLanguage: null,
      });
      expect(bare.event.resultId).not.toBe(pushed.event.resultId);
    } finally {
      es.stop();
    }
  });
});

describe('controls over HTTP', () => {
  it('reach the same controls as in process', async () => {
    const s = activeSession();
    expect(
      await control('script-workers', { answers: [{ runningCount: 0, desiredCount: 2, pendingCount: 1 }] }),
    ).toMatchObject({ ok: true });
    expect(await hostGateway.getEcsServiceStatus()).toMatchObject({ desiredCount: 2, pendingCount: 1 });
    await hostGateway.requestEcsScaleUp('host_audio_start');
    expect((await control('scale-ups')).value).toEqual(cloud.scaleUps);
    expect(await control('script-workers', { answers: null })).toMatchObject({ ok: true });

    expect(await control('answer-next', { field: 'exitHostSession', value: false })).toMatchObject({
      ok: true,
    });
    expect(await hostGateway.exitSession(s.sessionId, 'c1')).toBe(false);

    const operations = (await control('operations')).value as Array<{ operation: string }>;
    expect(operations.map((o) => o.operation).slice(-3)).toEqual([
      'GetEcsServiceStatus',
      'RequestEcsScaleUp',
      'ExitHostSession',
    ]);
    expect(await control('delay-next', { field: 'getMyHostConnection', ms: 0 })).toMatchObject({ ok: true });
    expect(await connectionGateway.getMyHostConnection(s.sessionId)).toMatchObject({
      sessionId: s.sessionId,
    });

    expect(
      (await control('push-translation', { sessionId: s.sessionId, language: 'es' })).value,
    ).toMatchObject({
      delivered: 0,
      event: { sessionId: s.sessionId, language: 'es' },
    });
    expect(await control('end-session', { sessionId: s.sessionId, type: 'AUTO_NO_HOST' })).toMatchObject({
      ok: true,
      value: 0,
    });
    expect(s).toMatchObject({ sessionStatus: 'TERMINATED', terminationReason: 'AUTO_NO_HOST' });

    const tokens = (await control('tokens-for', { username: HOST })).value as { IdToken: string };
    expect(cloud.identity.checkIdToken(tokens.IdToken)).toMatchObject({ valid: true, username: HOST });

    expect(await control('audio-ready-mode', { mode: 'never' })).toMatchObject({ ok: true });
    expect(await control('audio-refuse-tokens', { refuse: false })).toMatchObject({ ok: true });
    expect(await control('audio-refuse-connections', { count: 0 })).toMatchObject({ ok: true });
    expect(await control('audio-disconnect', { afterChunks: 2 })).toMatchObject({ ok: true });
    for (const name of ['audio-send-ready', 'audio-disconnect', 'audio-close-transport'])
      expect(await control(name), name).toMatchObject({ ok: true, value: 0 });
    expect(await control('audio-emit', { event: 'error', payload: {} })).toMatchObject({
      ok: true,
      value: 0,
    });
    expect((await control('audio-connections')).value).toEqual([]);
    expect((await control('audio-refused-requests')).value).toEqual([]);
  });

  it.each([
    { name: 'end-session', body: { sessionId: 'missing' }, status: 400, message: 'Session not found' },
    {
      name: 'answer-next',
      body: { field: 'exitHostSession' },
      status: 400,
      message: 'answer-next needs a value (null included)',
    },
    { name: 'delay-next', body: { field: 'exitHostSession' }, status: 400, message: 'Bad delay NaN' },
    { name: 'audio-ready-mode', body: { mode: 'soon' }, status: 400, message: 'Bad ready mode soon' },
    {
      name: 'audio-disconnect',
      body: { connection: 'gone' },
      status: 400,
      message: 'No open audio connection gone',
    },
    {
      name: 'script-workers',
      body: { answers: [] },
      status: 400,
      message: 'A worker script needs an answer',
    },
    { name: 'no-such-control', body: {}, status: 404, message: 'Unknown control no-such-control' },
  ])('answer a bad $name with ok false', async ({ name, body, status, message }) => {
    expect(await control(name, body)).toEqual({ status, ok: false, message });
  });
});
