// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../foundation/logger';
import {
  CONTEXT_KEPT_MS,
  createCapture,
  ensureWorkletModule,
  parseWorkletMessage,
  STOPPED_BEFORE_START,
  type CaptureContext,
  type CaptureDeps,
  type CaptureNode,
  type CaptureStream,
} from './captureGraph';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * A platform whose every effect lands in one ordered log. Each microphone
 * request waits until the test answers it, by its position in `opens`.
 */
function fakePlatform() {
  const log: string[] = [];
  const opens: { device: string; answer(name: string): void; refuse(error: Error): void }[] = [];
  const received: unknown[] = [];
  /** Every track made, by its stream's name; a test ends one by setting its readyState. */
  const tracks = new Map<string, { stop(): void; readyState: string }>();
  // A stream answered as `name` is of the device of that id.
  const stream = (name: string): CaptureStream => {
    const track = {
      stop: () => log.push(`stop ${name}`),
      readyState: 'live',
      getSettings: () => ({ deviceId: name }),
    };
    tracks.set(name, track);
    return { getTracks: () => [track] };
  };
  type FakeNode = CaptureNode & { port: { onmessage: ((event: MessageEvent) => void) | null } };
  const nodes: FakeNode[] = [];
  const nodeNames = new WeakMap<object, string>();
  const makeNode = (): FakeNode => {
    const made: FakeNode = {
      port: {
        onmessage: null,
        postMessage: (message) => log.push(`post ${(message as { type: string }).type}`),
        close: () => log.push('close port'),
      },
      disconnect: () => log.push('disconnect node'),
    };
    nodes.push(made);
    nodeNames.set(made, `node ${nodes.length}`);
    return made;
  };
  const names = new WeakMap<CaptureStream, string>();
  const context: CaptureContext & { state: string } = {
    sampleRate: 44_100,
    state: 'running',
    audioWorklet: { addModule: vi.fn(async () => undefined) },
    createMediaStreamSource(from) {
      const name = names.get(from) ?? '?';
      return {
        connect: (to) => log.push(`connect ${name} to ${nodeNames.get(to)}`),
        disconnect: (from) =>
          log.push(from ? `disconnect ${name} from ${nodeNames.get(from)}` : `disconnect ${name}`),
      };
    },
    close: vi.fn(async () => {
      log.push('close');
    }),
  };
  const deps: CaptureDeps = {
    getUserMedia(constraints) {
      const audio = constraints.audio as true | { deviceId: { exact: string } };
      const device = audio === true ? 'default' : audio.deviceId.exact;
      log.push(`open ${device}`);
      const pending = deferred<CaptureStream>();
      opens.push({
        device,
        answer(name) {
          const opened = stream(name);
          names.set(opened, name);
          pending.resolve(opened);
        },
        refuse: pending.reject,
      });
      return pending.promise;
    },
    createAudioContext: vi.fn(() => context),
    createWorkletNode: (_context, name) => {
      log.push(`node ${name}`);
      return makeNode();
    },
    // The graph's own order, with the context closed as each capture stops;
    // keeping it for the next capture has its own cases.
    keepContextMs: 0,
  };
  /** The latest worklet posting `data` to the page. */
  const post = (data: unknown) => nodes.at(-1)?.port.onmessage?.({ data } as MessageEvent);
  const onMessage = (data: unknown) => received.push(data);
  return { log, opens, received, context, deps, post, onMessage, tracks, nodes };
}

/** A graph started on `device`, its microphone answered as `name`; the log cleared. */
async function startedGraph(device: string | null, name = 'first') {
  const platform = fakePlatform();
  const graph = await createCapture(platform.deps, { deviceId: device });
  const starting = graph.start(platform.onMessage);
  platform.opens[0]?.answer(name);
  await starting;
  platform.log.length = 0;
  return { ...platform, graph };
}

