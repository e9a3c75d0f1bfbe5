// Stand-in for the sign-in screen until it is built.
import { observer } from 'mobx-react-lite';
import { useTranslation } from 'react-i18next';
import type { AuthStore } from '../../foundation/auth';
import type { RegionStore } from '../../foundation/region';

export interface AuthScreenProps {
  authStore: AuthStore;
  regionStore: RegionStore;
}

export const AuthScreen = observer(function AuthScreen(_props: AuthScreenProps) {
  const { t } = useTranslation();
  return (
    <section className="auth-screen" aria-labelledby="auth-brand-heading" data-testid="auth-screen">
      <h1 id="auth-brand-heading" className="auth-brand-wordmark">
        <span className="auth-brand-name">Parlino</span>
      </h1>
      <button type="button">{t('auth.signIn')}</button>
    </section>
  );
});
