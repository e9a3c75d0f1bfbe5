// The GraphQL API's realtime WebSocket protocol (subprotocol "graphql-ws"):
// connection_init/ack, keep-alive, start/start_ack, data, stop/complete and
// errors, authorized like the HTTP API.
import type { IncomingMessage } from 'node:http';
import {
  execute,
  getOperationAST,
  parse,
  validate,
  type DocumentNode,
  type FieldNode,
  type GraphQLSchema,
} from 'graphql';
import { WebSocketServer, type WebSocket } from 'ws';

export interface RealtimeAuth {
  /** Who a header object authorizes, or null when it authorizes nobody. */
  authorize(header: Record<string, unknown>): { user: unknown } | null;
}

interface Subscription {
  id: string;
  socket: WebSocket;
  field: string;
  args: Record<string, unknown>;
  document: DocumentNode;
  variables: Record<string, unknown>;
}

export interface RealtimeOptions {
  keepAliveMs: number;
  connectionTimeoutMs: number;
}

function decodeHeader(text: string): Record<string, unknown> | null {
  try {
    const parsed = JSON.parse(Buffer.from(text, 'base64').toString('utf8')) as unknown;
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The connection's authorization, from the "header-…" subprotocol or the older ?header= query. */
export function connectionHeader(request: IncomingMessage): Record<string, unknown> | null {
  const protocols = String(request.headers['sec-websocket-protocol'] ?? '')
    .split(',')
    .map((p) => p.trim());
  const fromProtocol = protocols.find((p) => p.startsWith('header-'));
  if (fromProtocol)
    return decodeHeader(fromProtocol.slice('header-'.length).replace(/-/g, '+').replace(/_/g, '/'));
  const query = new URL(request.url ?? '/', 'https://localhost').searchParams.get('header');
  return query ? decodeHeader(query) : null;
}

export class Realtime {
  readonly server: WebSocketServer;
  private readonly subscriptions = new Map<WebSocket, Map<string, Subscription>>();
  ackDelayMs = 0;
  /** Every message received, for tests that check the protocol. */
  readonly received: Array<{ type: string; id?: string; payload?: unknown }> = [];

  constructor(
    private readonly schema: GraphQLSchema,
    private readonly auth: RealtimeAuth,
    private readonly options: RealtimeOptions,
    private readonly record: (request: IncomingMessage) => void,
    private readonly onSubscribe: (operation: string, variables: Record<string, unknown>) => void = () => {},
  ) {
    this.server = new WebSocketServer({
      noServer: true,
      handleProtocols: (protocols) => (protocols.has('graphql-ws') ? 'graphql-ws' : false),
    });
    this.server.on('connection', (socket, request) => this.onConnection(socket, request));
  }

  get socketCount(): number {
    return this.server.clients.size;
  }

  /**
   * Drops every socket at once, as a network failure would. Their
   * subscriptions go with them now, not when each socket's close event comes
   * round: an update published meanwhile reaches nobody, and says so.
   */
  dropAll(): number {
    const n = this.server.clients.size;
    for (const socket of this.server.clients) {
      this.subscriptions.delete(socket);
      socket.terminate();
    }
    return n;
  }

  /**
   * Delivers one update to every subscription of the field whose arguments match `routing`
   * (by default the payload itself); answers how many it reached.
   */
  publish(
    field: string,
    payload: Record<string, unknown>,
    routing: Record<string, unknown> = payload,
  ): number {
    let delivered = 0;
    for (const sub of this.reached(field, routing)) {
      const result = execute({
        schema: this.schema,
        document: sub.document,
        rootValue: { [field]: payload },
        variableValues: sub.variables,
      }) as { data?: unknown; errors?: unknown };
      this.send(sub.socket, { id: sub.id, type: 'data', payload: { data: result.data ?? null } });
      delivered += 1;
    }
    return delivered;
  }

  /** How many subscriptions an update of the field routed by `routing` would reach now. */
  reach(field: string, routing: Record<string, unknown>): number {
    return this.reached(field, routing).length;
  }

  private reached(field: string, routing: Record<string, unknown>): Subscription[] {
    // A socket that is closing gets no update (`send`), so its subscriptions reach nobody.
    return [...this.subscriptions.entries()].flatMap(([socket, subs]) =>
      [...(socket.readyState === socket.OPEN ? subs.values() : [])].filter(
        (sub) =>
          sub.field === field &&
          Object.entries(sub.args).every(([k, v]) => v === null || v === undefined || routing[k] === v),
      ),
    );
  }

  close(): void {
    for (const socket of this.server.clients) socket.terminate();
    this.server.close();
  }

  private send(socket: WebSocket, message: unknown) {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
  }

  private later(fn: () => void) {
    if (this.ackDelayMs > 0) setTimeout(fn, this.ackDelayMs);
    else fn();
  }

  private onConnection(socket: WebSocket, request: IncomingMessage) {
    this.record(request);
    const header = connectionHeader(request);
    const authorized = header ? this.auth.authorize(header) : null;
    const subs = new Map<string, Subscription>();
    this.subscriptions.set(socket, subs);
    let keepAlive: NodeJS.Timeout | undefined;
    socket.on('close', () => {
      clearInterval(keepAlive);
      this.subscriptions.delete(socket);
    });
    socket.on('message', (raw) => {
      let message: { type?: string; id?: string; payload?: Record<string, unknown> };
      try {
        message = JSON.parse(String(raw)) as typeof message;
      } catch {
        return;
      }
      this.received.push({ type: String(message.type), id: message.id, payload: message.payload });
      switch (message.type) {
        case 'connection_init':
          if (!authorized) {
            this.send(socket, {
              type: 'connection_error',
              payload: {
                errors: [
                  {
                    errorType: 'UnauthorizedException',
                    errorCode: 401,
                    message: 'You are not authorized to make this call.',
                  },
                ],
              },
            });
            socket.close(1000);
            return;
          }
          this.later(() => {
            this.send(socket, {
              type: 'connection_ack',
              payload: { connectionTimeoutMs: this.options.connectionTimeoutMs },
            });
            keepAlive = setInterval(() => this.send(socket, { type: 'ka' }), this.options.keepAliveMs);
            this.send(socket, { type: 'ka' });
          });
          return;
        case 'start':
          this.start(socket, subs, message.id ?? '', message.payload ?? {});
          return;
        case 'stop':
          if (message.id && subs.delete(message.id)) this.send(socket, { type: 'complete', id: message.id });
          return;
        default:
          return;
      }
    });
  }

  private start(
    socket: WebSocket,
    subs: Map<string, Subscription>,
    id: string,
    payload: Record<string, unknown>,
  ) {
    const fail = (errorType: string, message: string) =>
      this.send(socket, { id, type: 'error', payload: { errors: [{ errorType, message }] } });
    const extensions = (payload.extensions ?? {}) as Record<string, unknown>;
    const authorization = (extensions.authorization ?? {}) as Record<string, unknown>;
    if (!this.auth.authorize(authorization)) {
      fail('UnauthorizedException', 'You are not authorized to make this call.');
      return;
    }
    let request: { query?: string; variables?: Record<string, unknown> };
    try {
      request = JSON.parse(String(payload.data ?? '')) as typeof request;
    } catch {
      fail('MalformedHttpRequestException', 'The subscription payload is not JSON.');
      return;
    }
    let document: DocumentNode;
    try {
      document = parse(String(request.query ?? ''));
    } catch (error) {
      fail('GraphQLError', (error as Error).message);
      return;
    }
    const errors = validate(this.schema, document);
    const operation = getOperationAST(document);
    if (errors.length > 0 || !operation || operation.operation !== 'subscription') {
      fail('ValidationError', errors[0]?.message ?? 'Not a subscription operation.');
      return;
    }
    const field = operation.selectionSet.selections[0] as FieldNode;
    const variables = request.variables ?? {};
    const args: Record<string, unknown> = {};
    for (const arg of field.arguments ?? []) {
      args[arg.name.value] =
        arg.value.kind === 'Variable'
          ? variables[arg.value.name.value]
          : (arg.value as { value?: unknown }).value;
    }
    subs.set(id, { id, socket, field: field.name.value, args, document, variables });
    this.onSubscribe(operation.name?.value ?? field.name.value, variables);
    this.later(() => this.send(socket, { id, type: 'start_ack' }));
  }
}
