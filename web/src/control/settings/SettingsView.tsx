// The settings screen: the overlay server's LAN mode and address, two notes,
// the alerts, the keep-screen-on switch and the version. Besides the version
// it holds nothing of its own; everything else is read from the stores.
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Fieldset, Panel, Switch } from '../../foundation/kit';
import { alertsStore, type AlertsStore } from '../../foundation/stores';
import { getVersion } from '../../platform/core';
import { obsPublisher } from '../../vezorors/obsPublisher';
import { keepScreenOnStore, type KeepScreenOnStatus, type KeepScreenOnStore } from './keepScreenOnStore';
import './SettingsView.css';

export interface SettingsViewProps {
  onBack?: () => void;
  wakeLock?: KeepScreenOnStore;
  alerts?: Pick<AlertsStore, 'items' | 'dismiss'>;
  getAppVersion?: () => Promise<string>;
}

const CAPTION_KEYS: Record<KeepScreenOnStatus, string> = {
  active: 'settings.keepScreenOnActive',
  inactive: 'settings.keepScreenOnInactive',
  disabled: 'settings.keepScreenOnDisabled',
  unsupported: 'settings.keepScreenOnUnsupported',
  error: 'settings.keepScreenOnError',
};

export const SettingsView = observer(function SettingsView({
  onBack,
  wakeLock = keepScreenOnStore,
  alerts = alertsStore,
  getAppVersion = getVersion,
}: SettingsViewProps) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);

  // Asked on every visit; an answer after the screen was left is dropped.
  useEffect(() => {
    let shown = true;
    getAppVersion().then(
      (answer) => {
        if (shown) setVersion(answer);
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, [getAppVersion]);

  const back = onBack ? (
    <Button variant="secondary" size="md" onClick={onBack}>
      {t('settings.backToSessions')}
    </Button>
  ) : undefined;

  return (
    <section data-testid="settings-view" className="settings-view">
      <Panel title={t('settings.title')} subtitle={t('settings.subtitle')} actions={back}>
        <Fieldset legend={t('settings.obsTitle')} columns={1}>
          <Switch
            label={t('obs.lanModeLabel')}
            caption={t('obs.lanSecurityWarning')}
            checked={obsPublisher.lanMode}
            onCheckedChange={(enabled) => void obsPublisher.setLanMode(enabled)}
          />
          <p>{t('shell.status.obsServer', { url: obsPublisher.localUrl || '—' })}</p>
        </Fieldset>
        <Fieldset legend={t('settings.nameTokens')} columns={1}>
          <p>{t('session.nameHelp')}</p>
        </Fieldset>
        <Fieldset legend={t('settings.audioNote')} columns={1}>
          <p>{t('mic.grantHint')}</p>
        </Fieldset>
        <Fieldset legend={t('settings.alertsNote')} columns={1}>
          {alerts.items.length === 0 ? (
            <p>{t('messages.empty')}</p>
          ) : (
            <ul className="settings-alerts-list">
              {alerts.items.map((item) => (
                <li key={item.id}>
                  <span>{item.message}</span>
                  <Button variant="ghost" size="sm" onClick={() => alerts.dismiss(item.id)}>
                    {t('messages.dismiss')}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </Fieldset>
        <Fieldset legend={t('settings.keepScreenOnTitle')} columns={1}>
          <Switch
            label={t('settings.keepScreenOnLabel')}
            caption={t(CAPTION_KEYS[wakeLock.status], { message: wakeLock.errorMessage })}
            checked={wakeLock.isEnabled}
            disabled={wakeLock.status === 'unsupported'}
            onCheckedChange={() => void wakeLock.toggleEnabled()}
          />
        </Fieldset>
        {version ? (
          <Fieldset legend={t('settings.aboutTitle')} columns={1}>
            <p data-testid="settings-app-version">{t('settings.version', { version })}</p>
          </Fieldset>
        ) : null}
      </Panel>
    </section>
  );
});
