// A local stand-in for the cloud service, for tests: the identity service's
// JSON API, the GraphQL API over HTTPS with user-pool and API-key
// authorization, its realtime WebSocket protocol over WSS, the audio ingest
// server (Socket.IO), and controls for tests (in process, or over HTTP under
// /_control/).
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { execute, getOperationAST, GraphQLError, parse, validate, type FieldNode } from 'graphql';
import {
  createResolvers,
  endSessionOnService,
  loadSchema,
  translationEvent,
  type CallContext,
  type ServiceEnd,
  type TranslationEvent,
} from './api';
import { AudioIngest, ENGINE_PATH, type ReadyMode } from './audio';
import { makeCertificate, type Certificate } from './cert';
import { Holds, type HeldCall, type HoldOptions } from './holds';
import { IdentityError, IdentityService } from './identity';
import { Realtime } from './realtime';
import { CloudState, type EcsStatus, type SessionRecord, type UserRecord, type VenueRecord } from './state';
import { TokenIssuer } from './tokens';

export interface RecordedRequest {
  at: number;
  kind: 'identity' | 'graphql' | 'realtime' | 'audio' | 'control' | 'other';
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body?: unknown;
  /** The identity operation, or the GraphQL operation name. */
  operation?: string;
}

/** One GraphQL operation the service served (queries and mutations over HTTPS, subscription starts). */
export interface OperationRecord {
  at: number;
  /** The operation's name, such as "RequestEcsScaleUp". */
  operation: string;
  kind: 'query' | 'mutation' | 'subscription';
  variables: Record<string, unknown>;
  /** How long `delayNext` held its answer, when it held one. */
  delayedMs?: number;
}

/** A translation update to push: the event's fields (defaults for the rest) and where it goes. */
export type TranslationPush = Partial<TranslationEvent> & {
  sessionId: string;
  /** The subscribed language it reaches; by default its `language`, else its `targetLanguage`. */
  to?: string;
};

interface QueuedAnswer {
  value: unknown;
  apply: boolean;
}

export interface FakeCloudOptions {
  /** Seconds an access or ID token lives. */
  tokenLifetimeSeconds?: number;
  keepAliveMs?: number;
  connectionTimeoutMs?: number;
  certificate?: Certificate;
  port?: number;
}

/** The region entry a test configures the web UI with (the same shape as the real ones). */
export interface FakeRegionEntry {
  name: string;
  displayName: string;
  country: string;
  graphqlUrl: string;
  audioUrl: string;
  cognitoPoolId: string;
  cognitoClientId: string;
  apiKey: string;
  frontendUrl: string;
  /** The identity client's user-pool endpoint override. */
  userPoolEndpoint: string;
}

const REGION = 'ap-southeast-2';
const POOL_ID = `${REGION}_fAkeCl0ud`;
const CLIENT_ID = 'fakecloudclient0123456789a';
const API_KEY = 'da2-fakecloudapikey0123456789a';

function corsHeaders(request: IncomingMessage): Record<string, string> {
  const origin = request.headers.origin;
  return {
    'access-control-allow-origin': typeof origin === 'string' ? origin : '*',
    'access-control-allow-methods': 'GET, POST, OPTIONS',
    'access-control-allow-headers': String(request.headers['access-control-request-headers'] ?? '*'),
    'access-control-expose-headers': 'x-amzn-requestid, x-amzn-errortype, x-amz-apigw-id, date',
    'access-control-max-age': '600',
    vary: 'Origin',
  };
}

async function readBody(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8');
}

function sendJson(
  request: IncomingMessage,
  response: ServerResponse,
  status: number,
  body: unknown,
  contentType = 'application/json',
  extra: Record<string, string> = {},
) {
  response.writeHead(status, { 'content-type': contentType, ...corsHeaders(request), ...extra });
  response.end(JSON.stringify(body));
}

export class FakeCloud {
  readonly state = new CloudState();
  readonly requests: RecordedRequest[] = [];
  readonly certificate: Certificate;
  readonly identity: IdentityService;
  readonly realtime: Realtime;
  readonly audio: AudioIngest;
  /** Every operation served, in order. */
  readonly operations: OperationRecord[] = [];
  private readonly server: Server;
  private readonly schema = loadSchema();
  private readonly resolvers: ReturnType<typeof createResolvers>;
  private readonly failures = new Map<string, string[]>();
  private readonly answers = new Map<string, QueuedAnswer[]>();
  private readonly delays = new Map<string, number[]>();
  private readonly holds = new Holds(
    (name) => Boolean(this.resolvers[name]) || IDENTITY_OPERATIONS.includes(name),
  );
  private resultCounter = 0;
  private base = '';

