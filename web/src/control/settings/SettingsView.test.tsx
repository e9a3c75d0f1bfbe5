import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { AlertsStore } from '../../foundation/stores';
import { obsPublisher, type ServerInfo } from '../../vezorors/obsPublisher';
import { KeepScreenOnStore, type KeepScreenOnStatus, type WakeLockAdapter } from './keepScreenOnStore';
import { SettingsView, type SettingsViewProps } from './SettingsView';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

const server = (lanEnabled: boolean): ServerInfo => ({
  displayHost: lanEnabled ? '192.168.1.20' : '127.0.0.1',
  port: 4984,
  lanEnabled,
  lanToken: lanEnabled ? 'tok-9' : null,
});

// The screen reads the page's one publisher; each test gives it a fresh state.
beforeEach(() => {
  obsPublisher.setInvoke(() => Promise.reject('no server'));
  runInAction(() => {
    obsPublisher.lanMode = false;
    obsPublisher.localUrl = '';
    obsPublisher.error = null;
  });
});

function wakeLock(status: KeepScreenOnStatus = 'disabled', errorMessage = ''): KeepScreenOnStore {
  const adapter: WakeLockAdapter = {
    isSupported: status !== 'unsupported',
    request: () => new Promise(() => undefined),
    readPersisted: () => false,
    persist: () => undefined,
  };
  const store = new KeepScreenOnStore(adapter, () => () => undefined);
  runInAction(() => {
    store.status = status;
    store.errorMessage = errorMessage;
    store.isEnabled = status !== 'disabled' && status !== 'unsupported';
  });
  return store;
}

function show(props: Omit<SettingsViewProps, 'alerts'> = {}) {
  const alerts = new AlertsStore({
    randomUUID: (() => {
      let n = 0;
      return () => `a${++n}`;
    })(),
  });
  const given = {
    wakeLock: wakeLock(),
    alerts,
    getAppVersion: vi.fn(() => Promise.resolve('0.1.0')),
    ...props,
  };
  const view = render(<SettingsView {...given} />);
  return { ...given, view };
}

const fieldset = (legend: string) => screen.getByText(legend, { selector: 'legend' }).closest('fieldset')!;
const lanSwitch = () => screen.getByRole('checkbox', { name: 'LAN mode' });
const keepOnSwitch = () => screen.getByRole('checkbox', { name: "Keep this computer's screen on" });

describe('SettingsView layout', () => {
  it('shows the panel, its sections in order, the notes and the version', async () => {
    const onBack = vi.fn();
    show({ onBack });
    await settle();
    const view = screen.getByTestId('settings-view');
    expect(view.tagName).toBe('SECTION');
    const panel = view.querySelector('.ui-panel')!;
    expect(panel.querySelector('.ui-panel-title')?.textContent).toBe('Settings');
    expect(panel.querySelector('.ui-panel-subtitle')?.textContent).toBe(
      'Configure desktop behavior, alerts, and defaults.',
    );
    expect([...view.querySelectorAll('legend')].map((node) => node.textContent)).toEqual([
      'OBS browser source',
      'Session name tags',
      'Microphone',
      'Alerts',
      'Keep screen on',
      'About',
    ]);
    for (const body of view.querySelectorAll('.ui-fieldset-body'))
      expect(body.getAttribute('data-columns')).toBe('1');
    expect(
      within(fieldset('Session name tags')).getByText(
        'These tags expand automatically when a session is created.',
      ),
    );
    expect(within(fieldset('Microphone')).getByText(/^macOS and Windows remember this for a signed app\./));
    expect(screen.getByTestId('settings-app-version').textContent).toBe('Version 0.1.0');

    const back = within(panel.querySelector('.ui-panel-actions') as HTMLElement).getByRole('button');
    expect(back.textContent).toBe('Back to sessions');
    expect([back.getAttribute('data-variant'), back.getAttribute('data-size')]).toEqual(['secondary', 'md']);
    fireEvent.click(back);
    expect(onBack).toHaveBeenCalledOnce();
  });

  it('without onBack has no header button', async () => {
    show();
    await settle();
    expect(screen.queryByRole('button', { name: 'Back to sessions' })).toBeNull();
  });
});

