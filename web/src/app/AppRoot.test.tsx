import { act, cleanup, render, screen } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { AuthStore } from '../foundation/auth';
import { i18nSetup } from '../foundation/i18n';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import ControlPanel from '../control/ControlPanel';
import { AppRoot, isVezororWindowQuery } from './AppRoot';
import { notifyOpenSettingsRequested } from '../foundation/openSettings';

beforeAll(() => i18nSetup);

let platform: FakePlatform | null = null;
afterEach(() => {
  cleanup();
  platform?.uninstall();
  platform = null;
  window.history.replaceState(null, '', '/');
});

describe('AppRoot', () => {
  it.each([
    ['?window=vezoror&vezororId=o1&sessionId=s1', '.vezoror-window'],
    ['?window=Vezoror', '.control-panel'],
    ['?window=qr', '.control-panel'],
    ['', '.control-panel'],
  ])('%s shows %s', async (search, selector) => {
    window.history.replaceState(null, '', `/${search}`);
    const { container } = render(<AppRoot />);
    await vi.waitFor(() => expect(container.querySelector(selector)).not.toBeNull());
    expect(isVezororWindowQuery(search)).toBe(selector === '.vezoror-window');
  });
});

describe('ControlPanel', () => {
  it('shows the session check until the stored sign-in is checked, then the outcome', async () => {
    const auth = new AuthStore();
    render(<ControlPanel auth={auth} />);
    expect(screen.getByText('Checking session…')).toBeTruthy();
    act(() => auth.reset());
    expect(document.querySelector('[data-state="signed-out"]')).not.toBeNull();
    act(() =>
      runInAction(() => {
        auth.isAuthenticated = true;
        auth.user = { userId: 'u1', username: 'host@example.org' };
      }),
    );
    expect(document.querySelector('[data-state="signed-in"]')?.textContent).toBe('host@example.org');
  });

  it('opens its settings view when the tray asks for it', () => {
    render(<ControlPanel auth={new AuthStore()} />);
    expect(document.querySelector('.control-panel')?.getAttribute('data-screen')).toBe('sessions');
    act(() => notifyOpenSettingsRequested());
    expect(document.querySelector('.control-panel')?.getAttribute('data-screen')).toBe('settings');
    expect(screen.getByText('Settings')).toBeTruthy();
  });

  it("quits at once on the tray's Quit while no session is hosted here", async () => {
    platform = installFakePlatform();
    render(<ControlPanel auth={new AuthStore()} />);
    await vi.waitFor(() => {
      platform!.emit('quit-requested', null);
      expect(platform!.callsOf('exit_app')).not.toHaveLength(0);
    });
  });

  it('opens the quit dialog while its own lifecycle hosts a session here', async () => {
    platform = installFakePlatform();
    const lifecycle = {
      hasHostOwnership: true,
      endSession: async () => null,
      exitSession: async () => undefined,
    };
    render(<ControlPanel auth={new AuthStore()} lifecycle={lifecycle} />);
    await vi.waitFor(() => {
      act(() => platform!.emit('quit-requested', null));
      expect(screen.getByRole('dialog', { name: 'Quit with live sessions?' }).textContent).toContain(
        '1 session(s) are live.',
      );
    });
    expect(platform.callsOf('exit_app')).toHaveLength(0);
  });
});
