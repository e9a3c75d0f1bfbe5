// Opens and closes subscriptions on the GraphQL client, at most one open
// subscription per id.
import type { DocumentNode } from 'graphql';
import { graphqlRequest, type GraphqlAuthMode, type GraphqlStream } from '../graphql/client';

export interface SubscriptionHandlers {
  /** Receives each update unchanged. */
  next(value: unknown): void;
  /** Receives an error that the client reports on the open subscription. */
  error?(error: Error): void;
}

export interface SubscriptionRequest {
  query: DocumentNode;
  variables: Record<string, unknown>;
  authMode?: GraphqlAuthMode;
}

export type SubscriptionRequestFn = (request: SubscriptionRequest) => GraphqlStream;

export interface SubscriptionHandle {
  unsubscribe(): void;
}

export interface SubscriptionSpec extends SubscriptionRequest {
  id: string;
  handlers: SubscriptionHandlers;
}

export interface SubscriptionBridge {
  (spec: SubscriptionSpec): SubscriptionHandle;
  unregister(id: string): boolean;
  unregisterAll(): void;
}

export const NO_SUBSCRIPTION_MESSAGE = 'GraphQL client did not return a subscription';

function isStream(value: unknown): value is GraphqlStream {
  return typeof (value as { subscribe?: unknown } | null)?.subscribe === 'function';
}

/** Runs a subscription operation on the current GraphQL client and answers its stream. */
export function graphqlSubscriptionRequest(request: SubscriptionRequest): GraphqlStream {
  const answer = graphqlRequest({
    query: request.query,
    variables: request.variables,
    ...(request.authMode ? { authMode: request.authMode } : {}),
  });
  if (!isStream(answer)) throw new Error(NO_SUBSCRIPTION_MESSAGE);
  return answer;
}

/** The client reports subscription failures as plain objects ({ errors: [...] }) as often as errors. */
export function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === 'string') return new Error(value);
  const first = (value as { errors?: Array<{ message?: unknown }> } | null)?.errors?.[0]?.message;
  return new Error(typeof first === 'string' ? first : String(value), { cause: value });
}

export function createSubscriptionBridge(
  request: SubscriptionRequestFn = graphqlSubscriptionRequest,
): SubscriptionBridge {
  const open = new Map<string, SubscriptionHandle>();

  const unregister = (id: string): boolean => {
    const handle = open.get(id);
    if (handle === undefined) return false;
    handle.unsubscribe();
    return true;
  };

  const bridge = (spec: SubscriptionSpec): SubscriptionHandle => {
    unregister(spec.id);
    const stream = request({ query: spec.query, variables: spec.variables, authMode: spec.authMode });
    const { handlers } = spec;
    const subscription = stream.subscribe({
      next: (value) => handlers.next(value),
      error: (reason) => {
        if (handlers.error) handlers.error(asError(reason));
      },
    });
    const handle: SubscriptionHandle = {
      unsubscribe() {
        // Only this handle's own slot: a newer one of the same id stays.
        if (open.get(spec.id) === handle) open.delete(spec.id);
        subscription.unsubscribe();
      },
    };
    open.set(spec.id, handle);
    return handle;
  };

  return Object.assign(bridge, {
    unregister,
    unregisterAll() {
      for (const id of [...open.keys()]) unregister(id);
    },
  });
}

/** The page's bridge over the shared GraphQL client. */
export const subscriptionBridge: SubscriptionBridge = createSubscriptionBridge();