beforeEach(() => {
  // Kept out of the test output; tests that read the lines spy on them again.
  vi.spyOn(logger, 'info').mockImplementation(() => undefined);
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('parseWorkletMessage', () => {
  const buffer = new ArrayBuffer(8);
  it.each<[unknown, unknown]>([
    [
      { type: 'audio-data', buffer, samples: 4, level: 0.5 },
      { kind: 'chunk', buffer, samples: 4, level: 0.5 },
    ],
    [{ type: 'audio-data', buffer: new Int16Array(4), samples: 4, level: 0.5 }, null],
    [{ type: 'audio-data', buffer, samples: NaN, level: 0.5 }, null],
    [{ type: 'audio-data', buffer, samples: 4, level: '0.5' }, null],
    [
      { type: 'level', level: 0.25 },
      { kind: 'level', level: 0.25 },
    ],
    [{ type: 'level', level: Infinity }, null],
    [
      { type: 'recording-started', sampleRate: 48_000 },
      { kind: 'started', sampleRate: 48_000 },
    ],
    [{ type: 'recording-started' }, null],
    [{ type: 'recording-stopped' }, { kind: 'stopped' }],
    [{ type: 'other' }, null],
    [{}, null],
    [null, null],
    ['recording-stopped', null],
    [42, null],
  ])('%j', (data, parsed) => {
    expect(parseWorkletMessage(data)).toEqual(parsed);
  });
});

describe('loading the worklet module', () => {
  it('loads the built worklet once per context and shares the pending load', async () => {
    const { context } = fakePlatform();
    const load = deferred<void>();
    vi.mocked(context.audioWorklet.addModule).mockReturnValueOnce(load.promise);
    const first = ensureWorkletModule(context);
    const second = ensureWorkletModule(context);
    load.resolve();
    await Promise.all([first, second, ensureWorkletModule(context)]);
    expect(context.audioWorklet.addModule).toHaveBeenCalledOnce();
    expect(vi.mocked(context.audioWorklet.addModule).mock.calls[0]?.[0]).toMatch(/pcm-worklet-processor/);
    // Another context loads for itself.
    const other = fakePlatform().context;
    await ensureWorkletModule(other);
    expect(other.audioWorklet.addModule).toHaveBeenCalledOnce();
  });

  it('closes the context of a failed load, passes the error on, and loads afresh next time', async () => {
    const { context, deps, log } = fakePlatform();
    vi.mocked(context.audioWorklet.addModule).mockRejectedValueOnce(new Error('module refused'));
    // A failure to close must not hide the load's error.
    vi.mocked(context.close).mockRejectedValueOnce(new Error('already closed'));
    await expect(createCapture(deps, { deviceId: null })).rejects.toThrow('module refused');
    expect(context.close).toHaveBeenCalledOnce();
    expect(log).toEqual([]);

    const graph = await createCapture(deps, { deviceId: null });
    expect(context.audioWorklet.addModule).toHaveBeenCalledTimes(2);
    expect(graph.sampleRate).toBe(44_100);
    expect(context.close).toHaveBeenCalledOnce();
  });

  it('passes the load error on even when closing throws outright', async () => {
    const { context, deps } = fakePlatform();
    vi.mocked(context.audioWorklet.addModule).mockRejectedValueOnce(new Error('module refused'));
    vi.mocked(context.close).mockImplementationOnce(() => {
      throw new Error('closing refused');
    });
    await expect(createCapture(deps, { deviceId: 'mic-a' })).rejects.toThrow('module refused');
  });
});

describe('starting', () => {
  it('routes the asked microphone into the worklet, then starts recording and delivers its messages', async () => {
    const info = vi.spyOn(logger, 'info');
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: 'mic-a' });
    expect(platform.log).toEqual([]);
    const starting = graph.start(platform.onMessage);
    platform.opens[0]?.answer('a');
    await starting;
    expect(info).toHaveBeenCalledWith('captureGraph: start', { deviceId: 'mic-a' });
    expect(platform.log).toEqual([
      'open mic-a',
      'node audio-processor-worklet',
      'connect a to node 1',
      'post start-recording',
    ]);
    platform.post({ type: 'level', level: 0.1 });
    expect(platform.received).toEqual([{ type: 'level', level: 0.1 }]);
  });

  it.each<[string, string | null, string[]]>([
    ['falls back to the default microphone when the asked one fails', 'gone', ['open gone', 'open default']],
    ['treats an empty id as none', '', ['open default']],
    ['opens the default microphone without an id', null, ['open default']],
  ])('%s', async (_name, device, opened) => {
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: device });
    const starting = graph.start(platform.onMessage);
    if (device) platform.opens[0]?.refuse(new Error('NotFoundError'));
    await flush();
    platform.opens.at(-1)?.answer('fallback');
    await starting;
    expect(platform.opens.map((open) => open.device)).toEqual(opened.map((line) => line.slice(5)));
    expect(platform.log).toEqual([
      ...opened,
      'node audio-processor-worklet',
      'connect fallback to node 1',
      'post start-recording',
    ]);
  });

  it('fails after the warn line when the default microphone fails too', async () => {
    const warn = vi.spyOn(logger, 'warn');
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: 'gone' });
    const starting = graph.start(platform.onMessage);
    platform.opens[0]?.refuse(new Error('NotFoundError'));
    await flush();
    platform.opens[1]?.refuse(new Error('NotAllowedError'));
    await expect(starting).rejects.toThrow('NotAllowedError');
    expect(warn).toHaveBeenCalledWith('captureGraph: start failed', {
      deviceId: 'gone',
      error: 'Error: NotAllowedError',
    });
  });

  it('closes the opened stream and disconnects the source when the worklet node cannot be made', async () => {
    const platform = fakePlatform();
    platform.deps.createWorkletNode = () => {
      throw new Error('no such processor');
    };
    const graph = await createCapture(platform.deps, { deviceId: null });
    const starting = graph.start(platform.onMessage);
    platform.opens[0]?.answer('a');
    await expect(starting).rejects.toThrow('no such processor');
    expect(platform.log).toEqual(['open default', 'disconnect a', 'stop a']);
  });

  it('fails with its text when stopped while opening, and closes the late stream', async () => {
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: 'mic-a' });
    const starting = graph.start(platform.onMessage);
    graph.stop();
    platform.opens[0]?.answer('late');
    await expect(starting).rejects.toThrow(STOPPED_BEFORE_START);
    expect(platform.log).toEqual(['open mic-a', 'close', 'disconnect late', 'stop late']);
  });

  it('fails with the same text after a stop before it began', async () => {
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: null });
    graph.stop();
    expect(platform.log).toEqual(['close']);
    const starting = graph.start(platform.onMessage);
    platform.opens[0]?.answer('late');
    await expect(starting).rejects.toThrow(STOPPED_BEFORE_START);
    expect(platform.log).toEqual(['close', 'open default', 'disconnect late', 'stop late']);
  });
});

