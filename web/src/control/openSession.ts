// Opening a session: every screen that opens one comes through here, so the
// selection always carries the best name and venue the host store knows.
import type { HostStore } from '../foundation/stores/hostStore';
import type { ControlPanelState, TakeoverOutcome } from './controlPanelState';
import type { SelectionStore, SessionSelection } from './selectionStore';

export type OpenSessionHost = Pick<
  HostStore,
  'transcribeLanguages' | 'hostedSessions' | 'createdSession' | 'fetchTranscribeLanguages'
>;

export interface OpenSessionDeps {
  host: OpenSessionHost;
  selection: Pick<SelectionStore, 'select'>;
  state: Pick<ControlPanelState, 'sessionOpened'>;
}

export function openSession(
  { host, selection, state }: OpenSessionDeps,
  sessionId: string,
  outcome: TakeoverOutcome | null = null,
): void {
  if (host.transcribeLanguages.length === 0) void host.fetchTranscribeLanguages();
  const hosted = host.hostedSessions.find((row) => row.sessionId === sessionId);
  const created = host.createdSession?.sessionId === sessionId ? host.createdSession : null;
  const venueId = hosted?.venueId || created?.venueId || undefined;
  const record: SessionSelection = {
    sessionId,
    sessionName: hosted?.sessionName || created?.sessionName || sessionId,
    ...(venueId ? { venueId } : {}),
  };
  state.sessionOpened(sessionId, outcome);
  selection.select(record);
}
