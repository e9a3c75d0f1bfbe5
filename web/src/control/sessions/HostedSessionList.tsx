// Stand-in for the hosted-session list until it is built: the host's
// sessions with the actions the root wires.
import { observer } from 'mobx-react-lite';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores/hostStore';

export interface HostedSessionListProps {
  host: HostStore;
  welcomeName?: string;
  onOpen: (sessionId: string) => void;
  onTakeOver: (sessionId: string) => void;
  onJoinAsHostViewer?: (sessionId: string) => void;
  hostViewerAvailable?: boolean;
  onCreateSession: () => void;
  displacedSessionName?: string;
  onTakeBack?: () => void;
}

export const HostedSessionList = observer(function HostedSessionList({
  host,
  welcomeName,
  onOpen,
  onTakeOver,
  onCreateSession,
}: HostedSessionListProps) {
  const { t } = useTranslation();
  useEffect(() => {
    void host.fetchMyHostedSessions('ACTIVE', 'THIS_WEEK');
  }, [host]);
  return (
    <section className="hosted-session-list" data-testid="hosted-session-list">
      <h2>
        {welcomeName ? t('sessions.welcomeBack', { name: welcomeName }) : t('sessions.welcomeBackGeneric')}
      </h2>
      <Button onClick={onCreateSession}>{t('session.create')}</Button>
      <ul>
        {host.hostedSessions.map((row) => (
          <li key={row.sessionId} data-session-id={row.sessionId}>
            <span>{row.sessionName || row.sessionId}</span>
            <Button onClick={() => onOpen(row.sessionId)}>{t('sessions.open')}</Button>
            {row.sessionStatus === 'ACTIVE' ? (
              <Button onClick={() => onTakeOver(row.sessionId)}>{t('sessions.takeOver')}</Button>
            ) : null}
          </li>
        ))}
      </ul>
    </section>
  );
});
