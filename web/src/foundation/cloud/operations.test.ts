import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  buildSchema,
  print,
  validate,
  type FieldNode,
  type OperationDefinitionNode,
  type SelectionSetNode,
} from 'graphql';
import { describe, expect, it } from 'vitest';
import { operationDocuments, operationKinds, type OperationName } from './operations.generated';

// name, kind, variables with types in order, root field, selection (nested sets in braces)
const EXPECTED: ReadonlyArray<readonly [string, string, string, string, string]> = [
  [
    'CheckUserExists',
    'query',
    'username: String!',
    'checkUserExists',
    'success userExists hasPassword message suggestedMethod',
  ],
  [
    'GetMyProfile',
    'query',
    '',
    'getMyProfile',
    'cognitoUsername name identifierType email phoneNumber canHost isAdmin betaAccess profileComplete hasPassword emailVerifiedViaOtp otpVerifiedAt createdAt',
  ],
  [
    'GetMyHostVenues',
    'query',
    '',
    'getMyHostVenues',
    'venueId venueSlug venueName venueAddress displayName wifiNetworkName wifiPassword email activeSessionsCount',
  ],
  [
    'GetVenue',
    'query',
    'venueId: String!',
    'getVenue',
    'venueId venueSlug venueName venueAddress venueDescription unlisted maxLanguages denomination pastorName phoneNumber website email createdAt updatedAt status maxParticipants voiceSettings { allowedEngines oneVoicePerLanguage textOnly sonioxEnabled } wifiNetworkName wifiPassword displayName logoDarkKey logoLightKey iconDarkKey iconLightKey primaryColor headerBgColor backgroundColor backgroundType',
  ],
  [
    'UpdateMyVenueWifi',
    'mutation',
    'input: UpdateMyVenueWifiInput!',
    'updateMyVenueWifi',
    'venueId wifiNetworkName wifiPassword',
  ],
  [
    'GetTranscribeLanguages',
    'query',
    '',
    'getTranscribeLanguages',
    'languages { code name flag isFavorite rtl } count service',
  ],
  [
    'CreateHostSession',
    'mutation',
    'input: CreateHostSessionInput!',
    'createHostSession',
    'sessionId sessionName sessionDescription venueId venueSlug inputLanguage inputLanguageName sessionStatus createdAt',
  ],
  [
    'GetMyHostedSessions',
    'query',
    'status: String, timeFilter: String, limit: Int',
    'getMyHostedSessions',
    'totalCount sessions { sessionId sessionName sessionDescription venue { venueId venueName } sessionStatus reportStatus participantCount startedAt endedAt duration createdAt } hasMore statusCounts { active created terminated paused } appliedFilters { timeFilter status }',
  ],
  [
    'GetSessionInfo',
    'query',
    'sessionId: String!',
    'getSessionInfo',
    'sessionId sessionName sessionDescription hostName venue { venueId venueSlug venueName venueAddress wifiNetworkName wifiPassword unlisted displayName logoDarkKey logoLightKey iconDarkKey iconLightKey primaryColor headerBgColor backgroundColor backgroundType } textOnly createdAt terminationReason audioStartedAt sessionStatus inputLanguage inputLanguageName participantCount isActive hostConnectionStatus startedAt shareWifi wifiNetworkName wifiPassword expectedStartAt expectedEndAt sessionContext { general { key value } text terms translationTerms { source target } } sessionContextName sessionContextTemplateId sessionContextDefaultId endpointDelayMs',
  ],
  [
    'StartHostSession',
    'mutation',
    'sessionId: String!, connectionId: String!',
    'startHostSession',
    'sessionId sessionStatus startedAt',
  ],
  ['ExitHostSession', 'mutation', 'sessionId: String!, connectionId: String!', 'exitHostSession', ''],
  [
    'EndHostSession',
    'mutation',
    'sessionId: String!, connectionId: String!',
    'endHostSession',
    'sessionId sessionStatus endedAt duration totalUsers summary { participantCount languagesUsed }',
  ],
  [
    'Heartbeat',
    'mutation',
    'input: HeartbeatInput!',
    'heartbeat',
    'success serverReceivedAt serverRespondedAt status',
  ],
  ['ReportLatency', 'mutation', 'input: ReportLatencyInput!', 'reportLatency', ''],
  [
    'GetMyHostConnection',
    'query',
    'sessionId: String!',
    'getMyHostConnection',
    'sessionId sessionStatus isOwner hostConnectionStatus hostConnectionId hostLastActiveAt',
  ],
  [
    'ClaimHostSession',
    'mutation',
    'sessionId: String!, connectionId: String!',
    'claimHostSession',
    'success sessionId',
  ],
  [
    'RequestHostForceDisconnect',
    'mutation',
    'sessionId: String!, connectionId: String!',
    'requestHostForceDisconnect',
    'success message waitSeconds',
  ],
  [
    'ConfirmHostDisconnect',
    'mutation',
    'sessionId: String!, requestingConnectionId: String!',
    'confirmHostDisconnect',
    '',
  ],
  [
    'UpdateHostAudioStreamStatus',
    'mutation',
    'sessionId: String!, connectionId: String!, active: Boolean!',
    'updateHostAudioStreamStatus',
    '',
  ],
  ['UpdateSessionWifi', 'mutation', 'input: UpdateSessionWifiInput!', 'updateSessionWifi', ''],
  [
    'UpdateSessionSchedule',
    'mutation',
    'input: UpdateSessionScheduleInput!',
    'updateSessionSchedule',
    'sessionId expectedStartAt expectedEndAt',
  ],
  [
    'UpdateHostSessionLanguage',
    'mutation',
    'sessionId: String!, connectionId: String!, inputLanguage: String!',
    'updateHostSessionLanguage',
    'sessionId inputLanguage inputLanguageName',
  ],
  [
    'UpdateSessionContext',
    'mutation',
    'sessionId: String!, sessionContext: SonioxContextInput, sessionContextName: String, sessionContextTemplateId: String, sessionContextDefaultId: String',
    'updateSessionContext',
    '',
  ],
  [
    'UpdateSessionEndpointDelay',
    'mutation',
    'sessionId: String!, endpointDelayMs: Int!',
    'updateSessionEndpointDelay',
    '',
  ],
  [
    'GetSessionUsers',
    'query',
    'sessionId: String!, includeStale: Boolean',
    'getSessionUsers',
    'cognitoUsername name selectedLanguage selectedLanguageName selectedLanguageFlag selectedVoice connectionStatus connectedAt lastActiveAt latencyMs isHost',
  ],
  [
    'ForceDisconnectUser',
    'mutation',
    'sessionId: String!, cognitoUsername: String!',
    'forceDisconnectUser',
    '',
  ],
  [
    'JoinViewerSession',
    'mutation',
    'input: JoinViewerSessionInput!',
    'joinViewerSession',
    'sessionId connectionId selectedLanguage connectionStatus',
  ],
  ['LeaveViewerSession', 'mutation', 'sessionId: String!, connectionId: String!', 'leaveViewerSession', ''],
  [
    'JoinHostMonitor',
    'mutation',
    'input: HostMonitorSetInput!',
    'joinHostMonitor',
    'outputId language purposes connectionStatus joinedAt lastActiveAt',
  ],
  [
    'UpdateHostMonitor',
    'mutation',
    'input: HostMonitorSetInput!',
    'updateHostMonitor',
    'outputId language purposes connectionStatus joinedAt lastActiveAt',
  ],
  [
    'HostMonitorHeartbeat',
    'mutation',
    'input: HostMonitorSetInput!',
    'hostMonitorHeartbeat',
    'success refreshedCount expectedCount status',
  ],
  ['LeaveHostMonitor', 'mutation', 'input: HostMonitorScopeInput!', 'leaveHostMonitor', ''],
  [
    'GetVenueContextTemplates',
    'query',
    'venueId: String!',
    'getVenueContextTemplates',
    'venueId contextId name description context { general { key value } text terms translationTerms { source target } } createdBy createdAt updatedAt isDefault',
  ],
  [
    'GetDefaultContextTemplates',
    'query',
    '',
    'getDefaultContextTemplates',
    'contextId name description category context { general { key value } text terms translationTerms { source target } } isActive sortOrder createdBy createdAt updatedAt',
  ],
  ['ProcessContextDocument', 'mutation', 'input: ProcessContextDocumentInput!', 'processContextDocument', ''],
  [
    'OnContextDocumentProcessed',
    'subscription',
    'requestId: String!',
    'onContextDocumentProcessed',
    'requestId context { general { key value } text terms translationTerms { source target } } contextCharCount wasReduced error',
  ],
  [
    'GetEcsServiceStatus',
    'query',
    '',
    'getEcsServiceStatus',
    'regionCode clusterName serviceName desiredCount runningCount pendingCount lastAction lastActionAt lastActionReason alwaysOnActive alwaysOnScheduleId alwaysOnDesiredCount',
  ],
  [
    'RequestEcsScaleUp',
    'mutation',
    'input: RequestEcsScaleUpInput!',
    'requestEcsScaleUp',
    'regionCode clusterName serviceName desiredCount runningCount pendingCount lastAction lastActionAt lastActionReason alwaysOnActive alwaysOnScheduleId alwaysOnDesiredCount',
  ],
  [
    'GetVoiceLanguages',
    'query',
    'language: String!, venueId: String!',
    'getVoiceLanguages',
    'voices { id name languageCode languageName gender supportedEngines dialectLabel showAlways tier } count service',
  ],
  [
    'GetVoicePreview',
    'query',
    'voiceId: String!, languageCode: String!',
    'getVoicePreview',
    'voiceId languageCode audioUrl cached',
  ],
  [
    'OnSessionStatusUpdate',
    'subscription',
    'sessionId: String!',
    'onSessionStatusUpdate',
    'sessionId type hostConnectionStatus sessionStatus audioStreamActive inputLanguage inputLanguageName hostLatencyMs expectedStartAt expectedEndAt timestamp',
  ],
  [
    'OnSessionUsersUpdate',
    'subscription',
    'sessionId: String!',
    'onSessionUsersUpdate',
    'sessionId user { cognitoUsername name selectedLanguage selectedLanguageName selectedLanguageFlag selectedVoice connectionStatus connectedAt lastActiveAt latencyMs isHost }',
  ],
  [
    'OnHostForceDisconnect',
    'subscription',
    'sessionId: String!',
    'onHostForceDisconnect',
    'sessionId type targetConnectionId requestingConnectionId',
  ],
  [
    'OnViewerTranslationUpdate',
    'subscription',
    'sessionId: String!, language: String!',
    'onViewerTranslationUpdate',
    'sessionId originalText translatedText sourceLanguage targetLanguage language isPartial resultId timestamp',
  ],
];