  private constructor(private readonly options: FakeCloudOptions) {
    this.certificate = options.certificate ?? makeCertificate();
    const issuer = new TokenIssuer(`https://cognito-idp.${REGION}.amazonaws.com/${POOL_ID}`);
    this.identity = new IdentityService(this.state, issuer, {
      clientId: CLIENT_ID,
      poolId: POOL_ID,
      tokenLifetimeSeconds: options.tokenLifetimeSeconds ?? 3600,
    });
    this.resolvers = createResolvers(this.state, (field, payload) => this.publish(field, payload));
    this.realtime = new Realtime(
      this.schema,
      { authorize: (header) => this.authorizeRealtime(header) },
      {
        keepAliveMs: options.keepAliveMs ?? 10_000,
        connectionTimeoutMs: options.connectionTimeoutMs ?? 300_000,
      },
      (request) => this.record(request, 'realtime'),
      (operation, variables) =>
        this.operations.push({ at: Date.now(), operation, kind: 'subscription', variables }),
    );
    this.server = createServer({ cert: this.certificate.cert, key: this.certificate.key }, (req, res) => {
      this.route(req, res).catch((error: unknown) => {
        if (!res.headersSent) sendJson(req, res, 500, { message: String(error) });
        else res.end();
      });
    });
    // The ingest server's engine answers the upgrades under its own path from its own listener.
    this.audio = new AudioIngest(this.server, (token) => this.identity.checkIdToken(token));
    this.server.on('upgrade', (request, socket, head) => {
      const path = new URL(request.url ?? '/', 'https://localhost').pathname;
      if (path.startsWith(ENGINE_PATH)) {
        this.record(request, 'audio');
        return;
      }
      if (path !== '/graphql/realtime') {
        socket.destroy();
        return;
      }
      this.realtime.server.handleUpgrade(request, socket, head, (ws) =>
        this.realtime.server.emit('connection', ws, request),
      );
    });
  }

  static async start(options: FakeCloudOptions = {}): Promise<FakeCloud> {
    const cloud = new FakeCloud(options);
    await new Promise<void>((resolve, reject) => {
      cloud.server.once('error', reject);
      cloud.server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
    });
    cloud.base = `https://127.0.0.1:${(cloud.server.address() as AddressInfo).port}`;
    return cloud;
  }

  get url(): string {
    return this.base;
  }

  get graphqlUrl(): string {
    return `${this.base}/graphql`;
  }

  get apiKey(): string {
    return API_KEY;
  }

  region(): FakeRegionEntry {
    return {
      name: 'Loopback',
      displayName: 'Loopback',
      country: 'au',
      graphqlUrl: this.graphqlUrl,
      audioUrl: this.base,
      cognitoPoolId: POOL_ID,
      cognitoClientId: CLIENT_ID,
      apiKey: API_KEY,
      frontendUrl: `${this.base}/viewer`,
      userPoolEndpoint: `${this.base}/identity`,
    };
  }

  /** A whole region configuration whose one region points every endpoint here, the identity client's included. */
  regionConfig() {
    const entry = this.region();
    return {
      primary: REGION,
      environment: 'dev',
      capabilities: { hostMonitorOutputs: false },
      regions: { [REGION]: entry },
    };
  }

  /** The client library's configuration for this cloud (what sign-in set-up builds from a region entry). */
  amplifyConfig() {
    const r = this.region();
    return {
      Auth: {
        Cognito: {
          userPoolId: r.cognitoPoolId,
          userPoolClientId: r.cognitoClientId,
          userPoolEndpoint: r.userPoolEndpoint,
          loginWith: { email: true, phone: true },
        },
      },
      API: {
        GraphQL: {
          endpoint: r.graphqlUrl,
          region: REGION,
          defaultAuthMode: 'userPool' as const,
          apiKey: r.apiKey,
        },
      },
    };
  }

  // --- test controls ---

  seedUser(user: Partial<UserRecord> & { username: string }): UserRecord {
    return this.state.seedUser(user);
  }

