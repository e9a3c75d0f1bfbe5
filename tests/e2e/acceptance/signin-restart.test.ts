// Sign-in survives a restart through the real secret service: a host signs
// in on the sign-in screen with the code the fake cloud sent, the
// application is started again on the same data and opens on the sessions
// list, its tokens in the keyring and none in local storage.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, type AppSession } from '../harness/app';
import {
  cloudJourney,
  keyringListing,
  pointControlAtCloud,
  startKeyring,
  waitForCloudBoot,
  type Keyring,
} from '../harness/cloudApp';
import { click, element, keepEndScreen, keepFailedScreen, present, textOf, typeInto } from '../harness/screen';

const binary = configuredBinary();
const USER = 'host@example.org';
const TOKEN_PREFIX = 'CognitoIdentityServiceProvider.';

// No screen shows where the tokens are kept.
const STORED_KEYS = `
const keys = [];
for (let i = 0; i < localStorage.length; i++) keys.push(localStorage.key(i));
return keys;`;

describe.skipIf(binary === null)('sign-in across a restart', () => {
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let keyring: Keyring | null = null;
  let current: AppSession | undefined;

  const start = async () => (current = await journey.start({ keychainMemory: false }));
  const tokenKeys = async (app: AppSession) =>
    (await app.execute<string[]>(STORED_KEYS)).filter((key) => key.startsWith(TOKEN_PREFIX));

  beforeAll(async () => {
    cloud = await journey.open();
    cloud.seedUser({ username: USER, email: USER, name: 'Restart Host' });
    cloud.seedVenue({ venueId: 'restart-hall', venueName: 'Hall', hosts: [USER] });
    keyring = await startKeyring();
  }, 30_000);

  afterAll(async () => {
    await journey.close();
    await keyring?.close();
    expect(await journey.leftovers()).toEqual([]);
  });

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', current, 'signin-restart'));

  it('signs in with a one-time code on the screen and opens signed in after a restart', async () => {
    const first = await start();
    await pointControlAtCloud(first, cloud);
    // Signed out: the sign-in screen asks for the address.
    await element(first, '[data-testid="auth-email"]');
    expect(await present(first, '[data-testid="hosted-session-list"]')).toBe(false);

    await typeInto(first, '[data-testid="auth-email"]', USER);
    await click(first, '[data-testid="auth-submit"]');
    await element(first, '[data-testid="auth-otp"]', 30_000);
    // The code step, without a complaint.
    expect(await textOf(first, '[data-testid="auth-screen"]')).toMatch(/One-time code[\s\S]*Verify code/);
    expect(await present(first, '[data-testid="auth-error"]')).toBe(false);
    const code = cloud.lastCode(USER);
    expect(code).toMatch(/\S/);
    await typeInto(first, '[data-testid="auth-otp"]', code!);
    await click(first, '[data-testid="auth-verify"]');
    await element(first, '[data-testid="hosted-session-list"]', 30_000);
    expect(await textOf(first, '[data-testid="hosted-session-list"]')).toContain('Welcome back, Restart Host');
    expect(await present(first, '[data-testid="auth-screen"]')).toBe(false);

    // Asked of the secret store through the application's own command: its
    // items are its own chunked record, not one per key.
    const clientId = cloud.region().cognitoClientId;
    const lastUserKey = `${TOKEN_PREFIX}${clientId}.LastAuthUser`;
    const lastUser = await first.invoke('keychain_get', { key: lastUserKey });
    expect(lastUser).toEqual({ ok: expect.stringMatching(/\S/) });
    const accessToken = await first.invoke('keychain_get', {
      key: `${TOKEN_PREFIX}${clientId}.${(lastUser as { ok: string }).ok}.accessToken`,
    });
    expect(accessToken).toEqual({ ok: expect.stringMatching(/^[\w-]+\.[\w-]+\.[\w-]*$/) });
    expect(keyringListing()).toContain('zereva.parlino.vezoror');
    expect(await tokenKeys(first)).toEqual([]);
    await first.stop();

    const second = await start();
    await waitForCloudBoot(second, cloud);
    // Straight to the sessions list: no sign-in screen on the way.
    await element(second, '[data-testid="hosted-session-list"]', 30_000);
    expect(await present(second, '[data-testid="auth-screen"]')).toBe(false);
    expect(await textOf(second, '[data-testid="hosted-session-list"]')).toContain('Welcome back, Restart Host');
    expect(await tokenKeys(second)).toEqual([]);
    // The restart read the tokens the first run wrote, not fresh ones.
    await expect(second.invoke('keychain_get', { key: lastUserKey })).resolves.toEqual(lastUser);
    expect(cloud.requestsOf('identity').filter((r) => r.operation === 'RespondToAuthChallenge')).toHaveLength(1);
    await keepEndScreen(second, 'signin-restart');
    await second.stop();
  }, 180_000);
});
