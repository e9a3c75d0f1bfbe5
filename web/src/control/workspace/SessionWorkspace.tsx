// The screen on which the host works with one selected session: takes it live
// and stops it, shares it, manages its overlays and streaming addresses and
// returns to the session list. One display belongs to one session: it is keyed
// by the session id, so nothing loaded for one session is shown for another.
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Badge, Button, Copyable, Panel, Spinner, StatusDot, Toolbar } from '../../foundation/kit';
import { logger } from '../../foundation/logger';
import { regionStore, type RegionStore } from '../../foundation/region';
import type { HeartbeatStore } from '../../foundation/stores/heartbeatStore';
import type { HostStore, TranscribeLanguage } from '../../foundation/stores/hostStore';
import { liveSessionStore } from '../../foundation/stores/liveSessionStore';
import { forceDisconnectUser as forceDisconnectUserOf } from '../../foundation/stores/liveSubscriptions';
import { profileStore, type ProfileStore } from '../../foundation/stores/profileStore';
import { startTimeout, stopTimeout } from '../../foundation/timers';
import { writeClipboardText } from '../../platform/clipboard';
import { DeadlinePanel } from '../../live/DeadlineControls';
import { deadlinesStore, type DeadlinesStore } from '../../live/deadlinesStore';
import { anotherSessionMessage, type SessionPipeline } from '../../live/lifecycle';
import type { LifecyclePhase } from '../../live/lifecycleController';
import { obsPublisher, type ObsPublisher } from '../../vezorors/obsPublisher';
import { getVezororOrchestration, type VezororOrchestrationApi } from '../../vezorors/orchestration';
import { overlaysStore, type VezororsStore } from '../../vezorors/overlaysStore';
import type { TakeoverOutcome } from '../controlPanelState';
import { SessionStatusBadge } from '../sessions/SessionStatusBadge';
import { LivePanel, type LivePanelSource } from './LivePanel';
import { OverlaysPanel, SessionObsPanel } from './OverlayPanels';
import { SessionLiveColumn } from './SessionLiveColumn';
import {
  buildJoinUrl,
  currentUserScope,
  sessionDisplayName,
  sessionStatusOf,
  sessionVenueId,
} from './sessionLookups';
import { ShareSessionDialog } from './ShareSessionDialog';
import './SessionWorkspace.css';

/** How long the ended screen stays before the list comes back by itself. */
export const RETURN_AFTER_END_MS = 3000;

const phaseKeys: Record<LifecyclePhase, string> = {
  idle: 'workspace.status.idle',
  starting: 'workspace.status.starting',
  'worker-starting': 'workspace.status.starting',
  'connecting-audio': 'workspace.status.connectingAudio',
  live: 'workspace.status.live',
  'audio-failed': 'workspace.status.audioFailed',
  'release-unconfirmed': 'workspace.status.releaseUnconfirmed',
  ending: 'workspace.status.ending',
  ended: 'workspace.status.ended',
};

type Orchestrator = Pick<VezororOrchestrationApi, 'addVezoror' | 'teardownSession'>;

export interface SessionWorkspaceProps {
  host: HostStore;
  session: HeartbeatStore;
  sessionId: string;
  takeoverOutcome?: TakeoverOutcome | null;
  lifecycle: SessionPipeline;
  onBack: () => void;
  live?: LivePanelSource;
  availableLanguages?: Pick<TranscribeLanguage, 'code' | 'name'>[];
  orchestrator?: Orchestrator;
  forceDisconnectUser?: (cognitoUsername: string) => Promise<unknown>;
  generateQr?: (text: string) => Promise<string | null>;
  deadlines?: Pick<DeadlinesStore, 'get' | 'track' | 'extend' | 'forget'>;
  claimAutoResume?: (sessionId: string) => boolean;
  // Seams for tests; the root hands in none of these.
  regions?: Pick<RegionStore, 'currentRegion' | 'environment' | 'currentRegionCode'>;
  user?: Pick<ProfileStore, 'profile'>;
  publisher?: ObsPublisher;
  overlays?: Pick<VezororsStore, 'listForSession'>;
  copyToClipboard?: (text: string) => unknown;
}

// Loaded on use: the QR module is shared with overlay windows and must stay
// out of the control panel's chunk.
const lazyGenerateQr = async (text: string) => (await import('../../vezorors/VezororQr')).generateQr(text);

export function SessionWorkspace(props: SessionWorkspaceProps) {
  return <SessionDisplay key={props.sessionId} {...props} />;
}

