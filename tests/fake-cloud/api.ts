// The GraphQL API: the web UI's schema with in-memory resolvers. Mutations
// that change a session publish to the matching subscriptions.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { buildSchema, GraphQLError, type GraphQLSchema } from 'graphql';
import {
  LANGUAGES,
  type CloudState,
  type SessionRecord,
  type SessionUserRecord,
  type UserRecord,
} from './state';

export const SCHEMA_FILE = fileURLToPath(
  new URL('../../web/src/foundation/cloud/schema.graphql', import.meta.url),
);

export function loadSchema(): GraphQLSchema {
  return buildSchema(readFileSync(SCHEMA_FILE, 'utf8'));
}

/** Delivers an update to the matching subscriptions; answers how many it reached. */
export type Publish = (field: string, payload: Record<string, unknown>) => number;

export interface CallContext {
  user: UserRecord | null;
}

type Args = Record<string, unknown>;
type Resolver = (args: Args, ctx: CallContext) => unknown;

const STALE_HOST_MS = 30_000;

function need<T>(value: T | undefined | null, what: string): T {
  if (value === undefined || value === null) throw new GraphQLError(`${what} not found`);
  return value;
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function publishStatus(publish: Publish, s: SessionRecord, type: string, extra: Args = {}): number {
  return publish('onSessionStatusUpdate', {
    sessionId: s.sessionId,
    type,
    hostConnectionStatus: s.hostConnectionStatus,
    sessionStatus: s.sessionStatus,
    audioStreamActive: s.audioStreamActive,
    inputLanguage: s.inputLanguage,
    inputLanguageName: s.inputLanguageName,
    hostLatencyMs: null,
    expectedStartAt: s.expectedStartAt,
    expectedEndAt: s.expectedEndAt,
    timestamp: new Date().toISOString(),
    ...extra,
  });
}

export interface ServiceEnd {
  /** The status update's type: "SESSION_TERMINATED" (the default), "AUTO_SILENCE" or "AUTO_NO_HOST". */
  type?: string;
  /** The session's termination reason; by default "SERVICE_ENDED" for "SESSION_TERMINATED", else the type. */
  reason?: string;
}

/**
 * Ends a session as the service does by itself (an operator, silence, no host): the session is
 * terminated, its host is offline, and its status subscribers hear it. Answers how many they were.
 */
export function endSessionOnService(
  state: CloudState,
  publish: Publish,
  sessionId: string,
  end: ServiceEnd = {},
): number {
  const s = need(state.sessions.get(sessionId), 'Session');
  const type = end.type ?? 'SESSION_TERMINATED';
  s.sessionStatus = 'TERMINATED';
  s.endedAt ??= new Date().toISOString();
  s.terminationReason = end.reason ?? (type === 'SESSION_TERMINATED' ? 'SERVICE_ENDED' : type);
  s.hostConnectionId = null;
  s.hostConnectionStatus = 'OFFLINE';
  s.audioStreamActive = false;
  return publishStatus(publish, s, type);
}

export const TRANSLATION_FIELDS = [
  'sessionId',
  'originalText',
  'translatedText',
  'sourceLanguage',
  'targetLanguage',
  'language',
  'isPartial',
  'resultId',
  'timestamp',
] as const;

export type TranslationEvent = {
  sessionId: string;
  originalText: string | null;
  translatedText: string | null;
  sourceLanguage: string | null;
  targetLanguage: string | null;
  language: string | null;
  isPartial: boolean;
  resultId: string | null;
  timestamp: string | null;
};

/**
 * A translation update in field order. Fields not given get defaults: empty texts, source
 * "en", `targetLanguage` and `language` each from the other, not partial, a fresh result id,
 * the time now; a field given as null stays null.
 */
export function translationEvent(
  fields: Partial<TranslationEvent> & { sessionId: string },
  resultId: () => string,
): TranslationEvent {
  const given = (key: keyof TranslationEvent) => key in fields && fields[key] !== undefined;
  const target = given('targetLanguage') ? fields.targetLanguage! : (fields.language ?? null);
  const defaults: TranslationEvent = {
    sessionId: fields.sessionId,
    originalText: '',
    translatedText: '',
    sourceLanguage: 'en',
    targetLanguage: target,
    language: given('language') ? fields.language! : target,
    isPartial: false,
    resultId: given('resultId') ? fields.resultId! : resultId(),
    timestamp: new Date().toISOString(),
  };
  const event = {} as Record<string, unknown>;
  for (const key of TRANSLATION_FIELDS) event[key] = given(key) ? fields[key] : defaults[key];
  return event as TranslationEvent;
}

export function createResolvers(state: CloudState, publish: Publish): Record<string, Resolver> {
  const caller = (ctx: CallContext): UserRecord => need(ctx.user, 'User');
  const session = (id: unknown) => need(state.sessions.get(str(id)), 'Session');
  const ownSession = (id: unknown, ctx: CallContext) => {
    const s = session(id);
    if (s.hostUsername !== caller(ctx).username) throw new GraphQLError('Not the host of this session');
    return s;
  };
  const venueOf = (s: SessionRecord) => state.venues.get(s.venueId);

  const statusUpdate = (s: SessionRecord, type: string, extra: Args = {}) =>
    publishStatus(publish, s, type, extra);
  const usersUpdate = (s: SessionRecord, user: SessionUserRecord) =>
    publish('onSessionUsersUpdate', { sessionId: s.sessionId, user });

  const sessionInfo = (s: SessionRecord) => {
    const v = venueOf(s);
    return {
      ...s,
      hostName: state.users.get(s.hostUsername)?.name ?? null,
      venue: v ?? null,
      participantCount: [...s.users.values()].filter((u) => !u.isHost).length,
      isActive: s.sessionStatus === 'ACTIVE',
    };
  };

  const hostUser = (s: SessionRecord, user: UserRecord, connectionId: string): SessionUserRecord => {
    const now = Date.now();
    const record: SessionUserRecord = {
      cognitoUsername: user.username,
      name: user.name,
      selectedLanguage: s.inputLanguage,
      selectedLanguageName: s.inputLanguageName,
      selectedLanguageFlag: null,
      selectedVoice: null,
      connectionStatus: 'ACTIVE',
      connectedAt: now,
      lastActiveAt: now,
      latencyMs: null,
      isHost: true,
      connectionId,
    };
    s.users.set(user.username, record);
    return record;
  };

  const takeHost = (s: SessionRecord, ctx: CallContext, connectionId: string) => {
    s.hostConnectionId = connectionId;
    s.hostConnectionStatus = 'ONLINE';
    s.hostLastActiveAt = Date.now();
    hostUser(s, caller(ctx), connectionId);
  };

  const monitorEntries = (input: Args) =>
    ((input.entries as Args[] | undefined) ?? []).map((e) => ({
      outputId: e.outputId,
      language: e.language,
      purposes: e.purposes,
      connectionStatus: 'ACTIVE',
      joinedAt: Date.now(),
      lastActiveAt: Date.now(),
    }));

  return {
    checkUserExists: ({ username }) => {
      const user = state.findUser(str(username));
      return {
        success: true,
        userExists: Boolean(user),
        hasPassword: Boolean(user?.password),
        message: user ? 'User found' : 'User not found',
        suggestedMethod: user?.password ? 'PASSWORD' : 'OTP',
      };
    },
    getMyProfile: (_args, ctx) => {
      const u = caller(ctx);
      return {
        cognitoUsername: u.username,
        name: u.name,
        identifierType: 'email',
        email: u.email,
        phoneNumber: u.phoneNumber ?? null,
        canHost: u.canHost,
        isAdmin: u.isAdmin,
        betaAccess: false,
        profileComplete: true,
        hasPassword: Boolean(u.password),
        emailVerifiedViaOtp: true,
        otpVerifiedAt: null,
        createdAt: '2026-01-01T00:00:00.000Z',
      };
    },
    getMyHostVenues: (_args, ctx) => {
      const name = caller(ctx).username;
      return [...state.venues.values()]
        .filter((v) => v.hosts.includes(name))
        .map((v) => ({
          ...v,
          activeSessionsCount: [...state.sessions.values()].filter(
            (s) => s.venueId === v.venueId && s.sessionStatus === 'ACTIVE',
          ).length,
        }));
    },
    getVenue: ({ venueId }) => state.venues.get(str(venueId)) ?? null,
    updateMyVenueWifi: ({ input }, ctx) => {
      const i = input as Args;
      const v = need(state.venues.get(str(i.venueId)), 'Venue');
      if (!v.hosts.includes(caller(ctx).username)) throw new GraphQLError('Not a host of this venue');
      v.wifiNetworkName = (i.wifiNetworkName as string | null | undefined) ?? null;
      v.wifiPassword = (i.wifiPassword as string | null | undefined) ?? null;
      return { venueId: v.venueId, wifiNetworkName: v.wifiNetworkName, wifiPassword: v.wifiPassword };
    },
    getTranscribeLanguages: () => ({ languages: LANGUAGES, count: LANGUAGES.length, service: 'fake' }),
    createHostSession: ({ input }, ctx) => {
      const i = input as Args;
      const v = need(state.venues.get(str(i.venueId)), 'Venue');
      const host = caller(ctx).username;
      if (!v.hosts.includes(host)) throw new GraphQLError('Not a host of this venue');
      const lang = LANGUAGES.find((l) => l.code === i.inputLanguage);
      const s = state.seedSession({
        venueId: v.venueId,
        hostUsername: host,
        sessionName: str(i.sessionName),
        sessionDescription: (i.sessionDescription as string | undefined) ?? null,
        inputLanguage: str(i.inputLanguage),
        inputLanguageName: lang?.name ?? str(i.inputLanguage),
        shareWifi: Boolean(i.shareWifi),
        wifiNetworkName: (i.wifiNetworkName as string | undefined) ?? null,
        wifiPassword: (i.wifiPassword as string | undefined) ?? null,
        endpointDelayMs: typeof i.endpointDelayMs === 'number' ? i.endpointDelayMs : 2000,
        sessionContext: (i.sessionContext as SessionRecord['sessionContext']) ?? null,
        sessionContextName: (i.sessionContextName as string | undefined) ?? null,
        sessionContextTemplateId: (i.sessionContextTemplateId as string | undefined) ?? null,
        sessionContextDefaultId: (i.sessionContextDefaultId as string | undefined) ?? null,
        input: i,
      });
      return { ...s, venueSlug: v.venueSlug };
    },
    getMyHostedSessions: ({ status, timeFilter, limit }, ctx) => {
      const host = caller(ctx).username;
      const now = Date.now();
      const window: Record<string, number> = {
        TODAY: 86_400_000,
        THIS_WEEK: 7 * 86_400_000,
        THIS_MONTH: 31 * 86_400_000,
      };
      const span = window[str(timeFilter)];
      const mine = [...state.sessions.values()]
        .filter((s) => s.hostUsername === host)
        .filter((s) => span === undefined || now - Date.parse(s.createdAt) <= span)
        .sort((a, b) => b.createdAt.localeCompare(a.createdAt));
      const count = (st: string) => mine.filter((s) => s.sessionStatus === st).length;
      const filtered = status ? mine.filter((s) => s.sessionStatus === status) : mine;
      const max = typeof limit === 'number' ? limit : 20;
      return {
        totalCount: filtered.length,
        sessions: filtered.slice(0, max).map((s) => ({
          ...s,
          venue: { venueId: s.venueId, venueName: venueOf(s)?.venueName ?? null },
          participantCount: [...s.users.values()].filter((u) => !u.isHost).length,
          // Milliseconds, as the reports screen reads them.
          duration: s.startedAt && s.endedAt ? Date.parse(s.endedAt) - Date.parse(s.startedAt) : null,
        })),
        hasMore: filtered.length > max,
        statusCounts: {
          active: count('ACTIVE'),
          created: count('CREATED'),
          terminated: count('TERMINATED'),
          paused: 0,
        },
        appliedFilters: { timeFilter: timeFilter ?? 'ALL_TIME', status: status ?? null },
      };
    },
    getSessionInfo: ({ sessionId }) => {
      const s = state.sessions.get(str(sessionId));
      return s ? sessionInfo(s) : null;
    },
    startHostSession: ({ sessionId, connectionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      if (s.sessionStatus === 'TERMINATED') throw new GraphQLError('Session has ended');
      s.sessionStatus = 'ACTIVE';
      s.startedAt ??= new Date().toISOString();
      takeHost(s, ctx, str(connectionId));
      statusUpdate(s, 'HOST_ONLINE');
      return { sessionId: s.sessionId, sessionStatus: s.sessionStatus, startedAt: s.startedAt };
    },
    exitHostSession: ({ sessionId, connectionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      if (s.hostConnectionId === connectionId) {
        s.hostConnectionId = null;
        s.hostConnectionStatus = 'OFFLINE';
        s.hostLastActiveAt = null;
        s.audioStreamActive = false;
        statusUpdate(s, 'HOST_OFFLINE');
      }
      return true;
    },
    endHostSession: ({ sessionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      s.sessionStatus = 'TERMINATED';
      s.endedAt = new Date().toISOString();
      s.terminationReason = 'HOST_ENDED';
      s.hostConnectionId = null;
      s.hostConnectionStatus = 'OFFLINE';
      statusUpdate(s, 'SESSION_TERMINATED');
      const viewers = [...s.users.values()].filter((u) => !u.isHost);
      return {
        sessionId: s.sessionId,
        sessionStatus: s.sessionStatus,
        endedAt: s.endedAt,
        duration: s.startedAt ? Math.round((Date.parse(s.endedAt) - Date.parse(s.startedAt)) / 1000) : 0,
        totalUsers: viewers.length,
        summary: {
          participantCount: viewers.length,
          languagesUsed: [...new Set(viewers.map((u) => u.selectedLanguage).filter(Boolean))],
        },
      };
    },
    heartbeat: ({ input }, ctx) => {
      const i = input as Args;
      const s = session(i.sessionId);
      const received = new Date().toISOString();
      if (s.sessionStatus === 'TERMINATED') {
        return {
          success: false,
          serverReceivedAt: received,
          serverRespondedAt: received,
          status: 'SESSION_TERMINATED',
        };
      }
      if (i.userType === 'HOST') {
        if (s.hostConnectionId !== i.connectionId) {
          return {
            success: false,
            serverReceivedAt: received,
            serverRespondedAt: received,
            status: 'NOT_OWNER',
          };
        }
        s.hostLastActiveAt = Date.now();
      } else {
        const u = s.users.get(caller(ctx).username);
        if (u) u.lastActiveAt = Date.now();
      }
      return {
        success: true,
        serverReceivedAt: received,
        serverRespondedAt: new Date().toISOString(),
        status: 'OK',
      };
    },
    reportLatency: ({ input }, ctx) => {
      const i = input as Args;
      const s = session(i.sessionId);
      const u = s.users.get(caller(ctx).username);
      if (u) u.latencyMs = typeof i.totalRttMs === 'number' ? i.totalRttMs : null;
      if (i.userType === 'HOST') statusUpdate(s, 'HOST_LATENCY', { hostLatencyMs: i.totalRttMs });
      return true;
    },
    getMyHostConnection: ({ sessionId }, ctx) => {
      const s = state.sessions.get(str(sessionId));
      if (!s) return null;
      return {
        sessionId: s.sessionId,
        sessionStatus: s.sessionStatus,
        isOwner: s.hostUsername === caller(ctx).username,
        hostConnectionStatus: s.hostConnectionStatus,
        hostConnectionId: s.hostConnectionId,
        hostLastActiveAt: s.hostLastActiveAt,
      };
    },
    claimHostSession: ({ sessionId, connectionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      const stale = s.hostLastActiveAt === null || Date.now() - s.hostLastActiveAt > STALE_HOST_MS;
      if (!stale && s.hostConnectionId !== connectionId) return { success: false, sessionId: s.sessionId };
      const previous = s.hostConnectionId;
      takeHost(s, ctx, str(connectionId));
      if (previous && previous !== connectionId) statusUpdate(s, 'CONNECTION_TAKEOVER');
      return { success: true, sessionId: s.sessionId };
    },
    requestHostForceDisconnect: ({ sessionId, connectionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      if (!s.hostConnectionId) return { success: false, message: 'No host connected', waitSeconds: 0 };
      publish('onHostForceDisconnect', {
        sessionId: s.sessionId,
        type: 'DISCONNECT_REQUEST',
        targetConnectionId: s.hostConnectionId,
        requestingConnectionId: connectionId,
      });
      return { success: true, message: 'Disconnect requested', waitSeconds: state.forceDisconnectWaitSeconds };
    },
    confirmHostDisconnect: ({ sessionId, requestingConnectionId }, ctx) => {
      const s = ownSession(sessionId, ctx);
      s.hostConnectionId = null;
      s.hostConnectionStatus = 'OFFLINE';
      s.hostLastActiveAt = null;
      // The confirmation tells the computer that asked that the host has
      // stepped down, so it is addressed to the requester.
      publish('onHostForceDisconnect', {
        sessionId: s.sessionId,
        type: 'DISCONNECT_CONFIRMED',
        targetConnectionId: requestingConnectionId,
        requestingConnectionId,
      });
      return true;
    },
    updateHostAudioStreamStatus: ({ sessionId, active }, ctx) => {
      const s = ownSession(sessionId, ctx);
      s.audioStreamActive = Boolean(active);
      if (active) s.audioStartedAt ??= new Date().toISOString();
      statusUpdate(s, 'AUDIO_STREAM_CHANGED');
      return true;
    },
    updateSessionWifi: ({ input }, ctx) => {
      const i = input as Args;
      const s = ownSession(i.sessionId, ctx);
      s.wifiNetworkName = (i.wifiNetworkName as string | null | undefined) ?? null;
      s.wifiPassword = (i.wifiPassword as string | null | undefined) ?? null;
      s.shareWifi = Boolean(i.shareWifi);
      statusUpdate(s, 'WIFI_UPDATE');
      return true;
    },
    updateSessionSchedule: ({ input }, ctx) => {
      const i = input as Args;
      const s = ownSession(i.sessionId, ctx);
      s.expectedStartAt = (i.expectedStartAt as string | null | undefined) ?? null;
      s.expectedEndAt = (i.expectedEndAt as string | null | undefined) ?? null;
      statusUpdate(s, 'SCHEDULE_UPDATE');
      return { sessionId: s.sessionId, expectedStartAt: s.expectedStartAt, expectedEndAt: s.expectedEndAt };
    },
    updateHostSessionLanguage: ({ sessionId, inputLanguage }, ctx) => {
      const s = ownSession(sessionId, ctx);
      s.inputLanguage = str(inputLanguage);
      s.inputLanguageName = LANGUAGES.find((l) => l.code === inputLanguage)?.name ?? s.inputLanguage;
      statusUpdate(s, 'LANGUAGE_CHANGED');
      return {
        sessionId: s.sessionId,
        inputLanguage: s.inputLanguage,
        inputLanguageName: s.inputLanguageName,
      };
    },
    updateSessionContext: (args, ctx) => {
      const s = ownSession(args.sessionId, ctx);
      s.sessionContext = (args.sessionContext as SessionRecord['sessionContext']) ?? null;
      s.sessionContextName = (args.sessionContextName as string | null | undefined) ?? null;
      s.sessionContextTemplateId = (args.sessionContextTemplateId as string | null | undefined) ?? null;
      s.sessionContextDefaultId = (args.sessionContextDefaultId as string | null | undefined) ?? null;
      return true;
    },
    updateSessionEndpointDelay: ({ sessionId, endpointDelayMs }, ctx) => {
      const s = ownSession(sessionId, ctx);
      s.endpointDelayMs = Number(endpointDelayMs);
      return true;
    },
    getSessionUsers: ({ sessionId, includeStale }) => {
      const s = state.sessions.get(str(sessionId));
      if (!s) return [];
      const users = [...s.users.values()];
      return includeStale ? users : users.filter((u) => u.connectionStatus === 'ACTIVE');
    },
    forceDisconnectUser: ({ sessionId, cognitoUsername }, ctx) => {
      const s = ownSession(sessionId, ctx);
      const u = s.users.get(str(cognitoUsername));
      if (!u) return false;
      u.connectionStatus = 'DISCONNECTED';
      usersUpdate(s, u);
      return true;
    },
    joinViewerSession: ({ input }, ctx) => {
      const i = input as Args;
      const s = session(i.sessionId);
      const u = caller(ctx);
      const lang = LANGUAGES.find((l) => l.code === i.selectedLanguage);
      const now = Date.now();
      const record: SessionUserRecord = {
        cognitoUsername: u.username,
        name: u.name,
        selectedLanguage: str(i.selectedLanguage),
        selectedLanguageName: lang?.name ?? null,
        selectedLanguageFlag: lang?.flag ?? null,
        selectedVoice: null,
        connectionStatus: 'ACTIVE',
        connectedAt: now,
        lastActiveAt: now,
        latencyMs: null,
        isHost: false,
        connectionId: str(i.connectionId),
      };
      s.users.set(u.username, record);
      usersUpdate(s, record);
      return {
        sessionId: s.sessionId,
        connectionId: i.connectionId,
        selectedLanguage: i.selectedLanguage,
        connectionStatus: 'ACTIVE',
      };
    },
    leaveViewerSession: ({ sessionId }, ctx) => {
      const s = session(sessionId);
      const u = s.users.get(caller(ctx).username);
      if (u && !u.isHost) {
        u.connectionStatus = 'DISCONNECTED';
        usersUpdate(s, u);
      }
      return true;
    },
    joinHostMonitor: ({ input }) => {
      const i = input as Args;
      const entries = monitorEntries(i);
      session(i.sessionId).monitors.set(`${str(i.instanceId)}/${str(i.monitorSetId)}`, entries);
      return entries;
    },
    updateHostMonitor: ({ input }) => {
      const i = input as Args;
      const entries = monitorEntries(i);
      session(i.sessionId).monitors.set(`${str(i.instanceId)}/${str(i.monitorSetId)}`, entries);
      return entries;
    },
    hostMonitorHeartbeat: ({ input }) => {
      const i = input as Args;
      const s = session(i.sessionId);
      const known = s.monitors.get(`${str(i.instanceId)}/${str(i.monitorSetId)}`);
      const expected = ((i.entries as unknown[] | undefined) ?? []).length;
      if (s.sessionStatus === 'TERMINATED')
        return { success: false, refreshedCount: 0, expectedCount: expected, status: 'SESSION_TERMINATED' };
      return {
        success: Boolean(known),
        refreshedCount: known?.length ?? 0,
        expectedCount: expected,
        status: known ? 'OK' : 'UNKNOWN_SET',
      };
    },
    leaveHostMonitor: ({ input }) => {
      const i = input as Args;
      return session(i.sessionId).monitors.delete(`${str(i.instanceId)}/${str(i.monitorSetId)}`);
    },
    getVenueContextTemplates: ({ venueId }) => state.venueTemplates.filter((t) => t.venueId === venueId),
    getDefaultContextTemplates: () => state.defaultTemplates,
    processContextDocument: ({ input }) => {
      const i = input as Args;
      if (!str(i.documentBase64)) throw new GraphQLError('Empty document');
      const result = { requestId: i.requestId, ...state.documentResult };
      // The service answers at once and delivers the result later, on the subscription.
      setTimeout(() => publish('onContextDocumentProcessed', result), 50);
      return true;
    },
    getEcsServiceStatus: () => {
      const script = state.workerScript;
      if (script && script.length > 0) {
        // Each query takes the next scripted answer; the last one repeats.
        const next = script.length > 1 ? script.shift()! : script[0]!;
        state.ecs = { ...state.ecs, runningCount: 0, desiredCount: 0, pendingCount: 0, ...next };
      }
      return state.ecs;
    },
    requestEcsScaleUp: ({ input }) => {
      const i = input as Args;
      state.scaleUps.push({ at: Date.now(), reason: str(i.reason) });
      if (state.workerScript) return state.ecs;
      Object.assign(state.ecs, {
        desiredCount: 1,
        runningCount: 1,
        lastAction: 'SCALE_UP',
        lastActionAt: new Date().toISOString(),
        lastActionReason: str(i.reason),
      });
      return state.ecs;
    },
    getVoiceLanguages: ({ language }) => {
      const voices = [
        {
          id: `${str(language)}-voice-1`,
          name: 'Ava',
          languageCode: language,
          languageName: 'Voice language',
          gender: 'FEMALE',
          supportedEngines: ['neural'],
          dialectLabel: null,
          showAlways: true,
          tier: 'standard',
        },
      ];
      return { voices, count: voices.length, service: 'fake' };
    },
    getVoicePreview: ({ voiceId, languageCode }) => ({
      voiceId,
      languageCode,
      audioUrl: `https://example.invalid/preview/${str(voiceId)}.mp3`,
      cached: false,
    }),
  };
}
