// The overlays panel and the streaming panel of a session, as both the
// session workspace and the host-viewer workspace show them: the two differ
// only in where the streaming panel goes.
import { observer } from 'mobx-react-lite';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Panel } from '../../foundation/kit';
import type { TranscribeLanguage } from '../../foundation/stores/hostStore';
import type { ObsPublisher } from '../../vezorors/obsPublisher';
import { ObsPanel } from '../../vezorors/ObsPanel';
import type { VezororOrchestrationApi } from '../../vezorors/orchestration';
import type { VezororsStore } from '../../vezorors/overlaysStore';
import type { LayoutScope } from '../../vezorors/layoutsStore';
import { VezororAddControls } from '../../vezorors/VezororAddControls';
import { VezororListControls } from '../../vezorors/VezororListControls';

export interface OverlayControlsProps {
  sessionId: string;
  venueId: string | null;
  scope: LayoutScope | null | undefined;
  availableLanguages: Pick<TranscribeLanguage, 'code' | 'name'>[];
  /** Read at each add: the boot may configure the orchestration after this mounts. */
  orchestration: () => Pick<VezororOrchestrationApi, 'addVezoror'>;
}

export function OverlayControls({
  sessionId,
  venueId,
  scope,
  availableLanguages,
  orchestration,
}: OverlayControlsProps) {
  return (
    <>
      <VezororAddControls
        availableLanguages={availableLanguages}
        onAdd={(language, type, options) =>
          // The orchestration reports its own failures.
          void orchestration()
            .addVezoror(sessionId, language, type, options)
            .catch(() => undefined)
        }
      />
      <VezororListControls
        sessionId={sessionId}
        venueId={venueId}
        scope={scope}
        availableLanguages={availableLanguages}
      />
    </>
  );
}

export interface OverlaysPanelProps extends OverlayControlsProps {
  /** Shown below the controls, inside the panel. */
  children?: ReactNode;
}

/** The titled overlays panel: the add and list controls, then `children`. */
export function OverlaysPanel({ children, ...controls }: OverlaysPanelProps) {
  const { t } = useTranslation();
  return (
    <Panel
      className="session-workspace-panel session-workspace-panel--overlays"
      title={t('workspace.overlaysPanelTitle')}
    >
      <OverlayControls {...controls} />
      {children}
    </Panel>
  );
}

export interface SessionObsPanelProps {
  sessionId: string;
  publisher: ObsPublisher;
  overlays: Pick<VezororsStore, 'listForSession'>;
  copy: (text: string) => void;
}

/** The streaming panel with the addresses of the session's overlays. */
export const SessionObsPanel = observer(function SessionObsPanel({
  sessionId,
  publisher,
  overlays,
  copy,
}: SessionObsPanelProps) {
  const publisherUrls = publisher.urls();
  const vezororUrls = overlays.listForSession(sessionId).map((overlay) => ({
    vezororId: overlay.vezororId,
    vezororName:
      overlay.composition.languages.length > 0 ? overlay.composition.languages.join(', ') : overlay.language,
    url: publisherUrls.vezoror(overlay.vezororId),
    width: overlay.obsSize.width,
    height: overlay.obsSize.height,
  }));
  return (
    <ObsPanel
      running={publisher.running}
      port={publisher.port}
      lanMode={publisher.lanMode}
      lanUrl={publisher.lanUrl ?? null}
      compositeUrl={publisherUrls.composite}
      vezororUrls={vezororUrls}
      backgroundMode={publisher.backgroundMode}
      error={publisher.error ?? null}
      onSetLanMode={(enabled) => publisher.setLanMode(enabled)}
      onSetBackgroundMode={(mode) => publisher.setBackgroundMode(mode)}
      copyToClipboard={copy}
    />
  );
});
