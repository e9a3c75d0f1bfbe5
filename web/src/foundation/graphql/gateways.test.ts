import type { FieldNode, OperationDefinitionNode } from 'graphql';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { operationDocuments, type OperationName } from '../cloud/operations.generated';
import { logger } from '../logger';
import type { GraphqlCall } from './client';
import {
  createConnectionGateway,
  createHostGateway,
  createHostViewerGateway,
  createSessionEditGateway,
  stubConnectionGateway,
  stubHostGateway,
  stubHostViewerGateway,
  stubSessionEditGateway,
} from './gateways';

type GatewayName = 'host' | 'connection' | 'sessionEdit' | 'hostViewer';

interface Case {
  gw: GatewayName;
  fn: string;
  args: unknown[];
  op: OperationName;
  variables: Record<string, unknown>;
  authMode?: 'apiKey';
  /** The root field's value in a full answer, and what the function then gives (default: the same). */
  present: unknown;
  gives?: unknown;
  /** What a missing or null root field gives, or 'required' for "GraphQL returned no data". */
  missing: { gives: unknown } | 'required';
}

const venue = { venueId: 'v1', venueName: 'Hall' };
const input = { sessionId: 's1', connectionId: 'c1', userType: 'HOST' };

const CASES: Case[] = [
  {
    gw: 'host',
    fn: 'getMyProfile',
    args: [],
    op: 'GetMyProfile',
    variables: {},
    present: { cognitoUsername: 'u' },
    missing: { gives: null },
  },
  {
    gw: 'host',
    fn: 'getMyHostVenues',
    args: [],
    op: 'GetMyHostVenues',
    variables: {},
    present: [venue, null],
    gives: [venue],
    missing: { gives: [] },
  },
  {
    gw: 'host',
    fn: 'checkUserExists',
    args: ['a@b'],
    op: 'CheckUserExists',
    variables: { username: 'a@b' },
    authMode: 'apiKey',
    present: { userExists: true },
    missing: { gives: null },
  },
  {
    gw: 'host',
    fn: 'createSession',
    args: [{ venueId: 'v1' }],
    op: 'CreateHostSession',
    variables: { input: { venueId: 'v1' } },
    present: { sessionId: 's1' },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'getTranscribeLanguages',
    args: [],
    op: 'GetTranscribeLanguages',
    variables: {},
    present: { languages: [{ code: 'en' }], count: 1 },
    gives: [{ code: 'en' }],
    missing: { gives: [] },
  },
  {
    gw: 'host',
    fn: 'fetchSessionInfo',
    args: ['s1'],
    op: 'GetSessionInfo',
    variables: { sessionId: 's1' },
    present: { sessionId: 's1' },
    missing: { gives: null },
  },
  {
    gw: 'host',
    fn: 'getSessionUsers',
    args: ['s1', true],
    op: 'GetSessionUsers',
    variables: { sessionId: 's1', includeStale: true },
    present: [{ cognitoUsername: 'u' }],
    missing: { gives: [] },
  },
  {
    gw: 'host',
    fn: 'forceDisconnectUser',
    args: ['s1', 'u'],
    op: 'ForceDisconnectUser',
    variables: { sessionId: 's1', cognitoUsername: 'u' },
    present: false,
    missing: { gives: true },
  },
  {
    gw: 'host',
    fn: 'getVenue',
    args: ['v1'],
    op: 'GetVenue',
    variables: { venueId: 'v1' },
    present: venue,
    missing: { gives: null },
  },
  {
    gw: 'host',
    fn: 'getVoiceLanguages',
    args: ['en', 'v1'],
    op: 'GetVoiceLanguages',
    variables: { language: 'en', venueId: 'v1' },
    present: { voices: [] },
    missing: { gives: null },
  },
  {
    gw: 'host',
    fn: 'getVoicePreview',
    args: ['voice', 'en'],
    op: 'GetVoicePreview',
    variables: { voiceId: 'voice', languageCode: 'en' },
    present: { audioUrl: 'x' },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'getVenueContextTemplates',
    args: ['v1'],
    op: 'GetVenueContextTemplates',
    variables: { venueId: 'v1' },
    present: [{ contextId: 't' }],
    missing: { gives: [] },
  },
  {
    gw: 'host',
    fn: 'getDefaultContextTemplates',
    args: [],
    op: 'GetDefaultContextTemplates',
    variables: {},
    present: [{ contextId: 'd' }],
    missing: { gives: [] },
  },
  {
    gw: 'host',
    fn: 'processContextDocument',
    args: [{ requestId: 'r' }],
    op: 'ProcessContextDocument',
    variables: { input: { requestId: 'r' } },
    present: true,
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'updateVenueWifi',
    args: ['v1', 'Hall', 'pw'],
    op: 'UpdateMyVenueWifi',
    variables: { input: { venueId: 'v1', wifiNetworkName: 'Hall', wifiPassword: 'pw' } },
    present: { venueId: 'v1' },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'startSession',
    args: ['s1', 'c1'],
    op: 'StartHostSession',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: { sessionId: 's1', sessionStatus: 'ACTIVE' },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'exitSession',
    args: ['s1', 'c1'],
    op: 'ExitHostSession',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: false,
    missing: { gives: true },
  },
  {
    gw: 'host',
    fn: 'endSession',
    args: ['s1', 'c1'],
    op: 'EndHostSession',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: {
      sessionId: 's1',
      sessionStatus: 'TERMINATED',
      endedAt: 'e',
      duration: 9,
      totalUsers: 3,
      summary: { participantCount: 3, languagesUsed: ['es'] },
    },
    gives: { sessionId: 's1', sessionStatus: 'TERMINATED', participantCount: 3, languagesUsed: ['es'] },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'getMyHostedSessions',
    args: ['ACTIVE', 'TODAY', 20],
    op: 'GetMyHostedSessions',
    variables: { status: 'ACTIVE', timeFilter: 'TODAY', limit: 20 },
    present: {
      totalCount: 1,
      sessions: [],
      hasMore: true,
      statusCounts: { active: 1, created: 2, terminated: 3, paused: 4 },
    },
    gives: { sessions: [], hasMore: true, statusCounts: { active: 1, created: 2, terminated: 3, paused: 4 } },
    missing: {
      gives: {
        sessions: [],
        hasMore: false,
        statusCounts: { active: 0, created: 0, terminated: 0, paused: 0 },
      },
    },
  },
  {
    gw: 'host',
    fn: 'getEcsServiceStatus',
    args: [],
    op: 'GetEcsServiceStatus',
    variables: {},
    present: { runningCount: 1 },
    missing: 'required',
  },
  {
    gw: 'host',
    fn: 'requestEcsScaleUp',
    args: ['host_audio_start'],
    op: 'RequestEcsScaleUp',
    variables: { input: { reason: 'host_audio_start' } },
    present: { desiredCount: 1 },
    missing: { gives: null },
  },

  {
    gw: 'connection',
    fn: 'heartbeat',
    args: [input],
    op: 'Heartbeat',
    variables: { input },
    present: { success: true },
    missing: 'required',
  },
  {
    gw: 'connection',
    fn: 'reportLatency',
    args: [{ sessionId: 's1', totalRttMs: 5 }],
    op: 'ReportLatency',
    variables: { input: { sessionId: 's1', totalRttMs: 5 } },
    present: false,
    missing: { gives: true },
  },
  {
    gw: 'connection',
    fn: 'fetchSessionInfo',
    args: ['s1'],
    op: 'GetSessionInfo',
    variables: { sessionId: 's1' },
    present: { sessionId: 's1' },
    missing: { gives: null },
  },
  {
    gw: 'connection',
    fn: 'getSessionUsers',
    args: ['s1', false],
    op: 'GetSessionUsers',
    variables: { sessionId: 's1', includeStale: false },
    present: [],
    missing: { gives: [] },
  },
  {
    gw: 'connection',
    fn: 'forceDisconnectUser',
    args: ['s1', 'u'],
    op: 'ForceDisconnectUser',
    variables: { sessionId: 's1', cognitoUsername: 'u' },
    present: true,
    missing: { gives: true },
  },
  {
    gw: 'connection',
    fn: 'getMyHostConnection',
    args: ['s1'],
    op: 'GetMyHostConnection',
    variables: { sessionId: 's1' },
    present: { sessionId: 's1', isOwner: true },
    missing: { gives: null },
  },
  {
    gw: 'connection',
    fn: 'claimHostSession',
    args: ['s1', 'c1'],
    op: 'ClaimHostSession',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: { success: true, sessionId: 's1' },
    missing: 'required',
  },
  {
    gw: 'connection',
    fn: 'requestHostForceDisconnect',
    args: ['s1', 'c1'],
    op: 'RequestHostForceDisconnect',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: { success: true, waitSeconds: 10 },
    missing: { gives: { success: false } },
  },
  {
    gw: 'connection',
    fn: 'confirmHostDisconnect',
    args: ['s1', 'c2'],
    op: 'ConfirmHostDisconnect',
    variables: { sessionId: 's1', requestingConnectionId: 'c2' },
    present: true,
    missing: { gives: true },
  },
  {
    gw: 'connection',
    fn: 'updateHostAudioStreamStatus',
    args: ['s1', 'c1', true],
    op: 'UpdateHostAudioStreamStatus',
    variables: { sessionId: 's1', connectionId: 'c1', active: true },
    present: true,
    missing: { gives: true },
  },

  {
    gw: 'sessionEdit',
    fn: 'updateSessionWifi',
    args: [{ sessionId: 's1', shareWifi: false }],
    op: 'UpdateSessionWifi',
    variables: { input: { sessionId: 's1', shareWifi: false } },
    present: true,
    missing: { gives: true },
  },
  {
    gw: 'sessionEdit',
    fn: 'updateSessionSchedule',
    args: [{ sessionId: 's1', expectedStartAt: 'a' }],
    op: 'UpdateSessionSchedule',
    variables: { input: { sessionId: 's1', expectedStartAt: 'a' } },
    present: { sessionId: 's1', expectedStartAt: 'a' },
    missing: { gives: { sessionId: 's1' } },
  },
  {
    gw: 'sessionEdit',
    fn: 'updateHostSessionLanguage',
    args: ['s1', 'c1', 'es'],
    op: 'UpdateHostSessionLanguage',
    variables: { sessionId: 's1', connectionId: 'c1', inputLanguage: 'es' },
    present: { sessionId: 's1', inputLanguage: 'es', inputLanguageName: 'Spanish' },
    gives: { inputLanguage: 'es' },
    missing: 'required',
  },
  {
    gw: 'sessionEdit',
    fn: 'updateSessionContext',
    args: [{ sessionId: 's1', sessionContext: { text: 't' }, sessionContextName: 'Custom context' }],
    op: 'UpdateSessionContext',
    variables: { sessionId: 's1', sessionContext: { text: 't' }, sessionContextName: 'Custom context' },
    present: true,
    missing: { gives: true },
  },
  {
    gw: 'sessionEdit',
    fn: 'updateSessionEndpointDelay',
    args: ['s1', 1500],
    op: 'UpdateSessionEndpointDelay',
    variables: { sessionId: 's1', endpointDelayMs: 1500 },
    present: true,
    missing: { gives: true },
  },

  {
    gw: 'hostViewer',
    fn: 'join',
    args: ['s1', 'c1', 'es'],
    op: 'JoinViewerSession',
    variables: { input: { sessionId: 's1', connectionId: 'c1', selectedLanguage: 'es' } },
    present: { sessionId: 's1', connectionStatus: 'ACTIVE' },
    gives: true,
    missing: { gives: false },
  },
  {
    gw: 'hostViewer',
    fn: 'leave',
    args: ['s1', 'c1'],
    op: 'LeaveViewerSession',
    variables: { sessionId: 's1', connectionId: 'c1' },
    present: true,
    missing: { gives: true },
  },
];

