import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n, i18nSetup } from '../foundation/i18n';
import { notifyOpenSettingsRequested } from '../foundation/openSettings';
import { flush } from '../foundation/stores/testing';
import type { SessionPipeline } from '../live/lifecycle';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import ControlPanel, { type ControlPanelProps } from './ControlPanel';
import { controlPanelFixture, FakePipeline, signIn, type ControlPanelFixture } from './testing';

beforeAll(() => i18nSetup);

let platform: FakePlatform | null = null;
afterEach(() => {
  cleanup();
  platform?.uninstall();
  platform = null;
});

function mount(fixture: ControlPanelFixture, props: Partial<ControlPanelProps> = {}) {
  const { calls: _c, pipeline: _p, ...stores } = fixture;
  const view = render(<ControlPanel {...stores} {...props} />);
  return {
    ...view,
    rerender: (next: Partial<ControlPanelProps> = props) =>
      view.rerender(<ControlPanel {...stores} {...next} />),
  };
}

const shell = () => document.querySelector('[data-testid="app-shell"]');

describe('ControlPanel quit handling', () => {
  it("quits at once on the tray's Quit while no session is hosted here", async () => {
    platform = installFakePlatform();
    mount(controlPanelFixture());
    await vi.waitFor(() => {
      platform!.emit('quit-requested', null);
      expect(platform!.callsOf('exit_app')).not.toHaveLength(0);
    });
  });

  it('opens the quit dialog while its own lifecycle hosts a session here, above the sign-in area', async () => {
    platform = installFakePlatform();
    const lifecycle = new FakePipeline().own('s1') as unknown as SessionPipeline;
    mount(controlPanelFixture(), { lifecycle });
    await vi.waitFor(() => {
      act(() => platform!.emit('quit-requested', null));
      expect(screen.getByRole('dialog', { name: 'Quit with live sessions?' }).textContent).toContain(
        '1 session(s) are live.',
      );
    });
    expect(platform.callsOf('exit_app')).toHaveLength(0);
    expect(shell()).toBeNull();
  });
});

