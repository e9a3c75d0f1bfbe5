// The host's microphone audio to the regional audio server: one Socket.IO
// connection to its "/audio" namespace per go-live, the stream announced on
// every connection, frames sent only while the server says it is ready.
//
// Every connection has a generation: `disconnect` (also the one a new
// `connect` starts with) moves it on, and every handler and every wait of an
// older connection falls silent.
import { errorText, logger } from '../foundation/logger';
import {
  startTimeout as defaultStartTimeout,
  stopTimeout as defaultStopTimeout,
  type ClearTimeoutFn,
  type SetTimeoutFn,
  type TimerHandle,
} from '../foundation/timers';
import type { AudioSocket, AudioSocketFactory, SocketHandler } from './audioSocket';
import { windowQuitProtection, type CommandInvoke, type QuitProtection } from './quitProtection';

export interface AudioConnectParams {
  audioUrl: string;
  sessionId: string;
  language: string;
  connectionId: string;
  sampleRate: number;
}

export interface AudioMetadata {
  sessionId: string;
  language: string;
  connectionId: string;
  sampleRate: number;
}

export interface AudioTransportError {
  code: string;
  message: string;
}

export type AudioTransportState = 'reconnecting' | 'ready';

export interface HostAudioStatus {
  updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
}

export interface AudioPipelineDeps {
  socketFactory: AudioSocketFactory;
  getIdToken: () => Promise<string | null | undefined>;
  hostAudio?: HostAudioStatus;
  onError?: (error: AudioTransportError) => void;
  invoke?: CommandInvoke;
  /** The ready timers' clock; the page's timers unless given. */
  startTimeout?: SetTimeoutFn;
  stopTimeout?: ClearTimeoutFn;
  /** The quit protection this transport counts into; the window's unless given. */
  quitProtection?: QuitProtection;
}

export interface RestartAudioRequest {
  sessionId: string;
  connectionId: string;
  language?: string;
  stopCapture: () => void;
  startCapture: () => Promise<unknown>;
}

export const AUDIO_NAMESPACE = '/audio';
export const READY_TIMEOUT_MS = 10_000;

export const audioSocketOptions = Object.freeze({
  transports: Object.freeze(['websocket'] as const),
  upgrade: false,
  reconnectionAttempts: 3,
  reconnectionDelay: 2000,
  reconnectionDelayMax: 6000,
});

/** The namespace address: the base URL with one trailing "/" removed, then "/audio". */
export function audioSocketUrl(audioUrl: string): string {
  return `${audioUrl.endsWith('/') ? audioUrl.slice(0, -1) : audioUrl}${AUDIO_NAMESPACE}`;
}