  seedVenue(venue: Partial<VenueRecord> & { venueId: string }): VenueRecord {
    return this.state.seedVenue(venue);
  }

  seedSession(session: Parameters<CloudState['seedSession']>[0]): SessionRecord {
    return this.state.seedSession(session);
  }

  /** The last one-time code sent, to that user or to anyone. */
  lastCode(username?: string): string | null {
    return this.identity.lastCode(username);
  }

  publish(field: string, payload: Record<string, unknown>): number {
    return this.realtime.publish(field, payload);
  }

  /** How many live subscriptions `publish(field, payload)` would reach now. */
  subscribers(field: string, payload: Record<string, unknown>): number {
    return this.realtime.reach(field, payload);
  }

  /** Tokens as a completed sign-in of that user gets them (`lifetimeSeconds` <= 0: already expired). */
  tokensFor(username: string, lifetimeSeconds?: number) {
    return this.identity.tokensFor(username, lifetimeSeconds);
  }

  /**
   * GetEcsServiceStatus answers these in turn (each over zero counts, the last repeating) and
   * RequestEcsScaleUp changes nothing, until `scriptWorkers(null)`.
   */
  scriptWorkers(answers: Array<Partial<EcsStatus>> | null): void {
    if (answers !== null && answers.length === 0) throw new Error('A worker script needs an answer');
    this.state.workerScript = answers ? [...answers] : null;
  }

  /** Every RequestEcsScaleUp so far, with its reason. */
  get scaleUps(): ReadonlyArray<{ at: number; reason: string }> {
    return this.state.scaleUps;
  }

  /**
   * The next call of that root field answers `value` instead of its own answer; an object without
   * `sessionId` takes the call's `sessionId` argument. The call changes nothing unless `apply`, when
   * it takes effect as usual and only its answer is replaced. Queued per field, after `failNext`.
   */
  answerNext(field: string, value: unknown, options: { apply?: boolean } = {}): void {
    if (!this.resolvers[field]) throw new Error(`Unknown root field ${field}`);
    const queue = this.answers.get(field) ?? [];
    queue.push({ value, apply: options.apply ?? false });
    this.answers.set(field, queue);
  }

  /**
   * The next call of that root field is taken, and answered, `ms` later: a call the client is
   * still waiting for. Queued per field; an injected failure answers at once.
   */
  delayNext(field: string, ms: number): void {
    if (!this.resolvers[field]) throw new Error(`Unknown root field ${field}`);
    if (!Number.isFinite(ms) || ms < 0) throw new Error(`Bad delay ${ms}`);
    const queue = this.delays.get(field) ?? [];
    queue.push(ms);
    this.delays.set(field, queue);
  }

  /**
   * Holds the answers of the next `count` calls (1 by default; null: every call until released) of
   * one GraphQL root field or identity operation, or of any with "*": each is taken and recorded as
   * usual, then waits `ms` (until `releaseHeld` when absent) before it is answered. An injected
   * failure of the same field still answers at once.
   */
  holdAnswers(name: string, options?: HoldOptions): void {
    this.holds.add(name, options);
  }

  /** The calls waiting on a hold right now, oldest first. */
  get heldCalls(): HeldCall[] {
    return this.holds.held;
  }

  /** Ends every hold: held calls are answered now, later ones are not held. Answers how many were held. */
  releaseHeld(): number {
    return this.holds.release();
  }

  /** Ends a session on the service side; answers how many status subscribers heard it. */
  endSession(sessionId: string, end?: ServiceEnd): number {
    return endSessionOnService(this.state, (f, p) => this.publish(f, p), sessionId, end);
  }

  /** Pushes one OnViewerTranslationUpdate; answers the subscribers it reached and when. */
  pushTranslation(push: TranslationPush): { delivered: number; at: number; event: TranslationEvent } {
    const { to, ...fields } = push;
    const event = translationEvent(fields, () => `result-${(this.resultCounter += 1)}`);
    const language = to ?? event.language ?? event.targetLanguage;
    const at = Date.now();
    const delivered = this.realtime.publish('onViewerTranslationUpdate', event, {
      sessionId: event.sessionId,
      language,
    });
    return { delivered, at, event };
  }

  dropSockets(): number {
    return this.realtime.dropAll();
  }

