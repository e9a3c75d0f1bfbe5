// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { reaction } from 'mobx';
import {
  AUTH_GATEWAY_NOT_CONFIGURED,
  stubAuthGateway,
  type AuthGateway,
  type AuthSessionAnswer,
} from './authGateway';
import { AuthStore, isInterruptedSignIn } from './authStore';

const USER = { userId: 'sub-1', username: 'host@example.org' };
const INTERRUPTED = Object.assign(new Error('Unable to get user session following successful sign-in.'), {
  name: 'UnexpectedSignInInterruptionException',
});

function gateway(over: Partial<AuthGateway> = {}): AuthGateway {
  return {
    getCurrentUser: vi.fn(async () => USER),
    fetchAuthSession: vi.fn(async () => ({ tokens: { accessToken: 'a', idToken: 'i' } })),
    signIn: vi.fn(async () => ({})),
    signInWithPassword: vi.fn(async () => ({ isSignedIn: true, nextStep: { signInStep: 'DONE' } })),
    confirmSignIn: vi.fn(async () => ({ isSignedIn: true, nextStep: { signInStep: 'DONE' } })),
    signOut: vi.fn(async () => undefined),
    checkUserExists: vi.fn(async () => ({ userExists: true })),
    ...over,
  };
}

const signedIn = {
  isAuthenticated: true,
  sessionExpired: false,
  hasChecked: true,
  nextChallenge: null,
  user: USER,
};

describe('authStore: initiateAuth', () => {
  const cases: Array<[string, Partial<AuthGateway>, Record<string, unknown>, boolean]> = [
    [
      'no account',
      { checkUserExists: async () => ({ userExists: false }) },
      { error: 'No account found', nextChallenge: null },
      false,
    ],
    [
      'account with a password: no code sent',
      { checkUserExists: async () => ({ userExists: true, hasPassword: true }) },
      { error: '', nextChallenge: 'password' },
      false,
    ],
    ['code sent', {}, { error: '', nextChallenge: 'otp' }, true],
    [
      'failure shows its message',
      { signIn: async () => Promise.reject(new Error('Too many requests')) },
      { error: 'Too many requests', nextChallenge: null },
      true,
    ],
    [
      'failure without an error object',
      { checkUserExists: () => Promise.reject('offline') },
      { error: 'Failed to send OTP' },
      false,
    ],
  ];
  it.each(cases)('%s', async (_name, over, expected, sent) => {
    const g = gateway(over);
    const store = new AuthStore(g);
    await store.initiateAuth('host@example.org');
    expect(store).toMatchObject({
      ...expected,
      email: 'host@example.org',
      isLoading: false,
      identifierType: 'email',
    });
    if (!over.signIn) expect(vi.mocked(g.signIn).mock.calls.length).toBe(sent ? 1 : 0);
  });
});