const SessionDisplay = observer(function SessionDisplay({
  host,
  session,
  sessionId,
  takeoverOutcome = null,
  lifecycle,
  onBack,
  live = liveSessionStore,
  availableLanguages = [],
  orchestrator,
  forceDisconnectUser,
  generateQr = lazyGenerateQr,
  deadlines = deadlinesStore,
  claimAutoResume,
  regions = regionStore,
  user = profileStore,
  publisher = obsPublisher,
  overlays = overlaysStore,
  copyToClipboard = writeClipboardText,
}: SessionWorkspaceProps) {
  const { t } = useTranslation();
  const [joinQr, setJoinQr] = useState<string | null>(null);
  const [shareOpen, setShareOpen] = useState(false);
  const [resumeAttempted, setResumeAttempted] = useState(false);

  const orchestration = (): Orchestrator => orchestrator ?? getVezororOrchestration();
  const disconnectUser =
    forceDisconnectUser ?? ((cognitoUsername: string) => forceDisconnectUserOf(sessionId, cognitoUsername));
  const copy = (text: string) => void Promise.resolve(copyToClipboard(text)).catch(() => undefined);

  // Derived on every render from the observed stores.
  const name = sessionDisplayName(host, sessionId);
  const sessionStatus = sessionStatusOf(host, sessionId);
  const active = sessionStatus === 'ACTIVE';
  const deadline = deadlines.get(sessionId);
  const connectionShown = session.currentConnectionId || session.connectionId || 'not-connected';
  const joinUrl = buildJoinUrl(regions.currentRegion.frontendUrl, sessionId, regions.currentRegion.country);
  const status = lifecycle.status;
  const phase = status.phase;
  const busy = status.busy;
  const owned = lifecycle.hasHostOwnership;
  const detail =
    status.detail === anotherSessionMessage ? t('session.anotherSessionRunning') : (status.detail ?? '');
  const scope = currentUserScope({ profile: user, region: regions });
  const venueId = sessionVenueId(host, sessionId);
  const claimedConnection = session.connectionId;

  // The automatic resume after a claimed takeover, at most once per opening.
  useEffect(() => {
    logger.info('auto-resume effect evaluated', {
      sessionId,
      attempted: resumeAttempted,
      takeoverOutcome,
      sessionStatus,
      lifecyclePhase: phase,
      sessionConnectionId: claimedConnection,
    });
    if (resumeAttempted || takeoverOutcome !== 'claimed' || sessionStatus !== 'ACTIVE' || phase !== 'idle')
      return;
    setResumeAttempted(true);
    if (claimAutoResume && !claimAutoResume(sessionId)) return;
    void lifecycle.resumeActiveSession(sessionId, claimedConnection || null).catch(() => undefined);
  }, [
    lifecycle,
    takeoverOutcome,
    sessionStatus,
    phase,
    sessionId,
    claimedConnection,
    claimAutoResume,
    resumeAttempted,
  ]);

  // Back to the list by itself once the session has ended.
  useEffect(() => {
    if (phase !== 'ended') return;
    const timer = startTimeout(onBack, RETURN_AFTER_END_MS);
    return () => stopTimeout(timer);
  }, [phase, onBack]);

  useEffect(() => {
    if (venueId) void host.fetchContextTemplates(venueId).catch(() => undefined);
  }, [venueId, host]);

  useEffect(() => {
    let current = true;
    if (!joinUrl) {
      setJoinQr(null);
      return;
    }
    generateQr(joinUrl).then(
      (qr) => {
        if (current) setJoinQr(qr);
      },
      () => {
        if (current) setJoinQr(null);
      },
    );
    return () => {
      current = false;
    };
  }, [joinUrl, generateQr]);

  const endSession = async () => {
    try {
      await lifecycle.endSession();
    } catch {
      // The controller's status shows what went wrong.
    }
    if (!lifecycle.hasHostOwnership) void orchestration().teardownSession(sessionId);
  };

  const stopping = phase === 'ending' || phase === 'ended';

  return (
    <section className="session-workspace" data-testid="session-workspace" data-session-id={sessionId}>
      <Toolbar className="session-workspace-toolbar" label={t('workspace.toolbarLabel')}>
        <Button variant="secondary" size="md" disabled={owned} onClick={onBack}>
          {t('workspace.back')}
        </Button>
        {phase === 'ended' ? (
          <Badge tone="info">{t('workspace.status.ended')}</Badge>
        ) : (
          <SessionStatusBadge status={sessionStatus} />
        )}
        <StatusDot
          state={active ? 'live' : 'idle'}
          label={t('workspace.connection', { connectionId: connectionShown })}
        />
      </Toolbar>

      {phase === 'worker-starting' ? (
        <div className="session-workspace-worker" role="status" aria-label={t('worker.provisioning')}>
          <p>{t('worker.provisioning')}</p>
          {detail ? <p>{detail}</p> : null}
        </div>
      ) : null}

      {takeoverOutcome ? <p role="status">{`Takeover ${takeoverOutcome}`}</p> : null}

      <div className="session-workspace-heading">
        <h2>{t('workspace.title')}</h2>
        <p>
          {t('workspace.session')}: {name}
        </p>
      </div>

      <div className="session-workspace-grid">
        <div data-testid="session-workspace-live">
          <Panel
            className="session-workspace-panel session-workspace-panel--live"
            title={t('workspace.livePanelTitle')}
            tone={active ? 'live' : 'default'}
          >
            <p className="session-workspace-status">
              {busy ? <Spinner /> : null}
              {t(phaseKeys[phase])}
              {phase === 'live' && status.reconnecting ? (
                <Badge tone="warn">{t('workspace.audioReconnecting')}</Badge>
              ) : null}
              {session.heartbeatFailing ? (
                <Badge tone="warn">{t('workspace.connectionDegraded')}</Badge>
              ) : null}
            </p>
            {detail ? <p className="session-workspace-status-detail">{detail}</p> : null}
            <div className="session-workspace-share">
              <Copyable
                className="session-workspace-share-id"
                label={t('workspace.sessionId')}
                value={sessionId}
                copyButtonLabel={t('workspace.copy')}
                copyAriaLabel={t('workspace.copySessionId')}
                copyToClipboard={copy}
              />
              <Button variant="secondary" size="sm" onClick={() => setShareOpen(true)}>
                {t('workspace.shareSession')}
              </Button>
            </div>
            {shareOpen ? (
              <ShareSessionDialog
                sessionId={sessionId}
                joinUrl={joinUrl}
                qrDataUrl={joinQr}
                onClose={() => setShareOpen(false)}
              />
            ) : null}
            <Toolbar className="session-workspace-actions" label={t('workspace.lifecycleActions')}>
              {phase === 'idle' || phase === 'audio-failed' ? (
                <Button
                  variant="primary"
                  size="md"
                  disabled={busy}
                  onClick={() => void lifecycle.goLive(sessionId).catch(() => undefined)}
                >
                  {t('workspace.goLive')}
                </Button>
              ) : null}
              {phase === 'audio-failed' ? (
                <Button
                  variant="secondary"
                  size="md"
                  disabled={busy}
                  onClick={() => void lifecycle.retryAudio().catch(() => undefined)}
                >
                  {t('workspace.retryAudio')}
                </Button>
              ) : null}
              {phase === 'release-unconfirmed' ? (
                <Button
                  variant="primary"
                  size="md"
                  disabled={busy}
                  onClick={() => void lifecycle.retryRelease().catch(() => undefined)}
                >
                  {t('workspace.retryRelease')}
                </Button>
              ) : null}
              {phase === 'live' ? (
                <Button
                  variant="secondary"
                  size="md"
                  disabled={busy}
                  onClick={() => void lifecycle.stopRecording().catch(() => undefined)}
                >
                  {t('workspace.stopRecording')}
                </Button>
              ) : null}
              {owned && !stopping ? (
                <Button
                  variant="secondary"
                  size="md"
                  disabled={busy}
                  onClick={() => void lifecycle.exitSession().catch(() => undefined)}
                >
                  {t('workspace.exitHosting')}
                </Button>
              ) : null}
              {!stopping ? (
                <Button variant="danger" size="md" disabled={busy} onClick={() => void endSession()}>
                  {t('workspace.endSession')}
                </Button>
              ) : null}
              {phase === 'ending' ? (
                <Button variant="secondary" size="md" disabled>
                  {t('workspace.status.ending')}
                </Button>
              ) : null}
              {phase === 'ended' ? (
                <Button variant="primary" size="md" onClick={onBack}>
                  {t('settings.backToSessions')}
                </Button>
              ) : null}
            </Toolbar>
            {deadline || scope ? (
              <DeadlinePanel
                deadline={deadline}
                onSet={(endsAt) => {
                  if (!scope) return;
                  deadlines.track({
                    sessionId,
                    sessionName: name,
                    environment: scope.environment,
                    region: scope.region,
                    userId: scope.userId,
                    endsAt,
                  });
                }}
                onExtend={(minutes) => void deadlines.extend(sessionId, minutes)}
                onCancel={() => deadlines.forget(sessionId)}
              />
            ) : null}
            <SessionLiveColumn
              host={host}
              sessionId={sessionId}
              lifecycle={lifecycle}
              languages={availableLanguages}
            >
              <LivePanel live={live} forceDisconnectUser={disconnectUser} />
            </SessionLiveColumn>
          </Panel>
        </div>
        <div data-testid="session-workspace-overlays">
          <OverlaysPanel {...{ sessionId, venueId, scope, availableLanguages, orchestration }} />
        </div>
        <div data-testid="session-workspace-obs">
          <Panel className="session-workspace-panel session-workspace-panel--obs">
            <SessionObsPanel sessionId={sessionId} publisher={publisher} overlays={overlays} copy={copy} />
          </Panel>
        </div>
      </div>
    </section>
  );
});
