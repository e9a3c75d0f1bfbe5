import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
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
