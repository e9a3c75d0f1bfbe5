// The boot over the page's real stores and modules, with the native side faked.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { authStore, type TokenStorage } from '../foundation/auth';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { obsPublisher } from '../vezorors/obsPublisher';
import { graphqlClient } from '../foundation/graphql';
import { OnSessionStatusUpdate } from '../foundation/cloud';
import { regionStore } from '../foundation/region';
import { bootstrap, subscriptionManager } from './bootstrap';

const TOKEN_KEY = 'CognitoIdentityServiceProvider.client.host.idToken';
const OTHER_CASE = 'cognitoidentityserviceprovider.client.host.idToken';

let platform: FakePlatform;
let secrets: Map<string, string>;

beforeEach(() => {
  localStorage.clear();
  authStore.hasChecked = false;
  secrets = new Map();
  platform = installFakePlatform({
    handlers: {
      keychain_set: ({ key, value }) => void secrets.set(String(key), String(value)),
      keychain_get: ({ key }) => secrets.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void secrets.delete(String(key)),
      obs_get_server_info: () => ({
        displayHost: '127.0.0.1',
        port: 4984,
        lanEnabled: false,
        lanToken: null,
      }),
      obs_set_lan_mode: ({ enabled }) => ({
        displayHost: '192.168.1.20',
        port: 4984,
        lanEnabled: enabled,
        lanToken: 'tok',
      }),
    },
  });
});

afterEach(() => platform.uninstall());

describe('bootstrap in the control window', () => {
  it('moves the sign-in tokens into the secret store and ends checked', async () => {
    localStorage.setItem(TOKEN_KEY, 'header.payload.signature');
    localStorage.setItem(OTHER_CASE, 'left alone');
    localStorage.setItem('vezoror.overlays', '[{"vezororId":"o1"}]');

    await expect(bootstrap()).resolves.toEqual({ completed: true });

    expect(localStorage.getItem(TOKEN_KEY)).toBeNull();
    expect(localStorage.getItem(OTHER_CASE)).toBe('left alone');
    expect(secrets.get(TOKEN_KEY)).toBe('header.payload.signature');
    expect(localStorage.getItem('vezoror.overlays')).toBe('[]');
    expect(authStore.hasChecked).toBe(true);
    // The publisher was started and brought the server into LAN mode, the default wish.
    await expect.poll(() => obsPublisher.lanUrl).toBe('http://192.168.1.20:4984?t=tok');
    expect(platform.callsOf('obs_set_lan_mode')).toEqual([{ enabled: true }]);
  });

  it('ends signed out, with the error logged, when the secret store refuses a token', async () => {
    localStorage.setItem(TOKEN_KEY, 'header.payload.signature');
    platform.fail('keychain_set', 'keychain store lock');

    await expect(bootstrap()).resolves.toMatchObject({ completed: false, step: 'migrateTokens' });

    expect(localStorage.getItem(TOKEN_KEY)).toBe('header.payload.signature');
    expect(authStore.hasChecked).toBe(true);
    expect(authStore.isAuthenticated).toBe(false);
    const lines = platform.calls.filter((call) => call.name === 'log.write').map((call) => call.args);
    expect(lines).toContainEqual(
      expect.objectContaining({
        level: 'error',
        message: expect.stringContaining(
          'bootstrap: boot failed (step=migrateTokens error=keychain store lock)',
        ),
      }),
    );
  });

  it('drops every subscription and the GraphQL client on a change of region, keeping the token storage', async () => {
    await bootstrap();
    const manager = subscriptionManager!;
    const stream = { subscribe: () => ({ unsubscribe() {} }) };
    const client = graphqlClient() as unknown as { graphql: unknown };
    const original = client.graphql;
    client.graphql = () => stream;
    try {
      manager.register('live-status-s1', OnSessionStatusUpdate, { sessionId: 's1' }, { next() {} });
    } finally {
      client.graphql = original;
    }
    expect(manager.registry.size).toBe(1);
    const other = regionStore.availableRegions.find(
      (region) => region.code !== regionStore.currentRegionCode,
    )!;

    await regionStore.changeRegion(other.code);

    expect(regionStore.currentRegionCode).toBe(other.code);
    expect(manager.registry.size).toBe(0);
    expect(graphqlClient()).not.toBe(client);
    expect(authStore.isAuthenticated).toBe(false);
    // The identity client keeps the secret store after the change. The change
    // signed the host out, so nothing is written there until a sign-in begins.
    const { cognitoUserPoolsTokenProvider } = await import('aws-amplify/auth/cognito');
    const storage = cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage() as TokenStorage;
    await storage.setItem('probe', 'late');
    expect(secrets.has('probe')).toBe(false);
    storage.acceptWrites?.();
    await storage.setItem('probe', 'kept');
    expect(secrets.get('probe')).toBe('kept');
  });
});
