// Session bindings: connect a selected session to its realtime feeds (the
// users and status streams of the live-session store and, while this window
// hosts, the force-disconnect stream of the takeover). The boot configures
// them once with the subscription manager and the live-session operations.
import { reaction } from 'mobx';
import type { DocumentNode } from 'graphql';
import { OnHostForceDisconnect, OnSessionStatusUpdate, OnSessionUsersUpdate } from '../cloud';
import type { SessionUser } from '../constants';
import type { HostGateway } from '../graphql';
import { errorText, logger } from '../logger';
import {
  hostForceDisconnectId,
  liveStatusId,
  liveUsersId,
  readSubscriptionData,
  type SubscriptionManager,
} from '../realtime';
import { heartbeatStore, type ForceDisconnectUpdate, type HeartbeatStore } from './heartbeatStore';
import {
  epochMs,
  liveSessionStore,
  type LatencyQuality,
  type LiveSessionApi,
  type LiveSessionStore,
  type SessionInfoSummary,
  type SessionStatusUpdate,
  type SessionUsersUpdate,
} from './liveSessionStore';

/** What the bindings use of the subscription manager. */
export type SubscriptionRegistry = Pick<SubscriptionManager, 'register' | 'unregister'>;

export interface LiveSessionOperations extends LiveSessionApi {
  forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<boolean>;
}

export interface LiveSubscriptionsConfig {
  subscriptions: SubscriptionRegistry;
  api: LiveSessionOperations;
  getLatencyQuality: () => LatencyQuality | null;
}

export type Disposer = () => void;

const noop: Disposer = () => undefined;

function once(fn: () => void): Disposer {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    fn();
  };
}

type Row = Record<string, unknown>;
const orNull = <T>(value: unknown): T | null => (value === undefined || value === null ? null : (value as T));

/** A `SessionUser` from one row of the service's user list. */
export function sessionUserFromRow(row: Row): SessionUser {
  const user: SessionUser = {
    cognitoUsername: row.cognitoUsername as string,
    name: orNull(row.name),
    selectedLanguage: row.selectedLanguage as string,
    selectedLanguageName: orNull(row.selectedLanguageName),
    selectedLanguageFlag: orNull(row.selectedLanguageFlag),
    selectedVoice: orNull(row.selectedVoice),
    connectionStatus: row.connectionStatus as string,
    latencyMs: orNull(row.latencyMs),
    isHost: orNull(row.isHost),
  };
  if (typeof row.connectedAt === 'number') user.connectedAt = row.connectedAt;
  if (typeof row.lastActiveAt === 'number') user.lastActiveAt = row.lastActiveAt;
  return user;
}

/**
 * The live-session operations over the host gateway. The service sends its
 * start time as a date text, which is read as such.
 */
export function liveSessionApiFrom(
  gateway: Pick<HostGateway, 'getSessionUsers' | 'fetchSessionInfo' | 'forceDisconnectUser'>,
): LiveSessionOperations {
  return {
    async getSessionUsers(sessionId, includeStale) {
      return (await gateway.getSessionUsers(sessionId, includeStale)).map((row) =>
        sessionUserFromRow(row as Row),
      );
    },
    async fetchSessionInfo(sessionId): Promise<SessionInfoSummary | null> {
      const info = await gateway.fetchSessionInfo(sessionId);
      if (!info) return null;
      return {
        sessionId: info.sessionId as string,
        sessionStatus: orNull(info.sessionStatus),
        terminationReason: orNull(info.terminationReason),
        startedAt: epochMs(info.startedAt),
      };
    },
    async forceDisconnectUser(sessionId, cognitoUsername) {
      return Boolean(await gateway.forceDisconnectUser(sessionId, cognitoUsername));
    },
  };
}

