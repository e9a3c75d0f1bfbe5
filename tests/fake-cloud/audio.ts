// The audio ingest server: Socket.IO (the real `socket.io` server) on the fake
// cloud's own HTTPS port, WebSocket only, namespace "/audio". It checks the
// ID token of every namespace connection, answers "audio-ready" after the
// stream's "audio-metadata", records each connection in full and offers the
// failures a real ingest server can produce.
import type { Server as HttpsServer } from 'node:https';
import { Server, type Socket } from 'socket.io';
import type { IdTokenCheck } from './identity';

export const AUDIO_NAMESPACE = '/audio';
/** Engine.IO's default request path; upgrades under it belong to the ingest server. */
export const ENGINE_PATH = '/socket.io/';

/** When "audio-ready" follows "audio-metadata": at once, after that many milliseconds, or not by itself. */
export type ReadyMode = 'immediate' | 'never' | number;

/** Which connections a control acts on: one connection id, or every open connection when absent. */
export type AudioTarget = string | undefined;

export interface AudioEventRecord {
  at: number;
  direction: 'in' | 'out';
  event: string;
  /** The first argument; for "audio-chunk" only its length, `{ bytes }`. */
  payload?: unknown;
}

export interface AudioChunkRecord {
  at: number;
  bytes: number;
  binary: boolean;
  /** Root mean square of the Int16 little-endian samples, in sample units; null for a non-binary chunk. */
  rms: number | null;
  /** The first two samples (tests number their frames there); empty for a non-binary chunk. */
  first: number[];
  /** How many samples of digital silence (exact zeros) open and close the chunk; 0 for a non-binary chunk. */
  silentHead: number;
  silentTail: number;
  /** Arrived before "audio-ready" went out on this connection. */
  beforeReady: boolean;
}

export interface AudioConnectionRecord {
  /** The Socket.IO socket id; the handle for targeted controls. */
  id: string;
  openedAt: number;
  /** The handshake's `auth.token`, checked as an ID token of this cloud. */
  token: IdTokenCheck;
  /** Whether the namespace took the connection. */
  accepted: boolean;
  /** Why it was refused: the token's fault, or "tokens refused" while the control refuses every token. */
  refusal: string | null;
  /** Every event of the connection in order, both directions. */
  events: AudioEventRecord[];
  metadata: unknown;
  metadataAt: number | null;
  readyAt: number | null;
  /** The wait the ready mode set after "audio-metadata" before "audio-ready"; null when none was set. */
  readyDelayMs: number | null;
  chunks: AudioChunkRecord[];
  endedAt: number | null;
  /** Socket.IO's disconnect reason as the server saw it ("client namespace disconnect", "server namespace disconnect", "transport close", "forced close", …), or "refused". */
  endReason: string | null;
}

interface ChunkRule {
  left: number;
  target: AudioTarget;
}

