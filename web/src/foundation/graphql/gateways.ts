// The four gateways: one asynchronous function per GraphQL operation, each
// running its operation on the shared client, checking the answer and shaping
// its root field for the stores. They keep no state and catch nothing.
import { operationDocuments, type OperationName } from '../cloud/operations.generated';
import { operationAuthMode } from '../cloud/service';
import type {
  CreateHostSessionInput,
  HeartbeatInput,
  ProcessContextDocumentInput,
  ReportLatencyInput,
  SonioxContextInput,
  UpdateSessionScheduleInput,
  UpdateSessionWifiInput,
} from '../cloud/operations.generated';
import {
  checkGraphqlResult,
  graphqlRequest,
  NO_DATA_MESSAGE,
  type GraphqlCall,
  type GraphqlRequest,
  type GraphqlResponse,
  type GraphqlStream,
} from './client';
import {
  endSessionSummary,
  hostedSessionsPage,
  processedContext,
  type ContextEvent,
  type EndSessionSummary,
  type HostedSessionsPage,
  type ProcessedContext,
} from './shapers';

type Row = Record<string, unknown>;

/**
 * The call for one operation. Its authorization is the cloud service's rule
 * for that operation; the user pool is the client's default and goes unsaid.
 */
function callOf(operation: OperationName, variables: Row): GraphqlCall {
  const query = operationDocuments[operation];
  return operationAuthMode(operation) === 'apiKey'
    ? { query, variables, authMode: 'apiKey' }
    : { query, variables };
}

async function run(request: GraphqlRequest, operation: OperationName, variables: Row): Promise<Row> {
  const response = (await request(callOf(operation, variables))) as GraphqlResponse;
  return checkGraphqlResult(response);
}

function required<T>(value: T | null | undefined): T {
  if (value === null || value === undefined) throw new Error(NO_DATA_MESSAGE);
  return value;
}

const or = <T>(value: unknown, fallback: T): T =>
  value === null || value === undefined ? fallback : (value as T);
const list = (value: unknown): Row[] =>
  Array.isArray(value) ? (value.filter((v) => v != null) as Row[]) : [];

export interface HeartbeatAnswer {
  success?: boolean | null;
  serverReceivedAt?: string | null;
  serverRespondedAt?: string | null;
  status?: string | null;
}

export interface HostConnectionRecord {
  sessionId: string;
  sessionStatus?: string | null;
  isOwner?: boolean | null;
  hostConnectionStatus?: string | null;
  hostConnectionId?: string | null;
  hostLastActiveAt?: number | null;
}

export interface ForceDisconnectAnswer {
  success: boolean | null;
  message?: string | null;
  waitSeconds?: number | null;
}

export interface ContextDocumentHandlers {
  next(result: ProcessedContext | null, error?: string): void;
  error?(failure: Error): void;
}

export interface UpdateSessionContextVariables {
  sessionId: string;
  sessionContext?: SonioxContextInput | null;
  sessionContextName?: string | null;
  sessionContextTemplateId?: string | null;
  sessionContextDefaultId?: string | null;
}

function failureOf(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === 'string') return new Error(value);
  const first = (value as { errors?: Array<{ message?: unknown }> } | null)?.errors?.[0]?.message;
  return new Error(typeof first === 'string' ? first : String(value), { cause: value });
}

function isStream(value: unknown): value is GraphqlStream {
  return typeof (value as { subscribe?: unknown } | null)?.subscribe === 'function';
}

export function createSubscribeContextDocumentProcessed(request: GraphqlRequest) {
  return function subscribeContextDocumentProcessed(
    requestId: string,
    handlers: ContextDocumentHandlers,
  ): () => void {
    const answer = request(callOf('OnContextDocumentProcessed', { requestId }));
    if (!isStream(answer)) {
      handlers.error?.(new Error('GraphQL subscription is unavailable'));
      return () => undefined;
    }
    const subscription = answer.subscribe({
      next(event: unknown) {
        const e = event as ContextEvent | null;
        const payload = e?.data?.onContextDocumentProcessed ?? e?.onContextDocumentProcessed;
        if (!payload) handlers.next(null, 'Failed to process document');
        else if (payload.error) handlers.next(null, String(payload.error));
        else if (!payload.context) handlers.next(null, 'Empty context returned');
        else handlers.next(processedContext(payload));
      },
      error(failure: unknown) {
        handlers.error?.(failureOf(failure));
      },
    });
    return () => subscription.unsubscribe();
  };
}

