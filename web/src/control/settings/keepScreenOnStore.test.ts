import { describe, expect, it } from 'vitest';
import {
  KEEP_SCREEN_ON_KEY,
  KeepScreenOnStore,
  createNativeWakeLockAdapter,
  type KeepScreenOnStatus,
  type WakeLockAdapter,
  type WakeLockHandle,
} from './keepScreenOnStore';

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

interface Deferred {
  enabled: boolean;
  resolve(): void;
  reject(text: string): void;
}

interface RigOptions {
  /** What storage holds at start; undefined = nothing. */
  stored?: string;
  readThrows?: boolean;
  writeThrows?: boolean;
  /** Native answers wait until the test answers them. */
  manual?: boolean;
  /** Native refuses to take the lock from the start. */
  refused?: boolean;
}

/**
 * The desktop adapter over a recording command bridge and a storage of our
 * own, and a visibility hook the test fires.
 */
function rig(options: RigOptions = {}) {
  const items = new Map<string, string>();
  if (options.stored !== undefined) items.set(KEEP_SCREEN_ON_KEY, options.stored);
  const sent: boolean[] = [];
  const failing = new Map<boolean, string>();
  if (options.refused) failing.set(true, 'SetThreadExecutionState failed');
  const pending: Deferred[] = [];
  let storedWhenAsked: (string | undefined)[] = [];
  const invoke = (name: string, args: Record<string, unknown>): Promise<unknown> => {
    expect(name).toBe('set_wake_lock');
    const enabled = args.enabled as boolean;
    sent.push(enabled);
    storedWhenAsked.push(items.get(KEEP_SCREEN_ON_KEY));
    if (options.manual) {
      return new Promise((resolve, reject) => {
        pending.push({ enabled, resolve: () => resolve(null), reject });
      });
    }
    const failure = failing.get(enabled);
    // Native refusals cross the bridge as plain text.
    return failure === undefined ? Promise.resolve(null) : Promise.reject(failure);
  };
  const storage = () => ({
    getItem(key: string) {
      if (options.readThrows) throw new Error('SecurityError');
      return items.get(key) ?? null;
    },
    setItem(key: string, value: string) {
      if (options.writeThrows) throw new Error('QuotaExceededError');
      items.set(key, value);
    },
  });
  const visible = new Set<() => void>();
  const store = new KeepScreenOnStore(createNativeWakeLockAdapter({ invoke, storage }), (callback) => {
    visible.add(callback);
    return () => visible.delete(callback);
  });
  return {
    store,
    sent,
    pending,
    stored: () => items.get(KEEP_SCREEN_ON_KEY),
    storedWhenAsked: () => storedWhenAsked,
    clearSent() {
      sent.length = 0;
      storedWhenAsked = [];
    },
    fail(enabled: boolean, text = 'SetThreadExecutionState failed') {
      failing.set(enabled, text);
    },
    heal() {
      failing.clear();
    },
    becomeVisible() {
      for (const callback of visible) callback();
    },
    get listening() {
      return visible.size;
    },
  };
}

type Rig = ReturnType<typeof rig>;

interface Row {
  name: string;
  options?: RigOptions;
  /** Brings the store into the row's starting state; commands sent here are not the row's. */
  arrange?: (r: Rig) => Promise<void>;
  act: (r: Rig) => Promise<void> | void;
  sent: boolean[];
  stored: string | undefined;
  status: KeepScreenOnStatus;
  isEnabled: boolean;
  errorMessage?: string;
}

const turnOnFailing = async (r: Rig) => {
  r.fail(true);
  await r.store.toggleEnabled();
  r.heal();
};

const REFUSED = 'Failed to keep the screen on';

