// The identity client over a transport that never answers: its requests end
// at their limit, are aborted, and reach the sign-in store as the network
// failure the identity client reports for an unreachable service.
import { Amplify } from 'aws-amplify';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOUD_CALL_TIME_LIMIT_MS } from '../graphql/client';
import { logger } from '../logger';
import { createAuthGateway } from './authGateway';
import { boundIdentityFetch, REVOKE_TIME_LIMIT_MS, SIGN_IN_STEP_LIMIT_MS } from './identityTimeLimit';

interface Held {
  target: string | null;
  signal: AbortSignal | null | undefined;
}

let held: Held[] = [];

function stalledFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  return new Promise((_, reject) => {
    const signal = init?.signal;
    signal?.addEventListener('abort', () =>
      reject(new DOMException('The operation was aborted.', 'AbortError')),
    );
    held.push({ target: new Headers(init?.headers).get('x-amz-target'), signal });
  });
}

const identity = (operation: string): RequestInit => ({
  method: 'POST',
  headers: { 'x-amz-target': `AWSCognitoIdentityProviderService.${operation}` },
});

async function outcomeOf(promise: Promise<unknown>) {
  let outcome: { reason?: unknown; settled: boolean } = { settled: false };
  promise.then(
    () => (outcome = { settled: true }),
    (reason: unknown) => (outcome = { reason, settled: true }),
  );
  await vi.advanceTimersByTimeAsync(0);
  return () => outcome;
}

beforeEach(() => {
  held = [];
  vi.useFakeTimers();
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('identity requests held to a time limit', () => {
  it.each([
    ['InitiateAuth', CLOUD_CALL_TIME_LIMIT_MS, TypeError],
    ['RespondToAuthChallenge', CLOUD_CALL_TIME_LIMIT_MS, TypeError],
    // Best effort, and not to be tried again: signing out must not wait.
    ['RevokeToken', REVOKE_TIME_LIMIT_MS, DOMException],
  ])('%s that stalls is aborted after its limit', async (operation, limitMs, failure) => {
    const bounded = boundIdentityFetch(stalledFetch);
    const outcome = await outcomeOf(bounded('https://idp.invalid/', identity(operation)));
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(outcome().settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome().reason).toBeInstanceOf(failure);
    expect(held[0]?.signal?.aborted).toBe(true);
    expect(logger.warn).toHaveBeenCalledWith('identity: request timed out', { operation, limitMs });
  });

  it('aborts a reply that stalls in its body, its headers already in, at the same limit', async () => {
    const stalledBody: typeof fetch = (_input, init) => {
      held.push({ target: 'headers in', signal: init?.signal });
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"Authentica'));
        },
      });
      return Promise.resolve(new Response(body, { status: 200 }));
    };
    const bounded = boundIdentityFetch(stalledBody);
    const outcome = await outcomeOf(bounded('https://idp.invalid/', identity('InitiateAuth')));
    await vi.advanceTimersByTimeAsync(CLOUD_CALL_TIME_LIMIT_MS - 1);
    expect(outcome().settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome().reason).toBeInstanceOf(TypeError);
    expect(held[0]?.signal?.aborted).toBe(true);
  });

  it('hands on a whole reply, its body read in full', async () => {
    const answering: typeof fetch = async () =>
      new Response('{"ok":true}', { status: 400, statusText: 'Bad', headers: { 'x-amzn-errortype': 'E' } });
    const response = await boundIdentityFetch(answering)('https://idp.invalid/', identity('InitiateAuth'));
    expect([response.status, response.statusText, response.headers.get('x-amzn-errortype')]).toEqual([
      400,
      'Bad',
      'E',
    ]);
    expect(await response.json()).toEqual({ ok: true });
    // Nothing is left to fire later.
    expect(vi.getTimerCount()).toBe(0);
  });

  it('leaves requests to anything else alone', async () => {
    const bounded = boundIdentityFetch(stalledFetch);
    const init: RequestInit = { method: 'POST', headers: { 'content-type': 'application/json' } };
    const outcome = await outcomeOf(bounded('https://api.invalid/graphql', init));
    await vi.advanceTimersByTimeAsync(10 * CLOUD_CALL_TIME_LIMIT_MS);
    expect(outcome().settled).toBe(false);
    expect(held[0]?.signal).toBeUndefined();
  });

  it("passes the caller's own abort through", async () => {
    const bounded = boundIdentityFetch(stalledFetch);
    const caller = new AbortController();
    const outcome = await outcomeOf(
      bounded('https://idp.invalid/', { ...identity('GetUser'), signal: caller.signal }),
    );
    caller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome().reason).toBeInstanceOf(DOMException);
    expect(logger.warn).not.toHaveBeenCalled();
  });

  it('fails a sign-in step the way an unreachable identity service does', async () => {
    vi.stubGlobal('fetch', boundIdentityFetch(stalledFetch));
    Amplify.configure({
      Auth: {
        Cognito: {
          userPoolId: 'eu-west-1_abcdefghi',
          userPoolClientId: 'abcdefghijklmnopqrstuvwxyz',
          userPoolEndpoint: 'https://idp.invalid/identity',
        },
      },
    });
    const outcome = await outcomeOf(createAuthGateway(async () => null).signIn('host@example.org'));
    // The identity client tries a failed request a few times with a short backoff.
    await vi.advanceTimersByTimeAsync(10 * CLOUD_CALL_TIME_LIMIT_MS);
    expect(outcome().reason).toMatchObject({
      name: 'NetworkError',
      message: 'A network error has occurred.',
    });
    expect(held.length).toBeGreaterThan(0);
    expect(
      held.every((request) => request.target?.endsWith('.InitiateAuth') && request.signal?.aborted),
    ).toBe(true);
  });

  it('holds a whole sign-in step to one limit, the retries of a stalled request included', async () => {
    vi.stubGlobal('fetch', boundIdentityFetch(stalledFetch));
    Amplify.configure({
      Auth: {
        Cognito: {
          userPoolId: 'eu-west-1_abcdefghi',
          userPoolClientId: 'abcdefghijklmnopqrstuvwxyz',
          userPoolEndpoint: 'https://idp.invalid/identity',
        },
      },
    });
    const outcome = await outcomeOf(createAuthGateway(async () => null).signIn('host@example.org'));
    await vi.advanceTimersByTimeAsync(SIGN_IN_STEP_LIMIT_MS - 1);
    expect(outcome().settled).toBe(false);
    // The limit is spent: the client's retries, after their short backoff
    // (under a second in all), are not sent.
    await vi.advanceTimersByTimeAsync(1000);
    expect(outcome().reason).toMatchObject({
      name: 'NetworkError',
      message: 'A network error has occurred.',
    });
    expect(held).toHaveLength(1);
    expect(SIGN_IN_STEP_LIMIT_MS).toBe(20_000);
  });
});
