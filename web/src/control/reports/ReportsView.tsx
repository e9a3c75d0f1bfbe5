// Stand-in for the reports screen until it is built.
import { useTranslation } from 'react-i18next';
import type { HostStore } from '../../foundation/stores/hostStore';

export interface ReportsViewProps {
  host: HostStore;
  frontendUrl: string;
  onBack: () => void;
}

export function ReportsView(_props: ReportsViewProps) {
  const { t } = useTranslation();
  return (
    <section className="reports-view" data-testid="reports-view">
      <h1>{t('reports.title')}</h1>
    </section>
  );
}
