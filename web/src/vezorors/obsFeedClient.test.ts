// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { obsFeedClient, type ObsFeedClient } from './obsFeedClient';
import { FakeSocket } from './obsFeedTesting';

const createSocket = (url: string) => new FakeSocket(url);
const config = (vezororId: string, extra: Record<string, unknown> = {}) => ({
  tabId: 'T',
  vezororId,
  type: 'config',
  vezororType: 'qr',
  sessionId: 's1',
  ...extra,
});
const translation = (vezororId: string, resultId: string) => ({
  tabId: 'T',
  vezororId,
  type: 'translation',
  resultId,
  translatedText: `text ${resultId}`,
});

let client: ObsFeedClient;
function start() {
  client = obsFeedClient({ url: 'ws://h/ws?tab=T', createSocket });
  const seen = {
    discovered: [] as unknown[],
    cleared: [] as string[],
    backgrounds: [] as string[],
  };
  client.onVezororDiscovered((record) => seen.discovered.push(record));
  client.onVezororCleared((id) => seen.cleared.push(id));
  client.onBackground((css) => seen.backgrounds.push(css));
  return seen;
}
function listen(vezororId: string, event: 'config' | 'translation') {
  const received: unknown[] = [];
  const stop = client
    .eventApiFor(vezororId)
    .listen(`vezoror-${event}:${vezororId}`, (payload) => received.push(payload)) as () => void;
  return { received, stop };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.opened = [];
});
afterEach(() => {
  client.close();
  vi.useRealTimers();
});

describe('frame dispatch', () => {
  it('discovers an overlay at its first config that carries a session id, and again after a clear', () => {
    const seen = start();
    const socket = FakeSocket.last();
    socket.deliver(config('a', { sessionId: undefined }));
    expect(seen.discovered).toEqual([]);
    socket.deliver(config('a'));
    expect(seen.discovered).toEqual([]); // not the first config of this overlay
    socket.deliver({ type: 'clear', tabId: 'T' }); // no overlay id: nothing happens
    expect(seen.cleared).toEqual([]);
    socket.deliver({ type: 'clear', tabId: 'T', vezororId: 'a' });
    expect(seen.cleared).toEqual(['a']);
    socket.deliver(config('a', { sessionId: 's2' }));
    socket.deliver(config('a', { sessionId: 's3' }));
    socket.deliver(config('b'));
    expect(seen.discovered).toEqual([
      { vezororId: 'a', sessionId: 's2', configPayload: config('a', { sessionId: 's2' }) },
      { vezororId: 'b', sessionId: 's1', configPayload: config('b') },
    ]);
  });

  it('hands layers the overlay type in `type`, the latest config at once and each later one', () => {
    start();
    const socket = FakeSocket.last();
    socket.deliver(config('a', { language: 'de' }));
    socket.deliver(config('a', { language: 'fr' }));
    const { received, stop } = listen('a', 'config');
    expect(received).toEqual([{ ...config('a', { language: 'fr' }), type: 'qr' }]);
    socket.deliver(config('a', { language: 'es' }));
    expect(received).toHaveLength(2);
    stop();
    socket.deliver(config('a', { language: 'it' }));
    expect(received).toHaveLength(2);
    // Highlights never come from the socket.
    const highlight = vi.fn();
    (client.eventApiFor('a').listen('vezoror-highlight:a', highlight) as () => void)();
    socket.deliver({ tabId: 'T', vezororId: 'a', type: 'highlight', highlight: true });
    expect(highlight).not.toHaveBeenCalled();
  });

  it('buffers the newest 30 translations before a layer listens, oldest first', () => {
    start();
    const socket = FakeSocket.last();
    for (let i = 1; i <= 31; i += 1) socket.deliver(translation('a', `r${i}`));
    socket.deliver(config('a'));
    const { received } = listen('a', 'translation');
    expect(received.map((frame) => (frame as { resultId: string }).resultId)).toEqual(
      Array.from({ length: 30 }, (_, i) => `r${i + 2}`),
    );
    socket.deliver(translation('a', 'r32'));
    expect(received).toHaveLength(31);
  });

  it('passes on non-empty backgrounds whatever the overlay id, and drops what it cannot read', () => {
    const seen = start();
    const socket = FakeSocket.last();
    const { received } = listen('a', 'config');
    for (const data of [
      { type: 'background', background: '' },
      { type: 'background' },
      { type: 'background', background: '#00FF00', vezororId: 'a' },
      { type: 'background', background: 'transparent' },
      'not json',
      '[1,2]',
      '"text"',
      'null',
      { type: 'config', tabId: 'T', vezororType: 'qr', sessionId: 's1' },
      { type: 7, vezororId: 'a' },
      { type: 'CONFIG', vezororId: 'a', sessionId: 's1' },
    ]) {
      socket.deliver(data);
    }
    expect(seen.backgrounds).toEqual(['#00FF00', 'transparent']);
    expect(seen.discovered).toEqual([]);
    expect(received).toEqual([]);
  });
});

