// The audience section of the session workspace: how long the session has
// run, how well this computer reaches the service, one banner for what needs
// the host's attention, and the viewers, each of whom can be disconnected
// after a confirmation.
import { observer } from 'mobx-react-lite';
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import type { SessionUser } from '../../foundation/constants';
import { Button, Dialog, EmptyState, StatusDot } from '../../foundation/kit';
import type { LiveSessionStore } from '../../foundation/stores';
import './LivePanel.css';

export type LivePanelSource = Pick<
  LiveSessionStore,
  | 'elapsedMs'
  | 'latencyQuality'
  | 'silenceDetected'
  | 'isEndingSoon'
  | 'isSessionTerminated'
  | 'audienceUsers'
>;

const pad2 = (value: number) => String(value).padStart(2, '0');

/** hours:minutes:seconds, each at least two digits; hours are never cut. */
export function formatElapsed(ms: number): string {
  const s = Math.floor(ms / 1000);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  return [hours, minutes, seconds].map(pad2).join(':');
}

export function qualityDotState(quality: string | null | undefined): 'live' | 'warn' | 'danger' | 'idle' {
  switch (quality) {
    case 'excellent':
    case 'good':
      return 'live';
    case 'fair':
      return 'warn';
    case 'poor':
      return 'danger';
    default:
      return 'idle';
  }
}

export function formatLatency(latencyMs: number | null | undefined): string {
  return typeof latencyMs === 'number' ? `${latencyMs}ms` : '—';
}

/** What the host calls this viewer in the button label and the confirmation. */
const viewerLabel = (user: SessionUser) => (user.name ? user.name : user.cognitoUsername);

export interface ElapsedClockProps {
  live: Pick<LivePanelSource, 'elapsedMs'>;
}

// Its own observer: the once-a-second tick redraws this span and nothing else.
export const ElapsedClock = observer(function ElapsedClock({ live }: ElapsedClockProps) {
  const { t } = useTranslation();
  const text = formatElapsed(live.elapsedMs);
  const box = useRef<HTMLSpanElement | null>(null);
  // The engine lays out a contained box by itself only while it is the one
  // box waiting for layout: when a tick and a level-meter block wait for the
  // same frame, it lays out the whole page and repaints the window below the
  // title bar, which happened every few seconds while live. So each tick is
  // laid out at once, in its own task.
  useLayoutEffect(() => {
    void box.current?.offsetWidth;
  }, [text]);
  return (
    <span
      ref={box}
      className="live-panel-elapsed"
      aria-label={t('livePanel.elapsedLabel')}
      data-testid="live-panel-elapsed"
      // The box is as wide as the text; it changes only when the hours gain a digit.
      style={{ '--elapsed-chars': text.length } as CSSProperties}
    >
      {text}
    </span>
  );
});

export interface ForceDisconnectConfirmProps {
  viewerName: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ForceDisconnectConfirm({ viewerName, onConfirm, onCancel }: ForceDisconnectConfirmProps) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      className="force-disconnect-confirm"
      title={t('livePanel.disconnectConfirmTitle')}
      onClose={onCancel}
      initialFocusRef={cancel}
      actions={
        <>
          <Button ref={cancel} variant="secondary" onClick={onCancel} data-testid="force-disconnect-cancel">
            {t('livePanel.disconnectCancel')}
          </Button>
          <Button variant="danger" onClick={onConfirm} data-testid="force-disconnect-confirm">
            {t('livePanel.disconnectConfirm')}
          </Button>
        </>
      }
    >
      <p className="force-disconnect-confirm__body">
        {t('livePanel.disconnectConfirmBody', { name: viewerName })}
      </p>
    </Dialog>
  );
}