describe('stopping', () => {
  it('tells the worklet, then tears down once and delivers nothing more', async () => {
    const { graph, log, post, received, context } = await startedGraph('mic-a', 'a');
    graph.stop();
    graph.stop();
    expect(log).toEqual([
      'post stop-recording',
      'close port',
      'disconnect node',
      'disconnect a from node 1',
      'disconnect a',
      'stop a',
      'close',
    ]);
    post({ type: 'recording-stopped' });
    expect(received).toEqual([]);
    expect(context.close).toHaveBeenCalledOnce();
    expect(await graph.switchDevice('mic-b')).toBe(false);
    expect(log).not.toContain('open mic-b');
  });

  it('ignores a context that refuses to close', async () => {
    const { graph, context } = await startedGraph(null);
    vi.mocked(context.close).mockRejectedValueOnce(new Error('closed'));
    expect(() => graph.stop()).not.toThrow();
    await flush();
  });
});

describe('sharing the audio context', () => {
  afterEach(() => vi.useRealTimers());

  /** A platform on the kept time the product uses; `fresh` makes every later context a new one. */
  const keptPlatform = () => {
    const platform = fakePlatform();
    delete platform.deps.keepContextMs;
    const made: (CaptureContext & { state: string })[] = [platform.context];
    const fresh = () =>
      vi.mocked(platform.deps.createAudioContext).mockImplementation(() => {
        const next = { ...platform.context, state: 'running', close: vi.fn(async () => undefined) };
        next.audioWorklet = { addModule: vi.fn(async () => undefined) };
        made.push(next);
        return next;
      });
    return { ...platform, made, fresh };
  };
  const started = async (deps: CaptureDeps, opens: ReturnType<typeof fakePlatform>['opens']) => {
    const graph = await createCapture(deps, { deviceId: null });
    const starting = graph.start(() => undefined);
    opens.at(-1)?.answer(`mic ${opens.length}`);
    await starting;
    return graph;
  };

  it('hands a capture made soon after a stop the same context, module loaded, and closes it once unused for the kept time', async () => {
    vi.useFakeTimers();
    const { deps, context, opens } = keptPlatform();
    (await started(deps, opens)).stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS - 1);
    expect(context.close).not.toHaveBeenCalled();

    // An audio reconnection: the next capture, on the open context.
    const again = await started(deps, opens);
    expect(deps.createAudioContext).toHaveBeenCalledOnce();
    expect(context.audioWorklet.addModule).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS);
    expect(context.close).not.toHaveBeenCalled();

    again.stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS);
    expect(context.close).toHaveBeenCalledOnce();
  });

  it('makes a new context once the kept one has closed', async () => {
    vi.useFakeTimers();
    const { deps, opens, made, fresh } = keptPlatform();
    (await started(deps, opens)).stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS);
    fresh();
    const next = await createCapture(deps, { deviceId: null });
    expect(made).toHaveLength(2);
    expect(next.sampleRate).toBe(44_100);
    expect(made[1]!.audioWorklet.addModule).toHaveBeenCalledOnce();
  });

  it('shares one context between captures at the same time, open while any of them runs', async () => {
    vi.useFakeTimers();
    const { deps, context, opens } = keptPlatform();
    const preview = await started(deps, opens);
    const stream = await started(deps, opens);
    expect(deps.createAudioContext).toHaveBeenCalledOnce();
    preview.stop();
    preview.stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS * 2);
    expect(context.close).not.toHaveBeenCalled();
    stream.stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS);
    expect(context.close).toHaveBeenCalledOnce();
  });

  it('never hands out a context closed under it, and the old one leaves the new one open', async () => {
    vi.useFakeTimers();
    const { deps, context, opens, made, fresh } = keptPlatform();
    const old = await started(deps, opens);
    context.state = 'closed';
    fresh();
    const next = await started(deps, opens);
    expect(made).toHaveLength(2);
    old.stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS * 2);
    expect(made[1]!.close).not.toHaveBeenCalled();
    next.stop();
    await vi.advanceTimersByTimeAsync(CONTEXT_KEPT_MS);
    expect(made[1]!.close).toHaveBeenCalledOnce();
  });

  it('fails both captures made at once on a refused load, closes the context once, and loads afresh next time', async () => {
    vi.useFakeTimers();
    const { deps, context } = keptPlatform();
    const load = deferred<void>();
    vi.mocked(context.audioWorklet.addModule).mockReturnValueOnce(load.promise);
    const first = createCapture(deps, { deviceId: null });
    const second = createCapture(deps, { deviceId: 'mic-a' });
    load.reject(new Error('module refused'));
    await expect(first).rejects.toThrow('module refused');
    await expect(second).rejects.toThrow('module refused');
    expect(context.close).toHaveBeenCalledOnce();
    await createCapture(deps, { deviceId: null });
    expect(context.audioWorklet.addModule).toHaveBeenCalledTimes(2);
  });
});

