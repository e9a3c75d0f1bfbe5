// The screen of a session this computer watches as a viewer: its caption
// overlays, saved layouts and streaming addresses, and Back. Nothing here
// acts on the session itself; the other computer goes on hosting it.
import { observer } from 'mobx-react-lite';
import { useTranslation } from 'react-i18next';
import { Badge, Button, Toolbar } from '../../foundation/kit';
import { regionStore, type RegionStore } from '../../foundation/region';
import type { HostStore, TranscribeLanguage } from '../../foundation/stores/hostStore';
import { profileStore, type ProfileStore } from '../../foundation/stores/profileStore';
import { writeClipboardText } from '../../platform/clipboard';
import { obsPublisher, type ObsPublisher } from '../../vezorors/obsPublisher';
import { getVezororOrchestration, type VezororOrchestrationApi } from '../../vezorors/orchestration';
import { overlaysStore, type VezororsStore } from '../../vezorors/overlaysStore';
import { OverlaysPanel, SessionObsPanel } from '../workspace/OverlayPanels';
import { currentUserScope, sessionDisplayName, sessionVenueId } from '../workspace/sessionLookups';
import '../workspace/SessionWorkspace.css';

export interface HostViewerWorkspaceProps {
  host: HostStore;
  sessionId: string;
  availableLanguages?: Pick<TranscribeLanguage, 'code' | 'name'>[];
  onBack: () => void;
  orchestrator?: Pick<VezororOrchestrationApi, 'addVezoror'>;
  // Seams for tests; the root hands in none of these.
  regions?: Pick<RegionStore, 'environment' | 'currentRegionCode'>;
  user?: Pick<ProfileStore, 'profile'>;
  publisher?: ObsPublisher;
  overlays?: Pick<VezororsStore, 'listForSession'>;
  copyToClipboard?: (text: string) => unknown;
}

export const HostViewerWorkspace = observer(function HostViewerWorkspace({
  host,
  sessionId,
  availableLanguages = [],
  onBack,
  orchestrator,
  regions = regionStore,
  user = profileStore,
  publisher = obsPublisher,
  overlays = overlaysStore,
  copyToClipboard = writeClipboardText,
}: HostViewerWorkspaceProps) {
  const { t } = useTranslation();
  // Read at each use: the boot may configure the orchestration after this mounts.
  const orchestration = () => orchestrator ?? getVezororOrchestration();
  const copy = (text: string) => void Promise.resolve(copyToClipboard(text)).catch(() => undefined);

  const name = sessionDisplayName(host, sessionId);
  const venueId = sessionVenueId(host, sessionId);
  const scope = currentUserScope({ profile: user, region: regions });
  return (
    <section className="session-workspace" data-testid="host-viewer-workspace" data-session-id={sessionId}>
      <Toolbar className="session-workspace-toolbar" label={t('workspace.toolbarLabel')}>
        <Button variant="secondary" size="md" onClick={onBack}>
          {t('workspace.back')}
        </Button>
        <Badge tone="info">{t('workspace.hostViewerBadge')}</Badge>
      </Toolbar>

      <div className="session-workspace-heading">
        <h2>{t('workspace.hostViewerTitle')}</h2>
        <p>{`${t('workspace.session')}: ${name}`}</p>
      </div>

      <OverlaysPanel {...{ sessionId, venueId, scope, availableLanguages, orchestration }}>
        <SessionObsPanel sessionId={sessionId} publisher={publisher} overlays={overlays} copy={copy} />
      </OverlaysPanel>
    </section>
  );
});
