// The identity client sends its requests through the page's fetch and offers
// no way to bound them, so the bound sits there: a request to the identity
// service that outlives its limit is aborted and fails as a request that never
// reached the service. The client then takes its own path for network
// failures (its retries included) and the sign-in store shows what it shows
// for an unreachable service today.
import { CLOUD_CALL_TIME_LIMIT_MS } from '../graphql/client';
import { logger } from '../logger';

const IDENTITY_TARGET = 'AWSCognitoIdentityProviderService.';

/**
 * Signing out waits for the revocation of the refresh token; the client goes
 * on to forget the tokens when it fails, so a short wait is all it needs.
 */
export const REVOKE_TIME_LIMIT_MS = 2_000;

export const IDENTITY_TIMED_OUT_MESSAGE = 'The identity service did not answer in time';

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
    const limitMs = operation === 'RevokeToken' ? REVOKE_TIME_LIMIT_MS : CLOUD_CALL_TIME_LIMIT_MS;
    const controller = new AbortController();
    const outer = init?.signal;
    if (outer?.aborted) controller.abort(outer.reason);
    else outer?.addEventListener('abort', () => controller.abort(outer.reason), { once: true });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      logger.warn('identity: request timed out', { operation, limitMs });
      controller.abort();
    }, limitMs);
    return fetchFn(input, { ...init, signal: controller.signal }).then(
      (response) => {
        clearTimeout(timer);
        return response;
      },
      (reason: unknown) => {
        clearTimeout(timer);
        if (!timedOut) throw reason;
        // The revocation is best effort and must not be tried again; every
        // other request fails as the platform fails an unreachable host.
        throw operation === 'RevokeToken'
          ? new DOMException(IDENTITY_TIMED_OUT_MESSAGE, 'AbortError')
          : new TypeError(IDENTITY_TIMED_OUT_MESSAGE);
      },
    );
  };
}

let installed = false;

/** Bounds the page's identity requests; once per page. */
export function installIdentityTimeLimit(scope: { fetch: Fetch } = globalThis): void {
  if (installed || typeof scope.fetch !== 'function') return;
  installed = true;
  scope.fetch = boundIdentityFetch(scope.fetch.bind(scope));
}
