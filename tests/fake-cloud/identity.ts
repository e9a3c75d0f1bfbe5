// The identity service's JSON API (user pools): the sign-in flows the web UI
// uses, token renewal, the current user and revocation.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';
import type { CloudState, UserRecord } from './state';
import type { Claims, TokenIssuer } from './tokens';

export class IdentityError extends Error {
  constructor(
    readonly type: string,
    message: string,
  ) {
    super(message);
  }
}

export interface IdTokenCheck {
  valid: boolean;
  /** Why the token is not valid: "missing", "not issued here", "not an ID token" or "expired". */
  reason: string | null;
  /** The user it names, when it is one of ours. */
  username: string | null;
}

interface PendingChallenge {
  username: string;
  code: string;
  wrongAnswers: number;
  expiresAt: number;
}

interface RefreshRecord {
  username: string;
  originJti: string;
  revoked: boolean;
}

export interface IdentityOptions {
  clientId: string;
  poolId: string;
  tokenLifetimeSeconds: number;
}

const MAX_WRONG_ANSWERS = 3;
const CHALLENGE_LIFETIME_MS = 3 * 60 * 1000;

export class IdentityService {
  private readonly challenges = new Map<string, PendingChallenge>();
  private readonly refreshTokens = new Map<string, RefreshRecord>();
  private readonly lastCodes = new Map<string, string>();
  private lastCodeAny: string | null = null;
  private readonly issuedJtis = new Set<string>();
  private readonly expiredJtis = new Set<string>();
  refuseRefreshes = 0;
  tokenLifetimeSeconds: number;

  constructor(
    private readonly state: CloudState,
    private readonly issuer: TokenIssuer,
    private readonly options: IdentityOptions,
  ) {
    this.tokenLifetimeSeconds = options.tokenLifetimeSeconds;
  }

  lastCode(username?: string): string | null {
    if (username === undefined) return this.lastCodeAny;
    const user = this.state.findUser(username);
    return (user && this.lastCodes.get(user.username)) ?? null;
  }

  /** Every access token issued so far stops working; later ones work. */
  expireIssuedTokens(): void {
    for (const jti of this.issuedJtis) this.expiredJtis.add(jti);
    this.issuedJtis.clear();
  }

  handle(target: string, body: Record<string, unknown>): Record<string, unknown> {
    switch (target) {
      case 'InitiateAuth':
        return this.initiateAuth(body);
      case 'RespondToAuthChallenge':
        return this.respondToAuthChallenge(body);
      case 'GetTokensFromRefreshToken':
        this.checkClient(body);
        return { AuthenticationResult: this.refresh(String(body.RefreshToken ?? '')) };
      case 'GetUser':
        return this.getUser(String(body.AccessToken ?? ''));
      case 'RevokeToken':
        this.checkClient(body);
        this.revoke(String(body.Token ?? ''));
        return {};
      default:
        throw new IdentityError('InvalidAction', `Unsupported operation ${target}`);
    }
  }

  /** Claims of a live access token, or null. */
  verifyAccessToken(token: string): Claims | null {
    const claims = this.issuer.verify(token);
    if (!claims || claims.token_use !== 'access' || claims.client_id !== this.options.clientId) return null;
    const now = Date.now() / 1000;
    if (typeof claims.exp !== 'number' || claims.exp <= now) return null;
    if (this.expiredJtis.has(String(claims.jti))) return null;
    const jti = String(claims.origin_jti ?? '');
    const origin = [...this.refreshTokens.values()].find((r) => r.originJti === jti);
    if (origin?.revoked) return null;
    return claims;
  }

  /** Whether a token is an unexpired ID token of this pool, and why not when it is not one. */
  checkIdToken(token: unknown): IdTokenCheck {
    if (typeof token !== 'string' || token === '') return { valid: false, reason: 'missing', username: null };
    const claims = this.issuer.verify(token);
    if (!claims) return { valid: false, reason: 'not issued here', username: null };
    const username = typeof claims['cognito:username'] === 'string' ? claims['cognito:username'] : null;
    if (claims.token_use !== 'id' || claims.aud !== this.options.clientId)
      return { valid: false, reason: 'not an ID token', username };
    if (typeof claims.exp !== 'number' || claims.exp <= Date.now() / 1000)
      return { valid: false, reason: 'expired', username };
    return { valid: true, reason: null, username };
  }

  /** Tokens as a completed sign-in of this user gets them, without the sign-in; a lifetime <= 0 gives expired ones. */
  tokensFor(username: string, lifetimeSeconds = this.tokenLifetimeSeconds) {
    const user = this.state.findUser(username);
    if (!user) throw new IdentityError('UserNotFoundException', 'User does not exist.');
    return this.issue(user, randomUUID(), true, lifetimeSeconds) as {
      AccessToken: string;
      IdToken: string;
      RefreshToken: string;
      ExpiresIn: number;
    };
  }

  private checkClient(body: Record<string, unknown>) {
    if (body.ClientId !== this.options.clientId) {
      throw new IdentityError('ResourceNotFoundException', 'User pool client does not exist.');
    }
  }