describe('switching the microphone', () => {
  it('connects the new source before the old one goes, and keeps recording', async () => {
    const info = vi.spyOn(logger, 'info');
    const { graph, log, opens } = await startedGraph('mic-a', 'a');
    const switching = graph.switchDevice('mic-b');
    opens[1]?.answer('b');
    expect(await switching).toBe(true);
    expect(info).toHaveBeenCalledWith('captureGraph: switching device', { deviceId: 'mic-b' });
    expect(log).toEqual([
      'open mic-b',
      'connect b to node 1',
      'disconnect a from node 1',
      'disconnect a',
      'stop a',
    ]);
    // The replaced stream is gone; the new one is released at the end.
    graph.stop();
    expect(log.slice(5)).toEqual([
      'post stop-recording',
      'close port',
      'disconnect node',
      'disconnect b from node 1',
      'disconnect b',
      'stop b',
      'close',
    ]);
  });

  it('switches to the default microphone for a missing id, without fallback when the device fails', async () => {
    const { graph, log, opens } = await startedGraph('mic-a', 'a');
    const toDefault = graph.switchDevice(null);
    opens[1]?.answer('d');
    expect(await toDefault).toBe(true);
    const toGone = graph.switchDevice('gone');
    opens[2]?.refuse(new Error('NotFoundError'));
    await expect(toGone).rejects.toThrow('NotFoundError');
    expect(log).toEqual([
      'open default',
      'connect d to node 1',
      'disconnect a from node 1',
      'disconnect a',
      'stop a',
      'open gone',
    ]);
  });

  it.each([
    ['answered in order', [0, 1]],
    ['answered out of order', [1, 0]],
  ])('lets the later of two overlapping switches win, %s', async (_name, order) => {
    const { graph, log, opens } = await startedGraph('mic-a', 'a');
    const earlier = graph.switchDevice('mic-b');
    const later = graph.switchDevice('mic-c');
    for (const index of order) {
      opens[1 + index]?.answer(index === 0 ? 'b' : 'c');
      await flush();
    }
    expect(await earlier).toBe(false);
    expect(await later).toBe(true);
    expect(log).toContain('stop b');
    expect(log).not.toContain('connect b');
    expect(log.filter((line) => line.startsWith('connect'))).toEqual(['connect c to node 1']);
  });

  it('closes the new stream of a switch overtaken by a stop', async () => {
    const { graph, log, opens } = await startedGraph('mic-a', 'a');
    const switching = graph.switchDevice('mic-b');
    graph.stop();
    opens[1]?.answer('b');
    expect(await switching).toBe(false);
    expect(log.slice(-3)).toEqual(['close', 'disconnect b', 'stop b']);
    expect(log).not.toContain('connect b');
  });

  it('before the start, records the device that the start then opens', async () => {
    const platform = fakePlatform();
    const graph = await createCapture(platform.deps, { deviceId: 'mic-a' });
    expect(await graph.switchDevice('mic-b')).toBe(true);
    expect(platform.log).toEqual([]);
    const starting = graph.start(platform.onMessage);
    platform.opens[0]?.answer('b');
    await starting;
    expect(platform.opens.map((open) => open.device)).toEqual(['mic-b']);
  });
});

