// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import type { TimerHandle } from '../foundation/timers';
import {
  createAudioPipeline,
  normalizeAudioError,
  type AudioConnectParams,
  type AudioPipelineDeps,
  type AudioTransportError,
} from './audioPipeline';
import { adaptSocketFactory, type AudioSocketOptions, type ClientSocket } from './audioSocket';
import { QuitProtection } from './quitProtection';

type Handler = (...args: unknown[]) => void;

/** A client socket that behaves as the real one where the transport depends on it. */
class FakeSocket implements ClientSocket {
  readonly handlers = new Map<string, Handler[]>();
  readonly managerHandlers = new Map<string, Handler[]>();
  readonly emitted: Array<[string, unknown]> = [];
  sendBuffer: unknown[] = [];
  active = true;
  closed = false;
  /** Between an expired ping and "disconnect" the client buffers emits. */
  pingExpired = false;
  readonly io = { on: (event: string, handler: Handler) => add(this.managerHandlers, event, handler) };

  constructor(
    readonly url: string,
    readonly options: AudioSocketOptions,
  ) {}

  on(event: string, handler: Handler) {
    add(this.handlers, event, handler);
  }

  emit(event: string, ...args: unknown[]) {
    if (this.pingExpired) this.sendBuffer.push([event, args[0]]);
    else this.emitted.push([event, args[0]]);
  }

  disconnect() {
    this.closed = true;
    this.active = false;
    this.fire('disconnect', 'io client disconnect');
  }

  fire(event: string, ...args: unknown[]) {
    if (event === 'connect') {
      // The client flushes what it buffered before it tells anyone it is connected.
      this.pingExpired = false;
      for (const packet of this.sendBuffer.splice(0)) this.emitted.push(packet as [string, unknown]);
    }
    for (const handler of this.handlers.get(event) ?? []) handler(...args);
  }

  fireManager(event: string) {
    for (const handler of this.managerHandlers.get(event) ?? []) handler();
  }

  sent(event: string) {
    return this.emitted.filter(([name]) => name === event).map(([, payload]) => payload);
  }
}

function add(map: Map<string, Handler[]>, event: string, handler: Handler) {
  map.set(event, [...(map.get(event) ?? []), handler]);
}

