// Stand-in for the session-expired dialog until it is built.
import { useTranslation } from 'react-i18next';

export interface SessionExpiredProps {
  onSignInAgain: () => void;
}

export function SessionExpired({ onSignInAgain }: SessionExpiredProps) {
  const { t } = useTranslation();
  return (
    <section
      className="session-expired"
      role="dialog"
      aria-modal="true"
      aria-labelledby="session-expired-title"
    >
      <h1 id="session-expired-title">{t('auth.sessionExpiredTitle')}</h1>
      <p>{t('auth.sessionExpiredMessage')}</p>
      <button type="button" onClick={onSignInAgain}>
        {t('auth.signInAgain')}
      </button>
    </section>
  );
}
