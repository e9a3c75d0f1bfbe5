// The ids under which the system's subscriptions are registered.

export const liveUsersId = (sessionId: string): string => `live-users-${sessionId}`;

export const liveStatusId = (sessionId: string): string => `live-status-${sessionId}`;

export const hostForceDisconnectId = (sessionId: string): string => `host-force-disconnect-${sessionId}`;

export const vezororLangId = (sessionId: string, language: string): string =>
  `vezoror-lang-${sessionId}-${language}`;
