// Stand-in for the host gate until it is built: why the account may not
// host, and the way out.
import { useTranslation } from 'react-i18next';
import { Button } from '../../foundation/kit';
import type { GateReason } from './gateReason';

export interface HostGateProps {
  reason: GateReason;
  frontendUrl: string;
  onSignOut: () => void;
}

export function HostGate({ reason, onSignOut }: HostGateProps) {
  const { t } = useTranslation();
  if (reason === 'ok') return null;
  return (
    <section className="host-gate" data-testid="host-gate" data-reason={reason}>
      <h1>{t('hostGate.title')}</h1>
      <Button onClick={onSignOut}>{t('auth.signOut')}</Button>
    </section>
  );
}
