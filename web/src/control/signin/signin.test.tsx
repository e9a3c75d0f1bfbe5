import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { AuthStore, type AuthGateway } from '../../foundation/auth';
import { i18nSetup } from '../../foundation/i18n';
import { logger } from '../../foundation/logger';
import { RegionStore, validateRegionConfig, type RegionConfig } from '../../foundation/region';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE } from '../../platform/dragRegion';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import type { WindowApi } from '../shell';
import { AuthDragStrip } from './AuthDragStrip';
import { AuthScreen } from './AuthScreen';
import { FullScreenArea } from './FullScreenArea';
import { HostGate } from './HostGate';
import type { GateReason } from './gateReason';
import { SessionExpired } from './SessionExpired';

beforeAll(() => i18nSetup);

let platform: FakePlatform | null = null;
afterEach(() => {
  cleanup();
  platform?.uninstall();
  platform = null;
  vi.restoreAllMocks();
});

const ADDRESS = 'host@example.org';
const USER = { userId: 'sub-1', username: ADDRESS };

// Window operations that do nothing, so the strip's buttons need no native side.
const windowApi: WindowApi = {
  minimize: async () => undefined,
  toggleMaximize: async () => undefined,
  close: async () => undefined,
  isMaximized: async () => false,
  onResized: async () => () => undefined,
};

function gateway(over: Partial<AuthGateway> = {}): AuthGateway {
  const calls: AuthGateway = {
    getCurrentUser: async () => USER,
    fetchAuthSession: async () => ({ tokens: { accessToken: 'a' } }),
    signIn: async () => ({}),
    signInWithPassword: async () => ({ isSignedIn: true }),
    confirmSignIn: async () => ({ nextStep: { signInStep: 'DONE' } }),
    signOut: async () => undefined,
    checkUserExists: async () => ({ userExists: true }),
    ...over,
  };
  // Every call recorded, overrides included.
  return Object.fromEntries(
    Object.entries(calls).map(([name, call]) => [name, vi.fn(call)]),
  ) as unknown as AuthGateway;
}

const entry = (name: string, displayName?: string) => ({
  name,
  ...(displayName ? { displayName } : {}),
  country: 'au',
  graphqlUrl: `https://${name}.test/graphql`,
  audioUrl: `https://${name}.test`,
  cognitoPoolId: `${name}_pool`,
  cognitoClientId: 'client',
  apiKey: 'key',
});

function regionStore(auth: AuthStore, environment = 'prod'): RegionStore {
  const config = validateRegionConfig(
    {
      primary: 'ap-southeast-2',
      environment,
      regions: {
        'ap-southeast-2': entry('syd', 'Australia'),
        'us-west-2': entry('pdx'),
        'eu-west-2': entry('lhr', 'Europe'),
      },
    },
    'dev',
  ) as RegionConfig;
  const store = new RegionStore(config, { storage: null });
  store.setTransition({ signOut: () => auth.signOut() });
  return store;
}

function signInScreen(over: Partial<AuthGateway> = {}, environment = 'prod') {
  const g = gateway(over);
  const auth = new AuthStore(g);
  runInAction(() => auth.reset());
  const regions = regionStore(auth, environment);
  const view = render(<AuthScreen authStore={auth} regionStore={regions} windowApi={windowApi} />);
  return { auth, regions, gateway: g, view };
}

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const emailField = () => screen.getByLabelText('Email Address') as HTMLInputElement;
const enter = (element: Element) => fireEvent.keyDown(element, { key: 'Enter' });

async function typeAddressAndEnter(address = ADDRESS) {
  fireEvent.change(emailField(), { target: { value: address } });
  enter(emailField());
  await settle();
}

