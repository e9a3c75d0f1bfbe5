// Tells the cloud service, per session, which caption languages this host's
// overlays need: one host-monitor set per session, joined, updated as
// languages come and go, kept alive by a heartbeat and left when nothing is
// needed any more. Changes the service has not confirmed are retried with a
// growing delay. The whole path sits behind a gate that follows the region
// configuration's capability switch.
import { operationDocuments } from '../foundation/cloud/operations.generated';
import {
  graphqlRequest,
  type GraphqlError,
  type GraphqlRequest,
  type GraphqlResponse,
} from '../foundation/graphql/client';
import { errorText, logger } from '../foundation/logger';
import {
  onVisibilityRegained as documentVisibilityRegained,
  startInterval,
  startTimeout,
  stopInterval,
  stopTimeout,
  type OnVisibilityRegained,
  type TimerHandle,
} from '../foundation/timers';

export const VEZOROR_PURPOSE = 'VEZOROR';
export const FIRST_RETRY_DELAY_MS = 5000;
export const RETRY_CAP_MS = 30000;
export const HEARTBEAT_INTERVAL_MS = 30000;
export const SESSION_TERMINATED = 'SESSION_TERMINATED';
export const GRAPHQL_ERROR_STATUS = 'GRAPHQL_ERROR';

export interface HostMonitorScope {
  sessionId: string;
  instanceId: string;
  monitorSetId: string;
  connectionId: string;
}

export interface DemandEntry {
  outputId: string;
  language: string;
}

export interface HeartbeatResult {
  success: boolean;
  status: string | null;
}

export interface HostMonitorApi {
  sync(scope: HostMonitorScope, entries: readonly DemandEntry[], join: boolean): Promise<boolean>;
  heartbeat(scope: HostMonitorScope, entries: readonly DemandEntry[]): Promise<HeartbeatResult>;
  leave(scope: HostMonitorScope): Promise<boolean>;
}

/** What the orchestration holds: the gate, or a tracker behind it. */
export interface ViewerDemand {
  ensure(sessionId: string, language: string): Promise<void>;
  release(sessionId: string, language: string): Promise<void>;
  reconcileNow(sessionId: string): Promise<void>;
}

// ---------------------------------------------------------------- gateway

const LOG_PREFIX_GATEWAY = 'hostMonitor';

function setInput(scope: HostMonitorScope, entries: readonly DemandEntry[]) {
  return {
    sessionId: scope.sessionId,
    instanceId: scope.instanceId,
    monitorSetId: scope.monitorSetId,
    connectionId: scope.connectionId,
    entries: entries.map((entry) => ({
      outputId: entry.outputId,
      language: entry.language,
      purposes: [VEZOROR_PURPOSE],
    })),
  };
}

function scopeInput(scope: HostMonitorScope) {
  return {
    sessionId: scope.sessionId,
    instanceId: scope.instanceId,
    monitorSetId: scope.monitorSetId,
    connectionId: scope.connectionId,
  };
}

function errorsOf(value: unknown): readonly GraphqlError[] | null {
  if (typeof value !== 'object' || value === null) return null;
  const errors = (value as GraphqlResponse).errors;
  return Array.isArray(errors) && errors.length > 0 ? errors : null;
}

/**
 * The answer of one operation. The client library rejects with the whole
 * answer when the service sends errors; that is still an answer here, while
 * any other rejection is a failed request and goes on to the caller.
 */
async function answerOf(
  request: GraphqlRequest,
  call: Parameters<GraphqlRequest>[0],
): Promise<GraphqlResponse> {
  try {
    return ((await request(call)) ?? {}) as GraphqlResponse;
  } catch (reason) {
    if (errorsOf(reason)) return reason as GraphqlResponse;
    throw reason;
  }
}

/** True when the answer carries errors, after logging the first one. */
function reportErrors(response: GraphqlResponse): boolean {
  const errors = errorsOf(response);
  if (!errors) return false;
  const first = errors[0] as Partial<GraphqlError>;
  logger.error(`${LOG_PREFIX_GATEWAY}: graphql operation returned errors`, {
    message: typeof first?.message === 'string' ? first.message : String(first?.message),
  });
  return true;
}

export function createHostMonitorGateway(request: GraphqlRequest = graphqlRequest): HostMonitorApi {
  return {
    async sync(scope, entries, join) {
      const query = join ? operationDocuments.JoinHostMonitor : operationDocuments.UpdateHostMonitor;
      const response = await answerOf(request, { query, variables: { input: setInput(scope, entries) } });
      return !reportErrors(response);
    },
    async heartbeat(scope, entries) {
      const response = await answerOf(request, {
        query: operationDocuments.HostMonitorHeartbeat,
        variables: { input: setInput(scope, entries) },
      });
      if (reportErrors(response)) return { success: false, status: GRAPHQL_ERROR_STATUS };
      const answer = (response.data as Record<string, unknown> | null | undefined)?.hostMonitorHeartbeat as
        Record<string, unknown> | null | undefined;
      return {
        success: answer?.success === true,
        status: typeof answer?.status === 'string' ? answer.status : null,
      };
    },
    async leave(scope) {
      const response = await answerOf(request, {
        query: operationDocuments.LeaveHostMonitor,
        variables: { input: scopeInput(scope) },
      });
      return !reportErrors(response);
    },
  };
}