  /** The wait a force-disconnect request answers from now on, so a test need not sit out the service's 10 s. */
  setForceDisconnectWait(seconds: number): void {
    if (!Number.isInteger(seconds) || seconds < 0) throw new Error(`Bad wait ${seconds}`);
    this.state.forceDisconnectWaitSeconds = seconds;
  }

  refuseNextRefresh(count = 1): void {
    this.identity.refuseRefreshes += count;
  }

  /** Every access token issued so far stops working at the API. */
  expireTokens(): void {
    this.identity.expireIssuedTokens();
  }

  delayAcks(ms: number): void {
    this.realtime.ackDelayMs = ms;
  }

  /** The next call of that root field answers a GraphQL error with this message. */
  failNext(field: string, message = 'Injected failure'): void {
    const queue = this.failures.get(field) ?? [];
    queue.push(message);
    this.failures.set(field, queue);
  }

  requestsOf(kind: RecordedRequest['kind']): RecordedRequest[] {
    return this.requests.filter((r) => r.kind === kind);
  }

  async close(): Promise<void> {
    this.realtime.close();
    // Closing the ingest server closes the HTTPS server it is attached to.
    const closed = this.audio.close();
    this.server.closeAllConnections();
    await closed;
  }

  // --- protocol ---

  private record(
    request: IncomingMessage,
    kind: RecordedRequest['kind'],
    body?: unknown,
    operation?: string,
  ) {
    const entry: RecordedRequest = {
      at: Date.now(),
      kind,
      method: request.method ?? '',
      path: request.url ?? '',
      headers: { ...request.headers },
      body,
      operation,
    };
    this.requests.push(entry);
    return entry;
  }

  private userOfToken(token: unknown): UserRecord | null {
    if (typeof token !== 'string' || token === '') return null;
    const claims = this.identity.verifyAccessToken(token);
    return claims ? (this.state.users.get(String(claims.username)) ?? null) : null;
  }

  private authorizeRealtime(header: Record<string, unknown>) {
    const user = this.userOfToken(header.Authorization ?? header.authorization);
    return user ? { user } : null;
  }

  private async route(request: IncomingMessage, response: ServerResponse) {
    const path = new URL(request.url ?? '/', 'https://localhost').pathname;
    if (request.method === 'OPTIONS') {
      response.writeHead(204, corsHeaders(request));
      response.end();
      return;
    }
    if (path.startsWith('/_control/'))
      return this.control(path.slice('/_control/'.length), request, response);
    if (request.method === 'POST' && (path === '/identity' || path === '/'))
      return this.identityCall(request, response);
    if (request.method === 'POST' && path === '/graphql') return this.graphqlCall(request, response);
    this.record(request, 'other');
    sendJson(request, response, 404, { message: 'Not found' });
  }

  private async identityCall(request: IncomingMessage, response: ServerResponse) {
    const text = await readBody(request);
    const target = String(request.headers['x-amz-target'] ?? '');
    const op = target.startsWith('AWSCognitoIdentityProviderService.')
      ? target.slice('AWSCognitoIdentityProviderService.'.length)
      : '';
    let body: Record<string, unknown> = {};
    try {
      body = JSON.parse(text || '{}') as Record<string, unknown>;
    } catch {
      // Answered below as a serialization error.
    }
    this.record(request, 'identity', body, op);
    const type = 'application/x-amz-json-1.1';
    const error = (name: string, message: string) =>
      sendJson(request, response, 400, { __type: name, message }, type, { 'x-amzn-errortype': name });
    if (!op) return error('UnknownOperationException', 'Missing or unknown X-Amz-Target');
    if (!String(request.headers['content-type'] ?? '').startsWith(type)) {
      return error('SerializationException', 'Expected application/x-amz-json-1.1');
    }
    const hold = this.holds.take(op);
    if (hold) await hold;
    try {
      sendJson(request, response, 200, this.identity.handle(op, body), type);
    } catch (e) {
      if (e instanceof IdentityError) return error(e.type, e.message);
      throw e;
    }
  }