  private initiateAuth(body: Record<string, unknown>) {
    this.checkClient(body);
    const params = (body.AuthParameters ?? {}) as Record<string, string>;
    switch (body.AuthFlow) {
      case 'CUSTOM_AUTH': {
        const user = this.state.findUser(String(params.USERNAME ?? ''));
        if (!user) throw new IdentityError('UserNotFoundException', 'User does not exist.');
        return this.newChallenge(user, 0);
      }
      case 'USER_PASSWORD_AUTH': {
        const user = this.state.findUser(String(params.USERNAME ?? ''));
        if (!user || !user.password || user.password !== params.PASSWORD) {
          throw new IdentityError('NotAuthorizedException', 'Incorrect username or password.');
        }
        return { ChallengeParameters: {}, AuthenticationResult: this.issue(user, randomUUID()) };
      }
      case 'REFRESH_TOKEN_AUTH':
      case 'REFRESH_TOKEN':
        return {
          ChallengeParameters: {},
          AuthenticationResult: this.refresh(String(params.REFRESH_TOKEN ?? '')),
        };
      default:
        throw new IdentityError('InvalidParameterException', `Unsupported AuthFlow ${String(body.AuthFlow)}`);
    }
  }

  private newChallenge(user: UserRecord, wrongAnswers: number) {
    const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
    const session = randomBytes(48).toString('base64url');
    this.challenges.set(session, {
      username: user.username,
      code,
      wrongAnswers,
      expiresAt: Date.now() + CHALLENGE_LIFETIME_MS,
    });
    this.lastCodes.set(user.username, code);
    this.lastCodeAny = code;
    return {
      ChallengeName: 'CUSTOM_CHALLENGE',
      Session: session,
      ChallengeParameters: { USERNAME: user.username, email: user.email },
    };
  }

  private respondToAuthChallenge(body: Record<string, unknown>) {
    this.checkClient(body);
    if (body.ChallengeName !== 'CUSTOM_CHALLENGE') {
      throw new IdentityError(
        'InvalidParameterException',
        `Unsupported challenge ${String(body.ChallengeName)}`,
      );
    }
    const session = String(body.Session ?? '');
    const pending = this.challenges.get(session);
    this.challenges.delete(session);
    if (!pending || pending.expiresAt < Date.now()) {
      throw new IdentityError('NotAuthorizedException', 'Invalid session for the user, session is expired.');
    }
    const user = this.state.users.get(pending.username);
    if (!user) throw new IdentityError('UserNotFoundException', 'User does not exist.');
    const answer = String(((body.ChallengeResponses ?? {}) as Record<string, unknown>).ANSWER ?? '');
    if (answer === pending.code) {
      return { ChallengeParameters: {}, AuthenticationResult: this.issue(user, randomUUID()) };
    }
    const wrong = pending.wrongAnswers + 1;
    if (wrong >= MAX_WRONG_ANSWERS)
      throw new IdentityError('NotAuthorizedException', 'Incorrect username or password.');
    return this.newChallenge(user, wrong);
  }

  private refresh(refreshToken: string) {
    if (this.refuseRefreshes > 0) {
      this.refuseRefreshes -= 1;
      throw new IdentityError('NotAuthorizedException', 'Refresh Token has expired');
    }
    const record = this.refreshTokens.get(refreshToken);
    if (!record) throw new IdentityError('NotAuthorizedException', 'Invalid Refresh Token');
    if (record.revoked) throw new IdentityError('NotAuthorizedException', 'Refresh Token has been revoked');
    const user = this.state.users.get(record.username);
    if (!user) throw new IdentityError('UserNotFoundException', 'User does not exist.');
    const result = this.issue(user, record.originJti, false);
    return result;
  }

  private getUser(accessToken: string) {
    const claims = this.verifyAccessToken(accessToken);
    if (!claims) throw new IdentityError('NotAuthorizedException', 'Invalid Access Token');
    const user = this.state.users.get(String(claims.username));
    if (!user) throw new IdentityError('UserNotFoundException', 'User does not exist.');
    return {
      Username: user.username,
      UserAttributes: [
        { Name: 'sub', Value: user.sub },
        { Name: 'email', Value: user.email },
        { Name: 'email_verified', Value: 'true' },
        { Name: 'name', Value: user.name },
      ],
    };
  }

  private revoke(token: string) {
    const record = this.refreshTokens.get(token);
    if (record) record.revoked = true;
  }

  /** Tokens for a completed sign-in (new refresh token) or a renewal (same one kept). */
  private issue(
    user: UserRecord,
    originJti: string,
    withRefresh = true,
    lifetimeSeconds = this.tokenLifetimeSeconds,
  ) {
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + lifetimeSeconds;
    const iss = this.issuer.issuer;
    const accessJti = randomUUID();
    this.issuedJtis.add(accessJti);
    const accessToken = this.issuer.sign({
      sub: user.sub,
      username: user.username,
      client_id: this.options.clientId,
      token_use: 'access',
      scope: 'aws.cognito.signin.user.admin',
      auth_time: iat,
      origin_jti: originJti,
      jti: accessJti,
      event_id: randomUUID(),
      iat,
      exp,
      iss,
    });
    const idToken = this.issuer.sign({
      sub: user.sub,
      'cognito:username': user.username,
      email: user.email,
      email_verified: true,
      aud: this.options.clientId,
      token_use: 'id',
      origin_jti: originJti,
      jti: randomUUID(),
      auth_time: iat,
      iat,
      exp,
      iss,
    });
    const result: Record<string, unknown> = {
      AccessToken: accessToken,
      IdToken: idToken,
      ExpiresIn: lifetimeSeconds,
      TokenType: 'Bearer',
    };
    if (withRefresh) {
      const refreshToken = randomBytes(64).toString('base64url');
      this.refreshTokens.set(refreshToken, { username: user.username, originJti, revoked: false });
      result.RefreshToken = refreshToken;
    }
    return result;
  }
}
