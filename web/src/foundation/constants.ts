// Values more than one module must agree on.

/** A host connection whose last activity is older than this may be claimed at once. */
export const STALE_HOST_THRESHOLD_MS = 30_000;

/** Period of the HOST heartbeat; also the longest delay between viewer-demand retries. */
export const HEARTBEAT_INTERVAL_MS = 30_000;

/** Re-poll period of the users of the open session. */
export const USERS_REPOLL_INTERVAL_MS = 60_000;

/** The name the capture's worklet node and the worklet's registered processor share. */
export const AUDIO_WORKLET_PROCESSOR_NAME = 'audio-processor-worklet';

/** One participant of a session. */
export interface SessionUser {
  cognitoUsername: string;
  name: string | null;
  selectedLanguage: string;
  selectedLanguageName: string | null;
  selectedLanguageFlag: string | null;
  selectedVoice: string | null;
  /** "ACTIVE" for a connected participant. */
  connectionStatus: string;
  connectedAt?: number;
  lastActiveAt?: number;
  latencyMs: number | null;
  isHost: boolean | null;
}

/**
 * A connected participant who is not the host. Monitoring clients are not
 * audience either, should the service ever report them.
 */
export function isActiveViewer(
  user: Pick<SessionUser, 'connectionStatus' | 'isHost'> & { participantType?: string | null },
): boolean {
  return user.connectionStatus === 'ACTIVE' && user.isHost !== true && user.participantType !== 'MONITOR';
}

/** The web UI's version, shown in the control panel's rail. */
export const WEB_UI_VERSION = '0.1.0';
