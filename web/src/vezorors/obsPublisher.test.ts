// @vitest-environment node
import { autorun } from 'mobx';
import { describe, expect, it } from 'vitest';
import {
  backgroundCss,
  backgroundCssValue,
  ObsPublisher,
  parseBackgroundMode,
  type CommandFn,
  type KeyValueStorage,
} from './obsPublisher';

function memoryStorage(
  initial: Record<string, string> = {},
): KeyValueStorage & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
  };
}

const loopback = { displayHost: '127.0.0.1', port: 4984, lanEnabled: false, lanToken: null };
const lan = { displayHost: '192.168.1.20', port: 4984, lanEnabled: true, lanToken: 'tok' };

function server(answers: Record<string, unknown | Error>) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke: CommandFn = async (name, args) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (typeof answer === 'string' && answer.startsWith('!')) throw answer.slice(1);
    return answer;
  };
  return { calls, invoke };
}

describe('obsPublisher.init', () => {
  it('switches a fresh installation into LAN mode and keeps the confirmed choice', async () => {
    const storage = memoryStorage();
    const { calls, invoke } = server({ obs_get_server_info: loopback, obs_set_lan_mode: lan });
    const publisher = new ObsPublisher(invoke, storage);
    await publisher.init();
    expect(calls.map(([name, args]) => [name, args])).toEqual([
      ['obs_get_server_info', {}],
      ['obs_set_lan_mode', { enabled: true }],
    ]);
    expect(publisher).toMatchObject({
      running: true,
      lanMode: true,
      port: 4984,
      localUrl: 'http://192.168.1.20:4984',
      lanUrl: 'http://192.168.1.20:4984?t=tok',
      error: null,
    });
    expect(storage.values.get('obs_lan_mode')).toBe('true');
  });

  it.each([
    ['false', loopback],
    ['true', lan],
  ])('leaves the mode alone when the stored wish (%s) matches the server', async (stored, info) => {
    const { calls, invoke } = server({ obs_get_server_info: info });
    const publisher = new ObsPublisher(invoke, memoryStorage({ obs_lan_mode: stored }));
    await publisher.init();
    expect(calls.map(([name]) => name)).toEqual(['obs_get_server_info']);
    expect(publisher.running).toBe(true);
  });

  it('records a server that is not running', async () => {
    const { invoke } = server({ obs_get_server_info: '!OBS server is not started yet' });
    const publisher = new ObsPublisher(invoke, memoryStorage());
    await expect(publisher.init()).resolves.toBeUndefined();
    expect(publisher).toMatchObject({ running: false, error: 'OBS server is not started yet', lanUrl: null });
  });

  it('keeps running and the stored choice when the LAN switch fails', async () => {
    const storage = memoryStorage();
    const { invoke } = server({ obs_get_server_info: loopback, obs_set_lan_mode: '!bind failed' });
    const publisher = new ObsPublisher(invoke, storage);
    await publisher.init();
    expect(publisher).toMatchObject({
      running: true,
      lanMode: false,
      error: 'bind failed',
      desiredLanMode: true,
    });
    expect(storage.values.has('obs_lan_mode')).toBe(false);
  });

  it('finds no server before the command call is set, and uses the one set later', async () => {
    const publisher = new ObsPublisher(undefined, memoryStorage({ obs_lan_mode: 'false' }));
    await publisher.init();
    expect(publisher.running).toBe(false);
    expect(publisher.error).not.toBeNull();
    publisher.setInvoke(server({ obs_get_server_info: loopback }).invoke);
    await publisher.init();
    expect(publisher).toMatchObject({ running: true, error: null, localUrl: 'http://127.0.0.1:4984' });
  });

  it('builds the LAN address without a token when the server gives none', async () => {
    const { invoke } = server({ obs_get_server_info: { ...lan, lanToken: '' } });
    const publisher = new ObsPublisher(invoke, memoryStorage());
    await publisher.init();
    expect(publisher.lanUrl).toBe('http://192.168.1.20:4984');
  });
});

/** A publisher whose server answers `info` (loopback unless given) and records the commands sent. */
async function started(stored: Record<string, string> = {}, info: unknown = loopback) {
  const storage = memoryStorage({ obs_lan_mode: 'false', ...stored });
  const recorder = server({ obs_get_server_info: info });
  const publisher = new ObsPublisher(recorder.invoke, storage);
  await publisher.init();
  recorder.calls.length = 0;
  return { publisher, storage, ...recorder };
}

const frameOf = (call: [string, Record<string, unknown>] | undefined) =>
  (call?.[1] as { frame: Record<string, unknown> }).frame;

