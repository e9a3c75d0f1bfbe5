// What the web UI relies on of the cloud live-translation service: its
// regions, the shape of a region's endpoints, the sign-in flows, which
// authorization each GraphQL operation goes out with, and the links into the
// audio server and the viewer web app.
import type { OperationName } from './operations.generated';

export const REGION_CODES = ['ap-southeast-2', 'sa-east-1', 'eu-west-2', 'us-west-2'] as const;
export type RegionCode = (typeof REGION_CODES)[number];

/** One region's endpoints, fields in the order the configuration gives them. */
export interface RegionEntry {
  name: string;
  displayName?: string;
  /** Only the development fallback carries it. */
  countryName?: string;
  /** Two lower-case letters. */
  country: string;
  /** HTTPS URL of the GraphQL API, ending in "/graphql". */
  graphqlUrl: string;
  /** HTTPS origin of the audio ingest server. */
  audioUrl: string;
  cognitoPoolId: string;
  cognitoClientId: string;
  apiKey: string;
  frontendUrl?: string;
  /** Only in test configurations: where the identity client sends its calls instead of the pool's own host. */
  userPoolEndpoint?: string;
}

// The forms the service's identifiers take (any region's entry of a deployment).
export const COGNITO_POOL_ID_PATTERN = /^[a-z]{2}-[a-z]+-\d_[A-Za-z0-9]{9}$/;
export const COGNITO_CLIENT_ID_PATTERN = /^[a-z0-9]{26}$/;
export const API_KEY_PATTERN = /^[A-Za-z0-9]{3}-[a-z0-9]{26}$/;

/** The one-time-code flow starts without SRP. */
export const CUSTOM_WITHOUT_SRP = 'CUSTOM_WITHOUT_SRP';
export const USER_PASSWORD_AUTH = 'USER_PASSWORD_AUTH';
export const SIGN_IN_CLIENT_METADATA: Readonly<{ origin: string; appName: string }> = Object.freeze({
  origin: 'parlino-overlay',
  appName: 'Parlino',
});

export type GraphqlAuthMode = 'userPool' | 'apiKey';

/** Every operation runs as the signed-in user except the account probe, which runs before sign-in. */
export function operationAuthMode(operation: OperationName): GraphqlAuthMode {
  return operation === 'CheckUserExists' ? 'apiKey' : 'userPool';
}

function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

/** The realtime endpoint: the GraphQL URL with "/realtime" appended, over wss. */
export function realtimeUrl(graphqlUrl: string): string {
  return `${graphqlUrl}/realtime`.replace(/^https?:\/\//i, 'wss://');
}

/** Where the audio stream's Socket.IO connection goes. */
export function audioSocketUrl(audioUrl: string): string {
  return `${withoutTrailingSlash(audioUrl)}/audio`;
}

export function joinLink(frontendUrl: string, sessionId: string, country?: string | null): string {
  const base = `${withoutTrailingSlash(frontendUrl)}/join/${sessionId}`;
  const region = (country ?? '').trim();
  return region === '' ? base : `${base}?region=${region.toUpperCase()}`;
}

export function reportLink(frontendUrl: string, sessionId: string): string {
  // Trimmed like the join link: a configured base with a trailing "/" would
  // otherwise give a "//" path that the viewer app's router does not match.
  return `${withoutTrailingSlash(frontendUrl)}/session-report/${sessionId}`;
}