export function createHostGateway(request: GraphqlRequest) {
  return {
    async getMyProfile(): Promise<Row | null> {
      return or((await run(request, 'GetMyProfile', {})).getMyProfile, null);
    },
    async getMyHostVenues(): Promise<Row[]> {
      return list((await run(request, 'GetMyHostVenues', {})).getMyHostVenues);
    },
    async checkUserExists(username: string): Promise<Row | null> {
      return or((await run(request, 'CheckUserExists', { username })).checkUserExists, null);
    },
    async createSession(input: CreateHostSessionInput): Promise<Row> {
      return required((await run(request, 'CreateHostSession', { input })).createHostSession as Row);
    },
    async getTranscribeLanguages(): Promise<Row[]> {
      const root = (await run(request, 'GetTranscribeLanguages', {})).getTranscribeLanguages as Row | null;
      return or(root?.languages, [] as Row[]);
    },
    async fetchSessionInfo(sessionId: string): Promise<Row | null> {
      return or((await run(request, 'GetSessionInfo', { sessionId })).getSessionInfo, null);
    },
    async getSessionUsers(sessionId: string, includeStale?: boolean | null): Promise<Row[]> {
      return or(
        (await run(request, 'GetSessionUsers', { sessionId, includeStale })).getSessionUsers,
        [] as Row[],
      );
    },
    async forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<unknown> {
      return or(
        (await run(request, 'ForceDisconnectUser', { sessionId, cognitoUsername })).forceDisconnectUser,
        true,
      );
    },
    async getVenue(venueId: string): Promise<Row | null> {
      return or((await run(request, 'GetVenue', { venueId })).getVenue, null);
    },
    async getVoiceLanguages(language: string, venueId: string): Promise<Row | null> {
      return or((await run(request, 'GetVoiceLanguages', { language, venueId })).getVoiceLanguages, null);
    },
    async getVoicePreview(voiceId: string, languageCode: string): Promise<Row> {
      return required(
        (await run(request, 'GetVoicePreview', { voiceId, languageCode })).getVoicePreview as Row,
      );
    },
    async getVenueContextTemplates(venueId: string): Promise<Row[]> {
      return or(
        (await run(request, 'GetVenueContextTemplates', { venueId })).getVenueContextTemplates,
        [] as Row[],
      );
    },
    async getDefaultContextTemplates(): Promise<Row[]> {
      return or(
        (await run(request, 'GetDefaultContextTemplates', {})).getDefaultContextTemplates,
        [] as Row[],
      );
    },
    async processContextDocument(input: ProcessContextDocumentInput): Promise<unknown> {
      const answer = (await run(request, 'ProcessContextDocument', { input })).processContextDocument;
      // A false answer means the service did not take the document.
      if (answer === false) throw new Error(NO_DATA_MESSAGE);
      return required(answer);
    },
    subscribeContextDocumentProcessed: createSubscribeContextDocumentProcessed(request),
    async updateVenueWifi(
      venueId: string,
      wifiNetworkName: string | null,
      wifiPassword: string | null,
    ): Promise<Row> {
      const input = { venueId, wifiNetworkName, wifiPassword };
      return required((await run(request, 'UpdateMyVenueWifi', { input })).updateMyVenueWifi as Row);
    },
    async startSession(sessionId: string, connectionId: string): Promise<Row> {
      return required(
        (await run(request, 'StartHostSession', { sessionId, connectionId })).startHostSession as Row,
      );
    },
    async exitSession(sessionId: string, connectionId: string): Promise<unknown> {
      return or((await run(request, 'ExitHostSession', { sessionId, connectionId })).exitHostSession, true);
    },
    async endSession(sessionId: string, connectionId: string): Promise<EndSessionSummary> {
      const root = required(
        (await run(request, 'EndHostSession', { sessionId, connectionId })).endHostSession as Row,
      );
      return endSessionSummary(root);
    },
    async getMyHostedSessions(
      status: string | null,
      timeFilter: string | null,
      limit: number | null,
    ): Promise<HostedSessionsPage> {
      const data = await run(request, 'GetMyHostedSessions', { status, timeFilter, limit });
      return hostedSessionsPage(data.getMyHostedSessions as Row | null | undefined);
    },
    async getEcsServiceStatus(): Promise<Row> {
      return required((await run(request, 'GetEcsServiceStatus', {})).getEcsServiceStatus as Row);
    },
    async requestEcsScaleUp(reason: string): Promise<Row | null> {
      return or((await run(request, 'RequestEcsScaleUp', { input: { reason } })).requestEcsScaleUp, null);
    },
  };
}

export type HostGateway = ReturnType<typeof createHostGateway>;

