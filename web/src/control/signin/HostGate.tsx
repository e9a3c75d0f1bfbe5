// Turns away signed-in accounts that may not host here, and offers the only
// way on: signing out.
import { useTranslation } from 'react-i18next';
import { Button, Panel } from '../../foundation/kit';
import { DEFAULT_VIEWER_APP_URL } from '../../foundation/region';
import type { WindowApi } from '../shell';
import { AuthDragStrip } from './AuthDragStrip';
import type { GateReason } from './gateReason';
import './signin.css';

export interface HostGateProps {
  reason: GateReason;
  /** The viewer web app of the current region; a built-in address when the region has none. */
  frontendUrl?: string | null;
  onSignOut: () => unknown;
  windowApi?: WindowApi;
}

export function HostGate({ reason, frontendUrl, onSignOut, windowApi }: HostGateProps) {
  const { t } = useTranslation();
  if (reason === 'ok') return null;

  let body: string;
  if (reason === 'beta') body = t('hostGate.betaRequired');
  else if (reason === 'no-venues') body = t('hostGate.noVenuesBody');
  else body = t('hostGate.body', { frontendUrl: frontendUrl || DEFAULT_VIEWER_APP_URL });

  return (
    <section className="host-gate" data-testid="host-gate" data-reason={reason}>
      <AuthDragStrip windowApi={windowApi} />
      <Panel title={t('hostGate.title')}>
        <p data-testid="host-gate-body">{body}</p>
        {reason === 'no-venues' ? (
          <p data-testid="host-gate-contact">{t('hostGate.noVenuesContact')}</p>
        ) : null}
        <Button
          variant="primary"
          size="md"
          data-testid="host-gate-sign-out"
          onClick={() => void Promise.resolve(onSignOut()).catch(ignore)}
        >
          {t('auth.signOut')}
        </Button>
      </Panel>
    </section>
  );
}

// The sign-out resets the stores whatever the identity service answers.
function ignore(): void {}
