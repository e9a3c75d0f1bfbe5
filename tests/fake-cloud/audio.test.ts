// The fake cloud's audio ingest server against the real Socket.IO client (the
// version the web UI pins), in Node, trusting the fake's certificate.
import { get } from 'node:https';
import { io, type ManagerOptions, type Socket, type SocketOptions } from 'socket.io-client';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { measureChunk, unexplainedSilence, type AudioChunkRecord } from './audio';
import { waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const HOST = 'host@example.org';
const METADATA = { sessionId: 's1', language: 'en', connectionId: 'c1', sampleRate: 48000 };

let cloud: FakeCloud;
let foreign: FakeCloud;
const open: Socket[] = [];

type Logged = [event: string, payload: unknown];

/** A client as the audio transport makes it, announcing its stream on every connection. */
function connect(
  token: string | undefined,
  options: Partial<ManagerOptions & SocketOptions> & { announce?: boolean } = {},
) {
  const { announce = true, ...rest } = options;
  const socket = io(`${cloud.region().audioUrl}/audio`, {
    transports: ['websocket'],
    upgrade: false,
    ca: cloud.certificate.cert,
    auth: token === undefined ? {} : { token },
    forceNew: true,
    reconnectionAttempts: 3,
    // Short waits keep the tests quick; the server does not see them.
    reconnectionDelay: 50,
    reconnectionDelayMax: 100,
    ...rest,
  });
  open.push(socket);
  const log: Logged[] = [];
  socket.onAny((event: string, payload: unknown) => log.push([event, payload]));
  for (const event of ['connect', 'disconnect', 'connect_error'])
    socket.on(event, (payload: unknown) => log.push([event, payload]));
  socket.io.on('reconnect_failed', () => log.push(['reconnect_failed', null]));
  if (announce) socket.on('connect', () => socket.emit('audio-metadata', METADATA));
  const seen = (event: string, times = 1) => log.filter(([e]) => e === event).length >= times;
  return { socket, log, seen };
}

/** One frame of 4096 Int16 samples: a sine of this amplitude, eight periods, the frame's number in sample 0. */
function sineFrame(amplitude: number, frame: number): ArrayBuffer {
  const samples = new Int16Array(4096);
  for (let i = 0; i < samples.length; i += 1)
    samples[i] = Math.round(amplitude * Math.sin((2 * Math.PI * 8 * i) / samples.length));
  samples[0] = frame;
  return samples.buffer;
}

const idToken = () => cloud.tokensFor(HOST).IdToken;
const lastRecord = () => cloud.audio.connections.at(-1)!;

beforeAll(async () => {
  cloud = await startFakeCloud();
  foreign = await startFakeCloud({ certificate: cloud.certificate });
  cloud.seedUser({ username: HOST });
  foreign.seedUser({ username: HOST });
});

afterEach(() => {
  for (const socket of open.splice(0)) socket.disconnect();
  cloud.audio.setReadyMode('immediate');
  cloud.audio.refuseTokens(false);
  cloud.audio.refuseConnections(0);
});

afterAll(async () => {
  await cloud?.close();
  await foreign?.close();
});

describe('audio ingest handshake', () => {
  it.each([
    { name: 'no token', token: () => undefined, reason: 'missing', valid: false },
    {
      name: 'a token of another cloud',
      token: () => foreign.tokensFor(HOST).IdToken,
      reason: 'not issued here',
      valid: false,
    },
    { name: 'a malformed token', token: () => 'not-a-token', reason: 'not issued here', valid: false },
    {
      name: 'an access token',
      token: () => cloud.tokensFor(HOST).AccessToken,
      reason: 'not an ID token',
      valid: false,
    },
    {
      name: 'an expired ID token',
      token: () => cloud.tokensFor(HOST, -5).IdToken,
      reason: 'expired',
      valid: false,
    },
    { name: 'a good token while tokens are refused', token: idToken, reason: 'tokens refused', valid: true },
  ])('refuses $name with connect_error', async ({ token, reason, valid }) => {
    if (reason === 'tokens refused') cloud.audio.refuseTokens();
    const client = connect(token());
    await waitFor(() => client.seen('connect_error'), 10_000, 'connect_error');
    const error = client.log.find(([e]) => e === 'connect_error')![1] as Error & { data?: unknown };
    expect({ message: error.message, data: error.data }).toEqual({
      message: 'Unauthorized',
      data: { code: 'UNAUTHORIZED', message: reason },
    });
    expect(client.seen('connect')).toBe(false);
    expect(lastRecord()).toMatchObject({
      accepted: false,
      refusal: reason,
      token: { valid },
      endReason: 'refused',
      events: [],
    });
  });

  // `readyAfter`: the wait set before "audio-ready", or null when only the control readies it.
  it.each([
    { mode: 'immediate' as const, announce: true, readyAfter: 0 },
    { mode: 300, announce: true, readyAfter: 300 },
    { mode: 'never' as const, announce: true, readyAfter: null },
    { mode: 'immediate' as const, announce: false, readyAfter: null },
  ])(
    'answers audio-ready only after audio-metadata (mode $mode, announced $announce)',
    async ({ mode, announce, readyAfter }) => {
      cloud.audio.setReadyMode(mode);
      const client = connect(idToken(), { announce });
      await waitFor(() => client.seen('connect'), 10_000, 'connect');
      const record = cloud.audio.connection(client.socket.id!)!;
      expect(record).toMatchObject({ accepted: true, token: { valid: true, username: HOST } });
      if (readyAfter === null) {
        await new Promise((r) => setTimeout(r, 400));
        expect(client.seen('audio-ready')).toBe(false);
        // Nothing is ready without the stream's announcement; once announced, the control readies it.
        expect(cloud.audio.sendReady()).toBe(announce ? 1 : 0);
        if (!announce) return;
      }
      await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
      expect(record.metadata).toEqual(METADATA);
      expect(record.events.map((e) => [e.direction, e.event])).toEqual([
        ['in', 'audio-metadata'],
        ['out', 'audio-ready'],
      ]);
      expect(record.metadataAt).not.toBeNull();
      expect(record.readyAt).toBeGreaterThanOrEqual(record.metadataAt!);
      expect(record.readyDelayMs).toBe(readyAfter === 0 ? null : readyAfter);
      // The wait itself, by the stand-in's stamps of what came in and went
      // out: a timer keeps at least its delay (a millisecond of the wall
      // clock's rounding aside).
      const [announced, answered] = record.events.map((e) => e.at);
      if (readyAfter) expect(answered! - announced!).toBeGreaterThanOrEqual(readyAfter - 1);
    },
  );
});

describe('audio chunks', () => {
  it('measures every chunk: length, binary, RMS, first samples and whether it beat audio-ready', async () => {
    cloud.audio.setReadyMode('never');
    const client = connect(idToken());
    await waitFor(() => client.seen('connect'), 10_000, 'connect');
    const amplitude = 12_000;
    client.socket.emit('audio-chunk', sineFrame(amplitude, 1));
    await waitFor(() => lastRecord().chunks.length === 1, 10_000, 'first chunk');
    cloud.audio.sendReady(client.socket.id);
    await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
    client.socket.emit('audio-chunk', sineFrame(amplitude, 2));
    client.socket.emit('audio-chunk', sineFrame(amplitude / 4, 3));
    client.socket.emit('audio-chunk', [1, 2, 3]);
    await waitFor(() => lastRecord().chunks.length === 4, 10_000, 'chunks');

    const chunks = lastRecord().chunks;
    const second = Math.round(amplitude * Math.sin((2 * Math.PI * 8) / 4096));
    expect(
      chunks.map(({ bytes, binary, first, beforeReady }) => ({ bytes, binary, first, beforeReady })),
    ).toEqual([
      { bytes: 8192, binary: true, first: [1, second], beforeReady: true },
      { bytes: 8192, binary: true, first: [2, second], beforeReady: false },
      {
        bytes: 8192,
        binary: true,
        first: [3, Math.round((amplitude / 4) * Math.sin((2 * Math.PI * 8) / 4096))],
        beforeReady: false,
      },
      { bytes: 7, binary: false, first: [], beforeReady: false },
    ]);
    expect(chunks[0]!.rms).toBeCloseTo(amplitude / Math.SQRT2, -1);
    expect(chunks[2]!.rms).toBeCloseTo(amplitude / 4 / Math.SQRT2, -1);
    expect(chunks[3]!.rms).toBeNull();
    expect(chunks.every((c, i) => i === 0 || c.at >= chunks[i - 1]!.at)).toBe(true);
    expect(
      lastRecord()
        .events.filter((e) => e.event === 'audio-chunk')
        .map((e) => e.payload),
    ).toEqual([{ bytes: 8192 }, { bytes: 8192 }, { bytes: 8192 }, { bytes: 7 }]);
    expect(chunks.map(({ silentHead, silentTail }) => [silentHead, silentTail])).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
      [0, 0],
    ]);
  });
});

