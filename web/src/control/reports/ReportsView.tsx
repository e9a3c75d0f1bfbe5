// The reports screen: the host's started and ended sessions with their report
// status, each opening its report page of the viewer web app in the browser.
import { observer } from 'mobx-react-lite';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Badge, Button, EmptyState, Icon, Panel } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores';
import { openExternal, sessionReportUrl } from './externalLinks';
import { formatReportDuration, reportStatusLabel, reportStatusTone } from './reportFormat';

export type ReportsHost = Pick<
  HostStore,
  'hostedSessions' | 'hostedSessionsHasMore' | 'fetchMyHostedSessions' | 'loadMoreHostedSessions'
>;

export interface ReportsViewProps {
  host: ReportsHost;
  frontendUrl?: string | null;
  onBack?: () => void;
  openReport?: (url: string) => unknown;
}

export const REPORTS_PAGE_SIZE = 20;

export const ReportsView = observer(function ReportsView({
  host,
  frontendUrl,
  onBack,
  openReport = openExternal.open,
}: ReportsViewProps) {
  const { t } = useTranslation();

  // Every showing asks afresh for all sessions of all time; nothing waits for it.
  useEffect(() => {
    void host.fetchMyHostedSessions(null, 'ALL_TIME', REPORTS_PAGE_SIZE);
  }, [host]);

  const rows = host.hostedSessions.filter((session) => session.sessionStatus !== 'CREATED');

  return (
    <section data-testid="reports-view">
      <Panel
        title={t('reports.title')}
        subtitle={t('reports.subtitle')}
        actions={
          onBack ? (
            <Button variant="secondary" size="md" onClick={onBack}>
              {t('settings.backToSessions')}
            </Button>
          ) : undefined
        }
      >
        {rows.length === 0 ? (
          <EmptyState
            title={t('reports.empty')}
            body={t('reports.emptyHint')}
            icon={<Icon name="reports" />}
          />
        ) : (
          <ul className="ui-list" data-testid="reports-list">
            {rows.map((session) => {
              const duration = formatReportDuration(session.duration);
              return (
                <li key={session.sessionId} className="ui-list-row">
                  <span className="ui-list-title">
                    <span>{session.sessionName}</span>
                    {session.venueName ? <span className="ui-list-subtitle">{session.venueName}</span> : null}
                  </span>
                  <span className="ui-list-meta">
                    {t('reports.participants', { count: session.participantCount ?? 0 })}
                    {duration !== undefined ? ` \u00b7 ${t('reports.duration', { duration })}` : null}
                  </span>
                  <span className="ui-list-actions">
                    <Badge tone={reportStatusTone(session.reportStatus)}>
                      {reportStatusLabel(t, session.reportStatus)}
                    </Badge>
                    <Button
                      variant="secondary"
                      size="sm"
                      onClick={() => void openReport(sessionReportUrl(frontendUrl, session.sessionId))}
                    >
                      {t('reports.viewReport')}
                    </Button>
                  </span>
                </li>
              );
            })}
          </ul>
        )}
        {host.hostedSessionsHasMore ? (
          <Button variant="secondary" size="md" onClick={() => void host.loadMoreHostedSessions()}>
            {t('sessions.loadMore')}
          </Button>
        ) : null}
      </Panel>
    </section>
  );
});