describe('obsPublisher tab id', () => {
  it('mints one id on first use, keeps it, and reuses a stored one on the next start', () => {
    const storage = memoryStorage();
    const first = new ObsPublisher(undefined, storage);
    expect(storage.values.has('obs_tab_id')).toBe(false);
    const id = first.obsTabId;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(first.obsTabId).toBe(id);
    expect(storage.values.get('obs_tab_id')).toBe(id);
    expect(new ObsPublisher(undefined, storage).obsTabId).toBe(id);
  });
});

describe('obsPublisher topics and frames', () => {
  it('registers and unregisters under the tab id, without the session on the way out', async () => {
    const { publisher, calls } = await started({ obs_tab_id: 'T' });
    await publisher.registerVezororTopic('s1', 'o1');
    await publisher.unregisterVezororTopic('s1', 'o1');
    expect(calls).toEqual([
      ['obs_register_topic', { topic: { tabId: 'T', vezororId: 'o1', sessionId: 's1' } }],
      ['obs_unregister_topic', { tabId: 'T', vezororId: 'o1' }],
    ]);
  });

  it("puts the event's own session id in a translation frame, in the frame's key order", async () => {
    const { publisher, calls } = await started({ obs_tab_id: 'T' });
    const event = {
      sessionId: 'from-event',
      originalText: 'Hallo',
      translatedText: 'Hello',
      sourceLanguage: 'de',
      targetLanguage: 'en',
      language: 'en',
      isPartial: false,
      resultId: 'r1',
      timestamp: '2026-01-01T00:00:00Z',
    };
    await publisher.publishTranslationFrame('given', 'o1', event);
    const frame = frameOf(calls[0]);
    expect(calls[0]?.[0]).toBe('obs_publish_frame');
    expect(Object.keys(frame)).toEqual([
      'tabId',
      'vezororId',
      'sessionId',
      'type',
      ...Object.keys(event).slice(1),
    ]);
    expect(frame).toEqual({ tabId: 'T', vezororId: 'o1', type: 'translation', ...event });
  });

  it('keeps the type "config" last whatever the body holds', async () => {
    const { publisher, calls } = await started({ obs_tab_id: 'T' });
    await publisher.publishConfigFrame('s1', 'o1', {
      type: 'translation',
      language: 'fr',
      vezororType: 'translation',
    });
    const frame = frameOf(calls[0]);
    expect(Object.entries(frame)).toEqual([
      ['tabId', 'T'],
      ['vezororId', 'o1'],
      ['sessionId', 's1'],
      ['language', 'fr'],
      ['vezororType', 'translation'],
      ['type', 'config'],
    ]);
  });

  it('clears the error on every successful command but a background frame, and never changes running', async () => {
    const { publisher } = await started({ obs_tab_id: 'T' });
    let answer: unknown = undefined;
    let fail: string | null = null;
    publisher.setInvoke(async () => {
      if (fail !== null) throw new Error(fail);
      return answer;
    });
    const operations: [string, () => Promise<void>][] = [
      ['register', () => publisher.registerVezororTopic('s', 'o')],
      ['unregister', () => publisher.unregisterVezororTopic('s', 'o')],
      ['translation', () => publisher.publishTranslationFrame('s', 'o', { resultId: 'r' })],
      ['config', () => publisher.publishConfigFrame('s', 'o', {})],
      [
        'lan',
        () => {
          answer = lan;
          return publisher.setLanMode(true);
        },
      ],
    ];
    for (const [name, run] of operations) {
      fail = `${name} refused`;
      await run();
      expect(publisher.error).toBe(`${name} refused`);
      fail = null;
      await run();
      expect([name, publisher.error]).toEqual([name, null]);
    }
    expect(publisher.running).toBe(true);

    fail = 'tabId is required';
    await publisher.registerVezororTopic('s', 'o');
    fail = null;
    publisher.setBackgroundMode({ kind: 'solid', hex: '112233' });
    await Promise.resolve();
    expect(publisher.error).toBe('tabId is required');
    fail = 'unsupported frame type';
    publisher.setBackgroundMode({ kind: 'transparent' });
    await expect.poll(() => publisher.error).toBe('unsupported frame type');
    expect(publisher.running).toBe(true);
  });
});

