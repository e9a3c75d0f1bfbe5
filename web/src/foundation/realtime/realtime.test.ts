// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentNode } from 'graphql';
import { OnSessionUsersUpdate } from '../cloud/operations.generated';
import type { GraphqlStream, GraphqlStreamObserver } from '../graphql/client';
import { createSubscriptionBridge, type SubscriptionRequest } from './bridge';
import { listenConnectionState, type HubCapsule } from './connectionState';
import { readSubscriptionData } from './data';
import { hostForceDisconnectId, liveStatusId, liveUsersId, vezororLangId } from './ids';
import { SubscriptionManager } from './subscriptionManager';

/** A stand-in for the GraphQL client's streams: every opening and closing is recorded with its time. */
class FakeClient {
  readonly log: string[] = [];
  /** The latest observer of each id. */
  readonly observers = new Map<string, GraphqlStreamObserver>();
  /** Every opening in order, with what acknowledges it. */
  readonly opened: Array<{ id: string; observer: GraphqlStreamObserver; ack: () => void }> = [];
  /** Ids whose next openings fail at once, and how many times. */
  readonly refuse = new Map<string, number>();
  /** Ids whose openings report an error while opening. */
  readonly failWhileOpening = new Set<string>();
  /** Whether the service acknowledges each start as it opens. */
  autoAck = true;

  request = (req: SubscriptionRequest, onReady?: () => void): GraphqlStream => {
    const id = String(req.variables.id);
    const left = this.refuse.get(id) ?? 0;
    if (left > 0) {
      this.refuse.set(id, left - 1);
      this.log.push(`${Date.now()} refused ${id}`);
      throw new Error(`refused ${id}`);
    }
    return {
      subscribe: (observer) => {
        this.log.push(`${Date.now()} open ${id}`);
        this.observers.set(id, observer);
        this.opened.push({ id, observer, ack: () => onReady?.() });
        if (this.failWhileOpening.has(id)) observer.error?.({ errors: [{ message: 'Connection failed' }] });
        else if (this.autoAck) onReady?.();
        return { unsubscribe: () => this.log.push(`${Date.now()} close ${id}`) };
      },
    };
  };

  fail(id: string, error: unknown = { errors: [{ message: 'Subscription refused' }] }) {
    this.observers.get(id)?.error?.(error);
  }

  opens(id?: string) {
    return this.log.filter((l) => l.includes(' open ') && (!id || l.endsWith(` ${id}`)));
  }
}

const Q = OnSessionUsersUpdate as DocumentNode;

