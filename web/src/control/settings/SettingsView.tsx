// Stand-in for the settings screen until it is built.
import { useTranslation } from 'react-i18next';
import { Button } from '../../foundation/kit';

export interface SettingsViewProps {
  onBack: () => void;
}

export function SettingsView({ onBack }: SettingsViewProps) {
  const { t } = useTranslation();
  return (
    <section className="settings-view" data-testid="settings-view">
      <h1>{t('settings.title')}</h1>
      <Button variant="ghost" onClick={onBack}>
        {t('settings.backToSessions')}
      </Button>
    </section>
  );
}
