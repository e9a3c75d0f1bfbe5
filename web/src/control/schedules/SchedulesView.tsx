// Stand-in for the schedules screen until it is built.
import { useTranslation } from 'react-i18next';
import type { HostStore } from '../../foundation/stores/hostStore';

export interface ScheduledSession {
  sessionId: string;
  sessionName?: string;
  venueId?: string;
}

export interface SchedulesViewProps {
  host: HostStore;
  environment: string;
  region: string;
  userId: string;
  hostsAnotherSession: () => boolean;
  onBack: () => void;
  onCreated: (session: ScheduledSession) => void;
}

export function SchedulesView(_props: SchedulesViewProps) {
  const { t } = useTranslation();
  return (
    <section className="schedules-view" data-testid="schedules-view">
      <h1>{t('schedules.title')}</h1>
    </section>
  );
}
