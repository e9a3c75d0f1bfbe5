// The audio transport's view of a Socket.IO client socket, and the factory
// over the real client.
import { io } from 'socket.io-client';

export type SocketHandler = (...args: unknown[]) => void;

/** What the audio transport needs of a socket. */
export interface AudioSocket {
  on(event: string, handler: SocketHandler): void;
  emit(event: string, ...args: unknown[]): void;
  disconnect(): void;
  /** The client's connection manager. */
  readonly io?: unknown;
  /** False once the client has stopped trying to connect; absent when the socket cannot tell. */
  readonly active?: boolean;
  /** Emits the client holds back while it is not connected, sent ahead of the next "connect". */
  readonly sendBuffer?: unknown[];
}

export interface AudioSocketOptions {
  transports: string[];
  upgrade: boolean;
  reconnectionAttempts: number;
  reconnectionDelay: number;
  reconnectionDelayMax: number;
  /** What the server is shown on each connection; a function is asked every time. */
  auth: { token: string } | ((send: (data: { token: string }) => void) => void);
}

export type AudioSocketFactory = (url: string, options: AudioSocketOptions) => AudioSocket;

interface Emitter {
  on(event: string, handler: SocketHandler): unknown;
}

/** The parts of a Socket.IO client socket the adapter reaches for. */
export interface ClientSocket extends Emitter {
  emit(event: string, ...args: unknown[]): unknown;
  disconnect(): unknown;
  readonly io?: Emitter;
  readonly active?: boolean;
  readonly sendBuffer?: unknown[];
}

export type ClientSocketFactory = (url: string, options: AudioSocketOptions) => ClientSocket;

// The connection manager, not the socket, emits the end of the reconnection attempts.
const MANAGER_EVENTS = new Set(['reconnect_failed']);

export function adaptSocketFactory(factory: ClientSocketFactory): AudioSocketFactory {
  return (url, options) => {
    const socket = factory(url, options);
    return {
      on(event, handler) {
        if (MANAGER_EVENTS.has(event) && socket.io) socket.io.on(event, handler);
        else socket.on(event, handler);
      },
      emit(event, ...args) {
        socket.emit(event, ...args);
      },
      disconnect() {
        socket.disconnect();
      },
      get io() {
        return socket.io;
      },
      get active() {
        return socket.active;
      },
      // Read through each time: the client replaces the array when it flushes it.
      get sendBuffer() {
        return socket.sendBuffer;
      },
    };
  };
}

export const defaultSocketFactory: AudioSocketFactory = adaptSocketFactory(
  (url, options) =>
    // The client keeps the options it is given; a shared list would be shared state.
    io(url, { ...options, transports: [...options.transports] }) as unknown as ClientSocket,
);