describe('ControlPanel screens', () => {
  it('opens settings when the tray asks, also before sign-in, and keeps it as the first view after', async () => {
    const fixture = controlPanelFixture();
    mount(fixture);
    act(() => notifyOpenSettingsRequested());
    expect(shell()).toBeNull();
    signIn(fixture);
    await act(() => flush());
    expect(shell()).not.toBeNull();
    expect(screen.getByTestId('settings-view')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe('page');
  });

  it('shows a selected session again after a visit to settings, through the rail or the chip', async () => {
    for (const back of ['rail', 'chip'] as const) {
      const fixture = controlPanelFixture();
      signIn(fixture);
      mount(fixture);
      await act(() => flush());
      act(() => fixture.selection.select({ sessionId: 's1', sessionName: 'Morning' }));
      act(() => notifyOpenSettingsRequested());
      expect(screen.getByTestId('settings-view')).toBeTruthy();
      const chip = screen.getByText('Session Morning (loaded)');
      fireEvent.click(back === 'rail' ? screen.getByRole('button', { name: 'Sessions' }) : chip);
      expect(screen.getByTestId('session-workspace').getAttribute('data-session-id')).toBe('s1');
      cleanup();
    }
  });

  it('shows the sessions home with the notice while nothing is selected', async () => {
    const fixture = controlPanelFixture();
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    const home = screen.getByTestId('sessions-workspace');
    expect(within(home).getByTestId('hosted-session-list')).toBeTruthy();
    expect(within(home).queryByRole('status')).toBeNull();
  });
});

/** The row of the window-state table the page shows. */
function windowState(): string {
  if (document.querySelector('.session-expired')) return 'expired';
  if (shell()) return 'shell';
  const gate = document.querySelector<HTMLElement>('[data-testid="host-gate"]');
  if (gate) return `gate:${gate.dataset.reason}`;
  if (document.querySelector('.auth-screen')) return 'sign-in';
  const line = document.querySelector('.control-panel-content--fullscreen > p');
  return line?.textContent === 'Checking session…' ? 'checking' : 'nothing';
}

describe('ControlPanel window states', () => {
  type Setup = (f: ControlPanelFixture) => void;
  const profile = (f: ControlPanelFixture, value: Partial<typeof f.user.profile> | null, error = '') =>
    runInAction(() => {
      f.user.profile = value as never;
      f.user.error = error;
      f.user.isLoading = false;
    });
  it.each<[string, boolean | null, Setup, string]>([
    ['before the stored sign-in is checked', null, () => undefined, 'checking'],
    ['signed out', false, () => undefined, 'sign-in'],
    ['signed in while the profile has neither arrived nor failed', true, (f) => profile(f, null), 'checking'],
    [
      'signed in while the profile loads',
      true,
      (f) => runInAction(() => (f.user.isLoading = true)),
      'checking',
    ],
    [
      'signed in while the venues load',
      true,
      (f) => runInAction(() => (f.host.bootstrapLoading = true)),
      'checking',
    ],
    [
      'after a failed profile fetch',
      true,
      (f) => profile(f, null, 'Failed to fetch profile'),
      'gate:not-host',
    ],
    ['for a host without venues', true, (f) => runInAction(() => (f.host.venues = [])), 'gate:no-venues'],
    [
      'in the beta environment without beta access',
      true,
      (f) => runInAction(() => (f.regions.config = { ...f.regions.config, environment: 'beta' })),
      'gate:beta',
    ],
    ['for a host with a venue', true, () => undefined, 'shell'],
    ['once the sign-in expired', true, (f) => f.auth.markSessionExpired(), 'expired'],
  ])('%s', async (_name, signedIn, setup, expected) => {
    const fixture = controlPanelFixture();
    if (signedIn !== null) signIn(fixture, signedIn);
    mount(fixture);
    await act(() => flush());
    act(() => setup(fixture));
    expect(windowState()).toBe(expected);
  });

  it('shows the host gate, with its way out, when the signed-in host has no profile', async () => {
    const fixture = controlPanelFixture({ profile: null });
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    expect(windowState()).toBe('gate:not-host');
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeTruthy();
  });

  it('fetches the profile and venues at mount and at every sign-in', async () => {
    const fixture = controlPanelFixture();
    mount(fixture);
    await act(() => flush());
    const fetches = () => fixture.calls.filter((c) => c === 'getMyProfile' || c === 'getMyHostVenues').length;
    expect(fetches()).toBe(2);
    act(() => signIn(fixture));
    await act(() => flush());
    act(() => signIn(fixture, false));
    act(() => signIn(fixture));
    await act(() => flush());
    expect(fetches()).toBe(6);
  });

  it('hydrates overlays at mount only when no session is selected', async () => {
    const idle = controlPanelFixture();
    mount(idle);
    expect(idle.calls).toContain('hydrate');
    cleanup();
    const open = controlPanelFixture();
    open.selection.select({ sessionId: 's1', sessionName: 's1' });
    mount(open);
    expect(open.calls).not.toContain('hydrate');
  });
});

describe('ControlPanel sign-out', () => {
  it('resets the profile, host and selection also when the sign-out call fails', async () => {
    const fixture = controlPanelFixture({ profile: { cognitoUsername: 'u1', canHost: false } });
    fixture.auth.setGateway({
      ...fixture.auth.gateway,
      signOut: async () => {
        throw new Error('identity service down');
      },
    });
    signIn(fixture);
    fixture.selection.select({ sessionId: 's1', sessionName: 's1' });
    mount(fixture);
    await act(() => flush());
    expect(windowState()).toBe('gate:not-host');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await act(() => flush());
    expect(windowState()).toBe('sign-in');
    expect([fixture.user.profile, fixture.host.venues, fixture.selection.selectedSession]).toEqual([
      null,
      [],
      null,
    ]);
  });
});

describe('ControlPanel runners', () => {
  function counted() {
    const schedule = { starts: [] as string[], stops: 0 };
    const deadline = { starts: 0, stops: 0 };
    return {
      schedule,
      deadline,
      props: {
        startScheduleRunner: (scope: { environment: string; region: string; userId: string }) => {
          schedule.starts.push(`${scope.environment}/${scope.region}/${scope.userId}`);
          return () => void (schedule.stops += 1);
        },
        startAlarmRunner: (group: string) => {
          if (group === 'session-deadline') deadline.starts += 1;
          return () => void (deadline.stops += 1);
        },
      },
    };
  }

  it('start once per scope and language, whatever re-renders, and stop without a user and at unmount', async () => {
    const fixture = controlPanelFixture();
    const runners = counted();
    signIn(fixture);
    const view = mount(fixture, runners.props);
    await act(() => flush());
    const code = fixture.regions.currentRegionCode;
    const env = fixture.regions.environment;
    expect(runners.schedule.starts).toEqual([`${env}/${code}/host-1`]);
    expect(runners.deadline.starts).toBe(1);

    // Re-renders: new property objects, alerts, a selection, another view.
    view.rerender({ ...runners.props });
    act(() => fixture.alerts.push('hello'));
    act(() => fixture.selection.select({ sessionId: 's1', sessionName: 's1' }));
    act(() => notifyOpenSettingsRequested());
    await act(() => flush());
    expect([runners.schedule.starts.length, runners.deadline.starts]).toEqual([1, 1]);

    act(() => runInAction(() => (fixture.regions.currentRegionCode = 'sa-east-1')));
    await act(() => flush());
    act(() =>
      runInAction(() => (fixture.user.profile = { ...fixture.user.profile!, cognitoUsername: 'host-2' })),
    );
    await act(() => flush());
    await act(async () => {
      await i18n.changeLanguage('de');
    });
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(runners.schedule.starts).toEqual([
      `${env}/${code}/host-1`,
      `${env}/sa-east-1/host-1`,
      `${env}/sa-east-1/host-2`,
      `${env}/sa-east-1/host-2`,
      `${env}/sa-east-1/host-2`,
    ]);
    expect(runners.deadline.starts).toBe(5);
    expect([runners.schedule.stops, runners.deadline.stops]).toEqual([4, 4]);

    act(() => fixture.user.reset());
    expect([runners.schedule.stops, runners.deadline.stops]).toEqual([5, 5]);
    act(() => runInAction(() => (fixture.user.profile = { cognitoUsername: 'host-2', canHost: true })));
    view.unmount();
    expect([runners.schedule.starts.length, runners.deadline.starts]).toEqual([6, 6]);
    expect([runners.schedule.stops, runners.deadline.stops]).toEqual([6, 6]);
  });
});

describe('ControlPanel session selection', () => {
  it('reads "(running)" for a host-viewer selection until its heartbeat is rejected, then clears it', async () => {
    const fixture = controlPanelFixture();
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    act(() => fixture.selection.select({ sessionId: 'hv', sessionName: 'Watch', mode: 'host-viewer' }));
    expect(screen.getByTestId('host-viewer-workspace')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Session Watch (running)' })).toBeTruthy();
    act(() => runInAction(() => (fixture.hostViewer.disconnected = true)));
    expect(fixture.selection.selectedSession).toBeNull();
    expect(screen.getByTestId('sessions-workspace')).toBeTruthy();
    expect(document.querySelector('.app-shell-session-chip')).toBeNull();
  });

  it.each([
    ['idle', 'loaded'],
    ['ended', 'loaded'],
    ['starting', 'running'],
    ['live', 'running'],
    ['audio-failed', 'running'],
  ] as const)('reads the chip of a host session in phase %s as %s', async (phase, word) => {
    const fixture = controlPanelFixture();
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    act(() => {
      runInAction(() => (fixture.pipeline('s1').status = { ...fixture.pipeline('s1').status, phase }));
      fixture.selection.select({ sessionId: 's1', sessionName: 'Morning' });
    });
    const chip = screen.getByRole('button', { name: `Session Morning (${word})` });
    expect(chip.getAttribute('data-tone')).toBe(word === 'running' ? 'live' : 'info');
  });

  it('hides the takeover wait dialog as soon as a session is selected', async () => {
    const fixture = controlPanelFixture({
      hostedSessions: [{ sessionId: 'other', sessionName: 'Other', sessionStatus: 'ACTIVE', venueId: 'v1' }],
    });
    const waiting = {
      isDisplaced: false,
      displacedSessionId: null,
      isHeartbeatRejected: false,
      connectionId: null,
      initConnectionId: () => 'c1',
      waitForTakeover: () => new Promise(() => undefined),
      cancelTakeover: () => undefined,
    };
    signIn(fixture);
    mount(fixture, { session: waiting as never });
    await act(() => flush());
    fireEvent.click(await screen.findByRole('button', { name: 'Take over Other' }));
    expect(screen.getByRole('dialog', { name: 'Take over session' })).toBeTruthy();
    act(() => fixture.selection.select({ sessionId: 's9', sessionName: 'Scheduled' }));
    expect(screen.queryByRole('dialog', { name: 'Take over session' })).toBeNull();
  });

  it('refuses a takeover with the notice while this computer hosts another session', async () => {
    const fixture = controlPanelFixture({
      hostedSessions: [{ sessionId: 'other', sessionName: 'Other', sessionStatus: 'ACTIVE', venueId: 'v1' }],
    });
    fixture.pipeline('mine').own('mine');
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    fireEvent.click(await screen.findByRole('button', { name: 'Take over Other' }));
    expect(screen.getByRole('status').textContent).toBe('This computer is already running another session');
    expect(screen.queryByRole('dialog', { name: 'Take over session' })).toBeNull();
  });
});

describe('ControlPanel dialogs', () => {
  it('shows the deadline warning with the quit dialog, and keeps it over the sign-in area', async () => {
    platform = installFakePlatform();
    const fixture = controlPanelFixture();
    fixture.pipeline('s1').own('s1');
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    act(() => {
      fixture.deadlines.track({
        sessionId: 's1',
        sessionName: 'Morning',
        environment: 'dev',
        region: fixture.regions.currentRegionCode,
        userId: 'host-1',
        endsAt: Date.now() + 10 * 60_000,
      });
      fixture.deadlines.openWarning('s1');
    });
    await vi.waitFor(() => {
      act(() => platform!.emit('quit-requested', null));
      expect(screen.getByRole('dialog', { name: 'Quit with live sessions?' })).toBeTruthy();
    });
    expect(screen.getByRole('dialog', { name: 'Session ending soon' })).toBeTruthy();
    await act(() => fixture.auth.signOut());
    expect(windowState()).toBe('sign-in');
    expect(screen.getByRole('dialog', { name: 'Session ending soon' })).toBeTruthy();
  });
});

describe('ControlPanel host-viewer mode', () => {
  const live = [{ sessionId: 'hv', sessionName: 'Sunday live', sessionStatus: 'ACTIVE', venueId: 'v1' }];
  const capable = (fixture: ControlPanelFixture) =>
    runInAction(() => {
      fixture.regions.config = {
        ...fixture.regions.config,
        capabilities: { ...fixture.regions.config.capabilities, hostMonitorOutputs: true },
      };
    });

  async function viewing(answers: Parameters<typeof controlPanelFixture>[0] = {}) {
    const fixture = controlPanelFixture({ hostedSessions: live, ...answers });
    capable(fixture);
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    fireEvent.click(await screen.findByRole('button', { name: 'Join as Host Viewer Sunday live' }));
    await act(() => flush());
    return fixture;
  }

  const leaves = (fixture: ControlPanelFixture) => fixture.calls.filter((call) => call.startsWith('leave'));

  it('joins from the list in the first language and shows the workspace; Back with a failing leave returns', async () => {
    const fixture = await viewing({ viewerLeave: async () => Promise.reject(new Error('offline')) });
    expect(fixture.calls).toContain('join hv en');
    expect(fixture.selection.selectedSession).toEqual({
      sessionId: 'hv',
      sessionName: 'Sunday live',
      venueId: 'v1',
      mode: 'host-viewer',
    });
    const workspace = screen.getByTestId('host-viewer-workspace');
    expect(within(workspace).getByText('Session: Sunday live')).toBeTruthy();
    fireEvent.click(within(workspace).getByRole('button', { name: 'Back' }));
    await act(() => flush());
    expect(screen.getByTestId('sessions-workspace')).toBeTruthy();
    expect([leaves(fixture), fixture.hostViewer.sessionId]).toEqual([['leave hv'], null]);
  });

  it.each<[string, (fixture: ControlPanelFixture) => void]>([
    ['a reset', (f) => f.selection.reset()],
    ['another session opened', (f) => f.selection.select({ sessionId: 's2', sessionName: 'Other' })],
    ['the sign-in expiring', (f) => f.auth.markSessionExpired()],
  ])('leaves the viewer connection on %s', async (_name, move) => {
    const fixture = await viewing();
    act(() => move(fixture));
    await act(() => flush());
    expect([leaves(fixture), fixture.hostViewer.sessionId]).toEqual([['leave hv'], null]);
  });

  it('signs out at once while the service has not answered the leave of the viewer connection', async () => {
    const fixture = controlPanelFixture({
      profile: { cognitoUsername: 'u1', canHost: false },
      viewerLeave: () => new Promise(() => undefined),
    });
    fixture.auth.setGateway({
      ...fixture.auth.gateway,
      signOut: async () => void fixture.calls.push('signOut'),
    });
    signIn(fixture);
    mount(fixture);
    await act(() => flush());
    await fixture.hostViewer.join('hv', 'en');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await act(() => flush());
    expect(fixture.calls.filter((c) => c === 'signOut' || c.startsWith('leave'))).toEqual([
      'leave hv',
      'signOut',
    ]);
    expect([windowState(), fixture.hostViewer.sessionId]).toEqual(['sign-in', null]);
  });
});
