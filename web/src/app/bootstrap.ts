// The control window's boot: wires sign-in, gateways, stores, realtime
// subscriptions, overlay orchestration and the native listeners together,
// strictly one step after the other, and finally checks the stored sign-in.
// The first render does not wait for any of it.
import { i18n } from '../foundation/i18n';
import {
  authStore,
  configureSignIn,
  initSignIn,
  keychainStorage,
  memoryTokenStorage,
  migrateStoredTokens,
  type TokenStorage,
} from '../foundation/auth';
import { isAppWindow } from '../foundation/clock';
import {
  connectionGateway,
  hostGateway,
  resetGraphqlClient,
  sessionEditGateway,
  type ConnectionGateway,
  type HostGateway,
  type SessionEditGateway,
} from '../foundation/graphql';
import { errorMessage, logger } from '../foundation/logger';
import { subscriptionBridge } from '../foundation/realtime/bridge';
import { hubListen, listenConnectionState, type ListenFn } from '../foundation/realtime/connectionState';
import {
  createSubscriptionManager,
  type SubscriptionManager,
  type SubscriptionManagerDeps,
} from '../foundation/realtime/subscriptionManager';
import { attachNativeListeners, type NativeListenerOptions } from '../foundation/nativeListeners';
import { regionStore, type RegionRuntime, type RegionTransition } from '../foundation/region';
import { alertsStore } from '../foundation/stores/alertsStore';
import { heartbeatStore } from '../foundation/stores/heartbeatStore';
import { hostStore } from '../foundation/stores/hostStore';
import { liveSessionStore } from '../foundation/stores/liveSessionStore';
import {
  bindAudience,
  initLiveSubscriptions,
  liveSessionApiFrom,
  type LiveSubscriptionsConfig,
} from '../foundation/stores/liveSubscriptions';
import { profileStore } from '../foundation/stores/profileStore';
import { applyTheme } from '../foundation/theme';
import {
  getSessionLifecycle,
  ownedSessionLifecycles,
  type LifecyclePhase,
  type SessionPipeline,
} from '../live/lifecycle';
import { deadlinesStore } from '../live/deadlinesStore';
import {
  configureSessionEditor,
  loadSessionEditSnapshot,
  submitSessionEdit,
  type SessionEditDeps,
} from '../live/sessionEditor';
import { configureVezororOrchestration, getVezororOrchestration } from '../vezorors/orchestration';
import { overlaysStore } from '../vezorors/overlaysStore';
import { notifyOpenSettingsRequested } from '../foundation/openSettings';

/** Everything the boot touches, so tests can hand it fakes. */
export interface BootServices {
  createTokenStorage(): Promise<TokenStorage>;
  migrateStoredTokens(storage: TokenStorage): Promise<unknown>;
  initSignIn(storage: TokenStorage): void;
  applyTheme(): void;
  regionStore: {
    setRuntime(runtime: RegionRuntime): void;
    setTransition(hooks: RegionTransition): void;
  };
  profileStore: { reset(): void; setGateway(gateway: HostGateway): void };
  hostStore: { reset(): void; setGateway(gateway: HostGateway): void };
  heartbeatStore: {
    setGateway(gateway: ConnectionGateway): void;
    readonly currentConnectionId: string | null;
    readonly connectionId: string | null;
    readonly latencyQuality: ReturnType<LiveSubscriptionsConfig['getLatencyQuality']>;
  };
  authStore: {
    ensureValidSession(forceRefresh: boolean): Promise<boolean>;
    markSessionExpired(): void;
    signOut(): Promise<void>;
    checkAuthenticated(): Promise<void>;
    reset(): void;
  };
  alertsStore: { push(message: string): void };
  hostGateway: HostGateway;
  connectionGateway: ConnectionGateway;
  sessionEditGateway: SessionEditGateway;
  attachNativeListeners(options: NativeListenerOptions): Promise<unknown>;
  notifyOpenSettings(): void;
  createSubscriptionManager(deps: SubscriptionManagerDeps): SubscriptionManager;
  subscribe: SubscriptionManagerDeps['subscribe'];
  listenConnectionState(listen: ListenFn, onState: (state: string) => void): unknown;
  hubListen: ListenFn;
  initLiveSubscriptions(config: LiveSubscriptionsConfig): void;
  configureVezororOrchestration(subscriptions: SubscriptionManager): unknown;
  getVezororOrchestration(): unknown;
  overlaysStore: {
    hydrate(): Promise<void>;
    startListeningForWindowMoves(): unknown;
    startSupervisingWindows(): unknown;
  };
  configureSessionEditor(deps: SessionEditDeps): void;
  getSessionLifecycle(
    sessionId: string,
  ): { readonly status: { readonly phase: LifecyclePhase } } & Pick<
    SessionPipeline,
    'stopRecording' | 'retryAudio'
  >;
  resetGraphqlClient(): void;
  configureSignIn(entry: Parameters<typeof configureSignIn>[0], code: string, storage: TokenStorage): void;
  translate(key: string): string;
}