describe('authStore: completing a sign-in', () => {
  it.each([
    ['code accepted', (s: AuthStore) => s.verifyOtp('123456'), {}, signedIn],
    [
      'wrong code answered with a further challenge',
      (s: AuthStore) => s.verifyOtp('000000'),
      {
        confirmSignIn: async () => ({
          isSignedIn: false,
          nextStep: { signInStep: 'CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE' },
        }),
      },
      { error: 'Invalid code. Please try again.', nextChallenge: 'otp', isAuthenticated: false },
    ],
    [
      'code: failure message',
      (s: AuthStore) => s.verifyOtp('1'),
      { confirmSignIn: () => Promise.reject(new Error('Session expired')) },
      { error: 'Session expired', isAuthenticated: false },
    ],
    [
      'code: failure value',
      (s: AuthStore) => s.verifyOtp('1'),
      { confirmSignIn: () => Promise.reject(42) },
      { error: 'Invalid OTP' },
    ],
    [
      'code: interrupted, user found',
      (s: AuthStore) => s.verifyOtp('1'),
      { confirmSignIn: () => Promise.reject(INTERRUPTED) },
      signedIn,
    ],
    [
      'code: interrupted, no user',
      (s: AuthStore) => s.verifyOtp('1'),
      {
        confirmSignIn: () => Promise.reject(INTERRUPTED),
        getCurrentUser: () => Promise.reject(new Error('nobody')),
      },
      { error: 'Unable to get user session following successful sign-in.', isAuthenticated: false },
    ],
    ['password accepted', (s: AuthStore) => s.signInWithPassword('h', 'pw'), {}, { ...signedIn, email: 'h' }],
    [
      'password: step not done',
      (s: AuthStore) => s.signInWithPassword('h', 'pw'),
      {
        signInWithPassword: async () => ({
          isSignedIn: false,
          nextStep: { signInStep: 'CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED' },
        }),
      },
      { error: 'Invalid password. Please try again.', isAuthenticated: false },
    ],
    [
      'password: failure value',
      (s: AuthStore) => s.signInWithPassword('h', 'pw'),
      { signInWithPassword: () => Promise.reject({}) },
      { error: 'Invalid password' },
    ],
    [
      'password: interrupted, user found',
      (s: AuthStore) => s.signInWithPassword('h', 'pw'),
      { signInWithPassword: () => Promise.reject({ message: INTERRUPTED.message }) },
      signedIn,
    ],
  ] as const)('%s', async (_name, act, over, expected) => {
    const store = new AuthStore(gateway(over));
    store.nextChallenge = 'otp';
    store.sessionExpired = true;
    await act(store);
    expect(store).toMatchObject({ ...expected, isLoading: false });
  });

  it('shows loading and the cleared error in one step, and clears loading at the end', async () => {
    let release!: () => void;
    const store = new AuthStore(
      gateway({
        confirmSignIn: () => new Promise((r) => (release = () => r({ nextStep: { signInStep: 'DONE' } }))),
      }),
    );
    store.error = 'old';
    const seen: Array<[boolean, string]> = [];
    const stop = reaction(
      () => [store.isLoading, store.error] as [boolean, string],
      (v) => seen.push(v),
    );
    const done = store.verifyOtp('1');
    release();
    await done;
    stop();
    expect(seen).toEqual([
      [true, ''],
      [false, ''],
    ]);
  });
});

describe('authStore: other operations', () => {
  it('checkAuthenticated: signed in, signed out, keeps sessionExpired', async () => {
    const store = new AuthStore(gateway());
    await store.checkAuthenticated();
    expect(store).toMatchObject({ isAuthenticated: true, user: USER, hasChecked: true, isLoading: false });
    store.setGateway(
      gateway({ getCurrentUser: () => Promise.reject(new Error('UserUnAuthenticatedException')) }),
    );
    store.markSessionExpired();
    await store.checkAuthenticated();
    expect(store).toMatchObject({
      isAuthenticated: false,
      user: null,
      hasChecked: true,
      sessionExpired: true,
      error: '',
    });
  });

  it('ensureValidSession: access token, none, and a failure that signs out', async () => {
    const fetchAuthSession = vi.fn(async (): Promise<AuthSessionAnswer> => ({
      tokens: { accessToken: 'a' },
    }));
    const store = new AuthStore(gateway({ fetchAuthSession }));
    store.isAuthenticated = true;
    expect(await store.ensureValidSession(true)).toBe(true);
    expect(fetchAuthSession).toHaveBeenLastCalledWith({ forceRefresh: true });
    fetchAuthSession.mockResolvedValueOnce({ tokens: {} });
    expect(await store.ensureValidSession()).toBe(false);
    expect(fetchAuthSession).toHaveBeenLastCalledWith({ forceRefresh: false });
    expect(store.isAuthenticated).toBe(true);
    fetchAuthSession.mockRejectedValueOnce(new Error('network'));
    expect(await store.ensureValidSession()).toBe(false);
    expect(store.isAuthenticated).toBe(false);
  });

  it('getCurrentIdToken: the ID token, else null', async () => {
    expect(await new AuthStore(gateway()).getCurrentIdToken()).toBe('i');
    expect(
      await new AuthStore(gateway({ fetchAuthSession: async () => ({ tokens: {} }) })).getCurrentIdToken(),
    ).toBeNull();
    expect(await new AuthStore(stubAuthGateway).getCurrentIdToken()).toBeNull();
  });

  it('resendOtp: needs a stored identifier, then sends again', async () => {
    const g = gateway();
    const store = new AuthStore(g);
    await store.resendOtp();
    expect(store.error).toBe('No identifier stored');
    expect(g.signIn).not.toHaveBeenCalled();
    await store.initiateAuth('host@example.org');
    await store.resendOtp();
    expect(g.signIn).toHaveBeenLastCalledWith('host@example.org');
    expect(store).toMatchObject({ nextChallenge: 'otp', error: '', isLoading: false });
    vi.mocked(g.signIn).mockRejectedValueOnce('x');
    await store.resendOtp();
    expect(store.error).toBe('Failed to send OTP');
  });

  it('signOut resets even when the gateway fails, and the failure reaches the caller', async () => {
    const store = new AuthStore(gateway({ signOut: () => Promise.reject(new Error('revoke failed')) }));
    await store.verifyOtp('1');
    store.email = 'h';
    await expect(store.signOut()).rejects.toThrow('revoke failed');
    expect(store).toMatchObject({
      isAuthenticated: false,
      user: null,
      email: '',
      hasChecked: true,
      nextChallenge: null,
    });
  });

  it('the stub gateway fails sign-in calls with a fixed text', async () => {
    const store = new AuthStore();
    await store.initiateAuth('h');
    expect(store.error).toBe('No account found');
    await store.verifyOtp('1');
    expect(store.error).toBe(AUTH_GATEWAY_NOT_CONFIGURED);
    await expect(stubAuthGateway.getCurrentUser()).rejects.toThrow(AUTH_GATEWAY_NOT_CONFIGURED);
    await expect(stubAuthGateway.signOut()).resolves.toBeUndefined();
  });
});

