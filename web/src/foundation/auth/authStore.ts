// The observable sign-in state that the sign-in screen drives. Each operation
// changes its fields inside actions, so observers see a step's fields change
// together.
import { makeAutoObservable, runInAction } from 'mobx';
import { errorText, logger } from '../logger';
import { stubAuthGateway, type AuthGateway, type AuthUser, type SignInStepAnswer } from './authGateway';

export const AUTH_TEXTS = {
  noAccount: 'No account found',
  sendOtpFailed: 'Failed to send OTP',
  invalidCode: 'Invalid code. Please try again.',
  invalidOtp: 'Invalid OTP',
  invalidPassword: 'Invalid password. Please try again.',
  invalidPasswordValue: 'Invalid password',
  noIdentifier: 'No identifier stored',
} as const;

export const INTERRUPTED_SIGN_IN_NAME = 'UnexpectedSignInInterruptionException';
export const INTERRUPTED_SIGN_IN_MESSAGE = 'Unable to get user session following successful sign-in.';

export type IdentifierType = 'email' | 'phone';
export type NextChallenge = 'otp' | 'password' | null;

/** The identity client completed a sign-in but could not read the session back. */
export function isInterruptedSignIn(value: unknown): boolean {
  if (typeof value !== 'object' || value === null) return false;
  const { name, message } = value as { name?: unknown; message?: unknown };
  return name === INTERRUPTED_SIGN_IN_NAME || message === INTERRUPTED_SIGN_IN_MESSAGE;
}

function failureText(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message !== '' ? reason.message : fallback;
}

function isDone(result: SignInStepAnswer | null | undefined): boolean {
  return result?.nextStep?.signInStep === 'DONE';
}

export class AuthStore {
  gateway: AuthGateway = stubAuthGateway;
  email = '';
  phoneNumber = '';
  isLoading = false;
  error = '';
  isAuthenticated = false;
  user: AuthUser | null = null;
  identifierType: IdentifierType = 'email';
  sessionExpired = false;
  hasChecked = false;
  nextChallenge: NextChallenge = null;
  // Counts resets. A sign-in call that started before a reset (a sign-out,
  // a change of region) finds its generation gone and drops its answer, so a
  // late answer from the old region never signs the host in or shows an error.
  private generation = 0;

  constructor(gateway: AuthGateway = stubAuthGateway) {
    this.gateway = gateway;
    makeAutoObservable<this, 'generation'>(this, { gateway: false, generation: false }, { autoBind: true });
  }

  setGateway(gateway: AuthGateway): void {
    this.gateway = gateway;
  }

  async checkAuthenticated(): Promise<void> {
    this.begin();
    try {
      const user = await this.gateway.getCurrentUser();
      runInAction(() => {
        this.user = user ?? null;
        this.isAuthenticated = Boolean(user);
      });
    } catch {
      runInAction(() => {
        this.isAuthenticated = false;
        this.user = null;
      });
    } finally {
      runInAction(() => {
        this.isLoading = false;
        this.hasChecked = true;
      });
    }
  }

  async ensureValidSession(forceRefresh = false): Promise<boolean> {
    try {
      const session = await this.gateway.fetchAuthSession({ forceRefresh });
      return Boolean(session?.tokens?.accessToken);
    } catch (reason) {
      logger.warn('authStore: session check failed', { error: errorText(reason) });
      runInAction(() => {
        this.isAuthenticated = false;
      });
      return false;
    }
  }

  async getCurrentIdToken(): Promise<string | null> {
    try {
      const session = await this.gateway.fetchAuthSession();
      return session?.tokens?.idToken ?? null;
    } catch {
      return null;
    }
  }

