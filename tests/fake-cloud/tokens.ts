// JSON Web Tokens as the user pool issues them, signed RS256 with a key pair
// made when the fake cloud starts.
import { createSign, createVerify, generateKeyPairSync, randomUUID, type KeyObject } from 'node:crypto';

export type Claims = Record<string, unknown>;

const b64url = (data: string | Buffer) => Buffer.from(data).toString('base64url');

export class TokenIssuer {
  private readonly privateKey: KeyObject;
  private readonly publicKey: KeyObject;
  readonly kid = randomUUID();

  constructor(readonly issuer: string) {
    const pair = generateKeyPairSync('rsa', { modulusLength: 2048 });
    this.privateKey = pair.privateKey;
    this.publicKey = pair.publicKey;
  }

  sign(claims: Claims): string {
    const head = b64url(JSON.stringify({ alg: 'RS256', kid: this.kid, typ: 'JWT' }));
    const body = b64url(JSON.stringify(claims));
    const signer = createSign('RSA-SHA256');
    signer.update(`${head}.${body}`);
    return `${head}.${body}.${signer.sign(this.privateKey).toString('base64url')}`;
  }

  /** The claims of a token we signed, or null when the signature or form is wrong. Expiry is the caller's check. */
  verify(token: string): Claims | null {
    const parts = token.split('.');
    if (parts.length !== 3) return null;
    const [head, body, sig] = parts as [string, string, string];
    const verifier = createVerify('RSA-SHA256');
    verifier.update(`${head}.${body}`);
    try {
      if (!verifier.verify(this.publicKey, Buffer.from(sig, 'base64url'))) return null;
      const claims = JSON.parse(Buffer.from(body, 'base64url').toString('utf8')) as unknown;
      return claims && typeof claims === 'object' ? (claims as Claims) : null;
    } catch {
      return null;
    }
  }
}
