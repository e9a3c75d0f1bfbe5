// The real client over a transport that never answers: every query and
// mutation must end at its time limit, abort its request and fail the way a
// request that never reached the service fails.
import { Amplify } from 'aws-amplify';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { EndHostSession, GetMyProfile, ProcessContextDocument } from '../cloud/operations.generated';
import { logger } from '../logger';
import {
  CLOUD_CALL_TIME_LIMIT_MS,
  CONTEXT_DOCUMENT_TIME_LIMIT_MS,
  graphqlRequest,
  resetGraphqlClient,
  type GraphqlCall,
} from './client';
import { createHostGateway } from './gateways';

interface Stalled {
  url: string;
  signal: AbortSignal | null | undefined;
  answer(body: unknown): void;
}

let stalled: Stalled[] = [];

// Holds every request until a test answers it; an abort rejects it the way
// the platform's fetch does.
function stalledFetch(url: string | URL | Request, init?: RequestInit): Promise<Response> {
  return new Promise((resolve, reject) => {
    const signal = init?.signal;
    signal?.addEventListener('abort', () =>
      reject(new DOMException('The operation was aborted.', 'AbortError')),
    );
    stalled.push({
      url: String(url),
      signal,
      answer: (body) =>
        resolve(
          new Response(JSON.stringify(body), {
            status: 200,
            headers: { 'content-type': 'application/json' },
          }),
        ),
    });
  });
}

async function settled(promise: Promise<unknown>) {
  let state:
    { kind: 'pending' } | { kind: 'resolved'; value: unknown } | { kind: 'rejected'; reason: unknown } = {
    kind: 'pending',
  };
  promise.then(
    (value) => (state = { kind: 'resolved', value }),
    (reason: unknown) => (state = { kind: 'rejected', reason }),
  );
  await vi.advanceTimersByTimeAsync(0);
  return () => state;
}

// Without moving the clock: the client builds its request over a few turns.
async function requestSent() {
  for (let turn = 0; turn < 100 && stalled.length === 0; turn += 1) await vi.advanceTimersByTimeAsync(0);
  expect(stalled).toHaveLength(1);
}

beforeAll(() => {
  Amplify.configure({
    API: {
      GraphQL: {
        endpoint: 'https://api.invalid/graphql',
        region: 'eu-west-1',
        defaultAuthMode: 'apiKey',
        apiKey: 'k',
      },
    },
  });
});

afterAll(() => Amplify.configure({}));

beforeEach(() => {
  stalled = [];
  vi.useFakeTimers();
  vi.stubGlobal('fetch', vi.fn(stalledFetch));
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
  vi.spyOn(logger, 'error').mockImplementation(() => undefined);
  resetGraphqlClient();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const call = (query: GraphqlCall['query']): GraphqlCall => ({ query, variables: {}, authMode: 'apiKey' });

describe('time limit of queries and mutations', () => {
  it.each([
    ['a query', GetMyProfile, 'GetMyProfile', CLOUD_CALL_TIME_LIMIT_MS],
    ['a mutation', EndHostSession, 'EndHostSession', CLOUD_CALL_TIME_LIMIT_MS],
    [
      'the context document, with its own limit',
      ProcessContextDocument,
      'ProcessContextDocument',
      CONTEXT_DOCUMENT_TIME_LIMIT_MS,
    ],
  ])(
    '%s that stalls is aborted at its limit and fails like a network failure',
    async (_, query, operation, limitMs) => {
      const state = await settled(graphqlRequest(call(query)) as Promise<unknown>);
      await requestSent();

      await vi.advanceTimersByTimeAsync(limitMs - 1);
      expect(state().kind).toBe('pending');
      expect(stalled[0]?.signal?.aborted).toBe(false);

      await vi.advanceTimersByTimeAsync(1);
      const outcome = state();
      expect(outcome.kind).toBe('rejected');
      // No message of its own: the stores fall back to their fixed texts.
      const reason = (outcome as { reason: unknown }).reason;
      expect(reason).not.toBeInstanceOf(Error);
      expect(reason).toMatchObject({ data: {}, errors: [{ message: expect.any(String) }] });
      expect(stalled[0]?.signal?.aborted).toBe(true);
      expect(logger.warn).toHaveBeenCalledWith('graphql: operation timed out', { operation, limitMs });
    },
  );

  it('lets an answer that comes in time through, and ends nothing later', async () => {
    const state = await settled(graphqlRequest(call(GetMyProfile)) as Promise<unknown>);
    await requestSent();
    await vi.advanceTimersByTimeAsync(CLOUD_CALL_TIME_LIMIT_MS - 10);
    stalled[0]?.answer({ data: { getMyProfile: { cognitoUsername: 'u' } } });
    await vi.advanceTimersByTimeAsync(CLOUD_CALL_TIME_LIMIT_MS);
    expect(state()).toEqual({
      kind: 'resolved',
      value: { data: { getMyProfile: { cognitoUsername: 'u' } } },
    });
    expect(stalled[0]?.signal?.aborted).toBe(false);
    expect(logger.warn).not.toHaveBeenCalled();
  });

  it('fails a gateway call with the value its callers already handle', async () => {
    const gateway = createHostGateway((c) => graphqlRequest({ ...c, authMode: 'apiKey' }));
    const state = await settled(gateway.endSession('s1', 'c1'));
    await vi.advanceTimersByTimeAsync(CLOUD_CALL_TIME_LIMIT_MS);
    expect(state()).toMatchObject({ kind: 'rejected', reason: { errors: [{}] } });
  });
});
