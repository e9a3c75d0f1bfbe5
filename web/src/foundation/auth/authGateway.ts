// The thin layer over the identity client that the sign-in store drives, and
// the stub it holds until the boot hands it the real one.
import {
  confirmSignIn as amplifyConfirmSignIn,
  fetchAuthSession as amplifyFetchAuthSession,
  getCurrentUser as amplifyGetCurrentUser,
  signIn as amplifySignIn,
  signOut as amplifySignOut,
} from 'aws-amplify/auth';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';
import { CUSTOM_WITHOUT_SRP, SIGN_IN_CLIENT_METADATA, USER_PASSWORD_AUTH } from '../cloud/service';
import { hostGateway } from '../graphql';
import { withinSignInStep } from './identityTimeLimit';

export interface AuthUser {
  userId: string;
  username: string;
}

export interface SessionTokens {
  accessToken?: string;
  idToken?: string;
}

export interface AuthSessionAnswer {
  tokens: SessionTokens;
}

export interface SignInStepAnswer {
  isSignedIn?: boolean;
  nextStep?: { signInStep?: string };
}

export interface UserExistsAnswer {
  userExists: boolean;
  hasPassword?: boolean | null;
}

export interface AuthGateway {
  getCurrentUser(): Promise<AuthUser>;
  fetchAuthSession(options?: { forceRefresh?: boolean }): Promise<AuthSessionAnswer>;
  signIn(identifier: string): Promise<unknown>;
  signInWithPassword(identifier: string, password: string): Promise<SignInStepAnswer>;
  confirmSignIn(code: string): Promise<SignInStepAnswer>;
  signOut(): Promise<void>;
  checkUserExists(identifier: string): Promise<UserExistsAnswer>;
}

type ProbeAnswer = { userExists?: unknown; hasPassword?: unknown } | null;

/** What a sign-in and a sign-out tell the storage the identity client writes its tokens to. */
export interface SessionTokenStorage {
  refuseWrites?(): void;
  acceptWrites?(): void;
}

/** The storage the identity client is bound to. */
export function boundTokenStorage(): SessionTokenStorage | null {
  return cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage() as SessionTokenStorage | null;
}

export function createAuthGateway(
  probe: (identifier: string) => Promise<unknown> = (identifier) => hostGateway.checkUserExists(identifier),
  tokens: () => SessionTokenStorage | null = boundTokenStorage,
): AuthGateway {
  return {
    async getCurrentUser() {
      const { userId, username } = await amplifyGetCurrentUser();
      return { userId, username };
    },
    async fetchAuthSession(options) {
      const session = await amplifyFetchAuthSession(
        options?.forceRefresh ? { forceRefresh: true } : undefined,
      );
      const tokens: SessionTokens = {};
      const access = session.tokens?.accessToken?.toString();
      const id = session.tokens?.idToken?.toString();
      if (access) tokens.accessToken = access;
      if (id) tokens.idToken = id;
      return { tokens };
    },
    async signIn(identifier) {
      tokens()?.acceptWrites?.();
      return withinSignInStep(() =>
        amplifySignIn({
          username: identifier,
          options: { authFlowType: CUSTOM_WITHOUT_SRP, clientMetadata: { ...SIGN_IN_CLIENT_METADATA } },
        }),
      );
    },
    async signInWithPassword(identifier, password) {
      tokens()?.acceptWrites?.();
      const { isSignedIn, nextStep } = await withinSignInStep(() =>
        amplifySignIn({
          username: identifier,
          password,
          options: { authFlowType: USER_PASSWORD_AUTH },
        }),
      );
      return { isSignedIn, nextStep };
    },
    async confirmSignIn(code) {
      return withinSignInStep(() => amplifyConfirmSignIn({ challengeResponse: code }));
    },
    async signOut() {
      // Before anything waits: a renewal under way when the sign-out starts
      // ends after it, and what it would store must be dropped.
      tokens()?.refuseWrites?.();
      // Revokes the refresh token at the pool; the client ignores a failure there.
      await amplifySignOut();
    },
    async checkUserExists(identifier) {
      const answer = (await probe(identifier)) as ProbeAnswer;
      const result: UserExistsAnswer = { userExists: answer?.userExists === true };
      if (answer?.hasPassword !== undefined && answer.hasPassword !== null)
        result.hasPassword = answer.hasPassword as boolean;
      return result;
    },
  };
}

export const authGateway: AuthGateway = createAuthGateway();

export const AUTH_GATEWAY_NOT_CONFIGURED = 'Sign-in gateway not configured';

const notConfigured = async (): Promise<never> => {
  throw new Error(AUTH_GATEWAY_NOT_CONFIGURED);
};

export const stubAuthGateway: AuthGateway = {
  getCurrentUser: notConfigured,
  fetchAuthSession: notConfigured,
  signIn: notConfigured,
  signInWithPassword: notConfigured,
  confirmSignIn: notConfigured,
  signOut: async () => undefined,
  checkUserExists: async () => ({ userExists: false }),
};
