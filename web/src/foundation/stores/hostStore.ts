// The host's venues and sessions: the venue list and selection, the hosted
// sessions with paging, the session just created, the transcription
// languages, the context templates and the processing of an uploaded context
// document. Actions never throw: a failure lands in `error` with a fixed
// English text and the neutral answer is returned.
import { makeAutoObservable } from 'mobx';
import { Hub } from 'aws-amplify/utils';
import { cleanSessionContext, type CreateHostSessionInput, type SessionContext } from '../cloud';
import {
  CONTEXT_DOCUMENT_TIME_LIMIT_MS,
  stubHostGateway,
  type EndSessionSummary,
  type HostGateway,
  type HostedSessionSummary,
  type ProcessedContext,
  type StatusCounts,
} from '../graphql';
import { errorText, logger } from '../logger';
import { feedTranscribeLanguages } from '../rtlLanguages';
import {
  startTimeout,
  stopTimeout,
  type ClearTimeoutFn,
  type SetTimeoutFn,
  type TimerHandle,
} from '../timers';
import { failureText } from './failures';
import { liveSessionStore } from './liveSessionStore';

export const DEFAULT_HOSTED_PAGE_SIZE = 20;
export const CONTEXT_DOCUMENT_TIMEOUT_MS = CONTEXT_DOCUMENT_TIME_LIMIT_MS;
export const CONTEXT_TIMEOUT_TEXT = 'Processing timed out. Please try with a smaller file.';

type OptionalOperation =
  | 'getVenueContextTemplates'
  | 'getDefaultContextTemplates'
  | 'processContextDocument'
  | 'subscribeContextDocumentProcessed'
  | 'updateVenueWifi';

/** The host gateway as this store needs it; the context and Wi-Fi operations may be missing. */
export type HostStoreGateway = Omit<HostGateway, OptionalOperation> &
  Partial<Pick<HostGateway, OptionalOperation>>;

export interface Venue {
  venueId: string;
  venueSlug?: string | null;
  venueName?: string | null;
  venueAddress?: string | null;
  displayName?: string | null;
  wifiNetworkName?: string | null;
  wifiPassword?: string | null;
  email?: string | null;
  activeSessionsCount?: number | null;
}

export interface CreatedSession {
  sessionId: string;
  sessionName: string;
  sessionDescription?: string | null;
  venueId: string;
  venueSlug?: string | null;
  inputLanguage?: string | null;
  inputLanguageName?: string | null;
  sessionStatus: string;
  createdAt?: string | null;
}

/** A listed session; a row added for a just-created session carries only the first four fields. */
export type HostedSessionRow = Pick<HostedSessionSummary, 'sessionId' | 'sessionName' | 'sessionStatus'> &
  Partial<HostedSessionSummary>;

export interface TranscribeLanguage {
  code: string;
  name: string;
  flag?: string | null;
  isFavorite?: boolean | null;
  rtl?: boolean | null;
}

export interface StartedSession {
  sessionId: string;
  sessionStatus: string;
  startedAt: string | number | null;
}

export interface VenueWifi {
  venueId: string;
  wifiNetworkName: string | null;
  wifiPassword: string | null;
}

export interface HostedSessionsQuery {
  status: string | null;
  timeFilter: string;
}

type Row = Record<string, unknown>;

/**
 * Calls `onAck` once the realtime service has acknowledged the subscription
 * whose variables carry `requestId`; answers a function that stops waiting.
 */
export type ListenSubscriptionAck = (requestId: string, onAck: () => void) => () => void;

/** The client library announces each acknowledged subscription on its "api" channel. */
export const listenSubscriptionAck: ListenSubscriptionAck = (requestId, onAck) =>
  Hub.listen('api', ({ payload }) => {
    const data = payload.data as { variables?: { requestId?: unknown } } | undefined;
    if (payload.event === 'Subscription ack' && data?.variables?.requestId === requestId) onAck();
  });

export interface HostStoreDependencies {
  gateway?: HostStoreGateway;
  liveSession?: { applySessionStart(startedAt?: number | string | null, sessionId?: string | null): void };
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
  randomUUID?: () => string;
  listenSubscriptionAck?: ListenSubscriptionAck;
}

