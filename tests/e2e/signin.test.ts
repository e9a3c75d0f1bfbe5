// Sign-in against the fake cloud through the real identity client: code and
// password flows, the fixed error texts, the tokens kept in a stand-in for the
// native secret store (never in local storage or the log), a restarted page
// finding the sign-in again, and a change of region that signs out.
import './page-env';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  AuthStore,
  authGateway,
  configureSignIn,
  createTokenStorage,
  KeychainStorage,
  migrateStoredTokens,
  TOKEN_KEY_PREFIX,
} from '../../web/src/foundation/auth';
import { resetGraphqlClient } from '../../web/src/foundation/graphql';
import { RegionStore, validateRegionConfig, type RegionConfig } from '../../web/src/foundation/region';
import { installFakePlatform, type FakePlatform } from '../../web/src/platform/fake';
import { trustFakeCloud } from '../fake-cloud/node-client';
import { startFakeCloud, type FakeCloud } from '../fake-cloud/server';

const HOST = 'host@example.org';
const PASSWORD_USER = 'pw@example.org';
const REGION = 'ap-southeast-2';

let cloud: FakeCloud;
let untrust: () => void;
let platform: FakePlatform;
/** What the native secret store holds; it outlives a page. */
const secretStore = new Map<string, string>();

function installPlatform(): FakePlatform {
  platform?.uninstall();
  platform = installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }) => void secretStore.set(String(key), String(value)),
      keychain_get: ({ key }) => secretStore.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void secretStore.delete(String(key)),
    },
  });
  return platform;
}

/** A page's start: its own platform bridge, token storage and sign-in store over the same secret store. */
function startPage() {
  installPlatform();
  const storage = createTokenStorage();
  resetGraphqlClient();
  configureSignIn(cloud.region(), REGION, storage);
  return { storage, auth: new AuthStore(authGateway) };
}

const identityCalls = (operation: string) =>
  cloud.requestsOf('identity').filter((r) => r.operation === operation);

function tokenKeysIn(storage: Storage): string[] {
  return Object.keys(storage).filter((k) => k.startsWith(TOKEN_KEY_PREFIX));
}

function expectNothingSecretLogged(secrets: string[]) {
  const lines = platform.callsOf('log.write').map((args) => String(args.message));
  expect(lines.some((line) => line.includes('auth: sign-in configured'))).toBe(true);
  for (const secret of [...secrets, cloud.apiKey]) {
    for (const line of lines) expect(line).not.toContain(secret);
  }
}

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedUser({ username: PASSWORD_USER, password: 'correct horse' });
});

afterAll(async () => {
  platform?.uninstall();
  untrust?.();
  await cloud?.close();
});

