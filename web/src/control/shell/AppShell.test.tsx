import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import type { AlertItem } from '../../foundation/stores/alertsStore';
import { AppShell, type AppShellProps } from './AppShell';
import type { NavigationId } from './navigation';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const message = (id: string, text: string): AlertItem => ({ id, message: text, createdAt: 0 });

function Harness({ initial, ...props }: Partial<AppShellProps> & { initial: AlertItem[] }) {
  const [messages, setMessages] = useState(initial);
  return (
    <AppShell
      activeView="sessions"
      onViewChange={() => undefined}
      environment="dev"
      obsServerUrl="http://127.0.0.1:4984"
      alertsCount={messages.length}
      messages={messages}
      onDismissMessage={(id) => setMessages((all) => all.filter((m) => m.id !== id))}
      sessionStatus={null}
      onOpenSession={() => undefined}
      {...props}
    >
      <p>content</p>
    </AppShell>
  );
}

const bell = () => screen.getByTestId('app-shell-bell');
const panel = () => screen.queryByRole('dialog', { name: 'Messages' });

describe('AppShell messages', () => {
  it('shows "0" and the empty text with no alerts', () => {
    render(<Harness initial={[]} />);
    expect(bell().textContent).toBe('0');
    expect(bell().getAttribute('aria-label')).toBe('Messages (0 unread)');
    expect(bell().getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(bell());
    expect(bell().getAttribute('aria-expanded')).toBe('true');
    expect(panel()!.textContent).toBe(
      'Connection and session alerts appear here when something needs attention.',
    );
  });

  it('lists the messages in the order given and stays open when the last one is dismissed', () => {
    render(<Harness initial={[message('b', 'Newer'), message('a', 'Older')]} />);
    fireEvent.click(bell());
    expect(
      within(panel()!)
        .getAllByTestId('app-shell-message')
        .map((row) => row.firstChild?.textContent),
    ).toEqual(['Newer', 'Older']);
    for (const row of within(panel()!).getAllByRole('button', { name: 'Dismiss' })) fireEvent.click(row);
    expect(panel()!.textContent).toContain('Connection and session alerts appear here');
    expect(screen.getByText('Alerts: 0')).toBeTruthy();
    // Only the bell closes it.
    fireEvent.keyDown(panel()!, { key: 'Escape' });
    fireEvent.mouseDown(document.body);
    fireEvent.click(screen.getByText('content'));
    expect(panel()).not.toBeNull();
    fireEvent.click(bell());
    expect(panel()).toBeNull();
  });

  it('offers no dismiss button without a dismiss handler', () => {
    render(<Harness initial={[message('a', 'Only')]} onDismissMessage={undefined} />);
    fireEvent.click(bell());
    expect(within(panel()!).queryByRole('button')).toBeNull();
  });
});

describe('AppShell frame', () => {
  it('marks the active view and reports every press, also of the active entry', () => {
    const pressed: NavigationId[] = [];
    render(<Harness initial={[]} activeView="reports" onViewChange={(id) => pressed.push(id)} />);
    const rail = screen.getByRole('navigation', { name: 'Primary sections' });
    const buttons = within(rail).getAllByRole('button');
    expect(
      buttons.map((b) => [b.textContent, b.getAttribute('aria-current'), b.getAttribute('title')]),
    ).toEqual([
      ['Sessions', null, 'Sessions'],
      ['Schedules', null, 'Schedules'],
      ['Reports', 'page', 'Reports'],
      ['Settings', null, 'Settings'],
    ]);
    for (const button of buttons) fireEvent.click(button);
    expect(pressed).toEqual(['sessions', 'schedules', 'reports', 'settings']);
    expect(within(rail).getByText('dev · v0.1.0')).toBeTruthy();
    const status = screen.getByRole('contentinfo', { name: 'Application status strip' });
    expect(status.textContent).toBe('OBS server: http://127.0.0.1:4984Alerts: 0');
  });

  it.each([
    [{ name: 'Morning', live: true }, 'Session Morning (running)', 'live', 'live'],
    [{ name: 'Morning', live: false }, 'Session Morning (loaded)', 'info', 'idle'],
  ])('shows the session chip for %o', (sessionStatus, text, tone, dot) => {
    let opened = 0;
    render(<Harness initial={[]} sessionStatus={sessionStatus} onOpenSession={() => (opened += 1)} />);
    const chip = screen.getByRole('button', { name: text });
    expect(chip.classList.contains('app-shell-session-chip')).toBe(true);
    expect(chip.getAttribute('data-tone')).toBe(tone);
    expect(within(chip).getByTestId('status-dot').getAttribute('data-state')).toBe(dot);
    fireEvent.click(chip);
    expect(opened).toBe(1);
  });

  it('shows no chip without a session', () => {
    const { container } = render(<Harness initial={[]} />);
    expect(container.querySelector('.app-shell-session-chip')).toBeNull();
  });
});
