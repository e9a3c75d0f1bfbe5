// Stand-in for the session workspace until it is built: names the open
// session and leads back to the sessions home.
import { useTranslation } from 'react-i18next';
import { Button } from '../../foundation/kit';
import type { HostStore, TranscribeLanguage } from '../../foundation/stores/hostStore';
import type { HeartbeatStore } from '../../foundation/stores/heartbeatStore';
import type { SessionPipeline } from '../../live/lifecycle';
import type { TakeoverOutcome } from '../controlPanelState';

export interface SessionWorkspaceProps {
  host: HostStore;
  session: HeartbeatStore;
  sessionId: string;
  takeoverOutcome: TakeoverOutcome | null;
  lifecycle: SessionPipeline;
  claimAutoResume: (sessionId: string) => boolean;
  availableLanguages: Pick<TranscribeLanguage, 'code' | 'name'>[];
  onBack: () => void;
}

export function SessionWorkspace({ sessionId, onBack }: SessionWorkspaceProps) {
  const { t } = useTranslation();
  return (
    <section className="session-workspace" data-testid="session-workspace" data-session-id={sessionId}>
      <Button variant="ghost" onClick={onBack}>
        {t('workspace.back')}
      </Button>
    </section>
  );
}