/** The bindings over given stores; the module's own functions use the page's stores. */
export function createLiveSubscriptions(
  stores: { liveSession: LiveSessionStore; heartbeat: HeartbeatStore } = {
    liveSession: liveSessionStore,
    heartbeat: heartbeatStore,
  },
) {
  const { liveSession, heartbeat } = stores;
  let config: LiveSubscriptionsConfig | null = null;

  function register(
    id: string,
    query: DocumentNode,
    sessionId: string,
    next: (value: unknown) => void,
  ): void {
    const subscriptions = config?.subscriptions;
    if (!subscriptions) return;
    try {
      subscriptions.register(id, query, { sessionId }, { next });
    } catch (error) {
      // The binding stays whole: the other streams and its disposer still work.
      logger.warn('liveSubscriptions: register failed', { id, error: errorText(error) });
    }
  }

  function initLiveSubscriptions(next: LiveSubscriptionsConfig): void {
    config = next;
    liveSession.setApi(next.api);
    liveSession.setLatencyQualitySource(next.getLatencyQuality);
    liveSession.setSubscriptionUnregister((id) => next.subscriptions.unregister(id));
  }

  function bindAudience(sessionId: string): Disposer {
    const current = config;
    if (!current) return noop;
    void liveSession.enterSession(sessionId);
    register(liveUsersId(sessionId), OnSessionUsersUpdate, sessionId, (value) => {
      const update = readSubscriptionData(value)?.onSessionUsersUpdate as
        SessionUsersUpdate | null | undefined;
      if (update?.sessionId) liveSession.handleSessionUsersUpdate(update);
    });
    liveSession.trackSubscription(liveUsersId(sessionId));
    register(liveStatusId(sessionId), OnSessionStatusUpdate, sessionId, (value) => {
      const update = readSubscriptionData(value)?.onSessionStatusUpdate as
        SessionStatusUpdate | null | undefined;
      if (update?.type) liveSession.handleSessionStatusUpdate(update);
    });
    liveSession.trackSubscription(liveStatusId(sessionId));

    const unregister = once(() => {
      current.subscriptions.unregister(liveUsersId(sessionId));
      liveSession.untrackSubscription(liveUsersId(sessionId));
      current.subscriptions.unregister(liveStatusId(sessionId));
      liveSession.untrackSubscription(liveStatusId(sessionId));
    });
    return () => {
      unregister();
      liveSession.leaveSession();
    };
  }

  function watchHostForceDisconnect(sessionId: string, connectionId: string): Disposer {
    const current = config;
    if (!current) return noop;
    register(hostForceDisconnectId(sessionId), OnHostForceDisconnect, sessionId, (value) => {
      const update = readSubscriptionData(value)?.onHostForceDisconnect as
        ForceDisconnectUpdate | null | undefined;
      if (update?.sessionId && update.type) void heartbeat.handleForceDisconnectEvent(update, connectionId);
    });
    return once(() => {
      current.subscriptions.unregister(hostForceDisconnectId(sessionId));
    });
  }

  function bindHostSession(sessionId: string): Disposer {
    if (!config) return noop;
    const disposeAudience = bindAudience(sessionId);
    let disposeWatch: Disposer = noop;
    const stopReacting = reaction(
      () => heartbeat.currentConnectionId || heartbeat.connectionId || '',
      (connectionId) => {
        disposeWatch();
        disposeWatch = connectionId ? watchHostForceDisconnect(sessionId, connectionId) : noop;
      },
      { fireImmediately: true },
    );
    return once(() => {
      stopReacting();
      disposeWatch();
      disposeAudience();
    });
  }

  function forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<boolean> {
    return config ? config.api.forceDisconnectUser(sessionId, cognitoUsername) : Promise.resolve(false);
  }

  return {
    initLiveSubscriptions,
    bindAudience,
    bindHostSession,
    watchHostForceDisconnect,
    forceDisconnectUser,
  };
}

export const {
  initLiveSubscriptions,
  bindAudience,
  bindHostSession,
  watchHostForceDisconnect,
  forceDisconnectUser,
} = createLiveSubscriptions();
