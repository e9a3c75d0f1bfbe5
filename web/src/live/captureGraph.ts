// The microphone → worklet graph of one capture. Its steps wait on the
// platform (the module load, opening a microphone), so every result is checked
// afterwards against the stopped flag and the switch generation; a stream that
// arrives too late is closed at once and never connected.
import { AUDIO_WORKLET_PROCESSOR_NAME } from '../foundation/constants';
import { errorText, logger } from '../foundation/logger';
// Built as its own compiled script under /assets/: a plain URL import of a
// TypeScript file would hand the worklet its raw source.
import workletUrl from './pcm-worklet-processor.ts?worker&url';

export const STOPPED_BEFORE_START = 'Microphone capture was stopped before it started';

/** The parts of a media stream the graph uses. */
export interface CaptureStream {
  getTracks(): { stop(): void }[];
}

export interface CaptureSource {
  connect(node: CaptureNode): unknown;
  disconnect(): void;
}

export interface CaptureNode {
  readonly port: {
    postMessage(message: unknown): void;
    onmessage: ((event: MessageEvent) => void) | null;
    close(): void;
  };
  disconnect(): void;
}

/** The parts of an audio context the graph uses. */
export interface CaptureContext {
  readonly sampleRate: number;
  /** 'closed' once the context is gone for good; a fake may leave it out. */
  readonly state?: string;
  readonly audioWorklet: { addModule(url: string): Promise<void> };
  createMediaStreamSource(stream: CaptureStream): CaptureSource;
  close(): Promise<void>;
}

export interface CaptureDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<CaptureStream>;
  createAudioContext(): CaptureContext;
  createWorkletNode(context: CaptureContext, name: string): CaptureNode;
  /** How long a context no capture uses any more stays open for the next one (CONTEXT_KEPT_MS unless given). */
  keepContextMs?: number;
}

export interface CaptureGraph {
  /** The audio context's rate in Hz. */
  readonly sampleRate: number;
  /** Routes the microphone into the worklet and starts recording; `onMessage` gets every worklet message, unparsed. */
  start(onMessage: (data: unknown) => void): Promise<void>;
  /** True when the graph now captures the device (or will, at start); false once stopped or superseded. */
  switchDevice(deviceId: string | null): Promise<boolean>;
  /** Final; may be called any number of times. */
  stop(): void;
}

export type WorkletMessage =
  | { kind: 'chunk'; buffer: ArrayBuffer; samples: number; level: number }
  | { kind: 'level'; level: number }
  | { kind: 'started'; sampleRate: number }
  | { kind: 'stopped' };

export function parseWorkletMessage(data: unknown): WorkletMessage | null {
  if (typeof data !== 'object' || data === null) return null;
  const message = data as Record<string, unknown>;
  const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
  switch (message.type) {
    case 'audio-data':
      return message.buffer instanceof ArrayBuffer && finite(message.samples) && finite(message.level)
        ? { kind: 'chunk', buffer: message.buffer, samples: message.samples, level: message.level }
        : null;
    case 'level':
      return finite(message.level) ? { kind: 'level', level: message.level } : null;
    case 'recording-started':
      return finite(message.sampleRate) ? { kind: 'started', sampleRate: message.sampleRate } : null;
    case 'recording-stopped':
      return { kind: 'stopped' };
    default:
      return null;
  }
}

// Keyed weakly, so a closed context takes its entry with it.
const workletLoads = new WeakMap<CaptureContext, Promise<void>>();

/** Loads the worklet module into `context` once; a failed load is forgotten, so the next call tries again. */
export function ensureWorkletModule(context: CaptureContext): Promise<void> {
  let load = workletLoads.get(context);
  if (load === undefined) {
    load = (async () => context.audioWorklet.addModule(workletUrl))();
    workletLoads.set(context, load);
    load.catch(() => {
      if (workletLoads.get(context) === load) workletLoads.delete(context);
    });
  }
  return load;
}

let platformDeps: CaptureDeps | null = null;

