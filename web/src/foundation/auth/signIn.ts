// Points the identity client and the GraphQL client at one region, with the
// token storage the page chose. The library's own default would keep tokens
// in local storage, so the binding is checked after every configuration.
import { Amplify, type ResourcesConfig } from 'aws-amplify';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';
import type { RegionEntry } from '../region/config';
import { regionStore } from '../region/regionStore';
import { logger } from '../logger';
import { authGateway, type AuthGateway } from './authGateway';
import { authStore } from './authStore';
import { installIdentityTimeLimit } from './identityTimeLimit';
import { memoryTokenStorage, type TokenStorage } from './tokenStorage';

export const TOKEN_PROVIDER_NOT_BOUND = 'Token provider is not bound to the secret-store token storage';

export function signInConfiguration(entry: RegionEntry, regionCode: string): ResourcesConfig {
  return {
    Auth: {
      Cognito: {
        userPoolId: entry.cognitoPoolId,
        userPoolClientId: entry.cognitoClientId,
        ...(entry.userPoolEndpoint ? { userPoolEndpoint: entry.userPoolEndpoint } : {}),
        loginWith: { email: true, phone: true },
      },
    },
    API: {
      GraphQL: {
        endpoint: entry.graphqlUrl,
        region: regionCode,
        defaultAuthMode: 'userPool',
        apiKey: entry.apiKey,
      },
    },
  };
}

export function configureSignIn(
  entry: RegionEntry,
  regionCode: string,
  storage: TokenStorage = memoryTokenStorage,
): void {
  const config = signInConfiguration(entry, regionCode);
  const auth = config.Auth as NonNullable<ResourcesConfig['Auth']>;
  cognitoUserPoolsTokenProvider.setAuthConfig(auth);
  cognitoUserPoolsTokenProvider.setKeyValueStorage(storage);
  Amplify.configure(config, { Auth: { tokenProvider: cognitoUserPoolsTokenProvider } });
  if (cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage() !== storage) {
    logger.error('auth: token provider not bound to the token storage', { region: regionCode });
    throw new Error(TOKEN_PROVIDER_NOT_BOUND);
  }
  // Pool and client ids are public; the API key is left out on purpose.
  logger.info('auth: sign-in configured', { region: regionCode, userPoolId: entry.cognitoPoolId });
}

export function setAuthGateway(gateway: AuthGateway): void {
  authStore.setGateway(gateway);
}

export function initSignIn(storage: TokenStorage): void {
  installIdentityTimeLimit();
  configureSignIn(regionStore.currentRegion, regionStore.currentRegionCode, storage);
  setAuthGateway(authGateway);
}