function fakeTimers() {
  let now = 0;
  let nextId = 1;
  const pending = new Map<number, { at: number; callback: () => void; delayMs: number }>();
  return {
    startTimeout: (callback: () => void, delayMs: number) => {
      pending.set(nextId, { at: now + delayMs, callback, delayMs });
      return nextId++ as unknown as TimerHandle;
    },
    stopTimeout: (handle: TimerHandle) => void pending.delete(handle as unknown as number),
    delays: () => [...pending.values()].map((timer) => timer.delayMs),
    advance(ms: number) {
      now += ms;
      for (const [id, timer] of [...pending].sort(([, a], [, b]) => a.at - b.at)) {
        if (timer.at > now || !pending.has(id)) continue;
        pending.delete(id);
        timer.callback();
      }
    },
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const PARAMS: AudioConnectParams = {
  audioUrl: 'https://audio.example.org',
  sessionId: 's-1',
  language: 'en',
  connectionId: 'c-1',
  sampleRate: 48000,
};
const TOKEN = 'id-token-secret';

function setup(deps: Partial<AudioPipelineDeps> = {}) {
  const sockets: FakeSocket[] = [];
  const errors: AudioTransportError[] = [];
  const failures: AudioTransportError[] = [];
  const states: string[] = [];
  const commands: boolean[] = [];
  const timers = fakeTimers();
  const quitProtection = new QuitProtection();
  const pipeline = createAudioPipeline({
    socketFactory: adaptSocketFactory((url, options) => {
      const socket = new FakeSocket(url, options);
      sockets.push(socket);
      return socket;
    }),
    getIdToken: async () => TOKEN,
    onError: (error) => errors.push(error),
    invoke: async (_name, args) => void commands.push(args.protected as boolean),
    startTimeout: timers.startTimeout,
    stopTimeout: timers.stopTimeout,
    quitProtection,
    ...deps,
  });
  pipeline.onTransportFailure((failure) => failures.push(failure));
  pipeline.onTransportStateChange((state) => states.push(state));

  /** Starts a connect and records its answer once it settles. */
  const start = (params: AudioConnectParams = PARAMS) => {
    const outcome: { answer: boolean | 'pending' } = { answer: 'pending' };
    const done = pipeline.connect(params).then((answer) => (outcome.answer = answer));
    return { outcome, done };
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const last = () => sockets.at(-1)!;
  const chunk = (n: number) => new Int16Array([n]).buffer;
  const chunksSent = (socket = last()) =>
    socket.sent('audio-chunk').map((buffer) => new Int16Array(buffer as ArrayBuffer)[0]);

  /** Connected and ready on the first connection. */
  const ready = async () => {
    const connecting = start();
    await flush();
    last().fire('connect');
    last().fire('audio-ready');
    await connecting.done;
    return connecting;
  };
  /** Ready once, then the transport dropped and the client is reconnecting. */
  const reconnecting = async () => {
    const connecting = await ready();
    last().fire('disconnect', 'transport close');
    return connecting;
  };
  return {
    pipeline,
    sockets,
    errors,
    failures,
    states,
    commands,
    timers,
    quitProtection,
    start,
    flush,
    last,
    chunk,
    chunksSent,
    ready,
    reconnecting,
  };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('audio transport failures', () => {
  const E = (code: string, message = code) => ({ code, message });
  type Stage = 'pending' | 'ready' | 'reconnecting';
  type Harness = ReturnType<typeof setup>;
  const rows: Array<{
    name: string;
    stage: Stage;
    act: (h: Harness) => void;
    errors: AudioTransportError[];
    failures: AudioTransportError[];
    answer?: boolean | 'pending';
    closed: boolean;
  }> = [
    {
      name: 'no audio-ready within 10000 ms of making the socket',
      stage: 'pending',
      act: (h) => h.timers.advance(10_000),
      errors: [E('TIMEOUT', 'Connection timeout')],
      failures: [],
      answer: false,
      closed: true,
    },
    {
      name: 'no audio-ready within 10000 ms after a reconnection',
      stage: 'reconnecting',
      act: (h) => {
        h.timers.advance(30_000); // waiting for the client's reconnection costs nothing
        h.last().fire('connect');
        h.timers.advance(9_999);
        expect(h.failures).toEqual([]);
        h.timers.advance(1);
      },
      errors: [E('TIMEOUT', 'Audio reconnection timed out')],
      failures: [E('TIMEOUT', 'Audio reconnection timed out')],
      closed: true,
    },
    {
      name: 'server-side disconnect while the first connection is pending',
      stage: 'pending',
      act: (h) => {
        h.last().fire('disconnect', 'io server disconnect');
        // Its ready timer stopped with the answer.
        h.timers.advance(10_000);
      },
      errors: [E('SERVER_DISCONNECT', 'Audio server disconnected')],
      failures: [E('SERVER_DISCONNECT', 'Audio server disconnected')],
      answer: false,
      closed: false,
    },
    {
      name: 'server-side disconnect while ready',
      stage: 'ready',
      act: (h) => h.last().fire('disconnect', 'io server disconnect'),
      errors: [E('SERVER_DISCONNECT', 'Audio server disconnected')],
      failures: [E('SERVER_DISCONNECT', 'Audio server disconnected')],
      closed: false,
    },
    {
      name: 'server-side disconnect on a reconnection that never got ready: its timer still reports',
      stage: 'reconnecting',
      act: (h) => {
        h.last().fire('connect');
        h.last().fire('disconnect', 'io server disconnect');
        h.timers.advance(10_000);
      },
      errors: [
        E('SERVER_DISCONNECT', 'Audio server disconnected'),
        E('TIMEOUT', 'Audio reconnection timed out'),
      ],
      failures: [
        E('SERVER_DISCONNECT', 'Audio server disconnected'),
        E('TIMEOUT', 'Audio reconnection timed out'),
      ],
      closed: true,
    },
    {
      name: 'reconnection attempts used up (on the manager)',
      stage: 'reconnecting',
      act: (h) => h.last().fireManager('reconnect_failed'),
      errors: [E('RECONNECT_FAILED', 'Audio connection lost')],
      failures: [E('RECONNECT_FAILED', 'Audio connection lost')],
      closed: false,
    },
    {
      name: 'reconnection attempts used up while the first connection is pending',
      stage: 'pending',
      act: (h) => h.last().fireManager('reconnect_failed'),
      errors: [E('RECONNECT_FAILED', 'Audio connection lost')],
      failures: [E('RECONNECT_FAILED', 'Audio connection lost')],
      answer: false,
      closed: false,
    },
    {
      name: '"error" before the stream was ever ready',
      stage: 'pending',
      act: (h) => h.last().fire('error', { code: 'QUOTA', message: 'Out of minutes' }),
      errors: [E('QUOTA', 'Out of minutes')],
      failures: [],
      answer: false,
      closed: true,
    },
    {
      name: '"error" while ready',
      stage: 'ready',
      act: (h) => h.last().fire('error', { message: 'Hiccup' }),
      errors: [E('UNKNOWN', 'Hiccup')],
      failures: [],
      closed: false,
    },
    {
      name: '"error" while reconnecting',
      stage: 'reconnecting',
      act: (h) => h.last().fire('error', null),
      errors: [E('UNKNOWN')],
      failures: [E('UNKNOWN')],
      closed: true,
    },
    {
      name: '"soniox-error" while pending',
      stage: 'pending',
      act: (h) => h.last().fire('soniox-error', { code: 'S1' }),
      errors: [E('S1', 'SONIOX_ERROR')],
      failures: [],
      answer: 'pending',
      closed: false,
    },
    {
      name: '"soniox-error" while ready',
      stage: 'ready',
      act: (h) => h.last().fire('soniox-error', 'not an object'),
      errors: [E('SONIOX_ERROR')],
      failures: [],
      closed: false,
    },
    {
      name: '"connect_error" before the stream was ever ready',
      stage: 'pending',
      act: (h) => h.last().fire('connect_error', new Error('websocket error')),
      errors: [E('CONNECT_ERROR', 'websocket error')],
      failures: [],
      answer: false,
      closed: true,
    },
    {
      name: '"connect_error" during reconnection while the client keeps trying',
      stage: 'reconnecting',
      act: (h) => h.last().fire('connect_error', { code: 'ECONNREFUSED', message: 'refused' }),
      errors: [E('ECONNREFUSED', 'refused')],
      failures: [],
      closed: false,
    },
    {
      name: '"connect_error" during reconnection after which the client gave up (namespace refused)',
      stage: 'reconnecting',
      act: (h) => {
        h.last().active = false;
        h.last().fire('connect_error', new Error('Unauthorized'));
      },
      errors: [E('CONNECT_ERROR', 'Unauthorized')],
      failures: [E('CONNECT_ERROR', 'Unauthorized')],
      closed: true,
    },
  ];

  it.each(rows)('$name', async (row) => {
    const h = setup();
    let connecting: { outcome: { answer: boolean | 'pending' } };
    if (row.stage === 'pending') {
      connecting = h.start();
      await h.flush();
      h.last().fire('connect');
    } else connecting = row.stage === 'ready' ? await h.ready() : await h.reconnecting();
    row.act(h);
    await h.flush();

    expect(h.errors).toEqual(row.errors);
    expect(h.failures).toEqual(row.failures);
    expect(h.last().closed).toBe(row.closed);
    expect(connecting.outcome.answer).toBe(row.answer ?? true);
    expect(h.pipeline.socket === null).toBe(row.closed);
    if (row.closed) expect(h.pipeline.readyTimer).toBeNull();
    // Chunks go out only while the stream is ready after all of it.
    h.pipeline.sendChunk(h.chunk(9));
    expect(h.chunksSent()).toEqual(row.stage === 'ready' && !row.failures.length ? [9] : []);
  });

  it('reports "Not authenticated" without a token and makes no socket', async () => {
    const h = setup({ getIdToken: async () => null });
    await expect(h.pipeline.connect(PARAMS)).resolves.toBe(false);
    expect(h.errors).toEqual([E('AUTH_REQUIRED', 'Not authenticated')]);
    expect(h.sockets).toEqual([]);
  });

  it('passes a failing token source to the caller after closing the earlier connection', async () => {
    let calls = 0;
    const h = setup({
      getIdToken: async () => (calls++ === 0 ? TOKEN : Promise.reject(new Error('refresh failed'))),
    });
    await h.ready();
    await expect(h.pipeline.connect(PARAMS)).rejects.toThrow('refresh failed');
    expect(h.sockets[0]!.closed).toBe(true);
  });

  it('waits 10000 ms from making the socket, and a failure answers only once', async () => {
    const h = setup();
    const connecting = h.start();
    await h.flush();
    expect(h.timers.delays()).toEqual([10_000]);
    h.timers.advance(9_999);
    expect(connecting.outcome.answer).toBe('pending');
    h.last().fire('connect_error', new Error('a'));
    h.last().fire('connect_error', new Error('b'));
    await h.flush();
    expect(connecting.outcome.answer).toBe(false);
    expect(h.errors).toEqual([E('CONNECT_ERROR', 'a')]);
  });
});

describe('audio transport connections', () => {
  it.each([
    { audioUrl: 'https://audio.example.org', url: 'https://audio.example.org/audio' },
    { audioUrl: 'https://audio.example.org/', url: 'https://audio.example.org/audio' },
    { audioUrl: 'https://audio.example.org//', url: 'https://audio.example.org//audio' },
  ])('connects to $url for $audioUrl', async ({ audioUrl, url }) => {
    const h = setup();
    h.start({ ...PARAMS, audioUrl });
    await h.flush();
    expect(h.last().url).toBe(url);
  });

  it('asks for the token on every connection, so a reconnection after a renewal shows the renewed one', async () => {
    const tokens = [TOKEN, TOKEN, 'renewed-token'];
    const h = setup({ getIdToken: async () => tokens.shift() ?? 'renewed-token' });
    await h.reconnecting();
    const auth = h.last().options.auth as (send: (data: { token: string }) => void) => void;
    const shown = () => new Promise((resolve) => auth(resolve));
    // The client asks once as it connects and again as it reconnects.
    expect(await shown()).toEqual({ token: TOKEN });
    expect(await shown()).toEqual({ token: 'renewed-token' });
  });

  it('announces the stream on every connection with the socket options and a fresh transports list', async () => {
    const h = setup();
    await h.reconnecting();
    h.last().fire('connect');
    h.last().fire('audio-ready');
    h.start();
    await h.flush();

    const [first, second] = h.sockets;
    expect(first!.options).toEqual({
      transports: ['websocket'],
      upgrade: false,
      reconnectionAttempts: 3,
      reconnectionDelay: 2000,
      reconnectionDelayMax: 6000,
      auth: expect.any(Function),
    });
    expect(first!.options.transports).not.toBe(second!.options.transports);
    const metadata = first!.sent('audio-metadata');
    expect(metadata).toEqual([
      { sessionId: 's-1', language: 'en', connectionId: 'c-1', sampleRate: 48000 },
      { sessionId: 's-1', language: 'en', connectionId: 'c-1', sampleRate: 48000 },
    ]);
    expect(Object.keys(metadata[0] as object)).toEqual([
      'sessionId',
      'language',
      'connectionId',
      'sampleRate',
    ]);
    // Each connection's announcement comes before anything else on it.
    expect(first!.emitted[0]![0]).toBe('audio-metadata');
  });

  it('reports one "reconnecting" and one "ready" across a drop and drops the chunks in between', async () => {
    const h = setup();
    await h.ready();
    h.pipeline.sendChunk(h.chunk(1));
    h.last().fire('disconnect', 'transport close');
    h.pipeline.sendChunk(h.chunk(2));
    h.last().fire('connect_error', new Error('attempt 1'));
    h.last().fire('disconnect', 'transport close');
    h.last().fire('connect');
    h.pipeline.sendChunk(h.chunk(3));
    h.last().fire('audio-ready');
    h.pipeline.sendChunk(h.chunk(4));
    h.last().fire('audio-ready');

    expect(h.states).toEqual(['reconnecting', 'ready']);
    expect(h.chunksSent()).toEqual([1, 4]);
    expect(h.failures).toEqual([]);
    // The reconnection's timer stopped with its audio-ready.
    h.timers.advance(10_000);
    expect(h.failures).toEqual([]);
  });

  it('sends nothing of the old connection after the client buffered it past an expired ping', async () => {
    const h = setup();
    await h.ready();
    h.last().pingExpired = true;
    h.pipeline.sendChunk(h.chunk(1));
    h.pipeline.sendChunk(h.chunk(2));
    h.last().fire('disconnect', 'ping timeout');
    expect(h.last().sendBuffer).toEqual([]);
    h.last().emitted.splice(0);
    h.last().fire('connect');
    expect(h.last().emitted.map(([event]) => event)).toEqual(['audio-metadata']);
  });

  it('still answers true when the first connection drops and gets ready within its 10000 ms', async () => {
    const h = setup();
    const connecting = h.start();
    await h.flush();
    h.last().fire('connect');
    h.timers.advance(4_000);
    h.last().fire('disconnect', 'transport close');
    h.last().fire('connect');
    h.timers.advance(5_999);
    h.last().fire('audio-ready');
    await h.flush();
    expect(connecting.outcome.answer).toBe(true);
    expect(h.states).toEqual([]);
    expect(h.last().sent('audio-metadata')).toHaveLength(2);
    expect(h.pipeline.readyTimer).toBeNull();
  });

  it('makes no socket when disconnected while the token is awaited, and reports nothing', async () => {
    const token = deferred<string>();
    const h = setup({ getIdToken: () => token.promise });
    const connecting = h.start();
    h.pipeline.disconnect();
    token.resolve(TOKEN);
    await connecting.done;
    expect(connecting.outcome.answer).toBe(false);
    expect(h.sockets).toEqual([]);
    expect(h.errors).toEqual([]);
  });

  it('answers a superseded connect false at once, closes its socket and ignores its events', async () => {
    const h = setup();
    const first = h.start();
    await h.flush();
    const second = h.start();
    await h.flush();
    expect(first.outcome.answer).toBe(false);
    expect(h.sockets[0]!.closed).toBe(true);
    h.sockets[0]!.fire('audio-ready');
    h.sockets[0]!.fire('error', { code: 'LATE' });
    h.timers.advance(10_000);
    await h.flush();
    expect(h.errors).toEqual([{ code: 'TIMEOUT', message: 'Connection timeout' }]);
    expect(second.outcome.answer).toBe(false);
  });

  it.each([
    {
      name: 'a frame',
      message: { type: 'audio-data', buffer: new Int16Array([7]).buffer, samples: 1, level: 0.1 },
      sent: [7],
    },
    {
      name: 'a typed array',
      message: { type: 'audio-data', buffer: new Int16Array([7]), samples: 1, level: 0.1 },
      sent: [],
    },
    {
      name: 'no level',
      message: { type: 'audio-data', buffer: new Int16Array([7]).buffer, samples: 1 },
      sent: [],
    },
    { name: 'a level message', message: { type: 'level', level: 0.3 }, sent: [] },
    { name: 'a text', message: 'audio-data', sent: [] },
    { name: 'null', message: null, sent: [] },
  ])('sends $name as a chunk only once ready, and only a frame', async ({ message, sent }) => {
    const h = setup();
    h.pipeline.ingestWorkletMessage(message);
    await h.ready();
    h.pipeline.ingestWorkletMessage(message);
    expect(h.chunksSent()).toEqual(sent);
  });

  it('closes at once without waiting for quit protection, logs its failure and never logs the token', async () => {
    const lines = (['info', 'warn', 'error'] as const).map((level) =>
      vi.spyOn(logger, level).mockImplementation(() => undefined),
    );
    const clearing = deferred<void>();
    const h = setup({
      invoke: (_name, args) => (args.protected ? Promise.resolve() : clearing.promise),
    });
    const connecting = await h.ready();
    await h.pipeline.setCaptureActive(true);
    h.last().fire('error', { message: 'while ready' });
    h.pipeline.disconnect();
    expect(h.pipeline.captureActive).toBe(false);
    expect(h.last().closed).toBe(true);
    expect(connecting.outcome.answer).toBe(true);
    clearing.reject(new Error('bridge gone'));
    await h.flush();
    expect(lines[1]).toHaveBeenCalledWith('audioPipeline: quit protection update failed', {
      error: 'Error: bridge gone',
    });
    for (const spy of lines)
      for (const call of spy.mock.calls) expect(JSON.stringify(call)).not.toContain(TOKEN);
  });
});

describe('restartAudio', () => {
  function restartRequest(
    overrides: Partial<Parameters<ReturnType<typeof setup>['pipeline']['restartAudio']>[0]> = {},
  ) {
    const calls: string[] = [];
    return {
      calls,
      request: {
        sessionId: 's-1',
        connectionId: 'c-2',
        stopCapture: () => void calls.push('stop'),
        startCapture: async () => void calls.push('start'),
        ...overrides,
      },
    };
  }

  /** Answers every new socket with "connect" and "audio-ready". */
  function autoReady(h: ReturnType<typeof setup>) {
    const seen = new Set<FakeSocket>(h.sockets);
    const tick = setInterval(() => {
      for (const socket of h.sockets)
        if (!seen.has(socket) && !socket.closed) {
          seen.add(socket);
          socket.fire('connect');
          socket.fire('audio-ready');
        }
    }, 1);
    return () => clearInterval(tick);
  }

  it('answers false before any connect', async () => {
    const h = setup();
    await expect(h.pipeline.restartAudio(restartRequest().request)).resolves.toBe(false);
    expect(h.sockets).toEqual([]);
  });

  it('rebuilds the connection, sets the stream status, restarts capture and marks capture active', async () => {
    const updates: unknown[][] = [];
    const h = setup({
      hostAudio: { updateHostAudioStreamStatus: async (...args) => void updates.push(args) },
    });
    await h.ready();
    await h.pipeline.setCaptureActive(true);
    const stop = autoReady(h);
    const { calls, request } = restartRequest({ language: 'de' });
    const second = h.pipeline.restartAudio(request);
    await expect(h.pipeline.restartAudio(request)).resolves.toBe(false);
    await expect(second).resolves.toBe(true);

    expect(calls).toEqual(['stop', 'start']);
    expect(updates).toEqual([['s-1', 'c-2', true]]);
    expect(h.commands).toEqual([true, false, true]);
    expect(h.pipeline.captureActive).toBe(true);
    expect(h.sockets[1]!.sent('audio-metadata')).toEqual([
      { sessionId: 's-1', language: 'de', connectionId: 'c-1', sampleRate: 48000 },
    ]);
    // A later restart without a language keeps the one given before.
    await expect(h.pipeline.restartAudio(restartRequest().request)).resolves.toBe(true);
    stop();
    expect(h.sockets[2]!.sent('audio-metadata')).toMatchObject([{ language: 'de' }]);
    expect(h.pipeline.lastConnect?.language).toBe('de');
  });

  it('answers false when the connection fails, without restarting capture', async () => {
    const h = setup();
    await h.ready();
    const { calls, request } = restartRequest();
    const restarting = h.pipeline.restartAudio(request);
    await h.flush();
    h.last().fire('connect_error', new Error('refused'));
    await expect(restarting).resolves.toBe(false);
    expect(calls).toEqual(['stop']);
    expect(h.pipeline.restartAudioInFlight).toBe(false);
  });

  it('passes a failing status update to the caller and can run again', async () => {
    let fail = true;
    const h = setup({
      hostAudio: {
        updateHostAudioStreamStatus: async () => {
          if (fail) throw new Error('status refused');
        },
      },
    });
    await h.ready();
    const stop = autoReady(h);
    await expect(h.pipeline.restartAudio(restartRequest().request)).rejects.toThrow('status refused');
    fail = false;
    await expect(h.pipeline.restartAudio(restartRequest().request)).resolves.toBe(true);
    stop();
  });

  it('stops the capture it started when a disconnect came while capture was starting', async () => {
    const h = setup();
    await h.ready();
    const stop = autoReady(h);
    const { calls, request } = restartRequest({
      startCapture: async () => {
        calls.push('start');
        h.pipeline.disconnect();
      },
    });
    await expect(h.pipeline.restartAudio(request)).resolves.toBe(false);
    stop();
    expect(calls).toEqual(['stop', 'start', 'stop']);
    expect(h.pipeline.captureActive).toBe(false);
  });

  it('answers false when the connection was replaced during the status update', async () => {
    const update = deferred<void>();
    const h = setup({ hostAudio: { updateHostAudioStreamStatus: () => update.promise } });
    await h.ready();
    const stop = autoReady(h);
    const { calls, request } = restartRequest();
    const restarting = h.pipeline.restartAudio(request);
    await vi.waitFor(() => expect(h.sockets).toHaveLength(2));
    await vi.waitFor(() => expect(h.pipeline.isReady).toBe(true));
    h.pipeline.disconnect();
    update.resolve();
    await expect(restarting).resolves.toBe(false);
    stop();
    expect(calls).toEqual(['stop']);
  });
});

describe('normalizeAudioError', () => {
  it.each([
    { payload: { code: 'A', message: 'B' }, error: { code: 'A', message: 'B' } },
    { payload: { code: '', message: 'B' }, error: { code: 'D', message: 'B' } },
    { payload: { code: 5, message: null }, error: { code: 'D', message: 'D' } },
    { payload: undefined, error: { code: 'D', message: 'D' } },
    { payload: 'text', error: { code: 'D', message: 'D' } },
  ])('$payload gives $error', ({ payload, error }) => {
    expect(normalizeAudioError(payload, 'D')).toEqual(error);
  });
});