describe('connection', () => {
  it('reconnects 1000 ms after every close, keeping the overlays it knows', () => {
    const seen = start();
    expect(FakeSocket.opened.map((socket) => socket.url)).toEqual(['ws://h/ws?tab=T']);
    FakeSocket.last().deliver(config('a'));
    for (let round = 2; round <= 4; round += 1) {
      FakeSocket.last().drop();
      vi.advanceTimersByTime(999);
      expect(FakeSocket.opened).toHaveLength(round - 1);
      vi.advanceTimersByTime(1);
      expect(FakeSocket.opened).toHaveLength(round);
    }
    // The replayed backlog updates the known overlay without a second discovery.
    const { received } = listen('a', 'config');
    FakeSocket.last().deliver(config('a', { language: 'fr' }));
    expect(seen.discovered).toHaveLength(1);
    expect(received).toHaveLength(2);
  });

  it('connects no more once closed, and a late close of the old socket changes nothing', () => {
    start();
    const socket = FakeSocket.last();
    client.close();
    expect(socket.closeCalls).toBe(1);
    socket.drop();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.opened).toHaveLength(1);
  });

  it('stops a pending retry when closed', () => {
    start();
    FakeSocket.last().drop();
    client.close();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.opened).toHaveLength(1);
  });

  it('retries when the socket cannot even be made', () => {
    let attempts = 0;
    client = obsFeedClient({
      url: 'bad',
      createSocket: (url) => {
        attempts += 1;
        if (attempts < 3) throw new SyntaxError('bad address');
        return new FakeSocket(url);
      },
    });
    vi.advanceTimersByTime(2000);
    expect(attempts).toBe(3);
    expect(FakeSocket.opened).toHaveLength(1);
  });
});

describe('the replay after a reconnection', () => {
  // Two overlays known, then the connection drops and comes back.
  function reconnected() {
    const seen = start();
    FakeSocket.last().open();
    FakeSocket.last().deliver(config('a'));
    FakeSocket.last().deliver(config('b'));
    FakeSocket.last().deliver(translation('b', 'r1'));
    FakeSocket.last().drop();
    vi.advanceTimersByTime(1000);
    const socket = FakeSocket.last();
    socket.open();
    return { seen, socket };
  }

  it.each([
    ['the first history frame', (socket: FakeSocket) => socket.deliver(translation('b', 'r1'))],
    [
      'a live clear of another overlay',
      (socket: FakeSocket) => socket.deliver({ type: 'clear', vezororId: 'c' }),
    ],
    ['a second of quiet', () => vi.advanceTimersByTime(1000)],
  ])('drops the overlays it did not announce at %s, and keeps the others', (_end, end) => {
    const { seen, socket } = reconnected();
    const kept = listen('b', 'translation');
    socket.deliver({ type: 'background', tabId: 'T', background: '#00ff00' });
    socket.deliver(config('b'));
    vi.advanceTimersByTime(999);
    expect(seen.cleared).toEqual([]);
    end(socket);
    // (A live clear of overlay c is passed on as itself, after the replay's end.)
    expect(seen.cleared.filter((id) => id !== 'c')).toEqual(['a']);
    expect(seen.cleared[0]).toBe('a');
    // The one still there keeps its captions.
    expect(kept.received[0]).toMatchObject({ resultId: 'r1' });
    const gone = listen('a', 'config');
    expect(gone.received).toEqual([]);
  });

  it('drops every known overlay when the replay names none', () => {
    const { seen } = reconnected();
    vi.advanceTimersByTime(1000);
    expect(seen.cleared.sort()).toEqual(['a', 'b']);
  });

  it('drops nothing when the connection ends before its replay is through, nor once closed', () => {
    const { seen, socket } = reconnected();
    socket.deliver(config('b'));
    socket.drop();
    vi.advanceTimersByTime(999);
    FakeSocket.last().open();
    client.close();
    vi.advanceTimersByTime(10_000);
    expect(seen.cleared).toEqual([]);
  });

  it('brings back a layer whose config comes after the quiet time', () => {
    const { seen, socket } = reconnected();
    vi.advanceTimersByTime(1000);
    socket.deliver(config('a'));
    expect(seen.discovered.map((record) => (record as { vezororId: string }).vezororId)).toEqual([
      'a',
      'b',
      'a',
    ]);
  });
});
