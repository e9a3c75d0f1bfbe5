import { describe, expect, it, vi } from 'vitest';
import type { TokenStorage } from '../foundation/auth';
import type {
  SubscriptionManager,
  SubscriptionManagerDeps,
} from '../foundation/realtime/subscriptionManager';
import { ownedSessionLifecycles } from '../live/lifecycle';
import { loadSessionEditSnapshot, submitSessionEdit, type SessionEditDeps } from '../live/sessionEditor';
import { bootstrap, isControlWindowQuery, type BootServices } from './bootstrap';

/** Fakes for every service the boot touches, each writing into one journal. */
function fakeServices(overrides: Partial<Record<string, unknown>> = {}) {
  const journal: string[] = [];
  const storage = { name: 'storage' } as unknown as TokenStorage;
  const note =
    <T>(name: string, result?: T) =>
    (..._args: unknown[]) => {
      journal.push(name);
      return result as T;
    };
  const manager = {
    handleConnectionState: vi.fn(),
    unregisterAll: vi.fn(() => journal.push('unregisterAll')),
  } as unknown as SubscriptionManager;
  let managerDeps: SubscriptionManagerDeps | null = null;
  let editDeps: SessionEditDeps | null = null;
  let transition: Parameters<BootServices['regionStore']['setTransition']>[0] = {};
  let runtime: { clear(): void } | null = null;
  let onConnectionState: ((state: string) => void) | null = null;
  const orchestration = { name: 'orchestration' };
  const phases = new Map<string, string>([['live-1', 'live']]);
  const lifecycle = (sessionId: string) => ({
    status: { phase: (phases.get(sessionId) ?? 'idle') as never },
    stopRecording: vi.fn(async () => void journal.push(`stop:${sessionId}`)),
    retryAudio: vi.fn(async () => (sessionId === 'live-1' ? 'live' : 'audio-failed') as never),
  });
  const heartbeat = {
    setGateway: note('heartbeat.setGateway'),
    currentConnectionId: null as string | null,
    connectionId: 'conn-2' as string | null,
    latencyQuality: 'good' as const,
  };
  const services: BootServices = {
    createTokenStorage: async () => {
      journal.push('createTokenStorage');
      return storage;
    },
    migrateStoredTokens: async (given) => {
      journal.push(given === storage ? 'migrateStoredTokens' : 'migrate:wrong storage');
    },
    initSignIn: (given) => void journal.push(given === storage ? 'initSignIn' : 'initSignIn:wrong storage'),
    applyTheme: note('applyTheme'),
    regionStore: {
      setRuntime: (next) => {
        runtime = next;
        journal.push('setRuntime');
      },
      setTransition: (hooks) => {
        transition = hooks;
        journal.push('setTransition');
      },
    },
    profileStore: { reset: note('profile.reset'), setGateway: note('profile.setGateway') },
    hostStore: { reset: note('host.reset'), setGateway: note('host.setGateway') },
    heartbeatStore: heartbeat,
    authStore: {
      ensureValidSession: vi.fn(async () => true),
      markSessionExpired: note('markSessionExpired'),
      signOut: async () => void journal.push('signOut'),
      checkAuthenticated: async () => void journal.push('checkAuthenticated'),
      reset: note('auth.reset'),
    },
    alertsStore: { push: (message) => void journal.push(`alert:${message}`) },
    hostGateway: {
      fetchSessionInfo: async (id: string) => ({ sessionId: id }),
      getSessionUsers: async () => [],
      forceDisconnectUser: async () => true,
    } as never,
    connectionGateway: {} as never,
    sessionEditGateway: {
      updateSessionWifi: vi.fn(),
      updateSessionSchedule: vi.fn(),
      updateHostSessionLanguage: vi.fn(),
      updateSessionContext: vi.fn(),
      updateSessionEndpointDelay: vi.fn(),
    } as never,
    attachNativeListeners: async () => {
      journal.push('attachNativeListeners');
      return async () => undefined;
    },
    notifyOpenSettings: note('notifyOpenSettings'),
    createSubscriptionManager: (deps) => {
      managerDeps = deps;
      journal.push('createSubscriptionManager');
      return manager;
    },
    subscribe: Object.assign(() => ({ unsubscribe() {} }), {}),
    listenConnectionState: (_listen, onState) => {
      onConnectionState = onState;
      journal.push('listenConnectionState');
    },
    hubListen: () => () => undefined,
    initLiveSubscriptions: (config) =>
      void journal.push(config.subscriptions === manager ? 'initLiveSubscriptions' : 'live:wrong manager'),
    configureVezororOrchestration: (given) =>
      void journal.push(given === manager ? 'configureVezororOrchestration' : 'orchestration:wrong manager'),
    getVezororOrchestration: () => orchestration,
    overlaysStore: {
      hydrate: async () => void journal.push('hydrate'),
      startListeningForWindowMoves: note('startListeningForWindowMoves'),
      startSupervisingWindows: note('startSupervisingWindows'),
    },
    configureSessionEditor: (deps) => {
      editDeps = deps;
      journal.push('configureSessionEditor');
    },
    getSessionLifecycle: lifecycle,
    resetGraphqlClient: note('resetGraphqlClient'),
    configureSignIn: (_entry, code, given) =>
      void journal.push(given === storage ? `configureSignIn:${code}` : 'configureSignIn:wrong storage'),
    translate: (key) => `t(${key})`,
    ...(overrides as Partial<BootServices>),
  };
  return {
    services,
    journal,
    manager,
    heartbeat,
    orchestration,
    get managerDeps() {
      return managerDeps;
    },
    get editDeps() {
      return editDeps;
    },
    get transition() {
      return transition;
    },
    get runtime() {
      return runtime;
    },
    get onConnectionState() {
      return onConnectionState;
    },
  };
}

