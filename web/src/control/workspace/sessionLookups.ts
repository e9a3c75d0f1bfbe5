// What the screens ask of the host store about one session, and the links and
// audience figures derived from it. One copy, shared by every screen that
// shows a session.
import type { SessionUser } from '../../foundation/constants';
import type { HostStore } from '../../foundation/stores/hostStore';
import type { VezororStatsLanguage } from '../../vezorors/model';
import type { LayoutScope } from '../../vezorors/layoutsStore';

export type SessionLookupHost = Pick<HostStore, 'hostedSessions' | 'createdSession'>;

export interface SessionRecord {
  sessionId: string;
  sessionName?: string | null;
  sessionStatus?: string | null;
  venueId?: string | null;
}

export function findSessionRecord(host: SessionLookupHost, sessionId: string): SessionRecord | null {
  const hosted = host.hostedSessions.find((row) => row.sessionId === sessionId);
  if (hosted) return hosted;
  return host.createdSession?.sessionId === sessionId ? host.createdSession : null;
}

export function sessionDisplayName(host: SessionLookupHost, sessionId: string): string {
  return findSessionRecord(host, sessionId)?.sessionName || sessionId;
}

export function sessionVenueId(host: SessionLookupHost, sessionId: string): string | null {
  const hosted = host.hostedSessions.find((row) => row.sessionId === sessionId);
  if (hosted?.venueId) return hosted.venueId;
  if (host.createdSession?.sessionId === sessionId) return host.createdSession.venueId || null;
  return null;
}

export function sessionStatusOf(host: SessionLookupHost, sessionId: string): string {
  return findSessionRecord(host, sessionId)?.sessionStatus || 'UNKNOWN';
}

export interface ScopeSources {
  profile: { profile: { cognitoUsername?: string | null } | null };
  region: { environment: string; currentRegionCode: string };
}

export function currentUserScope({ profile, region }: ScopeSources): LayoutScope | null {
  if (!profile.profile) return null;
  return {
    environment: region.environment,
    region: region.currentRegionCode,
    userId: profile.profile.cognitoUsername ?? '',
  };
}

/** The viewer web app's join link; the country travels in upper case. */
export function buildJoinUrl(
  frontendUrl: string | null | undefined,
  sessionId: string,
  country: string | null | undefined,
): string {
  const address = frontendUrl ?? '';
  const base = address.endsWith('/') ? address.slice(0, -1) : address;
  const link = base ? `${base}/join/${sessionId}` : `/join/${sessionId}`;
  const code = (country ?? '').trim();
  return code ? `${link}?region=${code.toUpperCase()}` : link;
}

/** Viewers per language, in the order the languages first appear. */
export function tallyAudienceLanguages(
  users: readonly Pick<SessionUser, 'selectedLanguage' | 'selectedLanguageFlag'>[],
): VezororStatsLanguage[] {
  const byCode = new Map<string, VezororStatsLanguage>();
  for (const user of users) {
    let entry = byCode.get(user.selectedLanguage);
    if (!entry) {
      entry = { code: user.selectedLanguage, flag: user.selectedLanguageFlag ?? null, count: 0 };
      byCode.set(user.selectedLanguage, entry);
    }
    entry.count += 1;
    if (!entry.flag && user.selectedLanguageFlag) entry.flag = user.selectedLanguageFlag;
  }
  return [...byCode.values()];
}