describe('silence in a toned stream', () => {
  it('counts the exact zeros that open and close a chunk', () => {
    const samples = new Int16Array(4096).fill(7);
    samples.fill(0, 0, 100);
    samples.fill(0, 4046);
    expect(measureChunk(Buffer.from(samples.buffer))).toMatchObject({ silentHead: 100, silentTail: 50 });
    expect(measureChunk(Buffer.alloc(8192))).toMatchObject({ rms: 0, silentHead: 4096, silentTail: 4096 });
  });

  // t: tone edge to edge; 0: silent throughout; ']': tone ending in silence; '[': silence then tone.
  const chunk = (kind: string): AudioChunkRecord => ({
    at: 0,
    bytes: 8192,
    binary: true,
    rms: kind === '0' ? 0 : 1000,
    first: [],
    beforeReady: false,
    silentHead: kind === '0' ? 4096 : kind === '[' ? 200 : 0,
    silentTail: kind === '0' ? 4096 : kind === ']' ? 200 : 0,
  });
  it.each([
    { stream: 'tttttt', unexplained: [] },
    { stream: '00tttt', unexplained: [] },
    { stream: 'tt]00[t', unexplained: [] },
    { stream: 'tt]0tt', unexplained: [] },
    { stream: 'ttt0[t', unexplained: [] },
    { stream: 'tttt00', unexplained: [] },
    { stream: 'tt0tt', unexplained: [2] },
    { stream: 'tt0t0t0t', unexplained: [2, 4, 6] },
    { stream: 'ttt00tt', unexplained: [3, 4] },
  ])('$stream: silence no stall explains at $unexplained', ({ stream, unexplained }) => {
    expect(unexplainedSilence([...stream].map(chunk))).toEqual(unexplained);
  });
});