function compactSelection(set: SelectionSetNode | undefined): string {
  if (!set) return '';
  return set.selections
    .map((s) => {
      const f = s as FieldNode;
      return f.selectionSet ? `${f.name.value} { ${compactSelection(f.selectionSet)} }` : f.name.value;
    })
    .join(' ');
}

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url));

describe('operation documents', () => {
  it('holds the 44 operations: 14 queries, 25 mutations, 5 subscriptions', () => {
    expect(Object.keys(operationDocuments)).toEqual(EXPECTED.map((e) => e[0]));
    const count = (kind: string) => Object.values(operationKinds).filter((k) => k === kind).length;
    expect([count('query'), count('mutation'), count('subscription')]).toEqual([14, 25, 5]);
  });

  it.each(EXPECTED)('%s is a %s with (%s) on %s', (name, kind, variables, root, selection) => {
    const doc = operationDocuments[name as OperationName];
    expect(doc.kind).toBe('Document');
    expect(doc.definitions).toHaveLength(1);
    const op = doc.definitions[0] as OperationDefinitionNode;
    expect(op.kind).toBe('OperationDefinition');
    expect(op.operation).toBe(kind);
    expect(operationKinds[name as OperationName]).toBe(kind);
    expect(op.name?.value).toBe(name);
    const vars = (op.variableDefinitions ?? []).map((v) => `${v.variable.name.value}: ${print(v.type)}`);
    expect(vars.join(', ')).toBe(variables);
    expect(op.selectionSet.selections).toHaveLength(1);
    const field = op.selectionSet.selections[0] as FieldNode;
    expect(field.kind).toBe('Field');
    expect(field.name.value).toBe(root);
    expect(field.alias).toBeUndefined();
    // Every variable is passed to the root field under its own name, in order.
    const args = (field.arguments ?? []).map((a) => `${a.name.value}=${print(a.value)}`);
    expect(args).toEqual(
      (op.variableDefinitions ?? []).map((v) => `${v.variable.name.value}=$${v.variable.name.value}`),
    );
    expect(compactSelection(field.selectionSet)).toBe(selection);
  });

  it('validates every document against the schema', () => {
    const schema = buildSchema(readFileSync(here('./schema.graphql'), 'utf8'));
    for (const [name, doc] of Object.entries(operationDocuments)) {
      expect({ name, errors: validate(schema, doc).map((e) => e.message) }).toEqual({ name, errors: [] });
    }
  });

  it('prints as standard GraphQL text', () => {
    expect(print(operationDocuments.ExitHostSession)).toBe(
      'mutation ExitHostSession($sessionId: String!, $connectionId: String!) {\n' +
        '  exitHostSession(sessionId: $sessionId, connectionId: $connectionId)\n}\n',
    );
  });

  it('matches what the generator makes of operations.graphql (regenerate when this fails)', () => {
    const tool = here('../../../../tools/gen-operations.mjs');
    expect(() => execFileSync(process.execPath, [tool, '--check'], { stdio: 'pipe' })).not.toThrow();
    // A fresh Node process: slow on a loaded machine.
  }, 30_000);
});
