// The host joins one of their sessions as a viewer: never while this
// computer hosts another session, and the selection follows only a success.
import type { SessionSelection } from '../selectionStore';
import type { HostViewerSession } from './hostViewerSession';

export interface HostViewerJoinRoot {
  hostsAnotherSession(sessionId: string): boolean;
  anotherSessionNotice(): string;
  setNotice(notice: string | null): void;
  /** Selects in mode "host-viewer" and clears the takeover outcome, the notice and takeover waiting. */
  selectHostViewer(selection: SessionSelection): void;
  sessionName(sessionId: string): string;
  venueId(sessionId: string): string | undefined;
}

export async function joinAsHostViewer(
  root: HostViewerJoinRoot,
  session: Pick<HostViewerSession, 'join'>,
  sessionId: string,
): Promise<void> {
  if (root.hostsAnotherSession(sessionId)) {
    root.setNotice(root.anotherSessionNotice());
    return;
  }
  if (!(await session.join(sessionId))) return;
  const venueId = root.venueId(sessionId);
  root.selectHostViewer({
    sessionId,
    sessionName: root.sessionName(sessionId),
    ...(venueId ? { venueId } : {}),
    mode: 'host-viewer',
  });
}
