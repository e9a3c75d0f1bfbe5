import { describe, expect, it } from 'vitest';
import { ObsPublisher, type CommandFn, type KeyValueStorage } from './obsPublisher';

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
