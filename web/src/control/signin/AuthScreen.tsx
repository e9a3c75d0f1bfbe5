// The sign-in screen: the address first, then a one-time code or a password,
// as the sign-in store's pending challenge says. What the host types lives
// in this component only and goes nowhere but the store's calls; a new
// screen starts empty.
import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { authStore as defaultAuthStore, type AuthStore } from '../../foundation/auth';
import {
  Button,
  Field,
  formEnterHandler,
  Input,
  LanguagePicker,
  Panel,
  PasswordInput,
  Select,
  Toolbar,
} from '../../foundation/kit';
import { regionStore as defaultRegionStore, type RegionStore } from '../../foundation/region';
import type { WindowApi } from '../shell';
import { AuthDragStrip } from './AuthDragStrip';
import './signin.css';

export type AuthScreenAuth = Pick<
  AuthStore,
  'isLoading' | 'error' | 'nextChallenge' | 'initiateAuth' | 'verifyOtp' | 'resendOtp' | 'signInWithPassword'
>;
export type AuthScreenRegions = Pick<
  RegionStore,
  'currentRegionCode' | 'availableRegions' | 'environment' | 'changeRegion'
>;

export interface AuthScreenProps {
  authStore?: AuthScreenAuth;
  regionStore?: AuthScreenRegions;
  windowApi?: WindowApi;
}

// Failures reach the host through the store's error; a refused change of
// region keeps the old one, which the select then shows again.
function ignore(): void {}

function submitWith(action: () => void) {
  return (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    action();
  };
}

interface StepProps {
  auth: AuthScreenAuth;
}

const CodeStep = observer(function CodeStep({ auth }: StepProps) {
  const { t } = useTranslation();
  const [code, setCode] = useState('');
  const field = useRef<HTMLInputElement>(null);
  // The step has just begun: the host types the code next.
  useEffect(() => field.current?.focus(), []);

  const submit = () => {
    if (!auth.isLoading) void auth.verifyOtp(code).catch(ignore);
  };
  return (
    <form
      className="auth-screen-form"
      data-step="otp"
      onKeyDown={formEnterHandler}
      onSubmit={submitWith(submit)}
    >
      <Field label={t('auth.otpLabel')}>
        <Input
          ref={field}
          type="text"
          data-testid="auth-otp"
          autoComplete="one-time-code"
          value={code}
          onChange={(event) => setCode(event.target.value)}
        />
      </Field>
      <Toolbar label={t('auth.actions')}>
        <Button type="submit" variant="primary" size="md" data-testid="auth-verify" disabled={auth.isLoading}>
          {t('auth.verifyOtp')}
        </Button>
        <Button
          type="button"
          variant="secondary"
          size="md"
          data-testid="auth-resend"
          onClick={() => void auth.resendOtp().catch(ignore)}
        >
          {t('auth.resendCode')}
        </Button>
      </Toolbar>
    </form>
  );
});

const PasswordStep = observer(function PasswordStep({ auth, email }: StepProps & { email: string }) {
  const { t } = useTranslation();
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);
  // The step has just begun: the host types the password next.
  useEffect(() => field.current?.focus(), []);

  const submit = () => {
    if (!auth.isLoading) void auth.signInWithPassword(email, password).catch(ignore);
  };
  return (
    <form
      className="auth-screen-form"
      data-step="password"
      onKeyDown={formEnterHandler}
      onSubmit={submitWith(submit)}
    >
      <Field label={t('auth.passwordLabel')}>
        <PasswordInput
          ref={field}
          data-testid="auth-password"
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          revealLabel={t('auth.showPassword')}
          hideLabel={t('auth.hidePassword')}
        />
      </Field>
      <Button
        type="submit"
        variant="primary"
        size="md"
        fullWidth
        data-testid="auth-password-submit"
        loading={auth.isLoading}
      >
        {auth.isLoading ? t('auth.processing') : t('auth.signIn')}
      </Button>
    </form>
  );
});

export const AuthScreen = observer(function AuthScreen({
  authStore: auth = defaultAuthStore,
  regionStore: regions = defaultRegionStore,
  windowApi,
}: AuthScreenProps) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const challenge = auth.nextChallenge;
  const pending = challenge !== null;

  const submitAddress = () => {
    // With a challenge pending the address form has no button, but Enter in
    // its selects would still ask for a submission.
    if (!pending && !auth.isLoading) void auth.initiateAuth(email).catch(ignore);
  };

  return (
    <section
      className="auth-screen"
      data-testid="auth-screen"
      data-step={challenge ?? 'address'}
      aria-labelledby="auth-brand-heading"
    >
      <AuthDragStrip environment={regions.environment} windowApi={windowApi} />
      <Panel>
        <header className="auth-brand">
          <h1 id="auth-brand-heading" className="auth-brand-wordmark">
            <span className="auth-brand-name">Parlino</span>
          </h1>
          <p className="auth-brand-subtitle">{t('auth.subtitle')}</p>
        </header>
        <div className="auth-screen-stack">
          <form
            className="auth-screen-form"
            data-step="address"
            onKeyDown={formEnterHandler}
            onSubmit={submitWith(submitAddress)}
          >
            <LanguagePicker />
            <Field label={t('region.label')}>
              <Select
                aria-label={t('region.label')}
                data-testid="auth-region"
                value={regions.currentRegionCode}
                onChange={(event) => void regions.changeRegion(event.target.value).catch(ignore)}
              >
                {regions.availableRegions.map(({ code, config }) => (
                  <option key={code} value={code}>
                    {config.displayName || config.name}
                  </option>
                ))}
              </Select>
            </Field>
            <Field label={t('auth.emailLabel')}>
              <Input
                type="email"
                data-testid="auth-email"
                autoComplete="email"
                value={email}
                disabled={auth.isLoading || pending}
                onChange={(event) => setEmail(event.target.value)}
              />
            </Field>
            {!pending ? (
              <Button
                type="submit"
                variant="primary"
                size="md"
                fullWidth
                data-testid="auth-submit"
                loading={auth.isLoading}
              >
                {auth.isLoading ? t('auth.processing') : t('auth.signIn')}
              </Button>
            ) : null}
          </form>
          {challenge === 'otp' ? <CodeStep auth={auth} /> : null}
          {challenge === 'password' ? <PasswordStep auth={auth} email={email} /> : null}
          {auth.error !== '' ? (
            <p className="auth-screen-alert" data-testid="auth-error" role="alert">
              {auth.error}
            </p>
          ) : null}
        </div>
      </Panel>
    </section>
  );
});