/** The platform's own; one object for the page, so every capture on it shares one audio context. */
export function defaultCaptureDeps(): CaptureDeps {
  return (platformDeps ??= {
    // Async, so a platform without media devices rejects instead of throwing.
    getUserMedia: async (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    // No options: the context runs at the platform's preferred rate.
    createAudioContext: () => new AudioContext() as unknown as CaptureContext,
    createWorkletNode: (context, name) => new AudioWorkletNode(context as unknown as BaseAudioContext, name),
  });
}

function constraintsFor(deviceId: string | null): MediaStreamConstraints {
  return deviceId ? { audio: { deviceId: { exact: deviceId } } } : { audio: true };
}

function stopTracks(stream: CaptureStream | null): void {
  if (stream === null) return;
  for (const track of stream.getTracks()) track.stop();
}

function closeQuietly(context: CaptureContext): void {
  try {
    void context.close().catch(() => undefined);
  } catch {
    // Already closed, or closing is refused: nothing is left to release.
  }
}

/**
 * WebKit keeps about 2 MiB of every audio context it has made, even once it
 * is closed, and every audio reconnection makes a new capture: an evening of
 * them adds up. So the captures made on one set of dependencies share one
 * context, the preview's and the stream's at once, and it is closed only once
 * none has used it for a while. It is not suspended between captures: on a
 * machine without audio output an awaited suspend() and resume() were seen
 * still pending half a minute later.
 */
export const CONTEXT_KEPT_MS = 30_000;

interface SharedContext {
  context: CaptureContext;
  users: number;
  closing: ReturnType<typeof setTimeout> | null;
}

const sharedContexts = new WeakMap<CaptureDeps, SharedContext>();

function acquireContext(deps: CaptureDeps): CaptureContext {
  let shared = sharedContexts.get(deps);
  if (shared !== undefined && shared.context.state === 'closed') {
    // Closed under us (by the platform): a capture on it would stay silent.
    if (shared.closing !== null) clearTimeout(shared.closing);
    sharedContexts.delete(deps);
    shared = undefined;
  }
  if (shared === undefined) {
    shared = { context: deps.createAudioContext(), users: 0, closing: null };
    sharedContexts.set(deps, shared);
  }
  if (shared.closing !== null) {
    clearTimeout(shared.closing);
    shared.closing = null;
  }
  shared.users += 1;
  return shared.context;
}

/** Gives back a context from acquireContext; `now` closes it at once if no other capture uses it. */
function releaseContext(deps: CaptureDeps, context: CaptureContext, now = false): void {
  const shared = sharedContexts.get(deps);
  if (shared === undefined || shared.context !== context) {
    // Already taken out of use (closed under us): only the close is owed.
    closeQuietly(context);
    return;
  }
  shared.users = Math.max(0, shared.users - 1);
  if (shared.users > 0) return;
  const close = () => {
    if (sharedContexts.get(deps) !== shared || shared.users > 0) return;
    sharedContexts.delete(deps);
    closeQuietly(context);
  };
  const keptMs = deps.keepContextMs ?? CONTEXT_KEPT_MS;
  if (now || keptMs <= 0) close();
  else shared.closing = setTimeout(close, keptMs);
}

export async function createCapture(
  deps: CaptureDeps,
  options: { deviceId: string | null },
): Promise<CaptureGraph> {
  const context = acquireContext(deps);
  try {
    await ensureWorkletModule(context);
  } catch (error) {
    // No graph exists that a caller could stop, so the context is released
    // here; one that failed its load is not kept for the next capture.
    releaseContext(deps, context, true);
    throw error;
  }
  return new Capture(deps, context, options.deviceId || null);
}

class Capture implements CaptureGraph {
  private generation = 0;
  private started = false;
  private stopped = false;
  private stream: CaptureStream | null = null;
  private source: CaptureSource | null = null;
  private node: CaptureNode | null = null;

  constructor(
    private readonly deps: CaptureDeps,
    private readonly context: CaptureContext,
    private deviceId: string | null,
  ) {}

  get sampleRate(): number {
    return this.context.sampleRate;
  }

  async start(onMessage: (data: unknown) => void): Promise<void> {
    const deviceId = this.deviceId;
    logger.info('captureGraph: start', { deviceId: deviceId ?? 'default' });
    let stream: CaptureStream | null = null;
    let source: CaptureSource | null = null;
    let node: CaptureNode;
    try {
      stream = await this.openWithFallback(deviceId);
      if (this.stopped) throw new Error(STOPPED_BEFORE_START);
      source = this.context.createMediaStreamSource(stream);
      node = this.deps.createWorkletNode(this.context, AUDIO_WORKLET_PROCESSOR_NAME);
      // The node's output stays unconnected: nothing is played back.
      source.connect(node);
    } catch (error) {
      logger.warn('captureGraph: start failed', {
        deviceId: deviceId ?? 'default',
        error: errorText(error),
      });
      stopTracks(stream);
      source?.disconnect();
      throw error;
    }
    this.stream = stream;
    this.source = source;
    this.node = node;
    this.started = true;
    node.port.onmessage = (event) => {
      if (this.started) onMessage(event.data);
    };
    node.port.postMessage({ type: 'start-recording' });
  }

  private async openWithFallback(deviceId: string | null): Promise<CaptureStream> {
    if (deviceId === null) return this.deps.getUserMedia(constraintsFor(null));
    try {
      return await this.deps.getUserMedia(constraintsFor(deviceId));
    } catch {
      // A stored microphone may have gone; the default one keeps the session audible.
      return this.deps.getUserMedia(constraintsFor(null));
    }
  }

  async switchDevice(deviceId: string | null): Promise<boolean> {
    if (this.stopped) return false;
    const wanted = deviceId || null;
    const generation = ++this.generation;
    if (this.node === null) {
      // Not started yet: the start opens this device. A start already opening
      // its microphone keeps the one it asked for.
      this.deviceId = wanted;
      return true;
    }
    logger.info('captureGraph: switching device', { deviceId: wanted ?? 'default' });
    // No fallback: a failure leaves the current microphone in use.
    const stream = await this.deps.getUserMedia(constraintsFor(wanted));
    const node = this.node;
    if (this.stopped || generation !== this.generation || node === null) {
      stopTracks(stream);
      return false;
    }
    let source: CaptureSource | null = null;
    try {
      source = this.context.createMediaStreamSource(stream);
      // Connected before the old source goes, so the audio has no gap.
      source.connect(node);
    } catch (error) {
      source?.disconnect();
      stopTracks(stream);
      throw error;
    }
    this.source?.disconnect();
    stopTracks(this.stream);
    this.stream = stream;
    this.source = source;
    this.deviceId = wanted;
    return true;
  }

  stop(): void {
    const wasStarted = this.started;
    // From here on no message reaches the caller, the last frame included.
    this.started = false;
    if (this.stopped) return;
    this.stopped = true;
    const node = this.node;
    if (node !== null) {
      if (wasStarted) node.port.postMessage({ type: 'stop-recording' });
      node.port.onmessage = null;
      // A port left open keeps the worklet's processor, and with it WebKit's
      // worklet scope, alive after the context has closed: about 2 MiB of the
      // page's memory for every capture ever made, which an evening of audio
      // reconnections adds up.
      node.port.close();
      node.disconnect();
    }
    this.source?.disconnect();
    stopTracks(this.stream);
    releaseContext(this.deps, this.context);
  }
}