export const hostMonitorGateway: HostMonitorApi = createHostMonitorGateway();

// ---------------------------------------------------------------- tracker

const LOG_PREFIX = 'vezororViewerDemand';

export interface ViewerDemandDeps {
  makeInstanceId?: () => string;
  makeConnectionId?: () => string;
  intervalMs?: number;
  onVisibilityRegained?: OnVisibilityRegained;
}

export interface ViewerDemandSession {
  scope: HostMonitorScope;
  entries: Map<string, DemandEntry>;
  joined: boolean;
  confirmedKey: string | null;
  heartbeatRunning: boolean;
  stopHeartbeat: () => void;
  queue: Promise<void>;
  retryTimer: TimerHandle | null;
  retryDelayMs: number;
}

const randomId = () => crypto.randomUUID();

/** The languages of the entries, sorted by UTF-16 code units and joined with "|". */
export function desiredKey(state: Pick<ViewerDemandSession, 'entries'>): string {
  return [...state.entries.values()]
    .map((entry) => entry.language)
    .sort()
    .join('|');
}

export class VezororViewerDemand implements ViewerDemand {
  readonly instanceId: string;
  readonly sessions = new Map<string, ViewerDemandSession>();
  private readonly makeConnectionId: () => string;
  private readonly intervalMs: number;
  private readonly onVisibilityRegained: OnVisibilityRegained;

  constructor(
    private readonly api: HostMonitorApi = hostMonitorGateway,
    deps: ViewerDemandDeps = {},
  ) {
    this.instanceId = (deps.makeInstanceId ?? randomId)();
    this.makeConnectionId = deps.makeConnectionId ?? randomId;
    this.intervalMs = deps.intervalMs ?? HEARTBEAT_INTERVAL_MS;
    this.onVisibilityRegained = deps.onVisibilityRegained ?? documentVisibilityRegained;
  }

  async ensure(sessionId: string, language: string): Promise<void> {
    const state = this.sessions.get(sessionId) ?? this.reserveSessionScope(sessionId);
    if (state.entries.has(language) && state.confirmedKey === desiredKey(state)) return;
    state.entries.set(language, { outputId: language, language });
    logger.info(`${LOG_PREFIX}: registering translation demand`, {
      sessionId,
      language,
      instanceId: this.instanceId,
      connectionId: state.scope.connectionId,
    });
    await this.reconcile(state);
  }

  async release(sessionId: string, language: string): Promise<void> {
    const state = this.sessions.get(sessionId);
    if (!state || !state.entries.has(language)) return;
    state.entries.delete(language);
    await this.reconcile(state);
  }

  async reconcileNow(sessionId: string): Promise<void> {
    const state = this.sessions.get(sessionId);
    if (!state || state.entries.size === 0) return;
    if (state.joined && state.confirmedKey === desiredKey(state)) return;
    state.retryDelayMs = FIRST_RETRY_DELAY_MS;
    await this.reconcile(state);
  }

  private reserveSessionScope(sessionId: string): ViewerDemandSession {
    const state: ViewerDemandSession = {
      scope: {
        sessionId,
        instanceId: this.instanceId,
        monitorSetId: sessionId,
        connectionId: this.makeConnectionId(),
      },
      entries: new Map(),
      joined: false,
      confirmedKey: null,
      heartbeatRunning: false,
      stopHeartbeat: () => undefined,
      queue: Promise.resolve(),
      retryTimer: null,
      retryDelayMs: FIRST_RETRY_DELAY_MS,
    };
    this.sessions.set(sessionId, state);
    return state;
  }

  /** Queues one reconciliation behind the session's earlier ones. */
  private reconcile(state: ViewerDemandSession): Promise<void> {
    state.queue = state.queue
      .then(() => this.runReconcile(state))
      .catch((reason: unknown) => {
        // runReconcile catches the gateway's failures; this keeps the chain alive for anything else.
        logger.warn(`${LOG_PREFIX}: reconcile failed`, {
          sessionId: state.scope.sessionId,
          error: errorText(reason),
        });
      });
    return state.queue;
  }

