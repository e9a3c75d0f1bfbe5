// The control panel's root. Until its screens arrive it tells the host
// whether the stored sign-in is being checked, found or absent, and opens
// the settings view when the tray asks for it. The title bar heads it, so
// the frameless window can be moved, maximized and closed to the tray.
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { onOpenSettingsRequested } from '../foundation/openSettings';
import { authStore, type AuthStore } from '../foundation/auth';
import { LanguagePicker, Spinner } from '../foundation/kit';
import { regionStore } from '../foundation/region';
import { DeadlineWarningDialog } from '../live/DeadlineControls';
import type { DeadlinesStore } from '../live/deadlinesStore';
import { QuitDialog } from '../live/QuitDialog';
import {
  ownedLifecycles,
  useControlPanelQuit,
  type OwnedLifecycle,
  type QuitWiring,
} from '../live/quitHandling';
import { useSessionDeadlines } from '../live/sessionDeadlines';
import { TitleBar, type WindowApi } from './shell';

export interface ControlPanelProps {
  auth?: Pick<AuthStore, 'hasChecked' | 'isAuthenticated' | 'user'>;
  /** A lifecycle of the root's own; the application hands in none. */
  lifecycle?: OwnedLifecycle | null;
  quit?: QuitWiring;
  deadlines?: DeadlinesStore;
  environment?: string;
  windowApi?: WindowApi;
}

function ControlPanel({
  auth = authStore,
  lifecycle,
  quit,
  deadlines,
  environment = regionStore.environment,
  windowApi,
}: ControlPanelProps) {
  const { t } = useTranslation();
  const [screen, setScreen] = useState<'sessions' | 'settings'>('sessions');
  const quitDialog = useControlPanelQuit({ ...(quit ? { quit } : {}), lifecycle: lifecycle ?? null });
  const deadline = useSessionDeadlines({
    ...(deadlines ? { deadlines } : {}),
    ownedLifecycles: () => ownedLifecycles(lifecycle),
  });

  // Settings… in the tray menu lands here, through the boot's native listener.
  useEffect(() => onOpenSettingsRequested(() => setScreen('settings')), []);

  let status;
  if (!auth.hasChecked) {
    status = (
      <p className="control-panel__status" data-state="checking">
        <Spinner />
        {t('app.checkingSession')}
      </p>
    );
  } else if (auth.isAuthenticated) {
    status = (
      <p className="control-panel__status" data-state="signed-in">
        {auth.user?.username ?? ''}
      </p>
    );
  } else {
    status = (
      <p className="control-panel__status" data-state="signed-out">
        {t('auth.signIn')}
      </p>
    );
  }

  return (
    <main className="control-panel" data-screen={screen}>
      {quitDialog.open ? (
        <QuitDialog
          liveSessionCount={quitDialog.liveSessionCount}
          onMinimizeToTray={quitDialog.minimizeToTray}
          onExitHostingAndQuit={quitDialog.exitHostingAndQuit}
          onEndSessionsAndQuit={quitDialog.endSessionsAndQuit}
          onCancel={quitDialog.cancel}
        />
      ) : null}
      {deadline.warning ? (
        <DeadlineWarningDialog
          deadline={deadline.warning}
          onExtend={deadline.extend}
          onDismiss={deadline.dismiss}
        />
      ) : null}
      <TitleBar environment={environment} windowApi={windowApi} endSlot={<LanguagePicker compact />} />
      {screen === 'settings' ? <h1 className="control-panel__settings">{t('settings.title')}</h1> : null}
      {status}
    </main>
  );
}

export default observer(ControlPanel);
