// The fake cloud's in-memory world: users of the pool, venues, sessions and
// the canned catalogues. Tests seed it and read it back.

export interface UserRecord {
  username: string;
  sub: string;
  email: string;
  password?: string;
  name: string;
  canHost: boolean;
  isAdmin: boolean;
  phoneNumber?: string | null;
}

export interface VenueRecord {
  venueId: string;
  venueSlug: string;
  venueName: string;
  venueAddress: string | null;
  displayName: string | null;
  wifiNetworkName: string | null;
  wifiPassword: string | null;
  email: string | null;
  /** User names allowed to host here. */
  hosts: string[];
  [more: string]: unknown;
}

export interface ContextShape {
  general?: Array<{ key: string; value: string }>;
  text?: string;
  terms?: string[];
  translationTerms?: Array<{ source: string; target: string }>;
}

export interface SessionUserRecord {
  cognitoUsername: string;
  name: string | null;
  selectedLanguage: string | null;
  selectedLanguageName: string | null;
  selectedLanguageFlag: string | null;
  selectedVoice: string | null;
  connectionStatus: string;
  connectedAt: number;
  lastActiveAt: number;
  latencyMs: number | null;
  isHost: boolean;
  connectionId?: string;
}

export interface SessionRecord {
  sessionId: string;
  sessionName: string;
  sessionDescription: string | null;
  venueId: string;
  hostUsername: string;
  inputLanguage: string;
  inputLanguageName: string;
  sessionStatus: 'CREATED' | 'ACTIVE' | 'TERMINATED';
  reportStatus: string | null;
  createdAt: string;
  startedAt: string | null;
  endedAt: string | null;
  terminationReason: string | null;
  audioStartedAt: string | null;
  audioStreamActive: boolean;
  hostConnectionId: string | null;
  hostConnectionStatus: string;
  hostLastActiveAt: number | null;
  shareWifi: boolean;
  wifiNetworkName: string | null;
  wifiPassword: string | null;
  expectedStartAt: string | null;
  expectedEndAt: string | null;
  sessionContext: ContextShape | null;
  sessionContextName: string | null;
  sessionContextTemplateId: string | null;
  sessionContextDefaultId: string | null;
  endpointDelayMs: number;
  textOnly: boolean;
  users: Map<string, SessionUserRecord>;
  monitors: Map<string, unknown[]>;
  input: Record<string, unknown>;
}

export interface EcsStatus {
  regionCode: string;
  clusterName: string;
  serviceName: string;
  desiredCount: number;
  runningCount: number;
  pendingCount: number;
  lastAction: string | null;
  lastActionAt: string | null;
  lastActionReason: string | null;
  alwaysOnActive: boolean;
  alwaysOnScheduleId: string | null;
  alwaysOnDesiredCount: number;
}

export const LANGUAGES = [
  { code: 'en', name: 'English', flag: '🇬🇧', isFavorite: true, rtl: false },
  { code: 'es', name: 'Spanish', flag: '🇪🇸', isFavorite: false, rtl: false },
  { code: 'pt', name: 'Portuguese', flag: '🇧🇷', isFavorite: false, rtl: false },
  { code: 'ar', name: 'Arabic', flag: '🇸🇦', isFavorite: false, rtl: true },
];

export class CloudState {
  /** The seconds a force-disconnect request tells the asking host to wait; the service says 10. */
  forceDisconnectWaitSeconds = 10;
  readonly users = new Map<string, UserRecord>();
  readonly venues = new Map<string, VenueRecord>();
  readonly sessions = new Map<string, SessionRecord>();
  readonly venueTemplates: Array<Record<string, unknown>> = [];
  readonly defaultTemplates: Array<Record<string, unknown>> = [
    {
      contextId: 'default-sermon',
      name: 'Sermon',
      description: 'A spoken sermon',
      category: 'worship',
      context: { general: [{ key: 'domain', value: 'Religion' }], terms: ['Amen'] },
      isActive: true,
      sortOrder: 1,
      createdBy: 'system',
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z',
    },
  ];
  /** What the next processed context document answers. */
  documentResult: Record<string, unknown> = {
    context: { general: [{ key: 'topic', value: 'Document' }], text: 'From the document', terms: ['Grace'] },
    contextCharCount: 42,
    wasReduced: false,
    error: null,
  };
  ecs: EcsStatus = {
    regionCode: 'ap-southeast-2',
    clusterName: 'fake-cluster',
    serviceName: 'fake-audio',
    desiredCount: 0,
    runningCount: 0,
    pendingCount: 0,
    lastAction: null,
    lastActionAt: null,
    lastActionReason: null,
    alwaysOnActive: false,
    alwaysOnScheduleId: null,
    alwaysOnDesiredCount: 0,
  };
  /**
   * While set, the answers of GetEcsServiceStatus in turn (each merged over zero counts; the last
   * repeats), and RequestEcsScaleUp changes nothing.
   */
  workerScript: Array<Partial<EcsStatus>> | null = null;
  /** Every RequestEcsScaleUp, in order. */
  readonly scaleUps: Array<{ at: number; reason: string }> = [];
  private counter = 0;

  nextId(prefix: string): string {
    this.counter += 1;
    return `${prefix}-${this.counter}`;
  }

  seedUser(user: Partial<UserRecord> & { username: string }): UserRecord {
    const record: UserRecord = {
      sub: user.sub ?? this.nextId('sub'),
      email: user.email ?? user.username,
      name: user.name ?? user.username.split('@')[0] ?? user.username,
      canHost: user.canHost ?? true,
      isAdmin: user.isAdmin ?? false,
      ...user,
    };
    this.users.set(record.username, record);
    return record;
  }

  /** The pool signs users in by user name or by e-mail alias. */
  findUser(identifier: string): UserRecord | undefined {
    const direct = this.users.get(identifier);
    if (direct) return direct;
    const wanted = identifier.toLowerCase();
    return [...this.users.values()].find((u) => u.email.toLowerCase() === wanted);
  }

  seedVenue(venue: Partial<VenueRecord> & { venueId: string }): VenueRecord {
    const record: VenueRecord = {
      venueSlug: venue.venueId,
      venueName: venue.venueId,
      venueAddress: null,
      displayName: null,
      wifiNetworkName: null,
      wifiPassword: null,
      email: null,
      hosts: [],
      ...venue,
    };
    this.venues.set(record.venueId, record);
    return record;
  }

  seedSession(
    session: Partial<Omit<SessionRecord, 'users' | 'monitors'>> & { venueId: string; hostUsername: string },
  ) {
    const id = session.sessionId ?? this.nextId('session');
    const record: SessionRecord = {
      sessionId: id,
      sessionName: 'Session',
      sessionDescription: null,
      inputLanguage: 'en',
      inputLanguageName: 'English',
      sessionStatus: 'CREATED',
      reportStatus: null,
      createdAt: new Date().toISOString(),
      startedAt: null,
      endedAt: null,
      terminationReason: null,
      audioStartedAt: null,
      audioStreamActive: false,
      hostConnectionId: null,
      hostConnectionStatus: 'OFFLINE',
      hostLastActiveAt: null,
      shareWifi: false,
      wifiNetworkName: null,
      wifiPassword: null,
      expectedStartAt: null,
      expectedEndAt: null,
      sessionContext: null,
      sessionContextName: null,
      sessionContextTemplateId: null,
      sessionContextDefaultId: null,
      endpointDelayMs: 2000,
      textOnly: false,
      input: {},
      ...session,
      users: new Map(),
      monitors: new Map(),
    };
    this.sessions.set(id, record);
    return record;
  }
}