const rows: Row[] = [
  {
    name: 'start with "true" stored: one request, held',
    options: { stored: 'true' },
    act: () => undefined,
    sent: [true],
    stored: 'true',
    status: 'active',
    isEnabled: true,
  },
  {
    name: 'start with "True" stored: off, nothing sent',
    options: { stored: 'True' },
    act: () => undefined,
    sent: [],
    stored: 'True',
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'start with nothing stored: off, nothing sent',
    act: () => undefined,
    sent: [],
    stored: undefined,
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'start with "true" stored and a refused request: error, still on',
    options: { stored: 'true', refused: true },
    act: () => undefined,
    sent: [true],
    stored: 'true',
    status: 'error',
    isEnabled: true,
    errorMessage: REFUSED,
  },
  {
    name: 'disabled, switched on',
    act: (r) => r.store.toggleEnabled(),
    sent: [true],
    stored: 'true',
    status: 'active',
    isEnabled: true,
  },
  {
    name: 'active, switched off',
    arrange: async (r) => void (await r.store.toggleEnabled()),
    act: (r) => r.store.toggleEnabled(),
    sent: [false],
    stored: 'false',
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'switched on, refused: stays on and stored, with the fixed text',
    act: (r) => turnOnFailing(r),
    sent: [true],
    stored: 'true',
    status: 'error',
    isEnabled: true,
    errorMessage: REFUSED,
  },
  {
    name: 'active, switched off with a failing release: still disabled',
    arrange: async (r) => {
      await r.store.toggleEnabled();
      r.fail(false);
    },
    act: (r) => r.store.toggleEnabled(),
    sent: [false],
    stored: 'false',
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'error, switched off: nothing sent, the old text kept',
    arrange: turnOnFailing,
    act: (r) => r.store.toggleEnabled(),
    sent: [],
    stored: 'false',
    status: 'disabled',
    isEnabled: false,
    errorMessage: REFUSED,
  },
  {
    name: 'error, visible again: asks again',
    arrange: turnOnFailing,
    act: async (r) => {
      r.becomeVisible();
      await settle();
    },
    sent: [true],
    stored: 'true',
    status: 'active',
    isEnabled: true,
  },
  {
    name: 'error, visible again, refused again: error',
    arrange: async (r) => {
      await turnOnFailing(r);
      r.fail(true);
    },
    act: async (r) => {
      r.becomeVisible();
      await settle();
    },
    sent: [true],
    stored: 'true',
    status: 'error',
    isEnabled: true,
    errorMessage: REFUSED,
  },
  {
    name: 'active, visible again: nothing sent',
    arrange: async (r) => void (await r.store.toggleEnabled()),
    act: async (r) => {
      r.becomeVisible();
      await settle();
    },
    sent: [],
    stored: 'true',
    status: 'active',
    isEnabled: true,
  },
  {
    name: 'disabled, visible again: nothing sent',
    act: async (r) => {
      r.becomeVisible();
      await settle();
    },
    sent: [],
    stored: undefined,
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'storage throws on read: off',
    options: { stored: 'true', readThrows: true },
    act: () => undefined,
    sent: [],
    stored: 'true',
    status: 'disabled',
    isEnabled: false,
  },
  {
    name: 'storage throws on write: the switch still works for the run',
    options: { writeThrows: true },
    act: (r) => r.store.toggleEnabled(),
    sent: [true],
    stored: undefined,
    status: 'active',
    isEnabled: true,
  },
];