function Banner({ live }: { live: LivePanelSource }) {
  const { t } = useTranslation();
  if (live.silenceDetected) {
    return (
      <div className="live-panel-banner" role="alert" data-tone="danger" data-testid="live-panel-banner">
        {t('livePanel.silenceDetected')}
      </div>
    );
  }
  if (live.isEndingSoon) {
    const postpone = t('livePanel.postpone');
    return (
      <div className="live-panel-banner" role="alert" data-tone="warn" data-testid="live-panel-banner">
        {t('livePanel.endingSoon')}
        <Button variant="ghost" size="sm" disabled aria-label={postpone} data-testid="live-panel-postpone">
          {postpone}
        </Button>
      </div>
    );
  }
  if (live.isSessionTerminated) {
    return (
      <div className="live-panel-banner" role="alert" data-tone="danger" data-testid="live-panel-banner">
        {t('livePanel.terminated')}
      </div>
    );
  }
  return null;
}

function ViewersTable({
  users,
  onDisconnect,
}: {
  users: SessionUser[];
  onDisconnect: (user: SessionUser) => void;
}) {
  const { t } = useTranslation();
  return (
    <table
      className="live-panel-table"
      aria-label={t('livePanel.viewersTable')}
      data-testid="live-panel-table"
    >
      <thead>
        <tr>
          <th scope="col">{t('livePanel.columnName')}</th>
          <th scope="col">{t('livePanel.columnLanguage')}</th>
          <th scope="col">{t('livePanel.columnStatus')}</th>
          <th scope="col">{t('livePanel.columnLatency')}</th>
          <th scope="col">{t('livePanel.columnActions')}</th>
        </tr>
      </thead>
      <tbody>
        {users.map((user) => (
          <tr key={user.cognitoUsername} data-testid="live-panel-viewer">
            <td>{user.name ? user.name : t('livePanel.unknownViewer')}</td>
            <td>
              {user.selectedLanguageFlag ? (
                <span className="live-panel-flag">{user.selectedLanguageFlag}</span>
              ) : null}
              {user.selectedLanguageName ? user.selectedLanguageName : user.selectedLanguage}
            </td>
            <td>{user.connectionStatus}</td>
            <td>{formatLatency(user.latencyMs)}</td>
            <td>
              <Button
                variant="ghost"
                size="sm"
                aria-label={t('livePanel.disconnect', { name: viewerLabel(user) })}
                onClick={() => onDisconnect(user)}
                data-testid="live-panel-disconnect"
              >
                {t('livePanel.disconnectAction')}
              </Button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export interface LivePanelProps {
  live: LivePanelSource;
  forceDisconnectUser: (cognitoUsername: string) => Promise<unknown>;
}

export const LivePanel = observer(function LivePanel({ live, forceDisconnectUser }: LivePanelProps) {
  const { t } = useTranslation();
  const [pending, setPending] = useState<SessionUser | null>(null);
  const quality = live.latencyQuality;
  const users = live.audienceUsers;

  const confirm = () => {
    if (pending === null) return;
    const { cognitoUsername } = pending;
    setPending(null);
    // Not awaited: the dialog is gone already, the row changes when the
    // store hears of it, and the operation's own layer logs a failure.
    try {
      void Promise.resolve(forceDisconnectUser(cognitoUsername)).catch(() => undefined);
    } catch {
      // A synchronous throw is a failed disconnect like any other.
    }
  };

  return (
    <div className="live-panel" data-testid="live-panel">
      <div className="live-panel-status" data-testid="live-panel-status">
        <ElapsedClock live={live} />
        {quality !== null ? (
          <StatusDot state={qualityDotState(quality)} label={t(`livePanel.quality.${quality}`)} />
        ) : null}
      </div>
      <Banner live={live} />
      {users.length === 0 ? (
        <EmptyState
          className="live-panel-empty"
          title={t('livePanel.emptyTitle')}
          body={t('livePanel.emptyBody')}
        />
      ) : (
        <ViewersTable users={users} onDisconnect={setPending} />
      )}
      {pending !== null ? (
        <ForceDisconnectConfirm
          viewerName={viewerLabel(pending)}
          onConfirm={confirm}
          onCancel={() => setPending(null)}
        />
      ) : null}
    </div>
  );
});
