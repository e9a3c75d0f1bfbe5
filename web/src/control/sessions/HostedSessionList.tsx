// The sessions home: the host's sessions under a status and a time filter,
// paged by "Load more", with the actions each status allows, and the notice
// when another computer has taken one of this computer's sessions.
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, EmptyState, Icon, Panel, Toolbar } from '../../foundation/kit';
import {
  DEFAULT_HOSTED_PAGE_SIZE,
  type HostedSessionRow,
  type HostStore,
} from '../../foundation/stores/hostStore';
import { SessionStatusBadge } from './SessionStatusBadge';
import './sessions.css';

export const STATUS_FILTERS = ['all', 'ACTIVE', 'CREATED', 'TERMINATED'] as const;
export const TIME_FILTERS = ['TODAY', 'THIS_WEEK', 'THIS_MONTH', 'ALL_TIME'] as const;
export type StatusFilter = (typeof STATUS_FILTERS)[number];
export type TimeFilter = (typeof TIME_FILTERS)[number];

const TIME_LABEL_KEYS: Readonly<Record<TimeFilter, string>> = {
  TODAY: 'sessions.filterToday',
  THIS_WEEK: 'sessions.filterThisWeek',
  THIS_MONTH: 'sessions.filterThisMonth',
  ALL_TIME: 'sessions.filterAllTime',
};

const statusLabelKey = (status: StatusFilter) =>
  status === 'all' ? 'sessions.filterAll' : `sessions.filter${status[0]}${status.slice(1).toLowerCase()}`;

export type HostedSessionListStore = Pick<
  HostStore,
  'hostedSessions' | 'hostedSessionsHasMore' | 'fetchMyHostedSessions' | 'loadMoreHostedSessions'
>;

export interface HostedSessionListProps {
  host: HostedSessionListStore;
  welcomeName?: string;
  onOpen: (sessionId: string) => void;
  onTakeOver: (sessionId: string) => void;
  onJoinAsHostViewer: (sessionId: string) => void;
  hostViewerAvailable: boolean;
  onCreateSession: () => void;
  /** Given while another computer holds one of this computer's sessions. */
  displacedSessionName?: string;
  onTakeBack: () => void;
}

interface FilterSegmentProps<T extends string> {
  name: string;
  values: readonly T[];
  chosen: T;
  label: (value: T) => string;
  onChoose: (value: T) => void;
}

function FilterSegment<T extends string>({ name, values, chosen, label, onChoose }: FilterSegmentProps<T>) {
  return (
    <div className="filter-segment" data-testid={name}>
      {values.map((value) => (
        <Button
          key={value}
          size="sm"
          variant={value === chosen ? 'primary' : 'secondary'}
          aria-pressed={value === chosen}
          data-value={value}
          onClick={() => onChoose(value)}
        >
          {label(value)}
        </Button>
      ))}
    </div>
  );
}

interface RowActionsProps {
  row: HostedSessionRow;
  hostViewerAvailable: boolean;
  onOpen: (sessionId: string) => void;
  onTakeOver: (sessionId: string) => void;
  onJoinAsHostViewer: (sessionId: string) => void;
}

function RowActions({ row, hostViewerAvailable, onOpen, onTakeOver, onJoinAsHostViewer }: RowActionsProps) {
  const { t } = useTranslation();
  const { sessionId, sessionName, sessionStatus } = row;
  // Every row repeats the same labels; the session name tells them apart.
  const named = (label: string) => `${label} ${sessionName}`;
  if (sessionStatus === 'TERMINATED') return null;
  if (sessionStatus !== 'ACTIVE')
    return (
      <div className="ui-list-actions">
        <Button size="sm" aria-label={named(t('sessions.open'))} onClick={() => onOpen(sessionId)}>
          {t('sessions.open')}
        </Button>
      </div>
    );
  const noteId = `host-viewer-unavailable-${sessionId}`;
  return (
    <div className="ui-list-actions">
      <Button size="sm" aria-label={named(t('sessions.takeOver'))} onClick={() => onTakeOver(sessionId)}>
        {t('sessions.takeOver')}
      </Button>
      <Button
        size="sm"
        variant="ghost"
        aria-label={named(t('sessions.joinAsHostViewer'))}
        disabled={!hostViewerAvailable}
        aria-describedby={hostViewerAvailable ? undefined : noteId}
        onClick={() => onJoinAsHostViewer(sessionId)}
      >
        {t('sessions.joinAsHostViewer')}
      </Button>
      {hostViewerAvailable ? null : (
        <span className="ui-list-meta" id={noteId}>
          {t('sessions.hostViewerUnavailable')}
        </span>
      )}
    </div>
  );
}