function setup(valid: () => Promise<boolean> = async () => true) {
  const client = new FakeClient();
  const bridge = createSubscriptionBridge(client.request);
  const deps = {
    ensureValidSession: vi.fn(valid),
    subscribe: bridge,
    onSessionExpired: vi.fn(),
    onSubscriptionFailed: vi.fn(),
  };
  const manager = new SubscriptionManager(deps);
  const register = (id: string, next = vi.fn(), error?: (e: Error) => void) => {
    manager.register(id, Q, { id }, error ? { next, error } : { next });
    return next;
  };
  const recover = () => {
    manager.handleConnectionState('ConnectionDisrupted');
    manager.handleConnectionState('Connected');
  };
  return { client, bridge, deps, manager, register, recover };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('subscriptionBridge', () => {
  it('keeps one open subscription per id, passes updates unchanged and wraps error values', () => {
    const client = new FakeClient();
    const bridge = createSubscriptionBridge(client.request);
    const next = vi.fn();
    const error = vi.fn();
    bridge({ id: 'a', query: Q, variables: { id: 'a' }, handlers: { next, error } });
    bridge({ id: 'a', query: Q, variables: { id: 'a' }, handlers: { next, error } });
    expect(client.log).toEqual(['0 open a', '0 close a', '0 open a']);
    const update = { data: { onSessionUsersUpdate: { sessionId: 's' } } };
    client.observers.get('a')?.next?.(update);
    expect(next).toHaveBeenCalledWith(update);
    client.fail('a', 'text failure');
    client.fail('a');
    expect(error.mock.calls.map(([e]) => [e instanceof Error, (e as Error).message])).toEqual([
      [true, 'text failure'],
      [true, 'Subscription refused'],
    ]);
    expect(bridge.unregister('a')).toBe(true);
    expect(bridge.unregister('a')).toBe(false);
  });

  it('drops errors without a handler; a failing request closes the old handle and reaches the caller', () => {
    const client = new FakeClient();
    const bridge = createSubscriptionBridge(client.request);
    bridge({ id: 'a', query: Q, variables: { id: 'a' }, handlers: { next: vi.fn() } });
    expect(() => client.fail('a')).not.toThrow();
    client.refuse.set('a', 1);
    expect(() => bridge({ id: 'a', query: Q, variables: { id: 'a' }, handlers: { next: vi.fn() } })).toThrow(
      'refused a',
    );
    expect(client.log).toEqual(['0 open a', '0 close a', '0 refused a']);
    expect(bridge.unregister('a')).toBe(false);
  });

  it('unregisterAll closes every open id', () => {
    const client = new FakeClient();
    const bridge = createSubscriptionBridge(client.request);
    for (const id of ['a', 'b']) bridge({ id, query: Q, variables: { id }, handlers: { next: vi.fn() } });
    bridge.unregisterAll();
    expect(client.log.slice(2).sort()).toEqual(['0 close a', '0 close b']);
    expect(bridge.unregister('a')).toBe(false);
  });

  describe('handing over', () => {
    const handover = (autoAck: boolean) => {
      const client = new FakeClient();
      client.autoAck = autoAck;
      const bridge = createSubscriptionBridge(client.request);
      const next = vi.fn();
      const open = (handover: boolean) =>
        bridge({ id: 'a', query: Q, variables: { id: 'a' }, handlers: { next }, handover });
      const first = open(false);
      const [old] = client.opened;
      return { client, bridge, next, open, first, old: old! };
    };
    const update = (n: number) => ({ data: { onViewerTranslationUpdate: { resultId: `r${n}` } } });

    it('keeps the open subscription until its successor is acknowledged, passing an update both deliver once', async () => {
      const { client, next, open, old } = handover(false);
      open(true);
      const successor = client.opened[1]!;
      // Published after the successor's start reached the service, before its acknowledgement.
      old.observer.next?.(update(1));
      successor.observer.next?.(update(1));
      successor.observer.next?.(update(2));
      old.observer.next?.(update(2));
      expect(next.mock.calls.map(([v]) => v)).toEqual([update(1), update(2)]);
      // Its first update proved the successor live: the old one is closed.
      await Promise.resolve();
      expect(client.log).toEqual(['0 open a', '0 open a', '0 close a']);
      // The same update again, now from the one open subscription, is a new update.
      successor.observer.next?.(update(1));
      expect(next).toHaveBeenCalledTimes(3);
    });

    it('passes every update of the old subscription, identical ones too, and drops only the copies both deliver', async () => {
      const { client, next, open, old } = handover(false);
      open(true);
      const successor = client.opened[1]!;
      // Two real updates with the same text, before the successor is acknowledged.
      old.observer.next?.(update(1));
      old.observer.next?.(update(1));
      expect(next).toHaveBeenCalledTimes(2);
      // The successor's copy of the later one; its first delivery closes the old one.
      successor.observer.next?.(update(1));
      successor.observer.next?.(update(3));
      expect(next.mock.calls.map(([v]) => v)).toEqual([update(1), update(1), update(3)]);
    });

    it('closes the old one at the acknowledgement; until then the old one alone delivers', async () => {
      const { client, next, open, old } = handover(false);
      open(true);
      old.observer.next?.(update(1));
      await Promise.resolve();
      expect(client.log).toEqual(['0 open a', '0 open a']);
      client.opened[1]!.ack();
      await Promise.resolve();
      expect(client.log).toEqual(['0 open a', '0 open a', '0 close a']);
      expect(next).toHaveBeenCalledTimes(1);
    });

    it('leaves the old one open when the successor cannot be opened, and unregister closes both', () => {
      const { client, bridge, open } = handover(false);
      client.refuse.set('a', 1);
      expect(() => open(true)).toThrow('refused a');
      open(true);
      expect(client.log).toEqual(['0 open a', '0 refused a', '0 open a']);
      expect(bridge.unregister('a')).toBe(true);
      expect(client.log.slice(3)).toEqual(['0 close a', '0 close a']);
      expect(bridge.unregister('a')).toBe(false);
    });
  });
});

describe('subscriptionManager: registry', () => {
  it('registering an id again closes the old subscription first and moves the id to the end', () => {
    const { client, manager, register } = setup();
    register('a');
    register('b');
    register('a');
    expect(client.log).toEqual(['0 open a', '0 open b', '0 close a', '0 open a']);
    expect([...manager.registry.keys()]).toEqual(['b', 'a']);
  });

  it('a subscription that cannot be opened fails register and stores nothing', () => {
    const { client, manager, register } = setup();
    client.refuse.set('a', 1);
    expect(() => register('a')).toThrow('refused a');
    expect(manager.registry.size).toBe(0);
  });

  it('unregister answers whether the id was registered; unregisterAll empties the registry', () => {
    const { client, manager, register } = setup();
    register('a');
    register('b');
    expect(manager.unregister('a')).toBe(true);
    expect(manager.unregister('a')).toBe(false);
    manager.unregisterAll();
    expect(manager.registry.size).toBe(0);
    expect(client.log).toEqual(['0 open a', '0 open b', '0 close a', '0 close b']);
  });
});

describe('subscriptionManager: drop listeners', () => {
  it.each([
    ['a region change', async (m: SubscriptionManager) => m.unregisterAll()],
    ['an expired sign-in at reconnection', (m: SubscriptionManager) => m.handleReconnection()],
  ])('are told after %s, with the registry already empty and before the expiry', async (_name, drop) => {
    const { deps, manager, register } = setup(async () => false);
    register('a');
    const seen: string[] = [];
    manager.onUnregisterAll(() => seen.push(`dropped, ${manager.registry.size} left`));
    deps.onSessionExpired.mockImplementation(() => seen.push('expired'));
    await drop(manager);
    expect(seen[0]).toBe('dropped, 0 left');
  });

  it('a failing listener does not keep the others from hearing; a stopped one hears nothing', () => {
    const { manager } = setup();
    const stopped = vi.fn();
    const after = vi.fn();
    manager.onUnregisterAll(() => {
      throw new Error('listener broke');
    });
    manager.onUnregisterAll(stopped)();
    manager.onUnregisterAll(after);
    manager.unregisterAll();
    expect(after).toHaveBeenCalledTimes(1);
    expect(stopped).not.toHaveBeenCalled();
  });
});

describe('subscriptionManager: reconnection schedule', () => {
  it.each([
    ['"Connected" without a disruption', ['Connected'], 0],
    ['a disruption and "Connected"', ['ConnectionDisrupted', 'Connected'], 1],
    ['pending-network disruption', ['ConnectionDisruptedPendingNetwork', 'Connecting', 'Connected'], 1],
    ['other states only', ['Connecting', 'ConnectedPendingKeepAlive', 'Connected'], 0],
    [
      'several disruptions, one "Connected"',
      ['ConnectionDisrupted', 'ConnectionDisruptedPendingNetwork', 'Connected', 'Connected'],
      1,
    ],
  ])('%s', async (_name, states, checks) => {
    const { deps, manager, register } = setup();
    register('a');
    for (const state of states) manager.handleConnectionState(state);
    await vi.advanceTimersByTimeAsync(499);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(checks);
    if (checks) expect(deps.ensureValidSession).toHaveBeenCalledWith(true);
  });

  it('two cycles within 500 ms give one pass, 500 ms after the later "Connected"', async () => {
    const { deps, manager, register, recover } = setup();
    register('a');
    recover();
    await vi.advanceTimersByTimeAsync(300);
    recover();
    await vi.advanceTimersByTimeAsync(499);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(1);
    expect(manager.reconnectTimer).toBeNull();
  });

  it('with nothing registered no sign-in check runs', async () => {
    const { deps, recover } = setup();
    recover();
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
  });

  it('a failed sign-in check drops every subscription, reports the expiry once and raises no alert', async () => {
    const { client, deps, manager, register, recover } = setup(async () => false);
    register('a');
    register('b');
    recover();
    await vi.advanceTimersByTimeAsync(500);
    expect(manager.registry.size).toBe(0);
    expect(deps.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(deps.onSubscriptionFailed).not.toHaveBeenCalled();
    expect(client.log.filter((l) => l.includes('close')).length).toBe(2);
    expect(client.opens().length).toBe(2);
  });
});

describe('subscriptionManager: re-opening pass', () => {
  it('re-opens every entry in order, 100 ms apart, each closed once its successor is acknowledged', async () => {
    const { client, register, recover } = setup();
    register('a');
    register('b');
    client.log.length = 0;
    client.autoAck = false;
    recover();
    await vi.advanceTimersByTimeAsync(1000);
    expect(client.log).toEqual(['500 open a', '600 open b']);
    for (const { ack } of client.opened.slice(2)) ack();
    await vi.advanceTimersByTimeAsync(0);
    expect(client.log.slice(2)).toEqual(['1000 close a', '1000 close b']);
  });

  it('skips an entry unregistered or registered anew during the pass', async () => {
    const { client, manager, register, recover } = setup();
    register('a');
    register('b');
    register('c');
    recover();
    await vi.advanceTimersByTimeAsync(550);
    manager.unregister('b');
    register('c');
    client.log.length = 0;
    await vi.advanceTimersByTimeAsync(1000);
    expect(client.opens()).toEqual([]);
    expect([...manager.registry.keys()]).toEqual(['a', 'c']);
  });

  it('three failed attempts (100 and 200 ms apart) raise the alert once, then solo retries back off to 30 s', async () => {
    const { client, deps, manager, register, recover } = setup();
    register('a');
    register('b');
    client.refuse.set('a', 1000);
    client.log.length = 0;
    recover();
    await vi.advanceTimersByTimeAsync(500 + 300 + 100);
    expect(client.log).toEqual([
      '500 refused a',
      '600 refused a',
      '800 refused a',
      '900 open b',
      '900 close b',
    ]);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledWith('a');
    client.log.length = 0;
    await vi.advanceTimersByTimeAsync(5000 + 10000 + 20000 + 30000 + 30000);
    // The solo retries start when the failed entry's pass gave up, at 800 ms.
    expect(client.log).toEqual([
      '5800 refused a',
      '15800 refused a',
      '35800 refused a',
      '65800 refused a',
      '95800 refused a',
    ]);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
    client.refuse.delete('a');
    await vi.advanceTimersByTimeAsync(30000);
    // Until then the subscription from before the disruption stayed open.
    expect(client.log.slice(-2)).toEqual(['125800 open a', '125800 close a']);
    expect(manager.soloRetryTimers.size).toBe(0);
  });

  it.each(['unregister', 'unregisterAll'] as const)('%s cancels pending solo retries', async (how) => {
    const { client, manager, register, recover } = setup();
    register('a');
    client.refuse.set('a', 1000);
    recover();
    await vi.advanceTimersByTimeAsync(1000);
    expect(manager.soloRetryTimers.size).toBe(1);
    if (how === 'unregister') manager.unregister('a');
    else manager.unregisterAll();
    expect(manager.soloRetryTimers.size).toBe(0);
    client.log.length = 0;
    await vi.advanceTimersByTimeAsync(60000);
    expect(client.log).toEqual([]);
  });
});

describe('subscriptionManager: errors reported later count as failed attempts', () => {
  it('a refused start is retried 100 and 200 ms later, then alerted and retried alone', async () => {
    const { client, deps, register } = setup();
    const errors: string[] = [];
    register('a', vi.fn(), (e) => errors.push(e.message));
    client.log.length = 0;
    client.fail('a');
    await vi.advanceTimersByTimeAsync(100);
    client.fail('a');
    await vi.advanceTimersByTimeAsync(200);
    expect(deps.onSubscriptionFailed).not.toHaveBeenCalled();
    client.fail('a');
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
    expect(errors).toEqual(['Subscription refused', 'Subscription refused', 'Subscription refused']);
    await vi.advanceTimersByTimeAsync(5000);
    client.fail('a');
    await vi.advanceTimersByTimeAsync(10000);
    expect(client.log).toEqual([
      '0 close a',
      '100 open a',
      '100 close a',
      '300 open a',
      '300 close a',
      '5300 open a',
      '5300 close a',
      '15300 open a',
    ]);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
  });

  it("an error reported while opening, and a stale handle's error, are handled once and only for the current one", async () => {
    const { client, deps, manager, register } = setup();
    client.failWhileOpening.add('a');
    register('a');
    expect(manager.registry.has('a')).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(client.opens('a').length).toBe(3);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
    client.failWhileOpening.delete('a');
    await vi.advanceTimersByTimeAsync(5000);
    expect(client.opens('a').length).toBe(4);
    const stale = client.observers.get('a');
    register('a');
    stale?.error?.({ errors: [{ message: 'late' }] });
    await vi.advanceTimersByTimeAsync(60000);
    expect(client.opens('a').length).toBe(5);
  });
});

describe('subscriptionManager: tokens the service refuses', () => {
  // As the client reports a connection the service refuses: it never reaches "Connected".
  const refused = { errors: [{ message: 'Connection failed: UnauthorizedException' }] };
  const refuseAll = (client: FakeClient, ids: string[]) => {
    for (const id of ids) client.fail(id, refused);
  };

  it.each([
    [
      'renewed tokens re-open every entry',
      true,
      // The refused ones were closed as they failed.
      ['500 open a', '600 open b'],
      0,
    ],
    ['a renewal the pool refuses marks the sign-in expired', false, [], 1],
  ])('%s', async (_name, valid, log, expiries) => {
    const { client, deps, manager, register } = setup(async () => valid);
    register('a');
    register('b');
    client.log.length = 0;
    manager.handleConnectionState('ConnectionDisrupted');
    refuseAll(client, ['a', 'b']);
    await vi.advanceTimersByTimeAsync(499);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.ensureValidSession.mock.calls).toEqual([[true]]);
    expect(client.log.filter((l) => !l.startsWith('0 '))).toEqual(log);
    expect(deps.onSessionExpired).toHaveBeenCalledTimes(expiries);
    expect(manager.registry.size).toBe(valid ? 2 : 0);
    expect(deps.onSubscriptionFailed).not.toHaveBeenCalled();
    // The "Connected" of the renewed connection starts no second pass.
    manager.handleConnectionState('Connected');
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(1);
  });

  it('renewed tokens refused too get the ordinary retries, and a renewal once per 30 s at most', async () => {
    const { client, deps, register } = setup();
    register('a');
    client.fail('a', refused);
    await vi.advanceTimersByTimeAsync(500);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(1);
    client.log.length = 0;
    client.fail('a', refused);
    await vi.advanceTimersByTimeAsync(100);
    client.fail('a', refused);
    await vi.advanceTimersByTimeAsync(200);
    client.fail('a', refused);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
    expect(client.opens('a')).toEqual(['600 open a', '800 open a']);
    // The solo retries after that come 5, 10 and 20 s apart; the first refused
    // 30 s or more after the last renewal starts another.
    for (const wait of [5000, 10000, 20000]) {
      await vi.advanceTimersByTimeAsync(wait);
      client.fail('a', refused);
    }
    await vi.advanceTimersByTimeAsync(500);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(2);
    expect(client.opens('a').slice(2)).toEqual([
      '5800 open a',
      '15800 open a',
      '35800 open a',
      '36300 open a',
    ]);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledTimes(1);
  });
});

describe('readSubscriptionData', () => {
  it.each([
    [{ data: { onSessionUsersUpdate: { users: [] } } }, { onSessionUsersUpdate: { users: [] } }],
    [{ onSessionUsersUpdate: { users: [] } }, { onSessionUsersUpdate: { users: [] } }],
    [{ data: null }, null],
    [{ data: 'text' }, null],
    ['text', null],
    [null, null],
    [7, null],
  ])('%o → %o', (value, expected) => {
    expect(readSubscriptionData(value)).toEqual(expected);
  });
});

describe('listenConnectionState and ids', () => {
  it('passes only non-empty connection states of "ConnectionStateChange" on the "api" channel', () => {
    let callback: ((capsule: HubCapsule) => void) | undefined;
    const stop = vi.fn();
    const listen = vi.fn((channel: string, cb: (capsule: HubCapsule) => void) => {
      callback = cb;
      return stop;
    });
    const states: string[] = [];
    expect(listenConnectionState(listen, (s) => states.push(s))).toBe(stop);
    expect(listen).toHaveBeenCalledWith('api', expect.any(Function));
    callback?.({ payload: { event: 'ConnectionStateChange', data: { connectionState: 'Connected' } } });
    callback?.({ payload: { event: 'ConnectionStateChange', data: { connectionState: '' } } });
    callback?.({ payload: { event: 'ConnectionStateChange', data: null } });
    callback?.({ payload: { event: 'SubscriptionAck', data: { connectionState: 'Connecting' } } });
    callback?.({});
    expect(states).toEqual(['Connected']);
  });

  it('builds the ids of the system subscriptions', () => {
    expect([
      liveUsersId('s1'),
      liveStatusId('s1'),
      hostForceDisconnectId('s1'),
      vezororLangId('s1', 'pt-BR'),
    ]).toEqual(['live-users-s1', 'live-status-s1', 'host-force-disconnect-s1', 'vezoror-lang-s1-pt-BR']);
  });
});

describe('graphqlSubscriptionRequest', () => {
  it('fails when the client answers something that is no stream', async () => {
    vi.resetModules();
    vi.doMock('../graphql/client', async (importOriginal) => ({
      ...(await importOriginal<typeof import('../graphql/client')>()),
      graphqlRequest: () => Promise.resolve({ data: {} }),
    }));
    const { graphqlSubscriptionRequest, NO_SUBSCRIPTION_MESSAGE } = await import('./bridge');
    expect(NO_SUBSCRIPTION_MESSAGE).toBe('GraphQL client did not return a subscription');
    expect(() => graphqlSubscriptionRequest({ query: Q, variables: {} })).toThrow(NO_SUBSCRIPTION_MESSAGE);
    vi.doUnmock('../graphql/client');
  });

  it("is ready at the client's acknowledgement of its own start, not of another with equal variables", async () => {
    vi.resetModules();
    const asked: Array<Record<string, unknown>> = [];
    vi.doMock('../graphql/client', async (importOriginal) => ({
      ...(await importOriginal<typeof import('../graphql/client')>()),
      graphqlRequest: (call: { variables: Record<string, unknown> }) => {
        asked.push(call.variables);
        return { subscribe: () => ({ unsubscribe() {} }) };
      },
    }));
    const { graphqlSubscriptionRequest } = await import('./bridge');
    let hub: ((capsule: HubCapsule) => void) | null = null;
    const listen = (_channel: string, callback: (capsule: HubCapsule) => void) => {
      hub = callback;
      return () => undefined;
    };
    const variables = { sessionId: 's1', language: 'es' };
    const ready = [vi.fn(), vi.fn()];
    for (const onReady of ready) graphqlSubscriptionRequest({ query: Q, variables }, onReady, listen);
    expect(asked[0]).toEqual(variables);
    expect(asked[0]).not.toBe(asked[1]);
    const ack = (v: unknown) =>
      hub?.({ payload: { event: 'Subscription ack', data: { variables: v } } as never });
    ack({ ...variables });
    ack(variables);
    expect(ready.map((r) => r.mock.calls.length)).toEqual([0, 0]);
    ack(asked[1]);
    ack(asked[1]);
    expect(ready.map((r) => r.mock.calls.length)).toEqual([0, 1]);
    vi.doUnmock('../graphql/client');
  });
});
