// The streaming publisher against the real overlay server: its commands go to
// the server's stdin harness, and a WebSocket client of the browser-source
// feed sees what the publisher sent, key order included.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { ObsPublisher, type CommandFn, type KeyValueStorage } from '../../web/src/vezorors/obsPublisher';
import { haveHarness, ObsHarness } from './harness/obsHarness';

/**
 * The publisher's commands, each mapped onto the harness command that runs the
 * same server function; `sent` keeps every frame as the JSON text that went out.
 */
function harnessCommands(harness: ObsHarness, sent: string[] = []): CommandFn {
  const commands: Record<string, (args: Record<string, unknown>) => Record<string, unknown>> = {
    obs_get_server_info: () => ({ cmd: 'info' }),
    obs_set_lan_mode: ({ enabled }) => ({ cmd: 'lan', enabled }),
    obs_register_topic: ({ topic }) => ({ cmd: 'register', topic }),
    obs_unregister_topic: ({ tabId, vezororId }) => ({
      cmd: 'unregister',
      tabId,
      vezororId: vezororId ?? null,
    }),
    obs_publish_frame: ({ frame }) => {
      sent.push(JSON.stringify(frame));
      return { cmd: 'publish', frame };
    },
  };
  return async (name, args) => {
    const command = commands[name];
    if (!command) throw new Error(`no harness command for ${name}`);
    const reply = await harness.request(command(args));
    // The command bridge rejects with the command's error text unchanged.
    if (!reply.ok) throw reply.error;
    return reply.result ?? null;
  };
}

function memoryStorage(initial: Record<string, string>): KeyValueStorage {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
  };
}

/** A feed client that collects every frame as parsed JSON (which keeps the key order of the text). */
async function feed(url: string) {
  const frames: Record<string, unknown>[] = [];
  const socket = new WebSocket(url);
  socket.on('message', (data) => frames.push(JSON.parse(String(data))));
  await new Promise<void>((resolve, reject) => {
    socket.once('open', () => resolve());
    socket.once('error', reject);
  });
  const waitFor = async (count: number) => {
    const deadline = Date.now() + 10_000;
    while (frames.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return frames;
  };
  return { frames, waitFor, close: () => socket.close() };
}

const event = {
  sessionId: 'event-session',
  originalText: 'Bonjour',
  translatedText: 'Hello',
  sourceLanguage: 'fr',
  targetLanguage: 'en',
  language: 'en',
  isPartial: false,
  resultId: 'r1',
  timestamp: '2026-01-04T10:00:00.000Z',
};
const configBody = {
  language: 'en',
  locked: true,
  type: 'ignored',
  vezororType: 'translation',
};

// What the publisher sends, in its key order.
const sentConfig = [
  ['tabId', 'TAB'],
  ['vezororId', 'o1'],
  ['sessionId', 's1'],
  ['language', 'en'],
  ['locked', true],
  ['vezororType', 'translation'],
  ['type', 'config'],
];
const sentTranslation = [
  ['tabId', 'TAB'],
  ['vezororId', 'o1'],
  ['sessionId', 'event-session'],
  ['type', 'translation'],
  ...Object.entries(event).slice(1),
];
const sentBackground = [
  ['tabId', 'TAB'],
  ['type', 'background'],
  ['background', '#00FF00'],
];

/** The server's own order on the feed: tabId, vezororId, type, then the other keys by byte order. */
function onTheFeed(entries: (string | unknown)[][]) {
  const head = ['tabId', 'vezororId', 'type'];
  const first = head.flatMap((key) => entries.filter(([k]) => k === key));
  const rest = entries.filter(([k]) => !head.includes(k as string));
  return [
    ...first,
    ...rest.sort(([a], [b]) => Buffer.compare(Buffer.from(a as string), Buffer.from(b as string))),
  ];
}

describe.skipIf(!haveHarness())('streaming publisher over the real overlay server', () => {
  let harness: ObsHarness;
  let publisher: ObsPublisher;
  const sent: string[] = [];

  beforeAll(async () => {
    ({ harness } = await ObsHarness.start(['--lan-ip', '127.0.0.1']));
    publisher = new ObsPublisher(harnessCommands(harness, sent), memoryStorage({ obs_tab_id: 'TAB' }));
  });

  afterAll(async () => {
    if (harness) expect(await harness.stop()).toBe(0);
  });

  it('switches a fresh installation to LAN mode and builds addresses the server accepts', async () => {
    await publisher.init();
    expect(publisher).toMatchObject({
      running: true,
      lanMode: true,
      error: null,
    });
    expect(publisher.lanUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\?t=[0-9a-f]{32}$/);
    await publisher.registerVezororTopic('s1', 'o1');
    publisher.setBackgroundMode({ kind: 'chroma', hex: '00FF00' });
    const url = publisher.urls().vezoror('o1');
    expect(url).toMatch(/\/tab\/TAB\/vezoror\/o1\?t=[0-9a-f]{32}&bg=chroma%3D00FF00$/);
    expect((await fetch(url)).status).toBe(200);
    expect((await fetch(url.replace(/t=[0-9a-f]+&/, ''))).status).not.toBe(200);
  });

  it("sends config, translation and background frames in their key order, and the feed delivers them live and as a late client's backlog", async () => {
    const token = publisher.lanUrl!.split('?t=')[1];
    const address = `ws://127.0.0.1:${publisher.port}/ws?tab=TAB&vezoror=o1&t=${token}`;
    const live = await feed(address);
    const backlogBefore = (await live.waitFor(1)).length;
    sent.length = 0;

    await publisher.publishConfigFrame('s1', 'o1', configBody);
    await publisher.publishTranslationFrame('s1', 'o1', event);
    publisher.setBackgroundMode({ kind: 'chroma', hex: '00FF00' });
    const got = (await live.waitFor(backlogBefore + 3)).slice(backlogBefore);
    expect(sent.map((text) => Object.entries(JSON.parse(text)))).toEqual([
      sentConfig,
      sentTranslation,
      sentBackground,
    ]);
    expect(got.map((frame) => Object.entries(frame))).toEqual(
      [sentConfig, sentTranslation, sentBackground].map(onTheFeed),
    );
    live.close();

    // A new client gets the tab's background first, then the stored config, then the history.
    const late = await feed(address);
    const backlog = await late.waitFor(3);
    expect(backlog.map((frame) => Object.entries(frame))).toEqual(
      [sentBackground, sentConfig, sentTranslation].map(onTheFeed),
    );
    late.close();
    expect(publisher.error).toBeNull();
  });

  it("records the server's refusals as they come, and the next success clears them", async () => {
    const refusing = new ObsPublisher(harnessCommands(harness), memoryStorage({ obs_tab_id: '  ' }));
    await refusing.registerVezororTopic('s1', 'o1');
    expect(refusing.error).toBe('tabId is required');
    refusing.setBackgroundMode({ kind: 'solid', hex: '0f172a' });
    await expect.poll(() => refusing.error).toBe('frame.tabId is required');
    await refusing.init();
    expect(refusing).toMatchObject({ running: true, error: null });
  });
});
