// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Amplify } from 'aws-amplify';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';
import { logger } from '../logger';
import { regionStore } from '../region/regionStore';
import { authGateway } from './authGateway';
import { authStore } from './authStore';
import { TOKEN_PROVIDER_NOT_BOUND, configureSignIn, initSignIn } from './signIn';
import { MemoryTokenStorage, memoryTokenStorage } from './tokenStorage';

afterEach(() => vi.restoreAllMocks());

const entry = {
  name: 'Sydney',
  country: 'au',
  graphqlUrl: 'https://api.example.test/graphql',
  audioUrl: 'https://audio.example.test',
  cognitoPoolId: 'ap-southeast-2_abcdefghi',
  cognitoClientId: 'abcdefghijklmnopqrstuvwxyz',
  apiKey: 'da2-abcdefghijklmnopqrstuvwxyz',
};

describe('configureSignIn', () => {
  it('points both clients at the region and binds the token storage', () => {
    const info = vi.spyOn(logger, 'info');
    const storage = new MemoryTokenStorage();
    configureSignIn(
      { ...entry, userPoolEndpoint: 'https://127.0.0.1:1/identity' },
      'ap-southeast-2',
      storage,
    );
    expect(cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage()).toBe(storage);
    const config = Amplify.getConfig();
    expect(config.Auth?.Cognito).toMatchObject({
      userPoolId: entry.cognitoPoolId,
      userPoolClientId: entry.cognitoClientId,
      userPoolEndpoint: 'https://127.0.0.1:1/identity',
      loginWith: { email: true, phone: true },
    });
    expect(config.API?.GraphQL).toMatchObject({
      endpoint: entry.graphqlUrl,
      region: 'ap-southeast-2',
      defaultAuthMode: 'userPool',
      apiKey: entry.apiKey,
    });
    expect(JSON.stringify(info.mock.calls)).not.toContain(entry.apiKey);
  });

  it('defaults to the shared memory storage and sets no endpoint override for a deployed entry', () => {
    configureSignIn(entry, 'eu-west-2');
    expect(cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage()).toBe(memoryTokenStorage);
    expect(Amplify.getConfig().Auth?.Cognito.userPoolEndpoint).toBeUndefined();
  });

  it('fails when the token provider does not take the storage', () => {
    vi.spyOn(cognitoUserPoolsTokenProvider, 'setKeyValueStorage').mockImplementation(() => undefined);
    expect(() => configureSignIn(entry, 'ap-southeast-2', new MemoryTokenStorage())).toThrow(
      TOKEN_PROVIDER_NOT_BOUND,
    );
  });
});

describe('initSignIn', () => {
  it('configures the current region and hands the store the real gateway', () => {
    const storage = new MemoryTokenStorage();
    initSignIn(storage);
    expect(Amplify.getConfig().Auth?.Cognito.userPoolId).toBe(regionStore.currentRegion.cognitoPoolId);
    expect(Amplify.getConfig().API?.GraphQL?.region).toBe(regionStore.currentRegionCode);
    expect(cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage()).toBe(storage);
    expect(authStore.gateway).toBe(authGateway);
  });
});
