import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { HostStore, type HostedSessionRow, type HostStoreGateway } from '../../foundation/stores/hostStore';
import { flush } from '../../foundation/stores/testing';
import { HostedSessionList, type HostedSessionListProps } from './HostedSessionList';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const row = (
  sessionId: string,
  sessionStatus: string,
  extra: Partial<HostedSessionRow> = {},
): HostedSessionRow => ({
  sessionId,
  sessionName: `Service ${sessionId}`,
  sessionStatus,
  ...extra,
});

function mount(rows: HostedSessionRow[], props: Partial<HostedSessionListProps> = {}) {
  const gateway = {
    getMyHostedSessions: vi.fn(async () => ({ sessions: rows, hasMore: false })),
  } as unknown as HostStoreGateway;
  const host = new HostStore({ gateway, liveSession: { applySessionStart: () => {} } });
  const actions = { onOpen: vi.fn(), onTakeOver: vi.fn(), onJoinAsHostViewer: vi.fn(), onTakeBack: vi.fn() };
  render(
    <HostedSessionList
      host={host}
      hostViewerAvailable={false}
      onCreateSession={() => {}}
      {...actions}
      {...props}
    />,
  );
  return { actions, gateway };
}

const rowOf = (sessionId: string) =>
  document.querySelector<HTMLElement>(`[data-testid="hosted-session-row"][data-session-id="${sessionId}"]`)!;
const buttonsOf = (el: HTMLElement) =>
  within(el)
    .queryAllByRole('button')
    .map((b) => [b.getAttribute('aria-label'), (b as HTMLButtonElement).disabled]);

describe('HostedSessionList rows', () => {
  it.each<[string, string, boolean, string, string, (string | boolean | null)[][]]>([
    ['a terminated session', 'TERMINATED', false, 'neutral', 'Terminated', []],
    ['a created session', 'CREATED', false, 'info', 'Created', [['Open Service s1', false]]],
    ['a status the list does not know', 'PAUSED', false, 'neutral', 'PAUSED', [['Open Service s1', false]]],
    [
      'a live session without the host-viewer capability',
      'ACTIVE',
      false,
      'live',
      'Active',
      [
        ['Take over Service s1', false],
        ['Join as Host Viewer Service s1', true],
      ],
    ],
    [
      'a live session with the host-viewer capability',
      'ACTIVE',
      true,
      'live',
      'Active',
      [
        ['Take over Service s1', false],
        ['Join as Host Viewer Service s1', false],
      ],
    ],
  ])('%s: badge and actions', async (_name, status, available, tone, text, buttons) => {
    mount([row('s1', status, { venueName: 'Grace Hall' })], { hostViewerAvailable: available });
    await act(() => flush());
    const el = rowOf('s1');
    const badge = within(el).getByTestId('session-status-badge');
    expect([badge.closest('.ui-badge')!.getAttribute('data-tone'), badge.textContent]).toEqual([tone, text]);
    expect(el.querySelector('.ui-list-subtitle')?.textContent).toBe('Grace Hall');
    expect(buttonsOf(el)).toEqual(buttons);
    const note = el.querySelector('#host-viewer-unavailable-s1');
    expect(note?.textContent ?? null).toBe(
      status === 'ACTIVE' && !available ? 'Not available in this environment' : null,
    );
  });

  it('names the note as the disabled button description and reports each press with the session id', async () => {
    const { actions } = mount([row('live-1', 'ACTIVE'), row('new-1', 'CREATED'), row('odd-1', 'ARCHIVED')]);
    await act(() => flush());
    const join = screen.getByRole('button', { name: 'Join as Host Viewer Service live-1' });
    expect(join.getAttribute('aria-describedby')).toBe('host-viewer-unavailable-live-1');
    expect(document.getElementById('host-viewer-unavailable-live-1')?.className).toBe('ui-list-meta');
    fireEvent.click(join);
    fireEvent.click(screen.getByRole('button', { name: 'Take over Service live-1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open Service new-1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open Service odd-1' }));
    expect(actions.onJoinAsHostViewer).not.toHaveBeenCalled();
    expect(actions.onTakeOver.mock.calls).toEqual([['live-1']]);
    expect(actions.onOpen.mock.calls).toEqual([['new-1'], ['odd-1']]);
  });

  it('shows the empty state without rows', async () => {
    mount([]);
    await act(() => flush());
    expect(document.querySelector('.empty-state h3')?.textContent).toBe('No sessions yet');
    expect(document.querySelector('.ui-list')).toBeNull();
  });
});

describe('HostedSessionList header and notice', () => {
  it.each([
    ['with a name', { welcomeName: 'Ada' }, 'Welcome back, Ada'],
    ['without a name', {}, 'Welcome back'],
  ])('welcomes %s', (_name, props, text) => {
    mount([], props);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(text);
  });

  it('shows the displaced notice above the filters only while a name is given, and takes back', () => {
    mount([]);
    expect(screen.queryByRole('status')).toBeNull();
    cleanup();
    const { actions } = mount([], { displacedSessionName: 'Sunday service' });
    const notice = screen.getByRole('status');
    expect(notice.textContent).toContain('Sunday service was taken over elsewhere — take back?');
    const toolbar = screen.getByRole('toolbar', { name: 'Session filters' });
    expect(notice.compareDocumentPosition(toolbar) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(within(notice).getByRole('button', { name: 'Take back' }));
    expect(actions.onTakeBack).toHaveBeenCalledTimes(1);
  });

  it('marks the chosen filters and asks again at each change', async () => {
    const { gateway } = mount([]);
    await act(() => flush());
    const pressed = () =>
      screen
        .getAllByRole('button', { pressed: true })
        .map((b) => b.textContent)
        .join(' + ');
    expect(pressed()).toBe('Active + This week');
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    fireEvent.click(screen.getByRole('button', { name: 'All time' }));
    await act(() => flush());
    expect(pressed()).toBe('All + All time');
    expect(screen.getByRole('button', { name: 'All' }).getAttribute('data-variant')).toBe('primary');
    expect(screen.getByRole('button', { name: 'Active' }).getAttribute('data-variant')).toBe('secondary');
    expect((gateway.getMyHostedSessions as ReturnType<typeof vi.fn>).mock.calls).toEqual([
      ['ACTIVE', 'THIS_WEEK', 20],
      [null, 'THIS_WEEK', 20],
      [null, 'ALL_TIME', 20],
    ]);
  });
});