  private async graphqlCall(request: IncomingMessage, response: ServerResponse) {
    let body: { query?: string; variables?: Record<string, unknown>; operationName?: string } = {};
    try {
      body = JSON.parse(await readBody(request)) as typeof body;
    } catch {
      this.record(request, 'graphql');
      return sendJson(request, response, 400, {
        errors: [{ errorType: 'MalformedHttpRequestException', message: 'Invalid JSON' }],
      });
    }
    let document;
    try {
      document = parse(String(body.query ?? ''));
    } catch (e) {
      this.record(request, 'graphql', body);
      return sendJson(request, response, 400, {
        errors: [{ errorType: 'GraphQLError', message: (e as Error).message }],
      });
    }
    const operation = getOperationAST(document, body.operationName);
    this.record(request, 'graphql', body, operation?.name?.value);
    const validation = validate(this.schema, document);
    if (!operation || validation.length > 0) {
      return sendJson(request, response, 400, {
        errors: validation.map((e) => ({ errorType: 'ValidationError', message: e.message })),
      });
    }
    const fields = operation.selectionSet.selections.map((s) => (s as FieldNode).name.value);
    const apiKeyField = fields.includes('checkUserExists');
    const unauthorized = () => {
      const message = 'Valid authorization header not provided.';
      sendJson(
        request,
        response,
        401,
        { errors: [{ errorType: 'UnauthorizedException', message }], message },
        'application/json',
        { 'x-amzn-errortype': 'UnauthorizedException' },
      );
    };
    let user: UserRecord | null = null;
    if (apiKeyField) {
      if (request.headers['x-api-key'] !== API_KEY || fields.length > 1) return unauthorized();
    } else {
      user = this.userOfToken(request.headers.authorization);
      if (!user) return unauthorized();
    }
    const served: OperationRecord = {
      at: Date.now(),
      operation: operation.name?.value ?? fields.join(','),
      kind: operation.operation,
      variables: body.variables ?? {},
    };
    this.operations.push(served);
    const failure = fields
      .map((f) => [f, this.failures.get(f)?.shift()] as const)
      .find(([, m]) => m !== undefined);
    if (failure) {
      const [field, message] = failure;
      return sendJson(request, response, 200, {
        data: { [field]: null },
        errors: [{ path: [field], data: null, errorType: 'InjectedError', errorInfo: null, message }],
      });
    }
    const context: CallContext = { user };
    const rootValue = Object.fromEntries(
      Object.entries(this.resolvers).map(([name, fn]) => [
        name,
        (args: Record<string, unknown>) => {
          const hold = this.holds.take(name);
          const delay = this.delays.get(name)?.shift();
          if (delay !== undefined) served.delayedMs = delay;
          const answer = () => {
            const queued = this.answers.get(name)?.shift();
            if (!queued) return fn(args, context);
            if (queued.apply) fn(args, context);
            const value = queued.value;
            if (value && typeof value === 'object' && !Array.isArray(value) && !('sessionId' in value))
              if (typeof args.sessionId === 'string') return { sessionId: args.sessionId, ...value };
            return value;
          };
          const delayed = () =>
            delay === undefined ? answer() : new Promise((resolve) => setTimeout(resolve, delay)).then(answer);
          return hold ? hold.then(delayed) : delayed();
        },
      ]),
    );
    const result = await execute({
      schema: this.schema,
      document,
      rootValue,
      variableValues: body.variables ?? {},
      operationName: body.operationName,
    });
    sendJson(request, response, 200, {
      data: result.data ?? null,
      ...(result.errors
        ? {
            errors: result.errors.map((e: GraphQLError) => ({
              path: e.path,
              errorType: 'ResolverError',
              message: e.message,
            })),
          }
        : {}),
    });
  }

  private async control(op: string, request: IncomingMessage, response: ServerResponse) {
    const text = request.method === 'POST' ? await readBody(request) : '';
    let args: Record<string, unknown>;
    try {
      args = (text ? JSON.parse(text) : {}) as Record<string, unknown>;
    } catch {
      this.record(request, 'control', undefined, op);
      return sendJson(request, response, 400, { ok: false, message: 'The control body is not JSON' });
    }
    this.record(request, 'control', args, op);
    let value: unknown;
    try {
      value = this.runControl(op, args);
    } catch (e) {
      return sendJson(request, response, 400, { ok: false, message: (e as Error).message });
    }
    if (value === UNKNOWN_CONTROL)
      return sendJson(request, response, 404, { ok: false, message: `Unknown control ${op}` });
    sendJson(request, response, 200, { ok: true, value: value ?? null });
  }

