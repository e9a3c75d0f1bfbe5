// Shown in place of everything else once the sign-in could not be renewed.
// It sits in the page rather than on the kit's dialog stack: nothing else is
// on screen to trap the focus away from, and Escape must not dismiss it.
import { useTranslation } from 'react-i18next';
import './signin.css';

export interface SessionExpiredProps {
  onSignInAgain: () => unknown;
}

export function SessionExpired({ onSignInAgain }: SessionExpiredProps) {
  const { t } = useTranslation();
  return (
    <section
      className="session-expired"
      data-testid="session-expired"
      role="dialog"
      aria-modal="true"
      aria-labelledby="session-expired-title"
      aria-describedby="session-expired-message"
    >
      <h1 id="session-expired-title">{t('auth.sessionExpiredTitle')}</h1>
      <p id="session-expired-message">{t('auth.sessionExpiredMessage')}</p>
      <button
        type="button"
        data-testid="session-expired-sign-in"
        onClick={() => void Promise.resolve(onSignInAgain()).catch(ignore)}
      >
        {t('auth.signInAgain')}
      </button>
    </section>
  );
}

// The sign-out resets the stores whatever the identity service answers;
// its refusal has nothing left to show here.
function ignore(): void {}
