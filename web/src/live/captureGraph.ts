// The microphone → worklet graph of one capture. Its steps wait on the
// platform (the module load, opening a microphone), so every result is checked
// afterwards against the stopped flag and the switch generation; a microphone
// that arrives too late is let go at once and never connected.
import { AUDIO_WORKLET_PROCESSOR_NAME } from '../foundation/constants';
import { errorText, logger } from '../foundation/logger';
// Built as its own compiled script under /assets/: a plain URL import of a
// TypeScript file would hand the worklet its raw source.
import workletUrl from './pcm-worklet-processor.ts?worker&url';

export const STOPPED_BEFORE_START = 'Microphone capture was stopped before it started';

/** The parts of a media stream the graph uses. */
export interface CaptureStream {
  /** A track's `readyState` is 'ended' once its device has gone; a fake may leave it out. */
  getTracks(): { stop(): void; readonly readyState?: string; getSettings?(): { deviceId?: string } }[];
}

export interface CaptureSource {
  connect(node: CaptureNode): unknown;
  /** From `node` alone when given, else from everything. */
  disconnect(node?: CaptureNode): void;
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

/**
 * WebKit also keeps about 1 MiB of every microphone stream and its source
 * node after both are gone. While live, the picker's preview and the
 * session's capture run side by side on the same microphone, and every audio
 * reconnection makes the session's capture anew. So the captures on one
 * context share each device's stream and source, every one through a worklet
 * node of its own; the last capture to let go of a device closes it at once,
 * so the microphone is never held for a capture that has stopped. The preview
 * names the device it shows and the session may ask for the default one, so
 * the device the default was last opened as counts as the same microphone.
 */
interface SharedMic {
  readonly key: string;
  users: number;
  opened: Promise<void>;
  stream: CaptureStream | null;
  source: CaptureSource | null;
}

/** A device the graph holds: its stream and source are there once acquireMic resolves. */
type OpenMic = SharedMic & { stream: CaptureStream; source: CaptureSource };

interface ContextMics {
  /** By the device asked for; '' is the default microphone. */
  readonly byKey: Map<string, SharedMic>;
  /** The device the default microphone was last opened as, once known. */
  defaultIs: string | null;
}

const sharedMics = new WeakMap<CaptureContext, ContextMics>();

/** Open or opening, and not gone: a device that went away leaves its tracks ended, and a capture on them would stay silent. */
function usable(mic: SharedMic | undefined): mic is SharedMic {
  return (
    mic !== undefined && !(mic.stream?.getTracks().some((track) => track.readyState === 'ended') ?? false)
  );
}

function heldFor(mics: ContextMics, deviceId: string | null): SharedMic | undefined {
  const asked = mics.byKey.get(deviceId ?? '');
  if (usable(asked)) return asked;
  if (mics.defaultIs === null) return undefined;
  const same =
    deviceId === null
      ? mics.byKey.get(mics.defaultIs)
      : deviceId === mics.defaultIs
        ? mics.byKey.get('')
        : undefined;
  return usable(same) ? same : undefined;
}

async function openMic(
  deps: CaptureDeps,
  context: CaptureContext,
  mics: ContextMics,
  deviceId: string | null,
  into: SharedMic,
) {
  const stream = await deps.getUserMedia(constraintsFor(deviceId));
  try {
    into.source = context.createMediaStreamSource(stream);
  } catch (error) {
    stopTracks(stream);
    throw error;
  }
  into.stream = stream;
  if (deviceId === null) mics.defaultIs = stream.getTracks()[0]?.getSettings?.().deviceId || null;
}

/** The device's stream and source on `context`, opened unless another capture holds them; `null` is the default microphone. */
async function acquireMic(
  deps: CaptureDeps,
  context: CaptureContext,
  deviceId: string | null,
): Promise<OpenMic> {
  let mics = sharedMics.get(context);
  if (mics === undefined) {
    mics = { byKey: new Map(), defaultIs: null };
    sharedMics.set(context, mics);
  }
  let mic = heldFor(mics, deviceId);
  if (mic === undefined) {
    const key = deviceId ?? '';
    const entry: SharedMic = { key, users: 0, opened: Promise.resolve(), stream: null, source: null };
    entry.opened = openMic(deps, context, mics, deviceId, entry);
    const own = mics.byKey;
    // A failed open is forgotten, so the next capture asks again.
    entry.opened.catch(() => {
      if (own.get(key) === entry) own.delete(key);
    });
    own.set(key, entry);
    mic = entry;
  }
  mic.users += 1;
  try {
    await mic.opened;
  } catch (error) {
    mic.users -= 1;
    throw error;
  }
  return mic as OpenMic;
}

/** Lets go of a device from acquireMic; the last user closes it. */
function releaseMic(context: CaptureContext, mic: OpenMic): void {
  mic.users = Math.max(0, mic.users - 1);
  if (mic.users > 0) return;
  const mics = sharedMics.get(context)?.byKey;
  if (mics?.get(mic.key) === mic) mics.delete(mic.key);
  try {
    mic.source.disconnect();
  } catch {
    // Nothing was connected to it.
  }
  stopTracks(mic.stream);
}

/** Takes `node` off the device's source, which other captures may go on using. */
function detach(mic: OpenMic, node: CaptureNode): void {
  try {
    mic.source.disconnect(node);
  } catch {
    // It was never connected (its start failed on the way).
  }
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
  private mic: OpenMic | null = null;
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
    let mic: OpenMic | null = null;
    let node: CaptureNode;
    try {
      mic = await this.openWithFallback(deviceId);
      if (this.stopped) throw new Error(STOPPED_BEFORE_START);
      node = this.deps.createWorkletNode(this.context, AUDIO_WORKLET_PROCESSOR_NAME);
      // The node's output stays unconnected: nothing is played back.
      mic.source.connect(node);
    } catch (error) {
      logger.warn('captureGraph: start failed', {
        deviceId: deviceId ?? 'default',
        error: errorText(error),
      });
      if (mic !== null) releaseMic(this.context, mic);
      throw error;
    }
    this.mic = mic;
    this.node = node;
    this.started = true;
    node.port.onmessage = (event) => {
      if (this.started) onMessage(event.data);
    };
    node.port.postMessage({ type: 'start-recording' });
  }

  private async openWithFallback(deviceId: string | null): Promise<OpenMic> {
    if (deviceId === null) return acquireMic(this.deps, this.context, null);
    try {
      return await acquireMic(this.deps, this.context, deviceId);
    } catch {
      // A stored microphone may have gone; the default one keeps the session audible.
      return acquireMic(this.deps, this.context, null);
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
    const mic = await acquireMic(this.deps, this.context, wanted);
    const node = this.node;
    if (this.stopped || generation !== this.generation || node === null) {
      releaseMic(this.context, mic);
      return false;
    }
    const old = this.mic;
    if (mic === old) {
      // Already this device's: nothing to move.
      releaseMic(this.context, mic);
      this.deviceId = wanted;
      return true;
    }
    try {
      // Connected before the old source goes, so the audio has no gap.
      mic.source.connect(node);
    } catch (error) {
      releaseMic(this.context, mic);
      throw error;
    }
    if (old !== null) {
      detach(old, node);
      releaseMic(this.context, old);
    }
    this.mic = mic;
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
    if (this.mic !== null) {
      if (node !== null) detach(this.mic, node);
      releaseMic(this.context, this.mic);
      this.mic = null;
    }
    releaseContext(this.deps, this.context);
  }
}