describe('SettingsView version', () => {
  it('hides About while unanswered and when the query fails, and asks again on the next visit', async () => {
    const getAppVersion = vi.fn((): Promise<string> => Promise.reject('app.version failed'));
    const first = show({ getAppVersion });
    expect(screen.queryByText('About')).toBeNull();
    await settle();
    expect(screen.queryByText('About')).toBeNull();
    expect(screen.queryByTestId('settings-app-version')).toBeNull();
    first.view.unmount();
    getAppVersion.mockImplementation(() => Promise.resolve('0.1.0'));
    show({ getAppVersion });
    await settle();
    expect(getAppVersion).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('settings-app-version').textContent).toBe('Version 0.1.0');
  });

  it('drops an answer that comes after the screen was left', async () => {
    let answer: (version: string) => void = () => undefined;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view } = show({ getAppVersion: () => new Promise((resolve) => (answer = resolve)) });
    view.unmount();
    answer('0.1.0');
    await settle();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe('SettingsView alerts', () => {
  it('shows the empty text, lists newest first, takes new alerts at once and dismisses only one', async () => {
    const { alerts } = show();
    const section = fieldset('Alerts');
    expect(section.textContent).toContain(
      'Connection and session alerts appear here when something needs attention.',
    );
    expect(section.querySelector('.settings-alerts-list')).toBeNull();

    act(() => {
      alerts.push('Audio reconnecting');
      alerts.push('Heartbeat lost');
    });
    const items = () =>
      [...section.querySelectorAll('ul.settings-alerts-list > li')].map(
        (item) => item.querySelector('span')?.textContent,
      );
    expect(items()).toEqual(['Heartbeat lost', 'Audio reconnecting']);
    act(() => alerts.push('Session ends in 5 minutes'));
    expect(items()).toEqual(['Session ends in 5 minutes', 'Heartbeat lost', 'Audio reconnecting']);

    const dismiss = within(section).getAllByRole('button', { name: 'Dismiss' })[1]!;
    expect([dismiss.getAttribute('data-variant'), dismiss.getAttribute('data-size')]).toEqual([
      'ghost',
      'sm',
    ]);
    fireEvent.click(dismiss);
    expect(items()).toEqual(['Session ends in 5 minutes', 'Audio reconnecting']);
    expect(alerts.items.map((item) => item.id)).toEqual(['a3', 'a1']);
  });
});

describe('SettingsView LAN mode', () => {
  it('before the server is read: off, enabled, "—" as the address; then follows the publisher', async () => {
    show();
    expect(lanSwitch()).toHaveProperty('checked', false);
    expect(lanSwitch()).toHaveProperty('disabled', false);
    const section = fieldset('OBS browser source');
    expect(within(section).getByText('OBS server: —')).toBeTruthy();
    expect(section.textContent).toContain('LAN mode allows anyone on your local network with the link');

    obsPublisher.setInvoke(() => Promise.resolve(server(true)));
    await act(() => obsPublisher.init());
    expect(lanSwitch()).toHaveProperty('checked', true);
    // The address carries no access token.
    expect(within(section).getByText('OBS server: http://192.168.1.20:4984')).toBeTruthy();
  });

  it('sends the new mode without waiting, and a refusal changes neither the switch nor the line', async () => {
    const calls: unknown[] = [];
    let answer: (info: ServerInfo) => void = () => undefined;
    obsPublisher.setInvoke((name, args) => {
      calls.push([name, args]);
      return name === 'obs_get_server_info'
        ? Promise.resolve(server(true))
        : new Promise<ServerInfo>((resolve) => (answer = resolve));
    });
    await obsPublisher.init();
    show();
    fireEvent.click(lanSwitch());
    expect(calls.at(-1)).toEqual(['obs_set_lan_mode', { enabled: false }]);
    // Until the server answers, the switch shows the server's mode.
    expect(lanSwitch()).toHaveProperty('checked', true);
    expect(lanSwitch()).toHaveProperty('disabled', false);
    await act(async () => answer(server(false)));
    expect(lanSwitch()).toHaveProperty('checked', false);
    expect(screen.getByText('OBS server: http://127.0.0.1:4984')).toBeTruthy();

    obsPublisher.setInvoke(() => Promise.reject('LAN bind failed: address already in use'));
    fireEvent.click(lanSwitch());
    await settle();
    expect(obsPublisher.error).toBe('LAN bind failed: address already in use');
    expect(lanSwitch()).toHaveProperty('checked', false);
    expect(screen.getByText('OBS server: http://127.0.0.1:4984')).toBeTruthy();
    expect(screen.queryByText(/LAN bind failed/)).toBeNull();
  });
});

describe('SettingsView keep screen on', () => {
  it.each<[KeepScreenOnStatus, string, string]>([
    ['active', '', "Active — the screen won't sleep while this window is open."],
    ['inactive', '', 'On, but not holding the screen awake right now.'],
    ['disabled', 'old failure', 'Off — normal screen sleep settings apply.'],
    ['unsupported', '', 'Not supported on this build.'],
    ['error', 'Failed to keep the screen on', "Couldn't keep the screen on: Failed to keep the screen on"],
    ['error', '<b>&amp;</b>', "Couldn't keep the screen on: <b>&amp;</b>"],
  ])('in "%s" (message %j) reads %j', (status, message, caption) => {
    show({ wakeLock: wakeLock(status, message) });
    const section = fieldset('Keep screen on');
    expect(section.querySelector('.ui-switch-field .field-caption')?.textContent).toBe(caption);
    expect(keepOnSwitch()).toHaveProperty('checked', status !== 'disabled' && status !== 'unsupported');
    expect(keepOnSwitch()).toHaveProperty('disabled', status === 'unsupported');
  });

  it('a change toggles the store, and the switch shows the new choice at once', async () => {
    const store = wakeLock('disabled');
    show({ wakeLock: store });
    fireEvent.click(keepOnSwitch());
    expect(store.isEnabled).toBe(true);
    expect(keepOnSwitch()).toHaveProperty('checked', true);
    fireEvent.click(keepOnSwitch());
    await settle();
    expect(store.isEnabled).toBe(false);
    expect(screen.getByText('Off — normal screen sleep settings apply.')).toBeTruthy();
  });
});
