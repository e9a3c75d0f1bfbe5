// A sign-out that meets a token renewal under way, through the identity
// client itself: the renewal ends after the sign-out has revoked and cleared
// the tokens, and what it brings back must not be stored, or the next start
// opens signed in.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import type { RegionEntry } from '../region/config';
import { logger } from '../logger';
import { createAuthGateway } from './authGateway';
import { configureSignIn } from './signIn';
import { KeychainStorage, TOKEN_KEY_PREFIX } from './tokenStorage';

const CLIENT = 'abcdefghijklmnopqrstuvwxyz';
const USER = 'host@example.org';
const ENTRY = {
  cognitoPoolId: 'eu-west-1_abcdefghi',
  cognitoClientId: CLIENT,
  userPoolEndpoint: 'https://idp.invalid/identity',
  graphqlUrl: 'https://api.invalid/graphql',
  apiKey: 'da2-key',
} as RegionEntry;

const base64url = (value: object) => Buffer.from(JSON.stringify(value)).toString('base64url');
const jwt = (use: 'access' | 'id', expiresInS: number) => {
  const now = Math.floor(Date.now() / 1000);
  const claims = {
    sub: 'user-1',
    username: USER,
    token_use: use,
    client_id: CLIENT,
    aud: CLIENT,
    iat: now,
    origin_jti: 'jti-1',
  };
  return `${base64url({ alg: 'none' })}.${base64url({ ...claims, exp: now + expiresInS })}.sig`;
};

let platform: FakePlatform | undefined;
afterEach(() => {
  platform?.uninstall();
  platform = undefined;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function secretStore(initial: Record<string, string>) {
  const store = new Map(Object.entries(initial));
  platform = installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }) => void store.set(String(key), String(value)),
      keychain_get: ({ key }) => store.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void store.delete(String(key)),
    },
  });
  return store;
}

const reply = (body: object) =>
  new Response(JSON.stringify(body), {
    status: 200,
    headers: { 'content-type': 'application/x-amz-json-1.1' },
  });

describe('a sign-out during a token renewal', () => {
  it('drops the renewed tokens, so a restart opens signed out; the next sign-in stores again', async () => {
    vi.spyOn(logger, 'info').mockImplementation(() => undefined);
    const key = (name: string) => `${TOKEN_KEY_PREFIX}${CLIENT}.${USER}.${name}`;
    const store = secretStore({
      [`${TOKEN_KEY_PREFIX}${CLIENT}.LastAuthUser`]: USER,
      [key('accessToken')]: jwt('access', -60),
      [key('idToken')]: jwt('id', -60),
      [key('refreshToken')]: 'refresh-1',
      [key('clockDrift')]: '0',
    });
    let renewal: ((response: Response) => void) | null = null;
    const operations: string[] = [];
    vi.stubGlobal('fetch', (_input: unknown, init?: RequestInit) => {
      const target = new Headers(init?.headers).get('x-amz-target') ?? '';
      const operation = target.slice(target.indexOf('.') + 1);
      operations.push(operation);
      if (operation === 'RevokeToken') return Promise.resolve(reply({}));
      // The renewal is held until the sign-out is through.
      return new Promise<Response>((resolve) => (renewal = resolve));
    });
    const storage = new KeychainStorage();
    configureSignIn(ENTRY, 'eu-west-1', storage);
    const gateway = createAuthGateway(async () => null);

    const renewing = gateway.fetchAuthSession().catch(() => null);
    await vi.waitFor(() => expect(renewal).not.toBeNull());
    await gateway.signOut();
    expect(operations).toContain('RevokeToken');
    renewal!(
      reply({
        AuthenticationResult: {
          AccessToken: jwt('access', 3600),
          IdToken: jwt('id', 3600),
          RefreshToken: 'refresh-2',
          ExpiresIn: 3600,
          TokenType: 'Bearer',
        },
      }),
    );
    await renewing;
    expect([...store.keys()].filter((k) => k.startsWith(TOKEN_KEY_PREFIX))).toEqual([]);

    // The next start: a fresh storage over the same secret store.
    configureSignIn(ENTRY, 'eu-west-1', new KeychainStorage());
    await expect(createAuthGateway(async () => null).getCurrentUser()).rejects.toBeTruthy();

    // A sign-in takes the refusal away again.
    storage.acceptWrites();
    await storage.setItem(key('accessToken'), 'kept');
    expect(store.get(key('accessToken'))).toBe('kept');
  });

  it('lets a sign-in store its tokens after a sign-out', async () => {
    const store = secretStore({});
    vi.stubGlobal('fetch', () => new Promise<Response>(() => undefined));
    const storage = new KeychainStorage();
    configureSignIn(ENTRY, 'eu-west-1', storage);
    const gateway = createAuthGateway(async () => null);
    await gateway.signOut();
    await storage.setItem('CognitoIdentityServiceProvider.x', 'late');
    expect(store.size).toBe(0);
    // The sign-in's own request never answers here; it has begun all the same.
    void gateway.signIn(USER).catch(() => undefined);
    await storage.setItem('CognitoIdentityServiceProvider.x', 'signed in');
    expect(store.get('CognitoIdentityServiceProvider.x')).toBe('signed in');
  });
});
