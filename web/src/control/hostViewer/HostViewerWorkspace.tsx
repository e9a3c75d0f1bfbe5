// Stand-in for the host-viewer workspace until it is built.
import { useTranslation } from 'react-i18next';
import { Button } from '../../foundation/kit';
import type { HostStore, TranscribeLanguage } from '../../foundation/stores/hostStore';

export interface HostViewerWorkspaceProps {
  host: HostStore;
  sessionId: string;
  availableLanguages: Pick<TranscribeLanguage, 'code' | 'name'>[];
  onBack: () => void;
}

export function HostViewerWorkspace({ sessionId, onBack }: HostViewerWorkspaceProps) {
  const { t } = useTranslation();
  return (
    <section
      className="host-viewer-workspace"
      data-testid="host-viewer-workspace"
      data-session-id={sessionId}
    >
      <h2>{t('workspace.hostViewerTitle')}</h2>
      <Button variant="ghost" onClick={onBack}>
        {t('workspace.back')}
      </Button>
    </section>
  );
}