export function createConnectionGateway(
  request: GraphqlRequest,
  host: HostGateway = createHostGateway(request),
) {
  return {
    async heartbeat(input: HeartbeatInput): Promise<HeartbeatAnswer> {
      return required((await run(request, 'Heartbeat', { input })).heartbeat as HeartbeatAnswer);
    },
    async reportLatency(input: ReportLatencyInput): Promise<unknown> {
      return or((await run(request, 'ReportLatency', { input })).reportLatency, true);
    },
    fetchSessionInfo: host.fetchSessionInfo,
    getSessionUsers: host.getSessionUsers,
    forceDisconnectUser: host.forceDisconnectUser,
    async getMyHostConnection(sessionId: string): Promise<HostConnectionRecord | null> {
      return or((await run(request, 'GetMyHostConnection', { sessionId })).getMyHostConnection, null);
    },
    async claimHostSession(sessionId: string, connectionId: string): Promise<Row> {
      return required(
        (await run(request, 'ClaimHostSession', { sessionId, connectionId })).claimHostSession as Row,
      );
    },
    async requestHostForceDisconnect(
      sessionId: string,
      connectionId: string,
    ): Promise<ForceDisconnectAnswer> {
      const data = await run(request, 'RequestHostForceDisconnect', { sessionId, connectionId });
      return or(data.requestHostForceDisconnect, { success: false });
    },
    async confirmHostDisconnect(sessionId: string, requestingConnectionId: string): Promise<unknown> {
      const data = await run(request, 'ConfirmHostDisconnect', { sessionId, requestingConnectionId });
      return or(data.confirmHostDisconnect, true);
    },
    async updateHostAudioStreamStatus(
      sessionId: string,
      connectionId: string,
      active: boolean,
    ): Promise<unknown> {
      const data = await run(request, 'UpdateHostAudioStreamStatus', { sessionId, connectionId, active });
      return or(data.updateHostAudioStreamStatus, true);
    },
  };
}

export type ConnectionGateway = ReturnType<typeof createConnectionGateway>;

export function createSessionEditGateway(request: GraphqlRequest) {
  return {
    async updateSessionWifi(input: UpdateSessionWifiInput): Promise<unknown> {
      return or((await run(request, 'UpdateSessionWifi', { input })).updateSessionWifi, true);
    },
    async updateSessionSchedule(input: UpdateSessionScheduleInput): Promise<Row> {
      const data = await run(request, 'UpdateSessionSchedule', { input });
      return or(data.updateSessionSchedule, { sessionId: input.sessionId });
    },
    async updateHostSessionLanguage(
      sessionId: string,
      connectionId: string,
      inputLanguage: string,
    ): Promise<{ inputLanguage: unknown }> {
      const data = await run(request, 'UpdateHostSessionLanguage', {
        sessionId,
        connectionId,
        inputLanguage,
      });
      const root = required(data.updateHostSessionLanguage as Row);
      return { inputLanguage: root.inputLanguage };
    },
    async updateSessionContext(variables: UpdateSessionContextVariables): Promise<unknown> {
      return or((await run(request, 'UpdateSessionContext', { ...variables })).updateSessionContext, true);
    },
    async updateSessionEndpointDelay(sessionId: string, endpointDelayMs: number): Promise<unknown> {
      const data = await run(request, 'UpdateSessionEndpointDelay', { sessionId, endpointDelayMs });
      return or(data.updateSessionEndpointDelay, true);
    },
  };
}

export type SessionEditGateway = ReturnType<typeof createSessionEditGateway>;

export function createHostViewerGateway(request: GraphqlRequest) {
  return {
    async join(sessionId: string, connectionId: string, selectedLanguage: string): Promise<boolean> {
      const input = { sessionId, connectionId, selectedLanguage };
      const record = (await run(request, 'JoinViewerSession', { input })).joinViewerSession;
      return record !== null && record !== undefined && typeof record === 'object';
    },
    async leave(sessionId: string, connectionId: string): Promise<unknown> {
      return or(
        (await run(request, 'LeaveViewerSession', { sessionId, connectionId })).leaveViewerSession,
        true,
      );
    },
  };
}

export type HostViewerGateway = ReturnType<typeof createHostViewerGateway>;

export const hostGateway: HostGateway = createHostGateway(graphqlRequest);
export const connectionGateway: ConnectionGateway = createConnectionGateway(graphqlRequest, hostGateway);
export const sessionEditGateway: SessionEditGateway = createSessionEditGateway(graphqlRequest);
export const hostViewerGateway: HostViewerGateway = createHostViewerGateway(graphqlRequest);
export const subscribeContextDocumentProcessed = hostGateway.subscribeContextDocumentProcessed;

export const GATEWAY_NOT_CONFIGURED = 'GraphQL gateway not configured';

/** A gateway of the same shape whose every operation fails until the boot hands over the real one. */
function stubOf<T extends object>(gateway: T): T {
  const stub: Record<string, unknown> = {};
  for (const key of Object.keys(gateway)) {
    stub[key] =
      key === 'subscribeContextDocumentProcessed'
        ? (_id: string, handlers: ContextDocumentHandlers) => {
            handlers.error?.(new Error(GATEWAY_NOT_CONFIGURED));
            return () => undefined;
          }
        : () => Promise.reject(new Error(GATEWAY_NOT_CONFIGURED));
  }
  return stub as T;
}

export const stubHostGateway: HostGateway = stubOf(hostGateway);
export const stubConnectionGateway: ConnectionGateway = stubOf(connectionGateway);
export const stubSessionEditGateway: SessionEditGateway = stubOf(sessionEditGateway);
export const stubHostViewerGateway: HostViewerGateway = stubOf(hostViewerGateway);
