// Sign-in survives a restart through the real secret service: a one-time-code
// sign-in against the fake cloud, the application started again on the same
// data, still signed in, its tokens in the keyring and none in local storage.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary } from '../harness/app';
import {
  cloudJourney,
  keyringListing,
  pointControlAtCloud,
  startKeyring,
  waitForCloudBoot,
  type Keyring,
} from '../harness/cloudApp';

const binary = configuredBinary();
const USER = 'host@example.org';
const TOKEN_PREFIX = 'CognitoIdentityServiceProvider.';

const RUN_STORE = `
const [method, arg, done] = arguments;
const auth = window.__vezororTest.authStore;
auth[method](arg).then(
  () => done({ isAuthenticated: auth.isAuthenticated, nextChallenge: auth.nextChallenge, authError: auth.error }),
  (e) => done({ thrown: String(e) }),
);`;

const PAGE_STATE = `
const keys = [];
for (let i = 0; i < localStorage.length; i++) keys.push(localStorage.key(i));
return { isAuthenticated: window.__vezororTest.authStore.isAuthenticated, keys };`;

describe.skipIf(binary === null)('sign-in across a restart', () => {
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let keyring: Keyring | null = null;

  const start = () => journey.start({ keychainMemory: false });

  beforeAll(async () => {
    cloud = await journey.open();
    cloud.seedUser({ username: USER, email: USER });
    keyring = await startKeyring();
  }, 30_000);

  afterAll(async () => {
    await journey.close();
    await keyring?.close();
    expect(await journey.leftovers()).toEqual([]);
  });

  it('signs in with a one-time code and is still signed in after a restart', async () => {
    const first = await start();
    await pointControlAtCloud(first, cloud);
    expect(await first.execute(PAGE_STATE)).toMatchObject({
      isAuthenticated: false,
    });

    expect(await first.executeAsync(RUN_STORE, ['initiateAuth', USER])).toMatchObject({
      nextChallenge: 'otp',
      authError: '',
    });
    const code = cloud.lastCode(USER);
    expect(code).toMatch(/\S/);
    expect(await first.executeAsync(RUN_STORE, ['verifyOtp', code])).toMatchObject({
      isAuthenticated: true,
      authError: '',
    });

    const clientId = cloud.region().cognitoClientId;
    const lastUser = await first.invoke('keychain_get', {
      key: `${TOKEN_PREFIX}${clientId}.LastAuthUser`,
    });
    expect(lastUser).toEqual({ ok: expect.stringMatching(/\S/) });
    const accessToken = await first.invoke('keychain_get', {
      key: `${TOKEN_PREFIX}${clientId}.${(lastUser as { ok: string }).ok}.accessToken`,
    });
    expect(accessToken).toEqual({
      ok: expect.stringMatching(/^[\w-]+\.[\w-]+\.[\w-]*$/),
    });
    expect(keyringListing()).toContain('zereva.parlino.vezoror');
    const signedIn = await first.execute<{ keys: string[] }>(PAGE_STATE);
    expect(signedIn.keys.filter((key) => key.startsWith(TOKEN_PREFIX))).toEqual([]);
    await first.stop();

    const second = await start();
    await waitForCloudBoot(second, cloud);
    const state = await second.execute<{
      isAuthenticated: boolean;
      keys: string[];
    }>(PAGE_STATE);
    expect(state.isAuthenticated).toBe(true);
    expect(state.keys.filter((key) => key.startsWith(TOKEN_PREFIX))).toEqual([]);
    // The restart read the tokens the first run wrote, not fresh ones.
    await expect(
      second.invoke('keychain_get', {
        key: `${TOKEN_PREFIX}${clientId}.LastAuthUser`,
      }),
    ).resolves.toEqual(lastUser);
    await second.stop();
  }, 180_000);
});