function field(payload: unknown, key: 'code' | 'message'): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const value = (payload as Record<string, unknown>)[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

export function normalizeAudioError(payload: unknown, defaultCode: string): AudioTransportError {
  return { code: field(payload, 'code') ?? defaultCode, message: field(payload, 'message') ?? defaultCode };
}

export class AudioPipeline {
  isReady = false;
  captureActive = false;
  hostOwnershipActive = false;
  socket: AudioSocket | null = null;
  lastConnect: AudioConnectParams | null = null;
  readyTimer: TimerHandle | null = null;
  restartAudioInFlight = false;
  connectGeneration = 0;
  cancelPendingHandshake: (() => void) | null = null;
  readonly transportFailureHandlers = new Set<(error: AudioTransportError) => void>();
  readonly transportStateHandlers = new Set<(state: AudioTransportState) => void>();

  private readonly startTimeout: SetTimeoutFn;
  private readonly stopTimeout: ClearTimeoutFn;
  private readonly quit: QuitProtection;

  constructor(readonly deps: AudioPipelineDeps) {
    this.startTimeout = deps.startTimeout ?? defaultStartTimeout;
    this.stopTimeout = deps.stopTimeout ?? defaultStopTimeout;
    this.quit = deps.quitProtection ?? windowQuitProtection;
  }

  async connect(params: AudioConnectParams): Promise<boolean> {
    this.disconnect();
    const generation = this.connectGeneration;
    this.lastConnect = params;

    const token = await this.deps.getIdToken();
    if (generation !== this.connectGeneration) return false;
    if (!token) {
      this.report({ code: 'AUTH_REQUIRED', message: 'Not authenticated' });
      return false;
    }

    const socket = this.deps.socketFactory(audioSocketUrl(params.audioUrl), {
      ...audioSocketOptions,
      transports: [...audioSocketOptions.transports],
      // Asked on every connection, reconnections included: the sign-in may
      // have renewed since the first, and the server refuses an expired token.
      auth: (send) => {
        void this.deps.getIdToken().then(
          (fresh) => send({ token: fresh ?? token }),
          () => send({ token }),
        );
      },
    });
    this.socket = socket;
    const current = () => generation === this.connectGeneration && this.socket === socket;

    return new Promise<boolean>((resolve) => {
      let settled = false;
      const settle = (value: boolean) => {
        if (settled) return;
        settled = true;
        if (this.cancelPendingHandshake === cancel) this.cancelPendingHandshake = null;
        if (current()) this.stopReadyTimer();
        resolve(value);
      };
      const cancel = () => settle(false);
      this.cancelPendingHandshake = cancel;
      this.startReadyTimer(() => {
        if (!current() || this.isReady) return;
        this.report({ code: 'TIMEOUT', message: 'Connection timeout' });
        this.disconnect();
        settle(false);
      });

      let readyOnce = false;
      let reconnectingReported = false;
      const on = (event: string, handler: SocketHandler) =>
        socket.on(event, (...args) => {
          if (current()) handler(...args);
        });

      on('connect', () => {
        if (readyOnce) {
          this.startReadyTimer(() => {
            if (!current() || this.isReady) return;
            this.failTransport({ code: 'TIMEOUT', message: 'Audio reconnection timed out' });
            this.disconnect();
          });
        }
        const metadata: AudioMetadata = {
          sessionId: params.sessionId,
          language: params.language,
          connectionId: params.connectionId,
          sampleRate: params.sampleRate,
        };
        socket.emit('audio-metadata', metadata);
      });

      on('audio-ready', () => {
        this.isReady = true;
        readyOnce = true;
        this.stopReadyTimer();
        if (reconnectingReported) {
          reconnectingReported = false;
          this.reportTransportState('ready');
        }
        settle(true);
      });

      on('disconnect', (reason) => {
        this.isReady = false;
        // Frames emitted after the connection died but before the client
        // noticed wait in this buffer and would go out on the next connection
        // ahead of its announcement: old audio is dropped, never sent late.
        socket.sendBuffer?.splice(0);
        if (reason === 'io server disconnect') {
          this.failTransport({ code: 'SERVER_DISCONNECT', message: 'Audio server disconnected' });
          settle(false);
        } else if (readyOnce && !reconnectingReported) {
          reconnectingReported = true;
          this.reportTransportState('reconnecting');
        }
      });

      on('reconnect_failed', () => {
        this.failTransport({ code: 'RECONNECT_FAILED', message: 'Audio connection lost' });
        settle(false);
      });

      on('error', (payload) => {
        const error = normalizeAudioError(payload, 'UNKNOWN');
        if (readyOnce && !this.isReady) {
          this.failTransport(error);
          this.disconnect();
          return;
        }
        this.report(error);
        if (!this.isReady) {
          this.disconnect();
          settle(false);
        }
      });

      on('soniox-error', (payload) => this.report(normalizeAudioError(payload, 'SONIOX_ERROR')));

      on('connect_error', (payload) => {
        const error = normalizeAudioError(payload, 'CONNECT_ERROR');
        if (!readyOnce) {
          this.report(error);
          this.disconnect();
          settle(false);
        } else if (socket.active === false) {
          // The client gave up without "reconnect_failed": it destroys a socket
          // whose namespace refuses it (an ID token that expired during a long
          // stream). Left alone the stream would wait for ever; failing it lets
          // a retry connect again with a fresh token.
          this.failTransport(error);
          this.disconnect();
        } else {
          this.report(error);
        }
      });
    });
  }

  disconnect(): void {
    this.connectGeneration += 1;
    this.stopReadyTimer();
    if (this.captureActive) {
      this.setCaptureActive(false).catch((reason: unknown) =>
        logger.warn('audioPipeline: quit protection update failed', { error: errorText(reason) }),
      );
    }
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect();
    this.isReady = false;
    const cancel = this.cancelPendingHandshake;
    this.cancelPendingHandshake = null;
    cancel?.();
  }

  ingestWorkletMessage(message: unknown): void {
    if (typeof message !== 'object' || message === null) return;
    const { type, buffer, level } = message as Record<string, unknown>;
    if (type === 'audio-data' && buffer instanceof ArrayBuffer && typeof level === 'number')
      this.sendChunk(buffer);
  }

  sendChunk(buffer: ArrayBuffer): void {
    if (this.isReady && this.socket) this.socket.emit('audio-chunk', buffer);
  }

  async restartAudio(request: RestartAudioRequest): Promise<boolean> {
    if (this.lastConnect === null || this.restartAudioInFlight) return false;
    this.restartAudioInFlight = true;
    try {
      request.stopCapture();
      await this.setCaptureActive(false);
      const params =
        request.language === undefined
          ? this.lastConnect
          : { ...this.lastConnect, language: request.language };
      if (!(await this.connect(params))) return false;
      const generation = this.connectGeneration;
      await this.deps.hostAudio?.updateHostAudioStreamStatus(request.sessionId, request.connectionId, true);
      if (generation !== this.connectGeneration) return false;
      await request.startCapture();
      if (generation !== this.connectGeneration) {
        request.stopCapture();
        return false;
      }
      await this.setCaptureActive(true);
      return true;
    } finally {
      this.restartAudioInFlight = false;
    }
  }

  onTransportFailure(handler: (error: AudioTransportError) => void): () => void {
    this.transportFailureHandlers.add(handler);
    return () => this.transportFailureHandlers.delete(handler);
  }

  onTransportStateChange(handler: (state: AudioTransportState) => void): () => void {
    this.transportStateHandlers.add(handler);
    return () => this.transportStateHandlers.delete(handler);
  }

  async setHostOwnershipActive(active: boolean): Promise<void> {
    if (active !== this.hostOwnershipActive) {
      this.hostOwnershipActive = active;
      if (active) this.quit.owning.add(this);
      else this.quit.owning.delete(this);
    }
    await this.reconcileQuitProtection();
  }

  async setCaptureActive(active: boolean): Promise<void> {
    if (active === this.captureActive) return;
    this.captureActive = active;
    if (active) this.quit.capturing.add(this);
    else this.quit.capturing.delete(this);
    await this.reconcileQuitProtection();
  }

  reconcileQuitProtection(): Promise<void> {
    return this.quit.reconcile(this.deps.invoke);
  }

  private startReadyTimer(onTimeout: () => void): void {
    this.stopReadyTimer();
    this.readyTimer = this.startTimeout(onTimeout, READY_TIMEOUT_MS);
  }

  private stopReadyTimer(): void {
    if (this.readyTimer === null) return;
    this.stopTimeout(this.readyTimer);
    this.readyTimer = null;
  }

  private report(error: AudioTransportError): void {
    if (this.deps.onError) this.notify('onError', this.deps.onError, error);
  }

  private failTransport(error: AudioTransportError): void {
    this.isReady = false;
    this.report(error);
    for (const handler of [...this.transportFailureHandlers])
      this.notify('failure subscriber', handler, error);
  }

  private reportTransportState(state: AudioTransportState): void {
    for (const handler of [...this.transportStateHandlers]) this.notify('state subscriber', handler, state);
  }

  // A throwing listener must not break the socket client's own event dispatch.
  private notify<T>(who: string, handler: (value: T) => void, value: T): void {
    try {
      handler(value);
    } catch (reason) {
      logger.error('audioPipeline: listener failed', { listener: who, error: errorText(reason) });
    }
  }
}

export function createAudioPipeline(deps: AudioPipelineDeps): AudioPipeline {
  return new AudioPipeline(deps);
}