/** Inside an application window the tokens go to the secret store; elsewhere they live as long as the page. */
async function createBootTokenStorage(): Promise<TokenStorage> {
  if (!isAppWindow()) return memoryTokenStorage;
  const { invoke } = await import('../platform/core');
  return keychainStorage(invoke);
}

export function defaultBootServices(): BootServices {
  return {
    createTokenStorage: createBootTokenStorage,
    migrateStoredTokens: (storage) => migrateStoredTokens(storage),
    initSignIn,
    applyTheme: () => applyTheme(),
    regionStore,
    profileStore,
    hostStore,
    heartbeatStore,
    authStore,
    alertsStore,
    hostGateway,
    connectionGateway,
    sessionEditGateway,
    attachNativeListeners,
    notifyOpenSettings: notifyOpenSettingsRequested,
    createSubscriptionManager,
    subscribe: subscriptionBridge,
    listenConnectionState,
    hubListen,
    initLiveSubscriptions,
    configureVezororOrchestration,
    getVezororOrchestration,
    overlaysStore,
    configureSessionEditor,
    getSessionLifecycle,
    resetGraphqlClient,
    configureSignIn,
    translate: (key) => i18n.t(key),
  };
}

export type BootStep =
  | 'tokenStorage'
  | 'migrateTokens'
  | 'signIn'
  | 'theme'
  | 'regionRuntime'
  | 'gateways'
  | 'nativeListeners'
  | 'subscriptionManager'
  | 'connectionState'
  | 'liveSubscriptions'
  | 'vezororOrchestration'
  | 'vezororWindows'
  | 'sessionEditor'
  | 'regionTransition'
  | 'signInCheck';

export type BootOutcome = { completed: true } | { completed: false; step: BootStep; error: string };

export { isControlWindowQuery } from './windowKind';

/** The subscription manager of this page, once the boot has made it. */
export let subscriptionManager: SubscriptionManager | null = null;

declare global {
  interface Window {
    /** The page's stores for WebDriver scripts; present only under automation. */
    __vezororTest?: Record<string, unknown>;
  }
}

/**
 * Hands the stores to WebDriver scripts. Automation is allowed only in the
 * application's test mode, so a normal run never exposes them.
 */
function exposeForAutomation(stores: Record<string, unknown>): void {
  if (typeof window === 'undefined' || window.navigator?.webdriver !== true) return;
  window.__vezororTest = { ...window.__vezororTest, ...stores };
}