function rootField(op: OperationName): string {
  const definition = operationDocuments[op].definitions[0] as OperationDefinitionNode;
  return (definition.selectionSet.selections[0] as FieldNode).name.value;
}

type Answer = (call: GraphqlCall) => unknown;

function gateways(answer: Answer) {
  const calls: GraphqlCall[] = [];
  const request = (call: GraphqlCall) => {
    calls.push(call);
    return answer(call);
  };
  const all: Record<GatewayName, Record<string, (...a: unknown[]) => Promise<unknown>>> = {
    host: createHostGateway(request) as never,
    connection: createConnectionGateway(request) as never,
    sessionEdit: createSessionEditGateway(request) as never,
    hostViewer: createHostViewerGateway(request) as never,
  };
  return { all, calls };
}

const call = (c: Case, answer: Answer) => {
  const g = gateways(answer);
  const fn = g.all[c.gw][c.fn];
  if (!fn) throw new Error(`${c.gw}.${c.fn} missing`);
  return { result: fn(...c.args), calls: g.calls };
};

afterEach(() => vi.restoreAllMocks());

describe('gateways', () => {
  it('cover every query and mutation', () => {
    const covered = new Set(CASES.map((c) => c.op));
    const expected = (Object.keys(operationDocuments) as OperationName[]).filter(
      (n) =>
        !n.startsWith('On') &&
        !['JoinHostMonitor', 'UpdateHostMonitor', 'HostMonitorHeartbeat', 'LeaveHostMonitor'].includes(n),
    );
    expect([...covered].sort()).toEqual(expected.sort());
  });

  it.each(CASES.map((c) => [`${c.gw}.${c.fn}`, c] as const))(
    '%s with its root field present',
    async (_n, c) => {
      const root = rootField(c.op);
      const { result, calls } = call(c, () => Promise.resolve({ data: { [root]: c.present } }));
      await expect(result).resolves.toEqual('gives' in c ? c.gives : c.present);
      expect(calls).toHaveLength(1);
      expect(calls[0]?.query).toBe(operationDocuments[c.op]);
      expect(calls[0]?.variables).toEqual(c.variables);
      expect(calls[0]?.authMode).toBe(c.authMode);
    },
  );

  it.each(CASES.map((c) => [`${c.gw}.${c.fn}`, c] as const))(
    '%s with its root field missing or null',
    async (_n, c) => {
      const root = rootField(c.op);
      for (const data of [{}, { [root]: null }]) {
        const { result } = call(c, () => Promise.resolve({ data }));
        if (c.missing === 'required') await expect(result).rejects.toThrow('GraphQL returned no data');
        else await expect(result).resolves.toEqual(c.missing.gives);
      }
    },
  );

  it.each(CASES.map((c) => [`${c.gw}.${c.fn}`, c] as const))(
    '%s with GraphQL errors or a failed transport',
    async (_n, c) => {
      const root = rootField(c.op);
      const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
      const answered = call(c, () =>
        Promise.resolve({ data: { [root]: null }, errors: [{ message: 'Denied', path: [root, 0, 'x'] }] }),
      );
      await expect(answered.result).rejects.toThrow('Denied');
      expect(error).toHaveBeenCalledWith('graphql: operation returned errors', {
        message: 'Denied',
        path: `${root}.0.x`,
      });

      // The client's own failure value passes through untouched.
      const failure = { data: {}, errors: [{ message: 'Network error' }] };
      const failed = call(c, () => Promise.reject(failure));
      await expect(failed.result).rejects.toBe(failure);
    },
  );

  it('fails processContextDocument when the service answers false', async () => {
    const gw = createHostGateway(() => Promise.resolve({ data: { processContextDocument: false } }));
    await expect(
      gw.processContextDocument({ requestId: 'r', documentBase64: 'x', documentName: 'n', contentType: 't' }),
    ).rejects.toThrow('GraphQL returned no data');
  });

  it('shapes hosted sessions: venue lifted, empty entries and extra fields dropped', async () => {
    const gw = createHostGateway(() =>
      Promise.resolve({
        data: {
          getMyHostedSessions: {
            totalCount: 2,
            sessions: [
              null,
              {
                sessionId: 's1',
                sessionName: 'A',
                sessionDescription: 'd',
                venue: { venueId: 'v', venueName: 'V' },
                sessionStatus: 'ACTIVE',
                participantCount: 4,
                startedAt: 'x',
                createdAt: 'c',
              },
              {
                sessionId: 's2',
                sessionName: 'B',
                sessionStatus: 'CREATED',
                participantCount: 0,
                reportStatus: 'READY',
                duration: 60,
              },
            ],
            appliedFilters: { status: null },
          },
        },
      }),
    );
    expect(await gw.getMyHostedSessions(null, 'ALL_TIME', 40)).toEqual({
      sessions: [
        {
          sessionId: 's1',
          sessionName: 'A',
          sessionStatus: 'ACTIVE',
          venueId: 'v',
          venueName: 'V',
          reportStatus: null,
          participantCount: 4,
          startedAt: 'x',
          endedAt: null,
          duration: null,
        },
        {
          sessionId: 's2',
          sessionName: 'B',
          sessionStatus: 'CREATED',
          venueId: null,
          venueName: null,
          reportStatus: 'READY',
          participantCount: 0,
          startedAt: null,
          endedAt: null,
          duration: 60,
        },
      ],
      hasMore: false,
      statusCounts: { active: 0, created: 0, terminated: 0, paused: 0 },
    });
  });

  it('shapes an ended session without a summary', async () => {
    const gw = createHostGateway(() =>
      Promise.resolve({ data: { endHostSession: { sessionId: 's', sessionStatus: 'TERMINATED' } } }),
    );
    expect(await gw.endSession('s', 'c')).toEqual({
      sessionId: 's',
      sessionStatus: 'TERMINATED',
      participantCount: 0,
      languagesUsed: [],
    });
  });
});

