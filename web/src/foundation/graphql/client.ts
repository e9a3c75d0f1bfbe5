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
}

/** How a gateway reaches the service; the real one is `graphqlRequest`. */
export type GraphqlRequest = (call: GraphqlCall) => unknown;

let current: GraphqlClient | null = null;

/** The current client, created on first use after start or after `resetGraphqlClient`. */
export function graphqlClient(): GraphqlClient {
  current ??= generateClient() as unknown as GraphqlClient;
  return current;
}

/** Hands the call to the current client and answers what it answers, unchecked. */
export function graphqlRequest(call: GraphqlCall): unknown {
  const options: GraphqlCall = { query: call.query, variables: call.variables ?? {} };
  if (call.authMode) options.authMode = call.authMode;
  return graphqlClient().graphql(options);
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