export async function bootstrap(services: BootServices = defaultBootServices()): Promise<BootOutcome> {
  const s = services;
  let step: BootStep = 'tokenStorage';
  try {
    const storage = await s.createTokenStorage();

    step = 'migrateTokens';
    await s.migrateStoredTokens(storage);

    step = 'signIn';
    s.initSignIn(storage);

    step = 'theme';
    s.applyTheme();

    step = 'regionRuntime';
    s.regionStore.setRuntime({
      clear() {
        s.profileStore.reset();
        s.hostStore.reset();
      },
    });

    step = 'gateways';
    s.profileStore.setGateway(s.hostGateway);
    s.hostStore.setGateway(s.hostGateway);
    s.heartbeatStore.setGateway(s.connectionGateway);

    step = 'nativeListeners';
    // Not waited for; it only ever warns, and its detach function lives as long as the page.
    void s.attachNativeListeners({ onOpenSettings: () => s.notifyOpenSettings() }).catch(() => undefined);

    step = 'subscriptionManager';
    const manager = s.createSubscriptionManager({
      ensureValidSession: (forceRefresh) => s.authStore.ensureValidSession(forceRefresh),
      subscribe: s.subscribe,
      onSessionExpired: () => s.authStore.markSessionExpired(),
      onSubscriptionFailed: () => s.alertsStore.push(s.translate('livePanel.subscriptionFailed')),
    });
    subscriptionManager = manager;
    exposeForAutomation({
      authStore: s.authStore,
      regionStore: s.regionStore,
      subscriptionManager: manager,
      liveSessionStore,
      bindAudience,
      profileStore: s.profileStore,
      hostStore: s.hostStore,
      alertsStore: s.alertsStore,
      deadlinesStore,
    });

    step = 'connectionState';
    s.listenConnectionState(s.hubListen, (state) => manager.handleConnectionState(state));

    step = 'liveSubscriptions';
    s.initLiveSubscriptions({
      subscriptions: manager,
      getLatencyQuality: () => s.heartbeatStore.latencyQuality,
      api: liveSessionApiFrom(s.hostGateway),
    });

    step = 'vezororOrchestration';
    s.configureVezororOrchestration(manager);
    exposeForAutomation({ vezororOrchestration: s.getVezororOrchestration() });

    step = 'vezororWindows';
    await s.overlaysStore.hydrate();
    s.overlaysStore.startListeningForWindowMoves();
    s.overlaysStore.startSupervisingWindows();

    step = 'sessionEditor';
    const edits = s.sessionEditGateway;
    s.configureSessionEditor({
      fetchSessionInfo: (sessionId) => s.hostGateway.fetchSessionInfo(sessionId),
      updateSessionWifi: edits.updateSessionWifi,
      updateSessionSchedule: edits.updateSessionSchedule,
      updateHostSessionLanguage: edits.updateHostSessionLanguage,
      updateSessionContext: edits.updateSessionContext,
      updateSessionEndpointDelay: edits.updateSessionEndpointDelay,
      getConnectionId: () => s.heartbeatStore.currentConnectionId || s.heartbeatStore.connectionId || '',
      wasRecording: (sessionId) => s.getSessionLifecycle(sessionId).status.phase === 'live',
      stopAudio: (sessionId) => s.getSessionLifecycle(sessionId).stopRecording(),
      restartAudio: async (sessionId) => (await s.getSessionLifecycle(sessionId).retryAudio()) === 'live',
    });
    // Until the session screens drive them, scripts go live and edit through these.
    exposeForAutomation({
      getSessionLifecycle: s.getSessionLifecycle,
      ownedSessionLifecycles,
      heartbeatStore: s.heartbeatStore,
      loadSessionEditSnapshot,
      submitSessionEdit,
    });

    step = 'regionTransition';
    s.regionStore.setTransition({
      signOut: () => s.authStore.signOut(),
      onChange: (entry, code) => {
        manager.unregisterAll();
        s.resetGraphqlClient();
        s.configureSignIn(entry, code, storage);
      },
    });

    step = 'signInCheck';
    await s.authStore.checkAuthenticated();
    return { completed: true };
  } catch (reason) {
    // Without this the control panel would wait for the sign-in check forever.
    const error = errorMessage(reason);
    logger.error('bootstrap: boot failed', { step, error });
    s.authStore.reset();
    return { completed: false, step, error };
  }
}