  private async runReconcile(state: ViewerDemandSession): Promise<void> {
    const { sessionId } = state.scope;
    // Work queued for a state that was dropped or replaced does nothing.
    if (this.sessions.get(sessionId) !== state) return;
    this.cancelRetry(state);

    if (state.entries.size === 0) {
      this.sessions.delete(sessionId);
      state.stopHeartbeat();
      if (!state.joined) return;
      try {
        await this.api.leave(state.scope);
        logger.info(`${LOG_PREFIX}: released all translation demand for session`, {
          sessionId,
          connectionId: state.scope.connectionId,
        });
      } catch (reason) {
        logger.warn(`${LOG_PREFIX}: leave failed`, { sessionId, error: errorText(reason) });
      }
      return;
    }

    const key = desiredKey(state);
    if (state.joined && state.confirmedKey === key) return;
    let accepted = false;
    try {
      accepted = (await this.api.sync(state.scope, [...state.entries.values()], !state.joined)) === true;
      if (!accepted) logger.warn(`${LOG_PREFIX}: sync returned false`, { sessionId, key });
    } catch (reason) {
      logger.warn(`${LOG_PREFIX}: sync failed`, { sessionId, key, error: errorText(reason) });
    }
    if (!accepted) {
      this.scheduleRetry(state);
      return;
    }
    state.joined = true;
    state.confirmedKey = key;
    state.retryDelayMs = FIRST_RETRY_DELAY_MS;
    if (state.entries.size > 0 && !state.heartbeatRunning) {
      state.stopHeartbeat = this.startHeartbeat(sessionId, state);
    }
  }

  private scheduleRetry(state: ViewerDemandSession): void {
    if (state.retryTimer !== null || state.entries.size === 0) return;
    const delayMs = state.retryDelayMs;
    state.retryDelayMs = Math.min(2 * delayMs, RETRY_CAP_MS);
    logger.info(`${LOG_PREFIX}: retrying unconfirmed demand later`, {
      sessionId: state.scope.sessionId,
      delayMs,
    });
    state.retryTimer = startTimeout(() => {
      state.retryTimer = null;
      void this.reconcile(state);
    }, delayMs);
  }

  private cancelRetry(state: ViewerDemandSession): void {
    if (state.retryTimer !== null) stopTimeout(state.retryTimer);
    state.retryTimer = null;
  }

  private startHeartbeat(sessionId: string, state: ViewerDemandSession): () => void {
    let stopped = false;
    let interval: TimerHandle | null = null;
    let stopWatching: () => void = () => undefined;

    const stop = () => {
      if (stopped) return;
      stopped = true;
      state.heartbeatRunning = false;
      if (interval !== null) stopInterval(interval);
      stopWatching();
    };

    const send = async () => {
      if (stopped || state.entries.size === 0) return;
      let answer: HeartbeatResult;
      try {
        answer = await this.api.heartbeat(state.scope, [...state.entries.values()]);
      } catch (reason) {
        if (!stopped)
          logger.warn(`${LOG_PREFIX}: heartbeat send failed`, { sessionId, error: errorText(reason) });
        return;
      }
      if (stopped || answer.success) return;
      stop();
      state.joined = false;
      state.confirmedKey = null;
      if (answer.status === SESSION_TERMINATED) {
        logger.warn(`${LOG_PREFIX}: session terminated, dropping local demand`, { sessionId });
        this.cancelRetry(state);
        if (this.sessions.get(sessionId) === state) this.sessions.delete(sessionId);
        return;
      }
      logger.warn(`${LOG_PREFIX}: heartbeat rejected, re-joining`, {
        sessionId,
        status: answer.status ?? undefined,
      });
      this.scheduleRetry(state);
    };

    state.heartbeatRunning = true;
    logger.info(`${LOG_PREFIX}: starting heartbeat`, { sessionId, connectionId: state.scope.connectionId });
    void send();
    interval = startInterval(() => void send(), this.intervalMs);
    stopWatching = this.onVisibilityRegained(() => {
      logger.info(`${LOG_PREFIX}: heartbeat catch-up on visibility regain`, { sessionId });
      void send();
    });
    return stop;
  }
}

/** A tracker over the gateway, with the default settings unless given. */
export function vezororViewerDemand(
  api: HostMonitorApi = hostMonitorGateway,
  deps: ViewerDemandDeps = {},
): VezororViewerDemand {
  return new VezororViewerDemand(api, deps);
}

// ---------------------------------------------------------------- gate

/**
 * New demand reaches the tracker only while the capability is on; a release
 * always reaches an existing tracker, so demand registered before the switch
 * went off is still left.
 */
export function viewerDemandGate(isOn: () => boolean, makeTracker: () => ViewerDemand): ViewerDemand {
  let tracker: ViewerDemand | null = null;
  const gated = (): ViewerDemand | null => {
    if (!isOn()) return null;
    tracker ??= makeTracker();
    return tracker;
  };
  return {
    ensure: async (sessionId, language) => gated()?.ensure(sessionId, language),
    release: async (sessionId, language) => tracker?.release(sessionId, language),
    reconcileNow: async (sessionId) => gated()?.reconcileNow(sessionId),
  };
}