describe('stub gateways', () => {
  const stubs = {
    host: stubHostGateway,
    connection: stubConnectionGateway,
    sessionEdit: stubSessionEditGateway,
    hostViewer: stubHostViewerGateway,
  };
  it.each(Object.entries(stubs))('%s fails every operation until configured', async (_name, stub) => {
    for (const [key, fn] of Object.entries(stub as Record<string, (...a: unknown[]) => unknown>)) {
      if (key === 'subscribeContextDocumentProcessed') {
        const error = vi.fn();
        const stop = fn('r', { next: vi.fn(), error });
        expect(error).toHaveBeenCalledWith(new Error('GraphQL gateway not configured'));
        expect(typeof stop).toBe('function');
        continue;
      }
      await expect(fn()).rejects.toThrow('GraphQL gateway not configured');
    }
  });
});

describe('subscribeContextDocumentProcessed', () => {
  function streamed() {
    let observer: { next?(v: unknown): void; error?(e: unknown): void } = {};
    const unsubscribe = vi.fn();
    const calls: GraphqlCall[] = [];
    const gw = createHostGateway((c) => {
      calls.push(c);
      return {
        subscribe(o: typeof observer) {
          observer = o;
          return { unsubscribe };
        },
      };
    });
    return {
      gw,
      calls,
      unsubscribe,
      emit: (v: unknown) => observer.next?.(v),
      fail: (e: unknown) => observer.error?.(e),
    };
  }

  it('delivers results and their failures with fixed texts', () => {
    const s = streamed();
    const next = vi.fn();
    const stop = s.gw.subscribeContextDocumentProcessed('req-1', { next });
    expect(s.calls[0]).toEqual({
      query: operationDocuments.OnContextDocumentProcessed,
      variables: { requestId: 'req-1' },
    });
    s.emit({
      data: {
        onContextDocumentProcessed: {
          requestId: 'req-1',
          context: { text: 't', general: null },
          contextCharCount: 7,
        },
      },
    });
    s.emit({ onContextDocumentProcessed: { context: { terms: ['a'] }, wasReduced: true } });
    s.emit({ data: {} });
    s.emit(null);
    s.emit({ data: { onContextDocumentProcessed: { error: 'Too large', context: { text: 't' } } } });
    s.emit({ data: { onContextDocumentProcessed: { requestId: 'req-1', context: null } } });
    expect(next.mock.calls).toEqual([
      [{ context: { text: 't' }, contextCharCount: 7, wasReduced: false }],
      [{ context: { terms: ['a'] }, contextCharCount: 0, wasReduced: true }],
      [null, 'Failed to process document'],
      [null, 'Failed to process document'],
      [null, 'Too large'],
      [null, 'Empty context returned'],
    ]);
    stop();
    expect(s.unsubscribe).toHaveBeenCalledOnce();
  });

  it('turns stream failures into errors', () => {
    const s = streamed();
    const error = vi.fn();
    s.gw.subscribeContextDocumentProcessed('r', { next: vi.fn(), error });
    const plain = new Error('closed');
    s.fail(plain);
    s.fail({ errors: [{ message: 'Connection failed' }] });
    expect(error.mock.calls[0]?.[0]).toBe(plain);
    expect(error.mock.calls[1]?.[0]).toBeInstanceOf(Error);
    expect((error.mock.calls[1]?.[0] as Error).message).toBe('Connection failed');
  });

  it('reports a client without subscriptions', () => {
    const gw = createHostGateway(() => Promise.resolve({ data: {} }));
    const error = vi.fn();
    const stop = gw.subscribeContextDocumentProcessed('r', { next: vi.fn(), error });
    expect(error).toHaveBeenCalledWith(new Error('GraphQL subscription is unavailable'));
    expect(stop()).toBeUndefined();
  });
});