  private runControl(op: string, args: Record<string, unknown>): unknown {
    const text = (key: string) => (typeof args[key] === 'string' ? (args[key] as string) : undefined);
    const count = (key: string, fallback: number) => (typeof args[key] === 'number' ? args[key] : fallback);
    const connection = text('connection');
    switch (op) {
      case 'region':
        return this.region();
      case 'region-config':
        return this.regionConfig();
      case 'seed-user':
        return this.seedUser(args as Parameters<FakeCloud['seedUser']>[0]);
      case 'seed-venue':
        return this.seedVenue(args as Parameters<FakeCloud['seedVenue']>[0]);
      case 'seed-session':
        return { sessionId: this.seedSession(args as Parameters<FakeCloud['seedSession']>[0]).sessionId };
      case 'last-code':
        return this.lastCode(text('username'));
      case 'publish':
        return this.publish(String(args.field), (args.payload ?? {}) as Record<string, unknown>);
      case 'drop-sockets':
        return this.dropSockets();
      case 'refuse-next-refresh':
        return this.refuseNextRefresh(count('count', 1));
      case 'expire-tokens':
        return this.expireTokens();
      case 'delay-acks':
        return this.delayAcks(Number(args.ms ?? 0));
      case 'fail-next':
        return this.failNext(String(args.field), text('message'));
      case 'requests':
        return this.requests.filter((r) => r.kind !== 'control');
      case 'tokens-for':
        return this.tokensFor(
          String(args.username),
          typeof args.lifetimeSeconds === 'number' ? args.lifetimeSeconds : undefined,
        );
      case 'operations':
        return this.operations;
      case 'script-workers':
        return this.scriptWorkers((args.answers ?? null) as Array<Partial<EcsStatus>> | null);
      case 'scale-ups':
        return this.scaleUps;
      case 'answer-next':
        if (!('value' in args)) throw new Error('answer-next needs a value (null included)');
        return this.answerNext(String(args.field), args.value, { apply: args.apply === true });
      case 'delay-next':
        return this.delayNext(String(args.field), Number(args.ms));
      case 'hold':
        if (args.count !== undefined && args.count !== null && typeof args.count !== 'number')
          throw new Error(`Bad count ${String(args.count)}`);
        if (args.ms !== undefined && typeof args.ms !== 'number') throw new Error(`Bad hold ${String(args.ms)}`);
        return this.holdAnswers(String(args.field ?? '*'), {
          ...(args.count !== undefined ? { count: args.count as number | null } : {}),
          ...(args.ms !== undefined ? { ms: args.ms as number } : {}),
        });
      case 'held':
        return this.heldCalls;
      case 'release-held':
        return this.releaseHeld();
      case 'end-session':
        return this.endSession(String(args.sessionId), { type: text('type'), reason: text('reason') });
      case 'push-translation':
        if (typeof args.sessionId !== 'string') throw new Error('push-translation needs a sessionId');
        return this.pushTranslation(args as TranslationPush);
      case 'audio-connections':
        return this.audio.connections;
      case 'audio-refused-requests':
        return this.audio.refusedRequests;
      case 'audio-refuse-tokens':
        return this.audio.refuseTokens(args.refuse !== false);
      case 'audio-ready-mode':
        return this.audio.setReadyMode(args.mode as ReadyMode);
      case 'audio-send-ready':
        return this.audio.sendReady(connection);
      case 'audio-emit':
        return this.audio.emit(String(args.event), args.payload, connection);
      case 'audio-disconnect':
        if (args.afterChunks !== undefined)
          return this.audio.disconnectAfterChunks(Number(args.afterChunks), connection);
        return this.audio.disconnect(connection);
      case 'audio-close-transport':
        return this.audio.closeTransport(connection);
      case 'audio-refuse-connections':
        return this.audio.refuseConnections(count('count', 1));
      default:
        return UNKNOWN_CONTROL;
    }
  }
}

const UNKNOWN_CONTROL = Symbol('unknown control');

const IDENTITY_OPERATIONS = [
  'InitiateAuth',
  'RespondToAuthChallenge',
  'GetTokensFromRefreshToken',
  'GetUser',
  'RevokeToken',
];

export function startFakeCloud(options?: FakeCloudOptions): Promise<FakeCloud> {
  return FakeCloud.start(options);
}