describe('authStore: answers that arrive after a sign-out', () => {
  // Each call's gateway answer is held until the store has been signed out
  // (as a change of region does), then let through, as answer or failure.
  type Held = { gateway: Partial<AuthGateway>; answer(ok: boolean): void };
  function held(name: keyof AuthGateway, value: unknown): Held {
    let settle!: (ok: boolean) => void;
    const call = () =>
      new Promise((resolve, reject) => {
        settle = (ok) => (ok ? resolve(value) : reject(new Error('late failure')));
      });
    return { gateway: { [name]: call }, answer: (ok) => settle(ok) };
  }

  const cases: Array<[string, () => Held, (store: AuthStore) => Promise<void>]> = [
    [
      'initiateAuth, account probe',
      () => held('checkUserExists', { userExists: true, hasPassword: true }),
      (s) => s.initiateAuth('host@example.org'),
    ],
    ['initiateAuth, code sent', () => held('signIn', {}), (s) => s.initiateAuth('host@example.org')],
    ['verifyOtp', () => held('confirmSignIn', { nextStep: { signInStep: 'DONE' } }), (s) => s.verifyOtp('1')],
    [
      'signInWithPassword',
      () => held('signInWithPassword', { isSignedIn: true }),
      (s) => s.signInWithPassword('pw@example.org', 'secret'),
    ],
    [
      'verifyOtp, interrupted sign-in',
      () => {
        let settle!: () => void;
        const confirmSignIn = () => new Promise<never>((_r, reject) => (settle = () => reject(INTERRUPTED)));
        return { gateway: { confirmSignIn }, answer: () => settle() };
      },
      (s) => s.verifyOtp('1'),
    ],
  ];

  it.each(cases)('%s: dropped, answer or failure', async (_name, make, start) => {
    for (const ok of [true, false]) {
      const hold = make();
      const store = new AuthStore(gateway(hold.gateway));
      store.email = 'host@example.org';
      const call = start(store);
      await store.signOut();
      hold.answer(ok);
      await call;
      expect(store).toMatchObject({
        isAuthenticated: false,
        user: null,
        error: '',
        nextChallenge: null,
        isLoading: false,
      });
    }
  });

  it('a call started after the sign-out is answered as usual', async () => {
    const store = new AuthStore(gateway());
    await store.signOut();
    await store.initiateAuth('host@example.org');
    expect(store).toMatchObject({ nextChallenge: 'otp', isLoading: false });
  });
});

describe('isInterruptedSignIn', () => {
  it.each([
    [INTERRUPTED, true],
    [{ name: 'UnexpectedSignInInterruptionException' }, true],
    [{ message: 'Unable to get user session following successful sign-in.' }, true],
    [new Error('Unable to get user session'), false],
    ['UnexpectedSignInInterruptionException', false],
    [null, false],
  ])('%o → %s', (value, expected) => {
    expect(isInterruptedSignIn(value)).toBe(expected);
  });
});