  async initiateAuth(identifier: string): Promise<void> {
    const run = this.begin();
    this.email = identifier;
    try {
      const probe = await this.gateway.checkUserExists(identifier);
      if (this.stale(run)) return;
      if (!probe.userExists) {
        runInAction(() => {
          this.error = AUTH_TEXTS.noAccount;
          this.nextChallenge = null;
        });
      } else if (probe.hasPassword) {
        runInAction(() => {
          this.nextChallenge = 'password';
        });
      } else {
        await this.gateway.signIn(identifier);
        if (this.stale(run)) return;
        runInAction(() => {
          this.nextChallenge = 'otp';
        });
      }
    } catch (reason) {
      this.fail(run, reason, AUTH_TEXTS.sendOtpFailed);
    } finally {
      this.finish(run);
    }
  }

  async verifyOtp(code: string): Promise<void> {
    const run = this.begin();
    try {
      const result = await this.gateway.confirmSignIn(code);
      if (this.stale(run)) return;
      if (isDone(result)) {
        const user = await this.gateway.getCurrentUser();
        this.signedIn(run, user);
      } else {
        runInAction(() => {
          this.error = AUTH_TEXTS.invalidCode;
        });
      }
    } catch (reason) {
      if (!(await this.acceptInterrupted(run, reason))) this.fail(run, reason, AUTH_TEXTS.invalidOtp);
    } finally {
      this.finish(run);
    }
  }

  async signInWithPassword(identifier: string, password: string): Promise<void> {
    const run = this.begin();
    this.email = identifier;
    try {
      const result = await this.gateway.signInWithPassword(identifier, password);
      if (this.stale(run)) return;
      if (result?.isSignedIn === true || isDone(result)) {
        const user = await this.gateway.getCurrentUser();
        this.signedIn(run, user);
      } else {
        runInAction(() => {
          this.error = AUTH_TEXTS.invalidPassword;
        });
      }
    } catch (reason) {
      if (!(await this.acceptInterrupted(run, reason)))
        this.fail(run, reason, AUTH_TEXTS.invalidPasswordValue);
    } finally {
      this.finish(run);
    }
  }

  async resendOtp(): Promise<void> {
    const identifier = this.email;
    if (identifier === '') {
      this.error = AUTH_TEXTS.noIdentifier;
      return;
    }
    const run = this.begin();
    try {
      await this.gateway.signIn(identifier);
      if (this.stale(run)) return;
      runInAction(() => {
        this.nextChallenge = 'otp';
      });
    } catch (reason) {
      this.fail(run, reason, AUTH_TEXTS.sendOtpFailed);
    } finally {
      this.finish(run);
    }
  }

  async signOut(): Promise<void> {
    try {
      await this.gateway.signOut();
    } finally {
      this.reset();
    }
  }

  markSessionExpired(): void {
    this.sessionExpired = true;
    this.isAuthenticated = false;
  }

  reset(): void {
    this.generation += 1;
    this.isAuthenticated = false;
    this.user = null;
    this.email = '';
    this.phoneNumber = '';
    this.error = '';
    this.isLoading = false;
    this.sessionExpired = false;
    this.hasChecked = true;
    this.nextChallenge = null;
  }

  /** Starts a sign-in call; answers the generation it belongs to. */
  private begin(): number {
    this.isLoading = true;
    this.error = '';
    return this.generation;
  }

  private stale(run: number): boolean {
    return run !== this.generation;
  }

  private finish(run: number): void {
    if (!this.stale(run)) this.isLoading = false;
  }

  private fail(run: number, reason: unknown, fallback: string): void {
    if (this.stale(run)) return;
    logger.warn('authStore: sign-in step failed', { error: errorText(reason) });
    this.error = failureText(reason, fallback);
  }

  private signedIn(run: number, user: AuthUser): void {
    if (this.stale(run)) return;
    this.isAuthenticated = true;
    this.sessionExpired = false;
    this.hasChecked = true;
    this.nextChallenge = null;
    this.user = user;
  }

  /** An interrupted sign-in counts when a second look finds the user signed in. */
  private async acceptInterrupted(run: number, reason: unknown): Promise<boolean> {
    if (!isInterruptedSignIn(reason)) return false;
    try {
      const user = await this.gateway.getCurrentUser();
      if (!user) return false;
      this.signedIn(run, user);
      return true;
    } catch {
      return false;
    }
  }
}

export const authStore = new AuthStore();
