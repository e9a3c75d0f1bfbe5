// The sign-in screen: the address first, then a one-time code or a password,
// as the sign-in store's pending challenge says. What the host types lives
// in this component only and goes nowhere but the store's calls; a new
// screen starts empty.
import { observer } from 'mobx-react-lite';
import {
  useEffect,
  useRef,
  useState,
  type ChangeEvent,
  type FormEvent,
  type ReactNode,
  type RefObject,
} from 'react';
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

/** The submit button of the address and the password form. */
const SignInButton = observer(function SignInButton({ auth, testId }: StepProps & { testId: string }) {
  const { t } = useTranslation();
  return (
    <Button type="submit" variant="primary" size="md" fullWidth data-testid={testId} loading={auth.isLoading}>
      {auth.isLoading ? t('auth.processing') : t('auth.signIn')}
    </Button>
  );
});

/** What a step's one input is bound to: the typed text and its focus. */
interface StepInput {
  ref: RefObject<HTMLInputElement | null>;
  value: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
}

interface ChallengeStepProps extends StepProps {
  step: 'otp' | 'password';
  label: string;
  input: (bound: StepInput) => ReactNode;
  /** Sends what the host typed; not called while the store is busy. */
  send: (typed: string) => Promise<unknown>;
  /** The step's buttons, below the field. */
  children: ReactNode;
}

// A step answers the pending challenge with one typed text.
function ChallengeStep({ auth, step, label, input, send, children }: ChallengeStepProps) {
  const [typed, setTyped] = useState('');
  const field = useRef<HTMLInputElement>(null);
  // The step has just begun: the host types into its field next.
  useEffect(() => field.current?.focus(), []);

  const submit = () => {
    if (!auth.isLoading) void send(typed).catch(ignore);
  };
  return (
    <form
      className="auth-screen-form"
      data-step={step}
      onKeyDown={formEnterHandler}
      onSubmit={submitWith(submit)}
    >
      <Field label={label}>
        {input({ ref: field, value: typed, onChange: (event) => setTyped(event.target.value) })}
      </Field>
      {children}
    </form>
  );
}

const CodeStep = observer(function CodeStep({ auth }: StepProps) {
  const { t } = useTranslation();
  return (
    <ChallengeStep
      auth={auth}
      step="otp"
      label={t('auth.otpLabel')}
      send={(code) => auth.verifyOtp(code)}
      input={({ ref, value, onChange }) => (
        <Input
          ref={ref}
          type="text"
          data-testid="auth-otp"
          autoComplete="one-time-code"
          value={value}
          onChange={onChange}
        />
      )}
    >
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
    </ChallengeStep>
  );
});

const PasswordStep = observer(function PasswordStep({ auth, email }: StepProps & { email: string }) {
  const { t } = useTranslation();
  return (
    <ChallengeStep
      auth={auth}
      step="password"
      label={t('auth.passwordLabel')}
      send={(password) => auth.signInWithPassword(email, password)}
      input={({ ref, value, onChange }) => (
        <PasswordInput
          ref={ref}
          data-testid="auth-password"
          value={value}
          onChange={onChange}
          revealLabel={t('auth.showPassword')}
          hideLabel={t('auth.hidePassword')}
        />
      )}
    >
      <SignInButton auth={auth} testId="auth-password-submit" />
    </ChallengeStep>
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
            {!pending ? <SignInButton auth={auth} testId="auth-submit" /> : null}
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
