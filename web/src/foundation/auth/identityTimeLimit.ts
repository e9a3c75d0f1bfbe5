// The identity client sends its requests through the page's fetch and offers
// no way to bound them, so the bound sits there: a request to the identity
// service that outlives its limit, headers or body, is aborted and fails as a
// request that never reached the service. The client then takes its own path
// for network failures (its retries included) and the sign-in store shows
// what it shows for an unreachable service today. A sign-in step holds one
// limit for all its requests: the client tries a failed request three times,
// and each must not get the whole limit again.
import { CLOUD_CALL_TIME_LIMIT_MS } from '../graphql/client';
import { logger } from '../logger';

const IDENTITY_TARGET = 'AWSCognitoIdentityProviderService.';

/**
 * Signing out waits for the revocation of the refresh token; the client goes
 * on to forget the tokens when it fails, so a short wait is all it needs.
 */
export const REVOKE_TIME_LIMIT_MS = 2_000;

export const IDENTITY_TIMED_OUT_MESSAGE = 'The identity service did not answer in time';

/** One sign-in step, every request and retry of it, takes at most this long. */
export const SIGN_IN_STEP_LIMIT_MS = CLOUD_CALL_TIME_LIMIT_MS;

// When the sign-in step under way runs out; null outside one. Steps never
// overlap: the sign-in screen runs one at a time, and only while signed out.
let stepDeadline: number | null = null;

/** Runs one sign-in step; its identity requests share one limit. */
export async function withinSignInStep<T>(step: () => Promise<T>): Promise<T> {
  const deadline = Date.now() + SIGN_IN_STEP_LIMIT_MS;
  stepDeadline = deadline;
  try {
    return await step();
  } finally {
    if (stepDeadline === deadline) stepDeadline = null;
  }
}

// Statuses whose responses have no body, which a Response refuses one for.
const NULL_BODY_STATUSES = new Set([101, 204, 205, 304]);

type Fetch = typeof globalThis.fetch;

function targetOf(input: Parameters<Fetch>[0], init?: RequestInit): string | null {
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  return headers.get('x-amz-target');
}

/** A fetch that holds identity-service requests to their time limit; others pass unchanged. */
export function boundIdentityFetch(fetchFn: Fetch): Fetch {
  return (input, init) => {
    const target = targetOf(input, init);
    if (!target?.startsWith(IDENTITY_TARGET)) return fetchFn(input, init);
    const operation = target.slice(IDENTITY_TARGET.length);
    // The revocation is best effort and must not be tried again; every
    // other request fails as the platform fails an unreachable host.
    const timedOutError = () =>
      operation === 'RevokeToken'
        ? new DOMException(IDENTITY_TIMED_OUT_MESSAGE, 'AbortError')
        : new TypeError(IDENTITY_TIMED_OUT_MESSAGE);
    const limitMs =
      operation === 'RevokeToken'
        ? REVOKE_TIME_LIMIT_MS
        : Math.min(CLOUD_CALL_TIME_LIMIT_MS, stepDeadline === null ? Infinity : stepDeadline - Date.now());
    if (limitMs <= 0) {
      // A retry of a step whose time is up is not sent at all.
      logger.warn('identity: request timed out', { operation, limitMs: 0 });
      return Promise.reject(timedOutError());
    }
    const controller = new AbortController();
    const outer = init?.signal;
    if (outer?.aborted) controller.abort(outer.reason);
    else outer?.addEventListener('abort', () => controller.abort(outer.reason), { once: true });
    let timedOut = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Headers and body alike: a reply that stalls after its headers is
    // read against the same limit.
    const expired = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        logger.warn('identity: request timed out', { operation, limitMs });
        controller.abort();
        reject(timedOutError());
      }, limitMs);
    });
    expired.catch(() => undefined);
    return (async () => {
      try {
        const response = await Promise.race([
          fetchFn(input, { ...init, signal: controller.signal }),
          expired,
        ]);
        const body = await Promise.race([response.arrayBuffer(), expired]);
        return new Response(NULL_BODY_STATUSES.has(response.status) ? null : body, {
          status: response.status,
          statusText: response.statusText,
          headers: response.headers,
        });
      } catch (reason) {
        if (!timedOut) throw reason;
        throw timedOutError();
      } finally {
        clearTimeout(timer);
      }
    })();
  };
}

let installed = false;

/** Bounds the page's identity requests; once per page. */
export function installIdentityTimeLimit(scope: { fetch: Fetch } = globalThis): void {
  if (installed || typeof scope.fetch !== 'function') return;
  installed = true;
  scope.fetch = boundIdentityFetch(scope.fetch.bind(scope));
}