describe('sharing the microphone', () => {
  /** Two captures on one platform, made but not started. */
  const twoGraphs = async (first: string | null, second: string | null) => {
    const platform = fakePlatform();
    // The context stays for the whole case; its own closing has its own cases.
    platform.deps.keepContextMs = 60_000;
    const preview = await createCapture(platform.deps, { deviceId: first });
    const stream = await createCapture(platform.deps, { deviceId: second });
    return { ...platform, preview, stream };
  };

  /** A capture of the default microphone, opened as `device` and stopped: it tells which device the default is. */
  const defaultOpenedAs = async (platform: Awaited<ReturnType<typeof twoGraphs>>, device: string) => {
    const earlier = await createCapture(platform.deps, { deviceId: null });
    const starting = earlier.start(platform.onMessage);
    platform.opens.at(-1)?.answer(device);
    await starting;
    earlier.stop();
  };

  it('opens a device once for captures side by side, and closes it only when the last one stops', async () => {
    const { preview, stream, log, opens, onMessage } = await twoGraphs('mic-a', 'mic-a');
    const startingPreview = preview.start(onMessage);
    const startingStream = stream.start(onMessage);
    // Both wait on the one request.
    opens[0]?.answer('a');
    await Promise.all([startingPreview, startingStream]);
    expect(opens.map((open) => open.device)).toEqual(['mic-a']);
    expect(log.filter((line) => line.startsWith('connect'))).toEqual([
      'connect a to node 1',
      'connect a to node 2',
    ]);

    log.length = 0;
    preview.stop();
    expect(log).toEqual(['post stop-recording', 'close port', 'disconnect node', 'disconnect a from node 1']);
    log.length = 0;
    stream.stop();
    expect(log).toEqual([
      'post stop-recording',
      'close port',
      'disconnect node',
      'disconnect a from node 2',
      'disconnect a',
      'stop a',
    ]);
  });

  it('opens a device afresh for a capture after the last one stopped', async () => {
    const { preview, stream, opens, onMessage, log } = await twoGraphs(null, null);
    const starting = preview.start(onMessage);
    opens[0]?.answer('first');
    await starting;
    preview.stop();
    const again = stream.start(onMessage);
    opens[1]?.answer('second');
    await again;
    expect(opens).toHaveLength(2);
    expect(log).toContain('connect second to node 2');
  });

  it('keeps devices apart, the default one included', async () => {
    const { preview, stream, opens, onMessage } = await twoGraphs('mic-a', null);
    const both = Promise.all([preview.start(onMessage), stream.start(onMessage)]);
    opens[0]?.answer('a');
    opens[1]?.answer('d');
    await both;
    expect(opens.map((open) => open.device)).toEqual(['mic-a', 'default']);
  });

  it('does not hand out a device whose track has ended, and the old one closes apart from the new', async () => {
    const { preview, stream, opens, onMessage, tracks, log } = await twoGraphs(null, null);
    const starting = preview.start(onMessage);
    opens[0]?.answer('unplugged');
    await starting;
    tracks.get('unplugged')!.readyState = 'ended';
    const next = stream.start(onMessage);
    opens[1]?.answer('replugged');
    await next;
    expect(log).toContain('connect replugged to node 2');
    log.length = 0;
    preview.stop();
    expect(log.slice(-2)).toEqual(['disconnect unplugged', 'stop unplugged']);
    log.length = 0;
    stream.stop();
    expect(log.slice(-2)).toEqual(['disconnect replugged', 'stop replugged']);
  });

  it('fails every capture waiting on a refused device, and the next start asks again', async () => {
    const { preview, stream, opens, onMessage, deps } = await twoGraphs(null, null);
    const first = preview.start(onMessage);
    const second = stream.start(onMessage);
    opens[0]?.refuse(new Error('NotAllowedError'));
    await expect(first).rejects.toThrow('NotAllowedError');
    await expect(second).rejects.toThrow('NotAllowedError');
    const third = await createCapture(deps, { deviceId: null });
    const starting = third.start(onMessage);
    opens[1]?.answer('granted');
    await starting;
    expect(opens).toHaveLength(2);
  });

  it('moves one capture to another device while the other keeps the first, which closes when both have moved', async () => {
    const { preview, stream, opens, onMessage, log } = await twoGraphs('mic-a', 'mic-a');
    const both = Promise.all([preview.start(onMessage), stream.start(onMessage)]);
    opens[0]?.answer('a');
    await both;
    log.length = 0;

    const previewMoves = preview.switchDevice('mic-b');
    opens[1]?.answer('b');
    expect(await previewMoves).toBe(true);
    expect(log).toEqual(['open mic-b', 'connect b to node 1', 'disconnect a from node 1']);
    log.length = 0;

    // The second move finds the device open already.
    expect(await stream.switchDevice('mic-b')).toBe(true);
    expect(opens).toHaveLength(2);
    expect(log).toEqual(['connect b to node 2', 'disconnect a from node 2', 'disconnect a', 'stop a']);
  });

  it.each<[string, string | null, string | null]>([
    ['the default one, last opened as the device the preview shows', 'mic-a', null],
    ['the device the default one was last opened as', null, 'mic-a'],
  ])('counts as one microphone the device a capture names and %s', async (_name, first, second) => {
    const platform = await twoGraphs(first, second);
    const { preview, stream, opens, onMessage } = platform;
    await defaultOpenedAs(platform, 'mic-a');

    const holding = preview.start(onMessage);
    opens[1]?.answer('mic-a');
    await holding;
    await stream.start(onMessage);
    expect(opens.map((open) => open.device)).toEqual(['default', first ?? 'default']);
  });

  it('opens the default microphone apart when it was last found to be another device', async () => {
    const platform = await twoGraphs('mic-a', null);
    const { preview, stream, opens, onMessage } = platform;
    await defaultOpenedAs(platform, 'mic-b');
    const both = Promise.all([preview.start(onMessage), stream.start(onMessage)]);
    opens[1]?.answer('mic-a');
    opens[2]?.answer('mic-b');
    await both;
    expect(opens.map((open) => open.device)).toEqual(['default', 'mic-a', 'default']);
  });

  it('leaves a capture as it is when switched to the device it already uses', async () => {
    const { graph, log, opens } = await startedGraph('mic-a', 'a');
    expect(await graph.switchDevice('mic-a')).toBe(true);
    expect(opens).toHaveLength(1);
    expect(log).toEqual([]);
    graph.stop();
    expect(log).toContain('stop a');
  });
});