const STEP_ORDER = [
  'createTokenStorage',
  'migrateStoredTokens',
  'initSignIn',
  'applyTheme',
  'setRuntime',
  'profile.setGateway',
  'host.setGateway',
  'heartbeat.setGateway',
  'attachNativeListeners',
  'createSubscriptionManager',
  'listenConnectionState',
  'initLiveSubscriptions',
  'configureVezororOrchestration',
  'hydrate',
  'startListeningForWindowMoves',
  'startSupervisingWindows',
  'configureSessionEditor',
  'setTransition',
  'checkAuthenticated',
];

describe('bootstrap', () => {
  it('runs its steps strictly in order and ends with the sign-in check', async () => {
    const fake = fakeServices();
    await expect(bootstrap(fake.services)).resolves.toEqual({ completed: true });
    expect(fake.journal).toEqual(STEP_ORDER);
  });

  it.each([
    ['createTokenStorage', 'tokenStorage', { createTokenStorage: () => Promise.reject('no command call') }],
    [
      'migrateStoredTokens',
      'migrateTokens',
      { migrateStoredTokens: () => Promise.reject('keychain_set failed') },
    ],
    [
      'initSignIn',
      'signIn',
      {
        initSignIn: () => {
          throw new Error('Token provider is not bound to the secret-store token storage');
        },
      },
    ],
  ])('stops at a failed %s, runs no later step and ends signed out', async (failing, step, overrides) => {
    const fake = fakeServices(overrides);
    const outcome = await bootstrap(fake.services);
    expect(outcome).toMatchObject({ completed: false, step });
    const before = STEP_ORDER.slice(0, STEP_ORDER.indexOf(failing));
    expect(fake.journal).toEqual([...before, 'auth.reset']);
  });

  it('stops when the stored overlay list cannot be emptied, before the session editor and the check', async () => {
    const fake = fakeServices();
    fake.services.overlaysStore.hydrate = async () => {
      fake.journal.push('hydrate');
      throw new Error('QuotaExceededError');
    };
    const outcome = await bootstrap(fake.services);
    expect(outcome).toEqual({ completed: false, step: 'vezororWindows', error: 'QuotaExceededError' });
    expect(fake.journal.slice(-2)).toEqual(['hydrate', 'auth.reset']);
    expect(fake.journal).not.toContain('configureSessionEditor');
    expect(fake.journal).not.toContain('checkAuthenticated');
  });

  it('does not wait for the native listeners', async () => {
    const fake = fakeServices({ attachNativeListeners: () => new Promise(() => undefined) });
    await expect(bootstrap(fake.services)).resolves.toEqual({ completed: true });
  });

  it('wires the region runtime and the region change to the same token storage', async () => {
    const fake = fakeServices();
    await bootstrap(fake.services);
    fake.journal.length = 0;
    fake.runtime?.clear();
    await fake.transition.signOut?.();
    await fake.transition.onChange?.({} as never, 'eu-west-1');
    expect(fake.journal).toEqual([
      'profile.reset',
      'host.reset',
      'signOut',
      'unregisterAll',
      'resetGraphqlClient',
      'configureSignIn:eu-west-1',
    ]);
  });

  it('hands the subscription manager the sign-in checks and a translated alert', async () => {
    const fake = fakeServices();
    await bootstrap(fake.services);
    const deps = fake.managerDeps!;
    await deps.ensureValidSession(true);
    expect(fake.services.authStore.ensureValidSession).toHaveBeenCalledWith(true);
    deps.onSessionExpired();
    deps.onSubscriptionFailed?.('live-users-s1');
    expect(fake.journal.slice(-2)).toEqual(['markSessionExpired', 'alert:t(livePanel.subscriptionFailed)']);
    fake.onConnectionState?.('ConnectionDisrupted');
    expect(fake.manager.handleConnectionState).toHaveBeenCalledWith('ConnectionDisrupted');
  });

  it('gives the session editor the connection id and the lifecycle operations', async () => {
    const fake = fakeServices();
    await bootstrap(fake.services);
    const deps = fake.editDeps!;
    expect(deps.getConnectionId()).toBe('conn-2');
    fake.heartbeat.currentConnectionId = 'conn-1';
    expect(deps.getConnectionId()).toBe('conn-1');
    fake.heartbeat.currentConnectionId = null;
    fake.heartbeat.connectionId = null;
    expect(deps.getConnectionId()).toBe('');
    expect([deps.wasRecording('live-1'), deps.wasRecording('other')]).toEqual([true, false]);
    await expect(deps.restartAudio('live-1')).resolves.toBe(true);
    await expect(deps.restartAudio('other')).resolves.toBe(false);
    await deps.stopAudio('other');
    expect(fake.journal).toContain('stop:other');
    await expect(deps.fetchSessionInfo('s9')).resolves.toEqual({ sessionId: 's9' });
  });

  it.each([true, false])(
    'hands the orchestration, the lifecycles and the session editor to WebDriver scripts only under automation (webdriver %s)',
    async (automated) => {
      Object.defineProperty(window.navigator, 'webdriver', { value: automated, configurable: true });
      delete window.__vezororTest;
      try {
        const fake = fakeServices();
        await bootstrap(fake.services);
        const exposed = window.__vezororTest as Record<string, unknown> | undefined;
        if (automated) {
          expect(exposed).toMatchObject({
            vezororOrchestration: fake.orchestration,
            getSessionLifecycle: fake.services.getSessionLifecycle,
            ownedSessionLifecycles,
            heartbeatStore: fake.services.heartbeatStore,
            submitSessionEdit,
            loadSessionEditSnapshot,
          });
        } else expect(exposed).toBeUndefined();
      } finally {
        delete (window.navigator as { webdriver?: boolean }).webdriver;
        delete window.__vezororTest;
      }
    },
  );

  it('forwards the open-settings event to the subscribers', async () => {
    let onOpenSettings: (() => void | Promise<void>) | undefined;
    const fake = fakeServices({
      attachNativeListeners: async (options: { onOpenSettings?: () => void }) => {
        onOpenSettings = options.onOpenSettings;
        return async () => undefined;
      },
    });
    await bootstrap(fake.services);
    await onOpenSettings?.();
    expect(fake.journal).toContain('notifyOpenSettings');
  });
});

describe('isControlWindowQuery', () => {
  it.each([
    ['', true],
    ['?window=vezoror&vezororId=o1', false],
    ['?window=qr', false],
    ['?window=Vezoror', true],
    ['?window=', true],
  ])('%s -> %s', (search, expected) => {
    expect(isControlWindowQuery(search)).toBe(expected);
  });
});