describe('sign-in screen: steps', () => {
  const cases: Array<[string, Partial<AuthGateway>, string, string | null]> = [
    ['an account without a password gets the code step', {}, 'otp', 'One-time code'],
    [
      'an account with a password gets the password step, and no code is sent',
      { checkUserExists: async () => ({ userExists: true, hasPassword: true }) },
      'password',
      'Password',
    ],
    [
      'an unknown address keeps the address step',
      { checkUserExists: async () => ({ userExists: false }) },
      'address',
      null,
    ],
  ];

  it.each(cases)('%s', async (_name, over, step, focusedLabel) => {
    const { gateway: g } = signInScreen(over);
    expect(emailField().value).toBe('');
    await typeAddressAndEnter();

    expect(g.checkUserExists).toHaveBeenCalledWith(ADDRESS);
    expect(vi.mocked(g.signIn).mock.calls).toEqual(step === 'otp' ? [[ADDRESS]] : []);
    expect(screen.getByTestId('auth-screen').getAttribute('data-step')).toBe(step);
    expect(emailField().value).toBe(ADDRESS);
    // The address stays editable with its button only on the address step.
    expect(emailField().disabled).toBe(step !== 'address');
    expect(screen.queryByRole('button', { name: 'Sign in' }) !== null).toBe(step !== 'otp');
    expect(screen.queryByTestId('auth-submit') !== null).toBe(step === 'address');
    if (focusedLabel) expect(document.activeElement).toBe(screen.getByLabelText(focusedLabel));
    if (step === 'address') expect(screen.getByRole('alert').textContent).toBe('No account found');
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it("the code step: Enter verifies the typed code; a refusal keeps the step with the store's text", async () => {
    const confirmSignIn = vi.fn(async (code: string) =>
      code === '123456'
        ? { nextStep: { signInStep: 'DONE' } }
        : { nextStep: { signInStep: 'CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE' } },
    );
    const { auth } = signInScreen({ confirmSignIn });
    await typeAddressAndEnter();
    const code = screen.getByLabelText('One-time code');

    fireEvent.change(code, { target: { value: '000000' } });
    enter(code);
    await settle();
    expect(confirmSignIn).toHaveBeenLastCalledWith('000000');
    expect(screen.getByRole('alert').textContent).toBe('Invalid code. Please try again.');
    expect(screen.getByLabelText('One-time code')).toBeTruthy();

    fireEvent.change(code, { target: { value: '123456' } });
    fireEvent.click(screen.getByRole('button', { name: 'Verify code' }));
    await settle();
    expect(confirmSignIn).toHaveBeenLastCalledWith('123456');
    expect(auth.isAuthenticated).toBe(true);
  });

  it('while a call runs: "Verify code" is disabled, "Resend Code" is not and sends again; Enter does not verify twice', async () => {
    let answer!: () => void;
    const confirmSignIn = vi.fn(
      () =>
        new Promise<{ nextStep: { signInStep: string } }>(
          (resolve) => (answer = () => resolve({ nextStep: { signInStep: 'DONE' } })),
        ),
    );
    const { gateway: g } = signInScreen({ confirmSignIn });
    await typeAddressAndEnter();
    const code = screen.getByLabelText('One-time code');
    fireEvent.change(code, { target: { value: '1' } });
    enter(code);
    await settle();

    const verify = screen.getByRole('button', { name: 'Verify code' }) as HTMLButtonElement;
    const resend = screen.getByRole('button', { name: 'Resend Code' }) as HTMLButtonElement;
    expect([verify.disabled, resend.disabled]).toEqual([true, false]);
    expect(
      within(screen.getByRole('toolbar', { name: 'Authentication actions' })).getAllByRole('button'),
    ).toEqual([verify, resend]);
    enter(code);
    expect(confirmSignIn).toHaveBeenCalledTimes(1);

    fireEvent.click(resend);
    await settle();
    expect(vi.mocked(g.signIn).mock.calls).toEqual([[ADDRESS], [ADDRESS]]);
    answer();
    await settle();
  });

  it('the password step: Enter signs in with the address and the password; the toggle reveals it', async () => {
    const signInWithPassword = vi.fn(async () => ({ isSignedIn: false }));
    signInScreen({
      checkUserExists: async () => ({ userExists: true, hasPassword: true }),
      signInWithPassword,
    });
    await typeAddressAndEnter();
    const password = screen.getByLabelText('Password') as HTMLInputElement;
    expect(password.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password.type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toBeTruthy();

    fireEvent.change(password, { target: { value: 'correct horse' } });
    enter(password);
    await settle();
    expect(signInWithPassword).toHaveBeenCalledWith(ADDRESS, 'correct horse');
    expect(screen.getByRole('alert').textContent).toBe('Invalid password. Please try again.');
    expect(password.value).toBe('correct horse');
  });

  it('the address button reads "Signing in…" and the field is disabled while the call runs', async () => {
    let answer!: () => void;
    signInScreen({
      checkUserExists: () => new Promise((resolve) => (answer = () => resolve({ userExists: false }))),
    });
    await typeAddressAndEnter();
    const button = screen.getByTestId('auth-submit') as HTMLButtonElement;
    expect([button.textContent, button.disabled, button.getAttribute('aria-busy')]).toEqual([
      'Signing in…',
      true,
      'true',
    ]);
    expect(emailField().disabled).toBe(true);
    answer();
    await settle();
    expect([button.textContent, button.disabled, emailField().disabled]).toEqual(['Sign in', false, false]);
  });

  it("the error line shows the store's text as it is, not looked up in the string table", () => {
    const { auth } = signInScreen();
    act(() => runInAction(() => (auth.error = 'auth.signIn')));
    expect(screen.getByRole('alert').textContent).toBe('auth.signIn');
  });
});

describe('sign-in screen: region', () => {
  it('lists the regions in configuration order by display name, else name', () => {
    signInScreen();
    const select = screen.getByRole('combobox', { name: 'Region' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['ap-southeast-2', 'Australia'],
      ['us-west-2', 'pdx'],
      ['eu-west-2', 'Europe'],
    ]);
    expect(select.value).toBe('ap-southeast-2');
  });

  it('a change during the code step signs out: the address step returns with the address kept', async () => {
    const { regions, gateway: g } = signInScreen();
    await typeAddressAndEnter();
    fireEvent.change(screen.getByLabelText('One-time code'), { target: { value: '42' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Region' }), { target: { value: 'eu-west-2' } });
    await settle();
    expect(g.signOut).toHaveBeenCalledTimes(1);
    expect(regions.currentRegionCode).toBe('eu-west-2');
    expect((screen.getByRole('combobox', { name: 'Region' }) as HTMLSelectElement).value).toBe('eu-west-2');
    expect(screen.getByTestId('auth-screen').getAttribute('data-step')).toBe('address');
    expect(screen.queryByLabelText('One-time code')).toBeNull();
    expect(emailField()).toMatchObject({ value: ADDRESS, disabled: false });
    expect(screen.getByTestId('auth-submit')).toBeTruthy();
  });

  it('a refused change keeps the region shown, and its failure goes nowhere else', async () => {
    const { regions } = signInScreen({ signOut: () => Promise.reject(new Error('offline')) });
    vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    fireEvent.change(screen.getByRole('combobox', { name: 'Region' }), { target: { value: 'us-west-2' } });
    await settle();
    expect(regions.currentRegionCode).toBe('ap-southeast-2');
    expect((screen.getByRole('combobox', { name: 'Region' }) as HTMLSelectElement).value).toBe(
      'ap-southeast-2',
    );
  });
});

describe('sign-in screen: what it keeps', () => {
  it('a new screen starts empty', async () => {
    const { view, auth, regions } = signInScreen();
    await typeAddressAndEnter();
    view.unmount();
    act(() => auth.reset());
    render(<AuthScreen authStore={auth} regionStore={regions} windowApi={windowApi} />);
    expect(emailField().value).toBe('');
  });

  it('stores nothing, calls nothing native and logs nothing through a password sign-in', async () => {
    platform = installFakePlatform();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const logged = (['trace', 'debug', 'info', 'warn', 'error'] as const).map((level) =>
      vi.spyOn(logger, level),
    );
    const consoleCalls = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
      vi.spyOn(console, level),
    );
    const { auth } = signInScreen({ checkUserExists: async () => ({ userExists: true, hasPassword: true }) });
    await typeAddressAndEnter();
    const password = screen.getByLabelText('Password');
    fireEvent.change(password, { target: { value: 'correct horse' } });
    enter(password);
    await settle();
    expect(auth.isAuthenticated).toBe(true);
    expect(setItem).not.toHaveBeenCalled();
    expect(platform.calls).toEqual([]);
    for (const spy of [...logged, ...consoleCalls]) expect(spy).not.toHaveBeenCalled();
  });
});

describe('drag strip', () => {
  it.each([
    ['prod', null],
    ['dev', 'dev'],
    ['beta', 'beta'],
    [undefined, null],
  ])('environment %s: badge %s', (environment, badge) => {
    render(<AuthDragStrip environment={environment} windowApi={windowApi} />);
    const strip = screen.getByTestId('auth-drag-strip');
    expect(strip.hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    expect(within(strip).getByRole('button', { name: 'Close to tray' })).toBeTruthy();
    expect(
      within(strip)
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Minimize', 'Maximize', 'Close to tray']);
    const shown = strip.querySelector('.auth-env-badge');
    expect(shown?.textContent ?? null).toBe(badge);
    if (badge) {
      expect(shown?.getAttribute('aria-label')).toBe(`Current environment: ${badge}`);
      expect(shown?.hasAttribute(NO_DRAG_ATTRIBUTE)).toBe(true);
    }
  });

  it("heads the sign-in screen with the region store's environment", () => {
    signInScreen({}, 'dev');
    expect(screen.getByTestId('auth-env-badge').textContent).toBe('dev');
  });
});

describe('host gate', () => {
  const cases: Array<[GateReason, string[]]> = [
    ['beta', ['Beta access is required to host sessions. Contact your admin.']],
    [
      'no-venues',
      ["You don't have any venues assigned yet.", 'Contact an administrator to be assigned to a venue.'],
    ],
    [
      'not-host',
      ['Ask your venue admin to add you as a host, or use the viewer app at https://viewer.example.'],
    ],
  ];
  it.each(cases)('%s', (reason, paragraphs) => {
    const onSignOut = vi.fn();
    render(
      <HostGate
        reason={reason}
        frontendUrl="https://viewer.example"
        onSignOut={onSignOut}
        windowApi={windowApi}
      />,
    );
    const gate = screen.getByTestId('host-gate');
    expect(gate.tagName).toBe('SECTION');
    expect(within(gate).getByRole('region', { name: 'This app is for venue hosts' })).toBeTruthy();
    expect([...gate.querySelectorAll('.ui-panel p')].map((p) => p.textContent)).toEqual(paragraphs);
    expect(gate.querySelector('.auth-env-badge')).toBeNull();
    expect(within(gate).getByTestId('auth-drag-strip')).toBeTruthy();
    fireEvent.click(within(gate).getByRole('button', { name: 'Sign out' }));
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  it('draws nothing for "ok", and names the built-in viewer app when the region has none', () => {
    const { container } = render(<HostGate reason="ok" onSignOut={() => undefined} windowApi={windowApi} />);
    expect(container.innerHTML).toBe('');
    cleanup();
    render(<HostGate reason="not-host" frontendUrl="" onSignOut={() => undefined} windowApi={windowApi} />);
    expect(screen.getByTestId('host-gate-body').textContent).toContain('https://live.parlino.app.');
  });

  it('a refused sign-out leaves no unhandled failure', async () => {
    const onSignOut = vi.fn(() => Promise.reject(new Error('revoke failed')));
    render(<HostGate reason="not-host" onSignOut={onSignOut} windowApi={windowApi} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await settle();
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});

describe('session-expired dialog', () => {
  it('is a modal dialog in the page: Escape does nothing, its button is a plain one', () => {
    const onSignInAgain = vi.fn();
    render(<SessionExpired onSignInAgain={onSignInAgain} />);
    const dialog = screen.getByRole('dialog', { name: 'Session Expired' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.classList.contains('session-expired')).toBe(true);
    expect(
      within(dialog).getByText(
        'Your session has expired for security reasons. Please sign in again to continue.',
      ),
    ).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBe(dialog);
    expect(document.body.querySelector('.ui-dialog')).toBeNull();
    const button = within(dialog).getByRole('button', { name: 'Sign in again' });
    expect(button.className).toBe('');
    fireEvent.click(button);
    expect(onSignInAgain).toHaveBeenCalledTimes(1);
  });
});

describe('full-screen area', () => {
  type Row = { expired: boolean; checking: boolean; signedIn: boolean; reason: GateReason };
  const cases: Array<[string, Row, string]> = [
    [
      'expiry comes first',
      { expired: true, checking: true, signedIn: true, reason: 'not-host' },
      'session-expired',
    ],
    [
      'then the check',
      { expired: false, checking: true, signedIn: true, reason: 'not-host' },
      'checking-session',
    ],
    ['then the gate', { expired: false, checking: false, signedIn: true, reason: 'no-venues' }, 'host-gate'],
    [
      'else the sign-in screen',
      { expired: false, checking: false, signedIn: false, reason: 'not-host' },
      'auth-screen',
    ],
  ];
  it.each(cases)('%s', (_name, row, shown) => {
    const auth = new AuthStore(gateway());
    runInAction(() => {
      auth.reset();
      auth.sessionExpired = row.expired;
      auth.isAuthenticated = row.signedIn;
    });
    render(
      <FullScreenArea
        auth={auth}
        regions={regionStore(auth)}
        checking={row.checking}
        reason={row.reason}
        onSignOut={() => undefined}
        windowApi={windowApi}
      />,
    );
    const main = screen.getByRole('main');
    expect(main.className).toBe('control-panel-content control-panel-content--fullscreen');
    expect(main.children).toHaveLength(1);
    expect(main.children[0]?.getAttribute('data-testid')).toBe(shown);
    if (shown === 'checking-session') {
      expect(main.children[0]?.tagName).toBe('P');
      expect(main.textContent).toBe('Checking session…');
      expect(main.querySelector('.auth-drag-strip, .titlebar-controls')).toBeNull();
    }
  });
});
