import { describe, expect, it, vi } from 'vitest';
import {
  createConsoleSink,
  createNativeSink,
  errorText,
  formatLogLine,
  Logger,
  type LogLevel,
  type LogSink,
} from './logger';

function recordingSink() {
  const lines: [LogLevel, string][] = [];
  const sink = Object.fromEntries(
    (['trace', 'debug', 'info', 'warn', 'error'] as const).map((level) => [
      level,
      async (line: string) => {
        lines.push([level, line]);
      },
    ]),
  ) as unknown as LogSink;
  return { sink, lines };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('log line format', () => {
  it.each([
    [{ a: 1, b: undefined, c: null, d: '' }, '#7 m (a=1 c=null d=)'],
    [{}, '#7 m'],
    [undefined, '#7 m'],
    [{ only: undefined }, '#7 m'],
    [{ vezororId: 'a1', x: 10, y: undefined }, '#7 m (vezororId=a1 x=10)'],
    [{ rec: { k: 1 }, flag: false, n: 0 }, '#7 m (rec={"k":1} flag=false n=0)'],
    [{ z: 1, a: 2 }, '#7 m (z=1 a=2)'],
    [{ errors: [{ message: 'x' }] }, '#7 m (errors=[{"message":"x"}])'],
    [{ list: [[1, 2], { k: 'v' }] }, '#7 m (list=[[1,2],{"k":"v"}])'],
    [{ prefixes: ['ov-', 'qr-'] }, '#7 m (prefixes=ov-,qr-)'],
    [{ failures: [new Error('one')] }, '#7 m (failures=[{"name":"Error","message":"one"}])'],
  ])('%o', (fields, expected) => {
    expect(formatLogLine(7, 'm', fields)).toBe(expected);
  });

  it('survives a value whose text conversion throws', () => {
    const hostile = {
      toString: () => {
        throw new Error('no');
      },
    };
    expect(formatLogLine(1, 'm', { v: hostile })).toBe('#1 m (v=[unreadable Object])');
  });
});

describe('errors in log lines', () => {
  const coded = Object.assign(new Error('socket closed'), { code: 'ECONNRESET' });
  const named = Object.assign(new Error('A network error has occurred.'), { name: 'NetworkError' });
  // What the GraphQL client rejects with when the service cannot be reached.
  const response = { data: {}, errors: [{ message: 'Network error', path: null }] };
  it.each([
    ['a plain error', new Error('boom'), 'Error: boom'],
    ['a named error', named, 'NetworkError: A network error has occurred.'],
    ['an error with a code', coded, 'Error: socket closed [ECONNRESET]'],
    ['an error without a message', new TypeError(), 'TypeError'],
    ['a failed response', response, '{"data":{},"errors":[{"message":"Network error","path":null}]}'],
    ['a text', 'Command exit_app not allowed by ACL', 'Command exit_app not allowed by ACL'],
    ['nothing', undefined, 'undefined'],
    [
      'a record with secrets at any depth',
      {
        username: 'u',
        password: 'p',
        nested: { accessToken: 't', Authorization: 'a', apiKey: 'k', keep: 1 },
      },
      '{"username":"u","nested":{"keep":1}}',
    ],
    [
      'an error inside a record',
      { cause: new Error('inner') },
      '{"cause":{"name":"Error","message":"inner"}}',
    ],
  ])('%s', (_, reason, text) => {
    expect(errorText(reason)).toBe(text);
    expect(errorText(reason)).not.toContain('[object Object]');
  });

  it('writes a record that refers to itself and one too long to read', () => {
    const loop: Record<string, unknown> = { a: 1 };
    loop.self = loop;
    expect(errorText(loop)).toBe('{"a":1,"self":"[circular]"}');
    const deep: Record<string, unknown> = { a: { b: {} } };
    (deep.a as { b: Record<string, unknown> }).b.up = deep.a;
    expect(errorText(deep)).toBe('{"a":{"b":{"up":"[circular]"}}}');
    const inList: unknown[] = [1];
    inList.push({ back: inList });
    expect(formatLogLine(1, 'm', { inList })).toBe('#1 m (inList=[1,{"back":"[circular]"}])');
    const long = errorText({ text: 'x'.repeat(5000) });
    expect(long.length).toBeLessThanOrEqual(2001);
    expect(long.endsWith('…')).toBe(true);
  });

  it('writes a record held twice each time, since that is no cycle', () => {
    const venue = { id: 'v1' };
    expect(errorText({ from: venue, to: venue })).toBe('{"from":{"id":"v1"},"to":{"id":"v1"}}');
    expect(formatLogLine(2, 'm', { pair: [venue, venue] })).toBe('#2 m (pair=[{"id":"v1"},{"id":"v1"}])');
  });

  it('reads the same in a field given as the value itself', () => {
    expect(formatLogLine(3, 'm', { error: named, at: new URL('https://a.test/x') })).toBe(
      '#3 m (error=NetworkError: A network error has occurred. at=https://a.test/x)',
    );
  });
});

describe('Logger', () => {
  it('numbers lines per instance from 1, each page on its own', async () => {
    const control = recordingSink();
    const overlay = recordingSink();
    const a = new Logger(control.sink);
    a.info('first');
    a.warn('second', { k: 'v' });
    const b = new Logger(overlay.sink);
    b.error('other page');
    await flush();
    expect(control.lines).toEqual([
      ['info', '#1 first'],
      ['warn', '#2 second (k=v)'],
    ]);
    expect(overlay.lines).toEqual([['error', '#1 other page']]);
  });

  it('never throws and keeps counting when the sink fails', async () => {
    const sink = {
      info: () => {
        throw new Error('sync failure');
      },
      warn: () => Promise.reject(new Error('async failure')),
    } as unknown as LogSink;
    const log = new Logger(sink);
    expect(() => log.info('a')).not.toThrow();
    expect(() => log.warn('b')).not.toThrow();
    await flush();
    expect(log.sequence).toBe(2);
  });
});

describe('native sink', () => {
  it('sends each level to the native log once loaded', async () => {
    const nativeLog = vi.fn(async () => null);
    const load = vi.fn(async () => ({ nativeLog }));
    const fallback = recordingSink();
    const log = new Logger(createNativeSink(load, fallback.sink));
    for (const level of ['trace', 'debug', 'info', 'warn', 'error'] as const) log[level](level);
    await flush();
    expect(nativeLog.mock.calls).toEqual([
      ['trace', '#1 trace'],
      ['debug', '#2 debug'],
      ['info', '#3 info'],
      ['warn', '#4 warn'],
      ['error', '#5 error'],
    ]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(fallback.lines).toEqual([]);
  });

  it.each([
    [
      'refused (overlay window)',
      async () => ({ nativeLog: async () => Promise.reject('Command log.write not allowed by ACL') }),
    ],
    [
      'throwing',
      async () => ({
        nativeLog: () => {
          throw new Error('bridge gone');
        },
      }),
    ],
    ['not loadable', async () => Promise.reject(new Error('no bridge'))],
  ])('falls back to the console at the same level when the native call is %s', async (_name, load) => {
    const fallback = recordingSink();
    const log = new Logger(createNativeSink(load as never, fallback.sink));
    log.warn('overlaysStore: window moved', { vezororId: 'a1' });
    log.debug('d');
    await flush();
    expect(fallback.lines).toEqual([
      ['warn', '#1 overlaysStore: window moved (vezororId=a1)'],
      ['debug', '#2 d'],
    ]);
  });
});

describe('console sink', () => {
  it('maps trace and debug to debug, the rest to their own output, and swallows console failures', async () => {
    const target = {
      debug: vi.fn(),
      info: vi.fn(),
      warn: vi.fn(),
      error: vi.fn(() => {
        throw new Error('x');
      }),
    };
    const sink = createConsoleSink(target);
    await sink.trace('t');
    await sink.debug('d');
    await sink.info('i');
    await sink.warn('w');
    await expect(sink.error('e')).resolves.toBeUndefined();
    expect(target.debug.mock.calls).toEqual([['t'], ['d']]);
    expect(target.info.mock.calls).toEqual([['i']]);
    expect(target.warn.mock.calls).toEqual([['w']]);
    expect(target.error.mock.calls).toEqual([['e']]);
  });
});

describe('the page logger against the platform', () => {
  async function freshLogger(label: string | null) {
    vi.resetModules();
    const { installFakePlatform } = await import('../platform/fake');
    const platform = label === null ? null : installFakePlatform({ label });
    const module = await import('./logger');
    return { platform, logger: module.logger };
  }

  it.each([
    ['control window', 'control', true],
    ['overlay window', 'ov-s1-o1', false],
    ['browser-source page', null, false],
  ] as const)('%s', async (_name, label, reachesNative) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const { platform, logger } = await freshLogger(label);
    try {
      logger.info('overlaysStore: window moved', { vezororId: 'a1', x: 10, y: undefined });
      const line = '#1 overlaysStore: window moved (vezororId=a1 x=10)';
      if (reachesNative) {
        await vi.waitFor(() =>
          expect(platform?.callsOf('log.write')).toEqual([{ level: 'info', message: line }]),
        );
        await flush();
        expect(info).not.toHaveBeenCalled();
      } else {
        await vi.waitFor(() => expect(info).toHaveBeenCalledWith(line));
      }
    } finally {
      platform?.uninstall();
      info.mockRestore();
    }
  });
});
