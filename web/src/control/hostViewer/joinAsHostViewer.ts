// The root's join handler: the host joins one of their running sessions as a
// viewer. Never without the capability or while this computer hosts another
// session; one join at a time; the selection follows only a success that
// comes while the host's selection is still the one the join started from.
import { logger } from '../../foundation/logger';
import type { HostStore } from '../../foundation/stores/hostStore';
import type { SessionSelection } from '../selectionStore';
import type { HostViewerSession } from './hostViewerSession';

/** The viewer language when the host store knows no transcription language. */
export const FALLBACK_VIEWER_LANGUAGE = 'en';

export interface HostViewerJoinRoot {
  host: Pick<HostStore, 'transcribeLanguages' | 'fetchTranscribeLanguages' | 'hostedSessions'>;
  /** The region configuration's host-viewer capability, read at each join. */
  available(): boolean;
  hostsAnotherSession(sessionId: string): boolean;
  anotherSessionNotice(): string;
  setNotice(notice: string | null): void;
  /** The selection as it is now; a join answered after it changed is dropped. */
  selectedSession(): SessionSelection | null;
  /** Selects in mode "host-viewer" and clears the takeover outcome, the notice and takeover waiting. */
  selectHostViewer(selection: SessionSelection): void;
}

/** One handler for the root's life: it remembers the join that still waits. */
export function createHostViewerJoin(
  root: HostViewerJoinRoot,
  session: Pick<HostViewerSession, 'join' | 'leave'>,
): (sessionId: string) => Promise<void> {
  let pending: string | null = null;

  return async function joinAsHostViewer(sessionId: string): Promise<void> {
    if (!root.available()) return;
    if (pending !== null) {
      logger.info('ControlPanel: host-viewer join ignored while another waits', { sessionId, pending });
      return;
    }
    if (root.hostsAnotherSession(sessionId)) {
      root.setNotice(root.anotherSessionNotice());
      return;
    }
    pending = sessionId;
    const startedFrom = root.selectedSession();
    try {
      const { host } = root;
      if (host.transcribeLanguages.length === 0) await host.fetchTranscribeLanguages().catch(() => undefined);
      const language = host.transcribeLanguages[0]?.code || FALLBACK_VIEWER_LANGUAGE;
      if (!(await session.join(sessionId, language))) return;
      if (root.selectedSession() !== startedFrom) {
        // The host opened something else while the service answered: the
        // viewer connection is not wanted any more and must not displace it.
        logger.info('ControlPanel: host-viewer join answered after the selection changed, leaving', {
          sessionId,
        });
        void session.leave();
        return;
      }
      const record = host.hostedSessions.find((row) => row.sessionId === sessionId);
      root.selectHostViewer({
        sessionId,
        sessionName: record?.sessionName || sessionId,
        ...(record?.venueId ? { venueId: record.venueId } : {}),
        mode: 'host-viewer',
      });
    } finally {
      pending = null;
    }
  };
}