describe('audio failures', () => {
  it.each(['error', 'soniox-error'])('emits "%s" with its payload', async (event) => {
    const client = connect(idToken());
    await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
    const payload = { code: 'QUOTA', message: 'Out of minutes' };
    expect(cloud.audio.emit(event, payload, client.socket.id)).toBe(1);
    await waitFor(() => client.seen(event), 10_000, event);
    expect(client.log.find(([e]) => e === event)![1]).toEqual(payload);
    expect(client.socket.connected).toBe(true);
  });

  it.each([
    { name: 'now', afterChunks: undefined },
    { name: 'after 3 chunks', afterChunks: 3 },
  ])('disconnects server-side $name: the client sees "io server disconnect"', async ({ afterChunks }) => {
    const client = connect(idToken());
    await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
    const id = client.socket.id!;
    if (afterChunks === undefined) expect(cloud.audio.disconnect(id)).toBe(1);
    else {
      cloud.audio.disconnectAfterChunks(afterChunks);
      for (let frame = 1; frame <= 5; frame += 1) client.socket.emit('audio-chunk', sineFrame(1000, frame));
    }
    await waitFor(() => client.seen('disconnect'), 10_000, 'disconnect');
    expect(client.log.find(([e]) => e === 'disconnect')![1]).toBe('io server disconnect');
    const record = cloud.audio.connection(id)!;
    expect(record.endReason).toBe('server namespace disconnect');
    expect(record.chunks.map((c) => c.first[0])).toEqual(afterChunks ? [1, 2, 3] : []);
    await new Promise((r) => setTimeout(r, 300));
    expect(cloud.audio.connections.at(-1)!.id).toBe(id);
  });

  it('closes the transport: the client reconnects and announces its stream first on the new connection', async () => {
    const client = connect(idToken());
    await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
    const firstId = client.socket.id!;
    expect(cloud.audio.closeTransport()).toBe(1);
    await waitFor(() => client.seen('audio-ready', 2), 10_000, 'second audio-ready');
    expect(client.log.find(([e]) => e === 'disconnect')![1]).toBe('transport close');
    const [first, second] = cloud.audio.connections.slice(-2);
    expect(first!.id).toBe(firstId);
    expect(first!.endReason).toBe('forced close');
    expect(second!.id).toBe(client.socket.id);
    expect(second!.events[0]).toMatchObject({ direction: 'in', event: 'audio-metadata', payload: METADATA });
    expect(second!.metadataAt).toBeLessThanOrEqual(second!.readyAt!);
  });

  it('refuses the next Engine.IO connections: a reconnecting client ends in reconnect_failed', async () => {
    const client = connect(idToken());
    await waitFor(() => client.seen('audio-ready'), 10_000, 'audio-ready');
    const records = cloud.audio.connections.length;
    const refusedBefore = cloud.audio.refusedRequests.length;
    cloud.audio.refuseConnections(3);
    cloud.audio.closeTransport();
    await waitFor(() => client.seen('reconnect_failed'), 20_000, 'reconnect_failed');
    expect(cloud.audio.refusedRequests.length - refusedBefore).toBe(3);
    expect(cloud.audio.connections.length).toBe(records);

    // The next connection is taken again.
    const next = connect(idToken());
    await waitFor(() => next.seen('audio-ready'), 10_000, 'audio-ready after the refusals');
  });

  it('refuses a first connection with connect_error', async () => {
    cloud.audio.refuseConnections(1);
    const client = connect(idToken(), { reconnection: false });
    await waitFor(() => client.seen('connect_error'), 10_000, 'connect_error');
    expect(client.seen('connect')).toBe(false);
  });
});

describe('routing of the shared port', () => {
  it('serves the engine over WebSocket only and ends upgrades nobody owns', async () => {
    const polling = await new Promise<number>((resolve, reject) =>
      get(`${cloud.url}/socket.io/?EIO=4&transport=polling`, { ca: cloud.certificate.cert }, (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      }).on('error', reject),
    );
    expect(polling).toBe(400);
    const stray = new WebSocket(`${cloud.url.replace('https', 'wss')}/elsewhere`, {
      ca: cloud.certificate.cert,
    });
    const outcome = await new Promise<string>((resolve) => {
      stray.once('open', () => resolve('open'));
      stray.once('error', () => resolve('refused'));
    });
    expect(outcome).toBe('refused');
  });
});
