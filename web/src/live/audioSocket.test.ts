// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  adaptSocketFactory,
  defaultSocketFactory,
  type AudioSocketOptions,
  type ClientSocket,
} from './audioSocket';

const made = vi.hoisted(() => [] as Array<{ url: string; options: Record<string, unknown> }>);
vi.mock('socket.io-client', () => ({
  io: (url: string, options: Record<string, unknown>) => {
    made.push({ url, options });
    return {
      on: () => undefined,
      emit: () => undefined,
      disconnect: () => undefined,
      io: { on: () => undefined },
    };
  },
}));

const OPTIONS: AudioSocketOptions = {
  transports: ['websocket'],
  upgrade: false,
  reconnectionAttempts: 3,
  reconnectionDelay: 2000,
  reconnectionDelayMax: 6000,
  auth: { token: 't' },
};

function clientSocket(withManager: boolean) {
  const calls: string[] = [];
  const socket: ClientSocket & { sendBuffer: unknown[]; active: boolean } = {
    on: (event) => calls.push(`socket.on ${event}`),
    emit: (event, ...args) => calls.push(`emit ${event} ${args.length}`),
    disconnect: () => calls.push('disconnect'),
    ...(withManager ? { io: { on: (event: string) => calls.push(`manager.on ${event}`) } } : {}),
    active: true,
    sendBuffer: [],
  };
  return { socket, calls };
}

describe('adaptSocketFactory', () => {
  it.each([
    { withManager: true, where: 'manager.on reconnect_failed' },
    { withManager: false, where: 'socket.on reconnect_failed' },
  ])('puts "reconnect_failed" on $where and everything else on the socket', ({ withManager, where }) => {
    const { socket, calls } = clientSocket(withManager);
    const adapted = adaptSocketFactory(() => socket)('u', OPTIONS);
    for (const event of ['connect', 'reconnect_failed', 'disconnect']) adapted.on(event, () => undefined);
    adapted.emit('audio-chunk', new ArrayBuffer(2));
    adapted.disconnect();
    expect(calls).toEqual([
      'socket.on connect',
      where,
      'socket.on disconnect',
      'emit audio-chunk 1',
      'disconnect',
    ]);
  });

  it('reads the client state live, as the client replaces its buffer', () => {
    const { socket } = clientSocket(true);
    const adapted = adaptSocketFactory(() => socket)('u', OPTIONS);
    socket.sendBuffer = ['held'];
    socket.active = false;
    expect(adapted.sendBuffer).toEqual(['held']);
    expect(adapted.active).toBe(false);
  });
});

describe('defaultSocketFactory', () => {
  it('gives the client the options with a transports list of its own for every socket', () => {
    defaultSocketFactory('https://audio.example.org/audio', OPTIONS);
    defaultSocketFactory('https://audio.example.org/audio', OPTIONS);
    expect(made.map((call) => call.url)).toEqual([
      'https://audio.example.org/audio',
      'https://audio.example.org/audio',
    ]);
    expect(made[0]!.options).toEqual(OPTIONS);
    expect(made[0]!.options.transports).not.toBe(OPTIONS.transports);
    expect(made[0]!.options.transports).not.toBe(made[1]!.options.transports);
  });
});
