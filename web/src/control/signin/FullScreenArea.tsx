// What the control window shows while the host is not admitted to the app
// shell. The first state that holds wins: an expired sign-in, the check of
// the sign-in (and of the host's profile and venues), the host gate, the
// sign-in screen.
import { observer } from 'mobx-react-lite';
import { useTranslation } from 'react-i18next';
import type { WindowApi } from '../shell';
import { AuthScreen, type AuthScreenAuth, type AuthScreenRegions } from './AuthScreen';
import type { GateReason } from './gateReason';
import { HostGate } from './HostGate';
import { SessionExpired } from './SessionExpired';
import './signin.css';

export interface FullScreenAreaProps {
  auth: AuthScreenAuth & { readonly sessionExpired: boolean; readonly isAuthenticated: boolean };
  regions: AuthScreenRegions;
  /** The sign-in check runs, or the signed-in host's profile and venues load. */
  checking: boolean;
  reason: GateReason;
  frontendUrl?: string | null;
  onSignOut: () => unknown;
  windowApi?: WindowApi;
}

export const FullScreenArea = observer(function FullScreenArea({
  auth,
  regions,
  checking,
  reason,
  frontendUrl,
  onSignOut,
  windowApi,
}: FullScreenAreaProps) {
  const { t } = useTranslation();
  let content;
  if (auth.sessionExpired) content = <SessionExpired onSignInAgain={onSignOut} />;
  else if (checking)
    content = (
      <p className="control-panel-checking" data-testid="checking-session">
        {t('app.checkingSession')}
      </p>
    );
  else if (auth.isAuthenticated)
    content = (
      <HostGate reason={reason} frontendUrl={frontendUrl} onSignOut={onSignOut} windowApi={windowApi} />
    );
  else content = <AuthScreen authStore={auth} regionStore={regions} windowApi={windowApi} />;

  return (
    <main
      className="control-panel-content control-panel-content--fullscreen"
      data-testid="control-panel-fullscreen"
    >
      {content}
    </main>
  );
});