const zeroCounts = (): StatusCounts => ({ active: 0, created: 0, terminated: 0, paused: 0 });

/** Each session id once, where it first appears, with the values it last had. */
export function mergeHostedSessions(
  current: readonly HostedSessionRow[],
  incoming: readonly HostedSessionRow[],
  append: boolean,
): HostedSessionRow[] {
  const rows = append ? [...current, ...incoming] : [...incoming];
  const merged = new Map<string, HostedSessionRow>();
  for (const row of rows) merged.set(row.sessionId, row);
  const seen = new Set<string>();
  const out: HostedSessionRow[] = [];
  for (const row of rows) {
    if (seen.has(row.sessionId)) continue;
    seen.add(row.sessionId);
    out.push(merged.get(row.sessionId)!);
  }
  return out;
}

export function sortTranscribeLanguages(languages: readonly TranscribeLanguage[]): TranscribeLanguage[] {
  const byName = (a: TranscribeLanguage, b: TranscribeLanguage) => (a.name ?? '').localeCompare(b.name ?? '');
  const favourites = languages.filter((l) => l.isFavorite === true).sort(byName);
  const others = languages.filter((l) => l.isFavorite !== true).sort(byName);
  return [...favourites, ...others];
}

const sortVenues = (venues: readonly Venue[]) =>
  [...venues].sort((a, b) => (a.venueName ?? '').localeCompare(b.venueName ?? ''));

// Before the boot hands over the real gateway every operation fails, and the
// optional context-document operations are not offered at all.
function initialGateway(): HostStoreGateway {
  const { processContextDocument: _p, subscribeContextDocumentProcessed: _s, ...rest } = stubHostGateway;
  return rest;
}

export class HostStore {
  venues: Venue[] = [];
  selectedVenue: Venue | null = null;
  createdSession: CreatedSession | null = null;
  hostedSessions: HostedSessionRow[] = [];
  hostedSessionsHasMore = false;
  hostedStatusCounts: StatusCounts = zeroCounts();
  transcribeLanguages: TranscribeLanguage[] = [];
  venueContextTemplates: Row[] = [];
  defaultContextTemplates: Row[] = [];
  contextProcessing = false;
  bootstrapLoading = false;
  createSessionLoading = false;
  sessionsLoading = false;
  languagesLoading = false;
  error = '';
  hostedSessionsQuery: HostedSessionsQuery | null = null;
  hostedSessionsPageSize = DEFAULT_HOSTED_PAGE_SIZE;
  hostedSessionsLastLimit = 0;

  #gateway: HostStoreGateway;
  #liveSession: NonNullable<HostStoreDependencies['liveSession']>;
  #setTimeoutFn: SetTimeoutFn;
  #clearTimeoutFn: ClearTimeoutFn;
  #randomUUID: () => string;
  #listenSubscriptionAck: ListenSubscriptionAck;
  // Raised by reset: answers that arrive after signing out are dropped.
  #epoch = 0;
  // Raised by every hosted-session query: only the latest one lands.
  #sessionsGeneration = 0;

  constructor(deps: HostStoreDependencies = {}) {
    this.#gateway = deps.gateway ?? initialGateway();
    this.#liveSession = deps.liveSession ?? liveSessionStore;
    this.#setTimeoutFn = deps.setTimeoutFn ?? startTimeout;
    this.#clearTimeoutFn = deps.clearTimeoutFn ?? stopTimeout;
    this.#randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
    this.#listenSubscriptionAck = deps.listenSubscriptionAck ?? listenSubscriptionAck;
    makeAutoObservable(this, {}, { autoBind: true });
  }

  setGateway(gateway: HostStoreGateway): void {
    this.#gateway = gateway;
  }

