// The one GraphQL client of the page, created lazily from the configuration
// in force at its first use, and the check every gateway passes answers
// through.
import type { DocumentNode } from 'graphql';
import { generateClient } from 'aws-amplify/api';
import type { GraphqlAuthMode } from '../cloud/service';
import { logger } from '../logger';

export type { GraphqlAuthMode };

export interface GraphqlCall {
  query: DocumentNode;
  variables?: Record<string, unknown>;
  /** "apiKey" sends the API key instead of the user-pool token; only the account probe sets it. */
  authMode?: GraphqlAuthMode;
}

export interface GraphqlError {
  message: string;
  path?: ReadonlyArray<string | number> | null;
  [more: string]: unknown;
}

export interface GraphqlResponse<T = Record<string, unknown>> {
  data?: T | null;
  errors?: readonly GraphqlError[] | null;
}

export interface GraphqlStreamObserver {
  next?(value: unknown): void;
  error?(error: unknown): void;
  complete?(): void;
}

export interface GraphqlStream {
  subscribe(observer: GraphqlStreamObserver): { unsubscribe(): void };
}

/** What a call answers: a response promise for queries and mutations, a stream for subscriptions. */
export type GraphqlAnswer = Promise<GraphqlResponse> | GraphqlStream;

export interface GraphqlClient {
  graphql(options: GraphqlCall): unknown;
  /** Aborts a query or mutation still under way; the client's own call. */
  cancel?(request: Promise<unknown>, message?: string): boolean;
}

/**
 * How long a query or mutation may take: a little above the slowest answer the
 * service gives in normal work, so a stalled network ends in the callers'
 * failure paths instead of leaving them waiting.
 */
export const CLOUD_CALL_TIME_LIMIT_MS = 20_000;

/** A context document is processed while its mutation runs; it has a limit of its own. */
export const CONTEXT_DOCUMENT_TIME_LIMIT_MS = 90_000;

const OWN_TIME_LIMITS: Readonly<Record<string, number>> = {
  ProcessContextDocument: CONTEXT_DOCUMENT_TIME_LIMIT_MS,
};

export const TIMED_OUT_MESSAGE = 'The service did not answer in time';

/** How a gateway reaches the service; the real one is `graphqlRequest`. */
export type GraphqlRequest = (call: GraphqlCall) => unknown;

let current: GraphqlClient | null = null;

/** The current client, created on first use after start or after `resetGraphqlClient`. */
export function graphqlClient(): GraphqlClient {
  current ??= generateClient() as unknown as GraphqlClient;
  return current;
}

function operationName(query: DocumentNode): string {
  for (const definition of query.definitions)
    if (definition.kind === 'OperationDefinition') return definition.name?.value ?? '';
  return '';
}

function isPromise(value: unknown): value is Promise<unknown> {
  return typeof (value as { then?: unknown } | null)?.then === 'function';
}

/**
 * A query or mutation that outlives its limit is aborted and fails with the
 * value the client gives for a request that never reached the service, so
 * every caller's existing failure path takes over.
 */
function withinTimeLimit(
  client: GraphqlClient,
  request: Promise<unknown>,
  operation: string,
): Promise<unknown> {
  const limitMs = OWN_TIME_LIMITS[operation] ?? CLOUD_CALL_TIME_LIMIT_MS;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      logger.warn('graphql: operation timed out', { operation, limitMs });
      reject({ data: {}, errors: [{ message: TIMED_OUT_MESSAGE, path: null, errorType: 'NetworkError' }] });
      try {
        client.cancel?.(request, TIMED_OUT_MESSAGE);
      } catch {
        // The caller has its failure; an abort that fails changes nothing for it.
      }
    }, limitMs);
    request.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

/**
 * Hands the call to the current client and answers what it answers, unchecked;
 * queries and mutations are held to their time limit, subscriptions keep the
 * realtime connection's own timing.
 */
export function graphqlRequest(call: GraphqlCall): unknown {
  const options: GraphqlCall = { query: call.query, variables: call.variables ?? {} };
  if (call.authMode) options.authMode = call.authMode;
  const client = graphqlClient();
  const answer = client.graphql(options);
  return isPromise(answer) ? withinTimeLimit(client, answer, operationName(call.query)) : answer;
}

/** Drops the client; calls already running finish on the one they started with. */
export function resetGraphqlClient(): void {
  current = null;
}

export const NO_DATA_MESSAGE = 'GraphQL returned no data';

export function checkGraphqlResult<T = Record<string, unknown>>(
  response: GraphqlResponse<T> | null | undefined,
): T {
  const errors = response?.errors;
  if (Array.isArray(errors) && errors.length > 0) {
    const first = (errors[0] ?? {}) as GraphqlError;
    const message = typeof first.message === 'string' ? first.message : String(first.message);
    const path = Array.isArray(first.path) ? first.path.join('.') : '';
    logger.error('graphql: operation returned errors', { message, path });
    throw Object.assign(new Error(message), { errors });
  }
  if (response?.data === undefined || response.data === null) {
    logger.error('graphql: operation returned no data');
    throw new Error(NO_DATA_MESSAGE);
  }
  return response.data;
}