export const HostedSessionList = observer(function HostedSessionList({
  host,
  welcomeName,
  onOpen,
  onTakeOver,
  onJoinAsHostViewer,
  hostViewerAvailable,
  onCreateSession,
  displacedSessionName,
  onTakeBack,
}: HostedSessionListProps) {
  const { t } = useTranslation();
  // The filters belong to this list alone: every new list starts from these.
  const [status, setStatus] = useState<StatusFilter>('ACTIVE');
  const [timeFilter, setTimeFilter] = useState<TimeFilter>('THIS_WEEK');

  // A new list, and every filter change, asks for the first page again.
  useEffect(() => {
    void host.fetchMyHostedSessions(status === 'all' ? null : status, timeFilter, DEFAULT_HOSTED_PAGE_SIZE);
  }, [host, status, timeFilter]);

  const rows = host.hostedSessions;
  return (
    <section className="hosted-session-list" data-testid="hosted-session-list">
      <div className="hosted-session-list-welcome">
        <h1>
          {welcomeName ? t('sessions.welcomeBack', { name: welcomeName }) : t('sessions.welcomeBackGeneric')}
        </h1>
        <Button variant="primary" data-testid="create-session" onClick={onCreateSession}>
          {t('session.create')}
        </Button>
      </div>
      <Panel title={t('sessions.title')}>
        {displacedSessionName ? (
          <p className="hosted-session-list-displaced" role="status" data-testid="displaced-notice">
            <span>{t('sessions.takenOver', { name: displacedSessionName })}</span>
            <Button size="sm" onClick={onTakeBack}>
              {t('sessions.takeBack')}
            </Button>
          </p>
        ) : null}
        <Toolbar label={t('sessions.filtersToolbar')} className="hosted-session-filters">
          <FilterSegment
            name="status-filter"
            values={STATUS_FILTERS}
            chosen={status}
            label={(value) => t(statusLabelKey(value))}
            onChoose={setStatus}
          />
          <FilterSegment
            name="time-filter"
            values={TIME_FILTERS}
            chosen={timeFilter}
            label={(value) => t(TIME_LABEL_KEYS[value])}
            onChoose={setTimeFilter}
          />
        </Toolbar>
        {rows.length === 0 ? (
          <EmptyState
            title={t('sessions.empty')}
            body={t('sessions.emptyHint')}
            icon={<Icon name="sessions" />}
          />
        ) : (
          <ul className="ui-list" data-testid="hosted-session-rows">
            {rows.map((row) => (
              <li
                key={row.sessionId}
                className="ui-list-row"
                data-testid="hosted-session-row"
                data-session-id={row.sessionId}
              >
                <div className="ui-list-title">
                  <span>{row.sessionName}</span>
                  {row.venueName ? <span className="ui-list-subtitle">{row.venueName}</span> : null}
                </div>
                <SessionStatusBadge status={row.sessionStatus} />
                <RowActions
                  row={row}
                  hostViewerAvailable={hostViewerAvailable}
                  onOpen={onOpen}
                  onTakeOver={onTakeOver}
                  onJoinAsHostViewer={onJoinAsHostViewer}
                />
              </li>
            ))}
          </ul>
        )}
        {host.hostedSessionsHasMore ? (
          <Button data-testid="load-more" onClick={() => void host.loadMoreHostedSessions()}>
            {t('sessions.loadMore')}
          </Button>
        ) : null}
      </Panel>
    </section>
  );
});