describe('keep-screen-on over the native command', () => {
  it.each(rows)('$name', async (row) => {
    const r = rig(row.options);
    if (row.arrange) {
      await row.arrange(r);
      await settle();
      r.clearSent();
    }
    await row.act(r);
    await settle();
    expect(r.sent).toEqual(row.sent);
    expect(r.stored()).toBe(row.stored);
    expect(r.store.status).toBe(row.status);
    expect(r.store.isEnabled).toBe(row.isEnabled);
    expect(r.store.errorMessage).toBe(row.errorMessage ?? '');
    expect(r.store.sentinel !== null).toBe(row.status === 'active');
  });

  it('with "true" stored is "inactive" until the start-up request answers', async () => {
    const r = rig({ stored: 'true', manual: true });
    expect(r.store.status).toBe('inactive');
    await settle();
    expect(r.sent).toEqual([true]);
    expect(r.store.status).toBe('inactive');
    r.pending[0]!.resolve();
    await settle();
    expect(r.store.status).toBe('active');
    expect(r.listening).toBe(1);
  });

  it('stores the choice before the native side is asked', async () => {
    const r = rig();
    await r.store.toggleEnabled();
    await r.store.toggleEnabled();
    expect(r.storedWhenAsked()).toEqual(['true', 'false']);
  });

  it('after a failing release, switching on sends a new request', async () => {
    const r = rig();
    await r.store.toggleEnabled();
    r.fail(false);
    await r.store.toggleEnabled();
    r.heal();
    await r.store.toggleEnabled();
    expect(r.sent).toEqual([true, false, true]);
    expect(r.store.status).toBe('active');
  });

  it.each([
    ['on, then off before the answer', ['on', 'off'], [true, false], 'false', 'disabled'],
    ['on, off, on before the first answer', ['on', 'off', 'on'], [true, true], 'true', 'active'],
    ['start-up request, then off before its answer', ['off'], [true, false], 'false', 'disabled'],
  ] as const)('the last toggle wins: %s', async (_name, toggles, sent, stored, status) => {
    const startsOn = toggles[0] === 'off';
    const r = rig({ manual: true, ...(startsOn ? { stored: 'true' } : {}) });
    const done: Promise<void>[] = [];
    await settle();
    for (const _ of toggles) {
      done.push(r.store.toggleEnabled());
      await settle();
    }
    // Each native call answers in turn, whenever the store makes one.
    while (r.pending.length > 0) {
      r.pending.shift()?.resolve();
      await settle();
    }
    await Promise.all(done);
    expect(r.sent).toEqual(sent);
    expect(r.sent.at(-1)).toBe(status === 'active');
    expect(r.stored()).toBe(stored);
    expect(r.store.status).toBe(status);
    expect(r.store.sentinel !== null).toBe(status === 'active');
  });

  it('switched on again while the release is unanswered: asks anew and ends holding the lock', async () => {
    const r = rig({ stored: 'true', manual: true });
    await settle();
    r.pending.shift()?.resolve();
    await settle();
    const off = r.store.toggleEnabled();
    const on = r.store.toggleEnabled();
    await settle();
    while (r.pending.length > 0) {
      r.pending.shift()?.resolve();
      await settle();
    }
    await Promise.all([off, on]);
    expect(r.sent).toEqual([true, false, true]);
    expect(r.store.status).toBe('active');
    expect(r.store.sentinel).not.toBeNull();
  });

  it('a visible document during the start-up request asks again, and either answer holds the lock', async () => {
    const r = rig({ stored: 'true', manual: true });
    await settle();
    r.becomeVisible();
    await settle();
    expect(r.sent).toEqual([true, true]);
    r.pending.shift()?.resolve();
    await settle();
    expect(r.store.status).toBe('active');
    r.pending.shift()?.resolve();
    await settle();
    expect(r.store.status).toBe('active');
    const off = r.store.toggleEnabled();
    await settle();
    r.pending.shift()?.resolve();
    await off;
    expect(r.sent).toEqual([true, true, false]);
    expect(r.store.status).toBe('disabled');
  });
});

describe('keep-screen-on with other adapters', () => {
  function adapter(overrides: Partial<WakeLockAdapter> = {}): WakeLockAdapter & { requests: number } {
    const fake: WakeLockAdapter & { requests: number; stored: boolean } = {
      isSupported: true,
      requests: 0,
      stored: true,
      async request(): Promise<WakeLockHandle> {
        fake.requests += 1;
        throw new Error('never');
      },
      readPersisted: () => fake.stored,
      persist: (enabled: boolean) => {
        fake.stored = enabled;
      },
      ...overrides,
    };
    return fake;
  }

  it("shows a failure's own message when it is an error object", async () => {
    const store = new KeepScreenOnStore(
      adapter({
        request: () => Promise.reject(new Error('command bridge failed to load')),
      }),
      () => () => undefined,
    );
    await settle();
    expect(store.status).toBe('error');
    expect(store.errorMessage).toBe('command bridge failed to load');
  });

  it('an unsupported adapter is never asked and stays unsupported', async () => {
    const fake = adapter({ isSupported: false });
    const store = new KeepScreenOnStore(fake, () => () => undefined);
    await settle();
    expect(store.status).toBe('unsupported');
    await store.toggleEnabled();
    await store.toggleEnabled();
    expect(store.status).toBe('unsupported');
    expect(fake.requests).toBe(0);
  });

  it('a handle that reports its own release leaves "inactive", and visibility asks again', async () => {
    const reported: (() => void)[] = [];
    let requests = 0;
    let regained: () => void = () => undefined;
    const store = new KeepScreenOnStore(
      adapter({
        async request() {
          requests += 1;
          return {
            release: async () => undefined,
            addEventListener: (_type, listener) => void reported.push(listener),
          };
        },
      }),
      (callback) => {
        regained = callback;
        return () => undefined;
      },
    );
    await settle();
    expect(store.status).toBe('active');
    reported[0]!();
    expect(store.status).toBe('inactive');
    expect(store.sentinel).toBeNull();
    regained();
    await settle();
    expect(store.status).toBe('active');
    expect(requests).toBe(2);
    // A stale handle's report changes nothing once another is held.
    reported[0]!();
    expect(store.status).toBe('active');
  });
});