describe('sign-in against the fake cloud', () => {
  it('moves tokens left in local storage into the secret store before sign-in', async () => {
    installPlatform();
    const stale = `${TOKEN_KEY_PREFIX}olderclient.someone.refreshToken`;
    localStorage.setItem(stale, 'left by an earlier build');
    localStorage.setItem('parlino.region.prod', REGION);
    expect(await migrateStoredTokens(createTokenStorage())).toBe(1);
    expect(secretStore.get(stale)).toBe('left by an earlier build');
    expect(tokenKeysIn(localStorage)).toEqual([]);
    expect(localStorage.getItem('parlino.region.prod')).toBe(REGION);
    secretStore.delete(stale);
  });

  it('an unknown user: "No account found", and no sign-in is started', async () => {
    const { auth } = startPage();
    await auth.checkAuthenticated();
    expect(auth).toMatchObject({ hasChecked: true, isAuthenticated: false });
    const before = identityCalls('InitiateAuth').length;
    await auth.initiateAuth('nobody@example.org');
    expect(auth).toMatchObject({
      error: 'No account found',
      nextChallenge: null,
      isLoading: false,
    });
    expect(identityCalls('InitiateAuth').length).toBe(before);
  });

  it('code sign-in: a wrong code is refused, the right one signs in; tokens stay out of local storage', async () => {
    const { auth } = startPage();
    await auth.initiateAuth(HOST);
    expect(auth).toMatchObject({ error: '', nextChallenge: 'otp' });
    const started = identityCalls('InitiateAuth').at(-1)?.body as Record<string, unknown>;
    expect(started).toMatchObject({
      AuthFlow: 'CUSTOM_AUTH',
      AuthParameters: { USERNAME: HOST },
      ClientMetadata: { origin: 'parlino-overlay', appName: 'Parlino' },
    });

    await auth.verifyOtp('not-the-code');
    expect(auth).toMatchObject({
      error: 'Invalid code. Please try again.',
      nextChallenge: 'otp',
      isAuthenticated: false,
    });

    await auth.verifyOtp(cloud.lastCode(HOST) ?? '');
    expect(auth).toMatchObject({
      error: '',
      isAuthenticated: true,
      nextChallenge: null,
      hasChecked: true,
    });
    expect(auth.user?.username).toBeTruthy();

    const client = cloud.region().cognitoClientId;
    const keys = [...secretStore.keys()];
    expect(keys).toContain(`${TOKEN_KEY_PREFIX}${client}.LastAuthUser`);
    expect(keys.some((k) => k.endsWith('.accessToken'))).toBe(true);
    expect(keys.some((k) => k.endsWith('.refreshToken'))).toBe(true);
    expect(tokenKeysIn(localStorage)).toEqual([]);
    const tokens = keys
      .filter((k) => /\.(access|id|refresh)Token$/.test(k))
      .map((k) => secretStore.get(k) ?? '');
    expectNothingSecretLogged(tokens);
  });

  it('a restarted page finds the sign-in in the secret store and renews it', async () => {
    const { storage, auth } = startPage();
    expect(storage).toBeInstanceOf(KeychainStorage);
    await auth.checkAuthenticated();
    expect(auth).toMatchObject({ isAuthenticated: true, hasChecked: true });
    // The new page read its state through the native commands, not from anything kept in memory.
    expect(platform.callsOf('keychain_get').length).toBeGreaterThan(0);
    const renewals = cloud.requestsOf('identity').length;
    expect(await auth.ensureValidSession(true)).toBe(true);
    expect(cloud.requestsOf('identity').length).toBeGreaterThan(renewals);
    expect(tokenKeysIn(localStorage)).toEqual([]);
    expect(typeof (await auth.getCurrentIdToken())).toBe('string');
  });

  it('a page in a new process finds the sign-in in the secret store and renews it there', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vezoror-signin-'));
    const file = join(dir, 'secrets.json');
    try {
      writeFileSync(file, JSON.stringify(Object.fromEntries(secretStore)));
      const root = fileURLToPath(new URL('../..', import.meta.url));
      const { stdout } = await promisify(execFile)(
        process.execPath,
        ['--import', 'tsx', '--import', './tests/e2e/raw-import.mjs', 'tests/e2e/signin-restart-page.ts'],
        {
          cwd: root,
          timeout: 60_000,
          env: {
            ...process.env,
            NODE_EXTRA_CA_CERTS: cloud.certificate.certFile,
            VEZOROR_TEST_SECRET_FILE: file,
            VEZOROR_TEST_REGION: JSON.stringify(cloud.region()),
          },
        },
      );
      const found = JSON.parse(stdout.trim().split('\n').at(-1) ?? '{}') as Record<string, unknown>;
      expect(found).toMatchObject({ isAuthenticated: true, renewed: true, localTokenKeys: [] });
      expect(found.username).toBeTruthy();
      expect(found.secretReads).toBeGreaterThan(0);
      // The renewal in the new process is what this page finds next.
      const after = JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>;
      for (const [key, value] of Object.entries(after)) secretStore.set(key, value);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('a change of region signs out (revoking the refresh token) and keeps "parlino.region.prod"', async () => {
    const { storage, auth } = startPage();
    await auth.checkAuthenticated();
    expect(auth.isAuthenticated).toBe(true);
    const entry = cloud.region();
    const config = validateRegionConfig(
      {
        primary: REGION,
        environment: 'prod',
        regions: { [REGION]: entry, 'eu-west-2': { ...entry, name: 'London' } },
      },
      'prod',
    ) as RegionConfig;
    localStorage.removeItem('parlino.region.prod');
    const regions = new RegionStore(config);
    const steps: string[] = [];
    regions.setTransition({
      signOut: async () => {
        steps.push('signOut');
        await auth.signOut();
      },
      onChange: async (next, code) => {
        steps.push(`onChange:${code}`);
        resetGraphqlClient();
        configureSignIn(next, code, storage);
      },
    });
    const revokes = identityCalls('RevokeToken').length;
    await regions.changeRegion('eu-west-2');
    expect(steps).toEqual(['signOut', 'onChange:eu-west-2']);
    expect(regions.currentRegionCode).toBe('eu-west-2');
    expect(localStorage.getItem('parlino.region.prod')).toBe('eu-west-2');
    expect(auth).toMatchObject({
      isAuthenticated: false,
      user: null,
      hasChecked: true,
    });
    expect(identityCalls('RevokeToken').length).toBe(revokes + 1);
    expect([...secretStore.keys()].filter((k) => /\.(access|id|refresh)Token$/.test(k))).toEqual([]);
    await auth.checkAuthenticated();
    expect(auth.isAuthenticated).toBe(false);
  });

  it('password sign-in: the probe sends no code, a wrong password shows the pool message, the right one signs in', async () => {
    const { auth } = startPage();
    const codes = identityCalls('InitiateAuth').length;
    await auth.initiateAuth(PASSWORD_USER);
    expect(auth).toMatchObject({ nextChallenge: 'password', error: '' });
    expect(identityCalls('InitiateAuth').length).toBe(codes);

    await auth.signInWithPassword(PASSWORD_USER, 'wrong');
    expect(auth).toMatchObject({
      isAuthenticated: false,
      error: 'Incorrect username or password.',
    });

    await auth.signInWithPassword(PASSWORD_USER, 'correct horse');
    expect(auth).toMatchObject({
      isAuthenticated: true,
      error: '',
      nextChallenge: null,
    });
    expect(identityCalls('InitiateAuth').at(-1)?.body).toMatchObject({
      AuthFlow: 'USER_PASSWORD_AUTH',
    });
    expect(tokenKeysIn(localStorage)).toEqual([]);
    expectNothingSecretLogged(['correct horse']);
    await auth.signOut();
  });
});
