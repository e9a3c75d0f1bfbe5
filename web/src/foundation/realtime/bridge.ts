// Opens and closes subscriptions on the GraphQL client: one open subscription
// per id, and two for the moment one hands over to its successor.
import type { DocumentNode } from 'graphql';
import { graphqlRequest, type GraphqlAuthMode, type GraphqlStream } from '../graphql/client';
import { hubListen, type ListenFn } from './connectionState';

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

/**
 * Answers the client's stream for one subscription; `onReady`, when given, is
 * called once the service has acknowledged it.
 */
export type SubscriptionRequestFn = (request: SubscriptionRequest, onReady?: () => void) => GraphqlStream;

export interface SubscriptionHandle {
  unsubscribe(): void;
}

export interface SubscriptionSpec extends SubscriptionRequest {
  id: string;
  handlers: SubscriptionHandlers;
  /**
   * Opens the new subscription beside the one already open under the id,
   * which is closed only once the new one is ready: acknowledged by the
   * service, or delivering. The service does not replay what it published
   * while no subscription of a feed was open, so a re-opening must not leave
   * such a moment. An update that both deliver meanwhile is passed on once.
   */
  handover?: boolean;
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

export const SUBSCRIPTION_ACK_EVENT = 'Subscription ack';

// The client announces each acknowledged start on its hub with the variables
// object it was given, and a subscription's own id is never handed out: every
// request gets a variables object of its own, which then names it.
const awaitingAck = new WeakMap<object, () => void>();
let listeningForAcks = false;

function listenForAcks(listen: ListenFn): void {
  if (listeningForAcks) return;
  listeningForAcks = true;
  // For the page's whole life, like the connection-state listener.
  listen('api', (capsule) => {
    const payload = capsule?.payload as
      { event?: unknown; data?: { variables?: unknown } | null } | null | undefined;
    if (payload?.event !== SUBSCRIPTION_ACK_EVENT) return;
    const variables = payload.data?.variables;
    if (typeof variables !== 'object' || variables === null) return;
    const ready = awaitingAck.get(variables);
    if (ready === undefined) return;
    awaitingAck.delete(variables);
    ready();
  });
}

/** Runs a subscription operation on the current GraphQL client and answers its stream. */
export function graphqlSubscriptionRequest(
  request: SubscriptionRequest,
  onReady?: () => void,
  listen: ListenFn = hubListen,
): GraphqlStream {
  const variables = { ...request.variables };
  if (onReady) {
    listenForAcks(listen);
    awaitingAck.set(variables, onReady);
  }
  const answer = graphqlRequest({
    query: request.query,
    variables,
    ...(request.authMode ? { authMode: request.authMode } : {}),
  });
  if (!isStream(answer)) {
    awaitingAck.delete(variables);
    throw new Error(NO_SUBSCRIPTION_MESSAGE);
  }
  return answer;
}

/** The client reports subscription failures as plain objects ({ errors: [...] }) as often as errors. */
export function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === 'string') return new Error(value);
  const first = (value as { errors?: Array<{ message?: unknown }> } | null)?.errors?.[0]?.message;
  return new Error(typeof first === 'string' ? first : String(value), { cause: value });
}

// Updates remembered per id while two of its subscriptions are open.
const HANDOVER_MEMORY = 32;

function updateKey(value: unknown): string | null {
  try {
    return JSON.stringify(value) ?? null;
  } catch {
    return null;
  }
}

export function createSubscriptionBridge(
  request: SubscriptionRequestFn = graphqlSubscriptionRequest,
): SubscriptionBridge {
  // Oldest first; more than one only while a handover runs.
  const open = new Map<string, SubscriptionHandle[]>();
  // Per id while two are open: per update text, how often each delivered it.
  const recent = new Map<string, Map<string, Map<SubscriptionHandle, number>>>();

  const unregister = (id: string): boolean => {
    const handles = open.get(id);
    if (handles === undefined || handles.length === 0) return false;
    for (const handle of [...handles]) handle.unsubscribe();
    return true;
  };

  // A copy of an update another open subscription of the id has already
  // passed on. Two identical updates are two updates: a subscription's n-th
  // delivery of a text is a copy while another has delivered it n times.
  const seenAlready = (id: string, handle: SubscriptionHandle, value: unknown): boolean => {
    if ((open.get(id)?.length ?? 0) < 2) return false;
    const key = updateKey(value);
    if (key === null) return false;
    const texts = recent.get(id) ?? new Map<string, Map<SubscriptionHandle, number>>();
    recent.set(id, texts);
    const counts = texts.get(key) ?? new Map<SubscriptionHandle, number>();
    texts.delete(key);
    texts.set(key, counts);
    if (texts.size > HANDOVER_MEMORY) texts.delete(texts.keys().next().value!);
    const mine = (counts.get(handle) ?? 0) + 1;
    counts.set(handle, mine);
    let others = 0;
    for (const [other, count] of counts) if (other !== handle) others = Math.max(others, count);
    return mine <= others;
  };

  const bridge = (spec: SubscriptionSpec): SubscriptionHandle => {
    const { id, handlers } = spec;
    if (!spec.handover) unregister(id);
    let subscription: { unsubscribe(): void } | null = null;
    let closed = false;
    let ready = false;
    const handle: SubscriptionHandle = {
      unsubscribe() {
        if (closed) return;
        closed = true;
        const handles = open.get(id) ?? [];
        const at = handles.indexOf(handle);
        if (at >= 0) handles.splice(at, 1);
        if (handles.length === 0) open.delete(id);
        if (handles.length < 2) recent.delete(id);
        subscription?.unsubscribe();
      },
    };
    // The subscriptions opened before this one give way to it.
    const becomeReady = () => {
      if (ready || closed) return;
      ready = true;
      const handles = open.get(id) ?? [];
      for (const older of handles.slice(0, handles.indexOf(handle))) older.unsubscribe();
    };
    const stream = request({ query: spec.query, variables: spec.variables, authMode: spec.authMode }, () =>
      queueMicrotask(becomeReady),
    );
    open.set(id, [...(open.get(id) ?? []), handle]);
    try {
      subscription = stream.subscribe({
        next: (value) => {
          if (closed) return;
          const repeated = seenAlready(id, handle, value);
          becomeReady();
          if (!repeated) handlers.next(value);
        },
        error: (reason) => {
          if (handlers.error) handlers.error(asError(reason));
        },
      });
    } catch (reason) {
      handle.unsubscribe();
      throw reason;
    }
    if (closed) subscription.unsubscribe();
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