describe('obsPublisher background', () => {
  it('takes the mode at once, keeps it and sends its frame without waiting for the server', async () => {
    const storage = memoryStorage({ obs_tab_id: 'T' });
    const calls: unknown[] = [];
    const publisher = new ObsPublisher((name, args) => {
      calls.push([name, args]);
      return new Promise(() => undefined);
    }, storage);
    publisher.setBackgroundMode({ kind: 'chroma', hex: '00FF00' });
    expect(publisher.backgroundMode).toEqual({ kind: 'chroma', hex: '00FF00' });
    expect(JSON.parse(storage.values.get('obs_background_mode') ?? '')).toEqual({
      kind: 'chroma',
      hex: '00FF00',
    });
    expect(calls).toEqual([
      ['obs_publish_frame', { frame: { tabId: 'T', type: 'background', background: '#00FF00' } }],
    ]);
    expect(new ObsPublisher(undefined, storage).backgroundMode).toEqual({ kind: 'chroma', hex: '00FF00' });
  });

  it.each([
    ['nothing stored', undefined, { kind: 'transparent' }],
    ['a solid mode', '{"kind":"solid","hex":"0f172a"}', { kind: 'solid', hex: '0f172a' }],
    ['text that is no JSON', 'chroma=00FF00', { kind: 'transparent' }],
    ['JSON without a kind', '{"hex":"00FF00"}', { kind: 'transparent' }],
    ['a colour kind without hex', '{"kind":"chroma"}', { kind: 'transparent' }],
    ['a colour kind with a bad hex', '{"kind":"solid","hex":"#12"}', { kind: 'transparent' }],
    ['an unknown kind', '{"kind":"striped","hex":"00FF00"}', { kind: 'transparent' }],
    ['JSON null', 'null', { kind: 'transparent' }],
  ])('restores %s as %j', (_name, stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { obs_background_mode: stored });
    expect(new ObsPublisher(undefined, storage).backgroundMode).toEqual(expected);
  });

  it.each([
    [undefined, { kind: 'transparent' }],
    ['', { kind: 'transparent' }],
    ['   ', { kind: 'transparent' }],
    ['TransParent', { kind: 'transparent' }],
    ['chroma=#00ff00', { kind: 'chroma', hex: '00ff00' }],
    [' chroma= #A1b2C3 ', { kind: 'chroma', hex: 'A1b2C3' }],
    ['chroma=##00ff00', { kind: 'chroma', hex: '00FF00' }],
    ['chroma=zz', { kind: 'chroma', hex: '00FF00' }],
    ['chroma=00ff001', { kind: 'chroma', hex: '00FF00' }],
    ['Chroma=00ff00', { kind: 'transparent' }],
    ['solid=', { kind: 'solid', hex: '0f172a' }],
    ['solid=123456', { kind: 'solid', hex: '123456' }],
    ['blue', { kind: 'transparent' }],
  ])('parseBackgroundMode(%j) gives %j', (text, expected) => {
    expect(parseBackgroundMode(text)).toEqual(expected);
  });

  it.each([
    [{ kind: 'transparent' } as const, 'transparent'],
    [{ kind: 'chroma', hex: '00FF00' } as const, '#00FF00'],
    [{ kind: 'solid', hex: '0f172a' } as const, '#0f172a'],
  ])('writes %j as the CSS value %s under both names', (mode, css) => {
    expect(backgroundCssValue(mode)).toBe(css);
    expect(backgroundCss(mode)).toBe(css);
  });
});

describe('obsPublisher urls', () => {
  const chroma = { obs_background_mode: '{"kind":"chroma","hex":"00FF00"}' };

  it.each([
    ['loopback, transparent', {}, loopback, 'http://127.0.0.1:4984/tab/T%2F1', ''],
    ['loopback, chroma', chroma, loopback, 'http://127.0.0.1:4984/tab/T%2F1', '?bg=chroma%3D00FF00'],
    ['LAN, transparent', {}, lan, 'http://192.168.1.20:4984/tab/T%2F1', '?t=tok'],
    ['LAN, chroma', chroma, lan, 'http://192.168.1.20:4984/tab/T%2F1', '?t=tok&bg=chroma%3D00FF00'],
  ])('%s', async (_name, stored, info, path, query) => {
    const { publisher } = await started(
      { obs_tab_id: 'T/1', obs_lan_mode: String(info.lanEnabled), ...stored },
      info,
    );
    const { composite, vezoror } = publisher.urls();
    expect(composite).toBe(`${path}${query}`);
    expect(vezoror('o 1')).toBe(`${path}/vezoror/o%201${query}`);
  });

  it('follows a background change, also for an observer that reads them', async () => {
    const { publisher } = await started({ obs_tab_id: 'T' }, lan);
    const seen: string[] = [];
    const stop = autorun(() => seen.push(publisher.urls().composite));
    publisher.setBackgroundMode({ kind: 'solid', hex: '0f172a' });
    publisher.setBackgroundMode({ kind: 'transparent' });
    stop();
    expect(seen).toEqual([
      'http://192.168.1.20:4984/tab/T?t=tok',
      'http://192.168.1.20:4984/tab/T?t=tok&bg=solid%3D0f172a',
      'http://192.168.1.20:4984/tab/T?t=tok',
    ]);
  });

  it('gives empty addresses while the server is not running', async () => {
    const { invoke } = server({ obs_get_server_info: '!OBS server is not started yet' });
    const publisher = new ObsPublisher(invoke, memoryStorage());
    await publisher.init();
    const { composite, vezoror } = publisher.urls();
    expect([composite, vezoror('o1')]).toEqual(['', '']);
  });
});
