// The status badge of a hosted session. A status this version does not know
// is shown as the service sent it, untranslated, so a new service state is
// still readable.
import { useTranslation } from 'react-i18next';
import { Badge, type Tone } from '../../foundation/kit';

const KNOWN: Readonly<Record<string, { tone: Tone; key: string }>> = {
  ACTIVE: { tone: 'live', key: 'sessions.filterActive' },
  CREATED: { tone: 'info', key: 'sessions.filterCreated' },
  TERMINATED: { tone: 'neutral', key: 'sessions.filterTerminated' },
};

export interface SessionStatusBadgeProps {
  status: string;
}

export function SessionStatusBadge({ status }: SessionStatusBadgeProps) {
  const { t } = useTranslation();
  const known = Object.hasOwn(KNOWN, status) ? KNOWN[status]! : null;
  return (
    <Badge tone={known?.tone ?? 'neutral'} className="session-status-badge">
      <span data-testid="session-status-badge">{known ? t(known.key) : status}</span>
    </Badge>
  );
}