function isBinary(value: unknown): value is Buffer | ArrayBuffer | ArrayBufferView {
  return Buffer.isBuffer(value) || value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

function asBuffer(value: Buffer | ArrayBuffer | ArrayBufferView): Buffer {
  if (Buffer.isBuffer(value)) return value;
  if (value instanceof ArrayBuffer) return Buffer.from(value);
  return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
}

/** What one "audio-chunk" argument was, measured; an odd trailing byte is no sample. */
export function measureChunk(value: unknown): Omit<AudioChunkRecord, 'at' | 'beforeReady'> {
  if (!isBinary(value)) {
    const text = typeof value === 'string' ? value : (JSON.stringify(value) ?? '');
    return { bytes: Buffer.byteLength(text), binary: false, rms: null, first: [], silentHead: 0, silentTail: 0 };
  }
  const buffer = asBuffer(value);
  const samples = Math.floor(buffer.length / 2);
  let sum = 0;
  for (let i = 0; i < samples; i += 1) {
    const s = buffer.readInt16LE(i * 2);
    sum += s * s;
  }
  const first: number[] = [];
  for (let i = 0; i < Math.min(2, samples); i += 1) first.push(buffer.readInt16LE(i * 2));
  let silentHead = 0;
  while (silentHead < samples && buffer.readInt16LE(silentHead * 2) === 0) silentHead += 1;
  let silentTail = 0;
  while (silentTail < samples && buffer.readInt16LE((samples - 1 - silentTail) * 2) === 0) silentTail += 1;
  return {
    bytes: buffer.length,
    binary: true,
    rms: samples ? Math.sqrt(sum / samples) : 0,
    first,
    silentHead,
    silentTail,
  };
}

// A tone crosses zero in a sample or two; more zeros in a row than this are silence.
const SILENCE_EDGE = 16;

/**
 * The indices of the silent chunks (every sample zero) of a stream that
 * plays a tone throughout which no stall explains. A starved audio thread
 * fills what it missed with digital silence, in render quanta of its own,
 * so such a gap starts or ends inside a chunk: the one before it ends in
 * silence, or the one after it opens in silence. A chunk lost or zeroed
 * whole by the capture lies between chunks of tone from edge to edge.
 * The first `skip` chunks may hold the silence before the microphone's
 * first samples.
 */
export function unexplainedSilence(chunks: readonly AudioChunkRecord[], skip = 2): number[] {
  const silent = (c: AudioChunkRecord | undefined) => c !== undefined && c.rms === 0;
  const found: number[] = [];
  for (let i = skip; i < chunks.length; i += 1) {
    if (!silent(chunks[i])) continue;
    let start = i;
    while (start > 0 && silent(chunks[start - 1])) start -= 1;
    let end = i;
    while (end < chunks.length - 1 && silent(chunks[end + 1])) end += 1;
    const before = chunks[start - 1];
    const after = chunks[end + 1];
    // A run at the end of what was taken may end in the next chunk, not yet here.
    const explained =
      (before !== undefined && before.silentTail >= SILENCE_EDGE) ||
      (after !== undefined && after.silentHead >= SILENCE_EDGE) ||
      after === undefined;
    if (!explained) found.push(i);
  }
  return found;
}

export class AudioIngest {
  readonly io: Server;
  /** Every namespace connection attempt, in order, refused ones included. */
  readonly connections: AudioConnectionRecord[] = [];
  /** Engine.IO connections refused by `refuseConnections`. */
  readonly refusedRequests: Array<{ at: number; url: string }> = [];
  private readonly sockets = new Map<string, Socket>();
  private readonly readyTimers = new Map<string, NodeJS.Timeout>();
  private chunkRules: ChunkRule[] = [];
  private readyMode: ReadyMode = 'immediate';
  private refusingTokens = false;
  private refuseLeft = 0;

  constructor(
    server: HttpsServer,
    private readonly checkToken: (token: unknown) => IdTokenCheck,
  ) {
    this.io = new Server(server, {
      path: ENGINE_PATH,
      transports: ['websocket'],
      serveClient: false,
      // The cloud's own upgrade handler ends the upgrades that nobody owns.
      destroyUpgrade: false,
      allowRequest: (request, callback) => {
        if (this.refuseLeft > 0) {
          this.refuseLeft -= 1;
          this.refusedRequests.push({ at: Date.now(), url: request.url ?? '' });
          callback('Connection refused', false);
          return;
        }
        callback(null, true);
      },
    });
    const nsp = this.io.of(AUDIO_NAMESPACE);
    nsp.use((socket, next) => {
      const token = this.checkToken((socket.handshake.auth as { token?: unknown } | undefined)?.token);
      const refusal = this.refusingTokens ? 'tokens refused' : token.valid ? null : token.reason;
      const record: AudioConnectionRecord = {
        id: socket.id,
        openedAt: Date.now(),
        token,
        accepted: refusal === null,
        refusal,
        events: [],
        metadata: null,
        metadataAt: null,
        readyAt: null,
        readyDelayMs: null,
        chunks: [],
        endedAt: refusal === null ? null : Date.now(),
        endReason: refusal === null ? null : 'refused',
      };
      this.connections.push(record);
      if (refusal !== null) {
        next(Object.assign(new Error('Unauthorized'), { data: { code: 'UNAUTHORIZED', message: refusal } }));
        return;
      }
      next();
    });
    nsp.on('connection', (socket) => this.onConnection(socket));
  }

  /** The record of a connection by its id. */
  connection(id: string): AudioConnectionRecord | undefined {
    return this.connections.find((c) => c.id === id);
  }

  /** Accepted connections that are still open. */
  get open(): AudioConnectionRecord[] {
    return this.connections.filter((c) => this.sockets.has(c.id));
  }

  // --- controls ---

  /** From now on every token is refused (true) or checked again (false). */
  refuseTokens(refuse = true): void {
    this.refusingTokens = refuse;
  }

  /** How later "audio-metadata" is answered; a connection already waiting keeps its timer. */
  setReadyMode(mode: ReadyMode): void {
    if (mode !== 'immediate' && mode !== 'never' && !(typeof mode === 'number' && mode >= 0))
      throw new Error(`Bad ready mode ${String(mode)}`);
    this.readyMode = mode;
  }

  /** Sends "audio-ready" now to target connections that announced their stream and are not ready yet. */
  sendReady(target?: AudioTarget): number {
    return this.targets(target)
      .filter(([record]) => record.metadataAt !== null && record.readyAt === null)
      .map(([record, socket]) => this.ready(record, socket)).length;
  }

  /** Emits an event, such as "error" or "soniox-error", with one payload to the target connections. */
  emit(event: string, payload: unknown, target?: AudioTarget): number {
    return this.targets(target).map(([, socket]) => socket.emit(event, payload)).length;
  }

  /** Disconnects the target connections server-side now; the client sees "io server disconnect". */
  disconnect(target?: AudioTarget): number {
    return this.targets(target).map(([, socket]) => socket.disconnect(true)).length;
  }

  /**
   * Disconnects server-side the connection that brings the `count`-th "audio-chunk" counted from now
   * (over every connection, or only the target one's), once.
   */
  disconnectAfterChunks(count: number, target?: AudioTarget): void {
    if (!Number.isInteger(count) || count < 1) throw new Error(`Bad chunk count ${String(count)}`);
    this.chunkRules.push({ left: count, target });
  }

  /** Closes the target connections' transport under the namespace; the client sees "transport close" and reconnects. */
  closeTransport(target?: AudioTarget): number {
    return this.targets(target).map(([, socket]) => socket.conn.close()).length;
  }

  /** Refuses the next `count` Engine.IO connections (HTTP 403 on the upgrade), first ones and reconnections alike. */
  refuseConnections(count: number): void {
    if (!Number.isInteger(count) || count < 0) throw new Error(`Bad connection count ${String(count)}`);
    this.refuseLeft = count;
  }

  /** Ends every connection ("server shutting down"), the engine and the HTTPS server it is attached to. */
  async close(): Promise<void> {
    for (const timer of this.readyTimers.values()) clearTimeout(timer);
    this.readyTimers.clear();
    await this.io.close();
  }

  // --- protocol ---

  private targets(target: AudioTarget): Array<[AudioConnectionRecord, Socket]> {
    const chosen = target === undefined ? [...this.sockets.keys()] : [target];
    if (target !== undefined && !this.sockets.has(target))
      throw new Error(`No open audio connection ${target}`);
    return chosen.map((id) => [this.connection(id)!, this.sockets.get(id)!]);
  }

  private ready(record: AudioConnectionRecord, socket: Socket) {
    clearTimeout(this.readyTimers.get(record.id));
    this.readyTimers.delete(record.id);
    if (record.readyAt !== null) return;
    record.readyAt = Date.now();
    socket.emit('audio-ready');
  }

  private onConnection(socket: Socket) {
    const record = this.connection(socket.id)!;
    this.sockets.set(socket.id, socket);
    socket.onAnyOutgoing((event: string, ...args: unknown[]) =>
      record.events.push({ at: Date.now(), direction: 'out', event, payload: args[0] }),
    );
    socket.onAny((event: string, ...args: unknown[]) => {
      const at = Date.now();
      if (event === 'audio-chunk') {
        const measured = measureChunk(args[0]);
        record.events.push({ at, direction: 'in', event, payload: { bytes: measured.bytes } });
        record.chunks.push({ at, ...measured, beforeReady: record.readyAt === null });
        this.countChunk(record, socket);
        return;
      }
      record.events.push({ at, direction: 'in', event, payload: args[0] });
      if (event === 'audio-metadata' && record.metadataAt === null) {
        record.metadata = args[0] ?? null;
        record.metadataAt = at;
        const mode = this.readyMode;
        if (mode === 'immediate') this.ready(record, socket);
        else if (typeof mode === 'number') {
          record.readyDelayMs = mode;
          this.readyTimers.set(
            record.id,
            setTimeout(() => this.ready(record, socket), mode),
          );
        }
      }
    });
    socket.on('disconnect', (reason) => {
      clearTimeout(this.readyTimers.get(record.id));
      this.readyTimers.delete(record.id);
      this.sockets.delete(socket.id);
      record.endedAt = Date.now();
      record.endReason = reason;
    });
  }

  private countChunk(record: AudioConnectionRecord, socket: Socket) {
    let hit = false;
    for (const rule of this.chunkRules) {
      if (rule.target !== undefined && rule.target !== record.id) continue;
      rule.left -= 1;
      if (rule.left === 0) hit = true;
    }
    this.chunkRules = this.chunkRules.filter((r) => r.left > 0);
    if (hit) socket.disconnect(true);
  }
}