  async fetchMyVenues(): Promise<void> {
    const epoch = this.#epoch;
    this.bootstrapLoading = true;
    this.error = '';
    try {
      const venues = sortVenues((await this.#gateway.getMyHostVenues()) as unknown as Venue[]);
      this.apply(epoch, () => {
        this.venues = venues;
        this.selectedVenue = venues.length === 1 ? venues[0]! : null;
      });
    } catch (error) {
      this.apply(epoch, () => {
        this.venues = [];
        this.selectedVenue = null;
        this.error = failureText(error, 'Failed to fetch venues');
      });
    } finally {
      this.apply(epoch, () => (this.bootstrapLoading = false));
    }
  }

  selectVenue(venueId: string): void {
    this.selectedVenue = this.venues.find((v) => v.venueId === venueId) ?? null;
  }

  async fetchMyHostedSessions(
    status: string | null,
    timeFilter: string,
    limit: number = DEFAULT_HOSTED_PAGE_SIZE,
  ): Promise<void> {
    const epoch = this.#epoch;
    const generation = ++this.#sessionsGeneration;
    const query = this.hostedSessionsQuery;
    const append =
      query !== null &&
      query.status === status &&
      query.timeFilter === timeFilter &&
      limit > this.hostedSessionsLastLimit;
    this.sessionsLoading = true;
    this.error = '';
    const latest = () => epoch === this.#epoch && generation === this.#sessionsGeneration;
    try {
      const page = await this.#gateway.getMyHostedSessions(status, timeFilter, limit);
      if (!latest()) return;
      this.apply(epoch, () => {
        this.hostedSessions = mergeHostedSessions(this.hostedSessions, page.sessions, append);
        this.hostedSessionsHasMore = page.hasMore;
        if (page.statusCounts) this.hostedStatusCounts = page.statusCounts;
        this.hostedSessionsQuery = { status, timeFilter };
        this.hostedSessionsPageSize = Math.max(1, limit);
        this.hostedSessionsLastLimit = limit;
      });
    } catch (error) {
      if (!latest()) return;
      this.apply(epoch, () => {
        this.hostedSessions = [];
        this.hostedSessionsHasMore = false;
        this.error = failureText(error, 'Failed to fetch hosted sessions');
        this.hostedSessionsQuery = null;
        this.hostedSessionsPageSize = DEFAULT_HOSTED_PAGE_SIZE;
        this.hostedSessionsLastLimit = 0;
      });
    } finally {
      // An older query that lost the race leaves the flag to the newer one.
      if (latest()) this.apply(epoch, () => (this.sessionsLoading = false));
    }
  }

  async loadMoreHostedSessions(): Promise<void> {
    const query = this.hostedSessionsQuery;
    if (!this.hostedSessionsHasMore || this.sessionsLoading || query === null) return;
    await this.fetchMyHostedSessions(
      query.status,
      query.timeFilter,
      this.hostedSessionsLastLimit + this.hostedSessionsPageSize,
    );
  }

  async fetchTranscribeLanguages(): Promise<void> {
    const epoch = this.#epoch;
    this.languagesLoading = true;
    this.error = '';
    try {
      const languages = (await this.#gateway.getTranscribeLanguages()) as unknown as TranscribeLanguage[];
      this.apply(epoch, () => (this.transcribeLanguages = sortTranscribeLanguages(languages)));
    } catch (error) {
      this.apply(epoch, () => {
        this.transcribeLanguages = [];
        this.error = failureText(error, 'Failed to fetch languages');
      });
    } finally {
      this.apply(epoch, () => (this.languagesLoading = false));
    }
  }

  async createSession(input: CreateHostSessionInput): Promise<CreatedSession | null> {
    const epoch = this.#epoch;
    this.createSessionLoading = true;
    this.error = '';
    try {
      const created = (await this.#gateway.createSession(input)) as unknown as CreatedSession;
      this.apply(epoch, () => {
        this.createdSession = created;
        const row: HostedSessionRow = {
          sessionId: created.sessionId,
          sessionName: created.sessionName,
          sessionStatus: created.sessionStatus,
          venueId: created.venueId,
        };
        this.hostedSessions = mergeHostedSessions([row], this.hostedSessions, true);
      });
      return created;
    } catch (error) {
      this.apply(epoch, () => {
        this.createdSession = null;
        this.error = failureText(error, 'Failed to create session');
      });
      return null;
    } finally {
      this.apply(epoch, () => (this.createSessionLoading = false));
    }
  }

  async startSession(sessionId: string, connectionId: string): Promise<StartedSession | null> {
    const epoch = this.#epoch;
    this.error = '';
    try {
      const reply = (await this.#gateway.startSession(sessionId, connectionId)) as unknown as StartedSession;
      this.apply(epoch, () => {
        this.setSessionStatus(reply.sessionId, reply.sessionStatus);
        this.#liveSession.applySessionStart(reply.startedAt, reply.sessionId);
      });
      return reply;
    } catch (error) {
      this.apply(epoch, () => (this.error = failureText(error, 'Failed to start session')));
      return null;
    }
  }

  async exitSession(sessionId: string, connectionId: string): Promise<boolean> {
    const epoch = this.#epoch;
    this.error = '';
    try {
      return Boolean(await this.#gateway.exitSession(sessionId, connectionId));
    } catch (error) {
      this.apply(epoch, () => (this.error = failureText(error, 'Failed to exit session')));
      return false;
    }
  }

  async endSession(sessionId: string, connectionId: string): Promise<EndSessionSummary | null> {
    const epoch = this.#epoch;
    this.error = '';
    try {
      const reply = await this.#gateway.endSession(sessionId, connectionId);
      this.apply(epoch, () => {
        const venueId =
          this.hostedSessions.find((s) => s.sessionId === reply.sessionId)?.venueId ??
          (this.createdSession?.sessionId === reply.sessionId ? this.createdSession.venueId : null);
        this.setSessionStatus(reply.sessionId, reply.sessionStatus);
        if (venueId) {
          const lower = (v: Venue): Venue => ({
            ...v,
            activeSessionsCount: Math.max(0, (v.activeSessionsCount ?? 0) - 1),
          });
          this.venues = this.venues.map((v) => (v.venueId === venueId ? lower(v) : v));
          if (this.selectedVenue?.venueId === venueId) this.selectedVenue = lower(this.selectedVenue);
        }
      });
      return reply;
    } catch (error) {
      this.apply(epoch, () => (this.error = failureText(error, 'Failed to end session')));
      return null;
    }
  }

  async updateVenueWifi(
    venueId: string,
    wifiNetworkName: string | null,
    wifiPassword: string | null,
  ): Promise<VenueWifi | null> {
    const epoch = this.#epoch;
    this.error = '';
    const update = this.#gateway.updateVenueWifi;
    if (!update) {
      this.error = 'Venue Wi-Fi update is unavailable';
      return null;
    }
    try {
      const reply = (await update(venueId, wifiNetworkName, wifiPassword)) as unknown as VenueWifi;
      this.apply(epoch, () => {
        const withWifi = (v: Venue): Venue => ({
          ...v,
          wifiNetworkName: reply.wifiNetworkName,
          wifiPassword: reply.wifiPassword,
        });
        this.venues = this.venues.map((v) => (v.venueId === reply.venueId ? withWifi(v) : v));
        if (this.selectedVenue?.venueId === reply.venueId) this.selectedVenue = withWifi(this.selectedVenue);
      });
      return reply;
    } catch (error) {
      this.apply(epoch, () => (this.error = failureText(error, 'Failed to update venue Wi-Fi')));
      return null;
    }
  }

  async fetchContextTemplates(venueId: string): Promise<void> {
    const epoch = this.#epoch;
    this.error = '';
    const { getVenueContextTemplates, getDefaultContextTemplates } = this.#gateway;
    try {
      const [venue, defaults] = await Promise.all([
        getVenueContextTemplates ? getVenueContextTemplates(venueId) : [],
        getDefaultContextTemplates ? getDefaultContextTemplates() : [],
      ]);
      this.apply(epoch, () => {
        this.venueContextTemplates = venue;
        this.defaultContextTemplates = defaults;
      });
    } catch (error) {
      this.apply(epoch, () => {
        this.venueContextTemplates = [];
        this.defaultContextTemplates = [];
        this.error = failureText(error, 'Failed to fetch context templates');
      });
    }
  }

  /**
   * Sends a document to be turned into a session context and answers the
   * result that the service later pushes on the request's subscription, or
   * null on failure or after 90 s.
   */
  processContextDocument(
    documentBase64: string,
    documentName: string,
    contentType: string,
  ): Promise<ProcessedContext | null> {
    this.error = '';
    const { processContextDocument: send, subscribeContextDocumentProcessed: subscribe } = this.#gateway;
    if (!send || !subscribe) {
      this.error = 'Document processing is unavailable';
      return Promise.resolve(null);
    }
    const epoch = this.#epoch;
    const requestId = this.#randomUUID();
    this.contextProcessing = true;

    return new Promise((resolve) => {
      let done = false;
      let unsubscribe: (() => void) | null = null;
      let stopWaitingForAck: (() => void) | null = null;
      let timer: TimerHandle | null = null;

      const close = () => {
        try {
          unsubscribe?.();
        } catch (error) {
          logger.warn('hostStore: processContextDocument unsubscribe failed', { error: errorText(error) });
        }
        unsubscribe = null;
      };
      const finish = (result: ProcessedContext | null, failure?: string) => {
        if (done) return;
        done = true;
        if (timer !== null) this.#clearTimeoutFn(timer);
        stopWaitingForAck?.();
        close();
        this.finishContextProcessing(epoch, failure);
        resolve(result);
      };

      timer = this.#setTimeoutFn(() => finish(null, CONTEXT_TIMEOUT_TEXT), CONTEXT_DOCUMENT_TIMEOUT_MS);

      // The document goes out only once the service has acknowledged the
      // result subscription; a result published before that would be lost.
      let acknowledged = false;
      const sendDocument = () => {
        if (done || acknowledged) return;
        acknowledged = true;
        stopWaitingForAck?.();
        send({ requestId, documentBase64, documentName, contentType }).catch((error: unknown) =>
          finish(null, failureText(error, 'Failed to process document')),
        );
      };
      stopWaitingForAck = this.#listenSubscriptionAck(requestId, sendDocument);

      try {
        unsubscribe = subscribe(requestId, {
          next: (result, failure) => {
            if (failure || !result) finish(null, failure || 'Failed to process document');
            else finish({ ...result, context: cleanSessionContext(result.context as SessionContext) });
          },
          error: () => finish(null, 'Connection error during processing'),
        });
      } catch {
        finish(null, 'Connection error during processing');
      }
      // The subscription may have failed while it was being opened.
      if (done) close();
    });
  }

  reset(): void {
    this.#epoch += 1;
    this.#sessionsGeneration += 1;
    this.venues = [];
    this.selectedVenue = null;
    this.createdSession = null;
    this.hostedSessions = [];
    this.hostedSessionsHasMore = false;
    this.hostedStatusCounts = zeroCounts();
    this.transcribeLanguages = [];
    this.venueContextTemplates = [];
    this.defaultContextTemplates = [];
    this.contextProcessing = false;
    this.bootstrapLoading = false;
    this.createSessionLoading = false;
    this.sessionsLoading = false;
    this.languagesLoading = false;
    this.error = '';
    this.hostedSessionsQuery = null;
    this.hostedSessionsPageSize = DEFAULT_HOSTED_PAGE_SIZE;
    this.hostedSessionsLastLimit = 0;
  }

  private finishContextProcessing(epoch: number, failure?: string): void {
    if (epoch !== this.#epoch) return;
    this.contextProcessing = false;
    if (failure !== undefined) this.error = failure;
  }

  private setSessionStatus(sessionId: string, sessionStatus: string): void {
    this.hostedSessions = this.hostedSessions.map((s) =>
      s.sessionId === sessionId ? { ...s, sessionStatus } : s,
    );
    if (this.createdSession?.sessionId === sessionId) {
      this.createdSession = { ...this.createdSession, sessionStatus };
    }
  }

  /** Changes state only while no reset has happened since the action began. */
  private apply(epoch: number, change: () => void): void {
    if (epoch === this.#epoch) change();
  }
}

export const hostStore = new HostStore();
// Overlay records take their right-to-left list from this store's languages.
feedTranscribeLanguages(() => hostStore.transcribeLanguages);
