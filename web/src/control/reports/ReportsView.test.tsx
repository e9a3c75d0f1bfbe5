import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n, i18nSetup } from '../../foundation/i18n';
import type { HostedSessionRow } from '../../foundation/stores';
import { ReportsView, type ReportsHost } from './ReportsView';

beforeAll(async () => {
  await i18nSetup;
  await i18n.changeLanguage('en');
});
afterEach(cleanup);

const row = (fields: Partial<HostedSessionRow> & { sessionId: string }): HostedSessionRow => ({
  sessionName: `Name ${fields.sessionId}`,
  sessionStatus: 'TERMINATED',
  venueName: null,
  reportStatus: null,
  ...fields,
});

function fakeHost(sessions: HostedSessionRow[] = [], hasMore = false) {
  const spies = {
    fetchMyHostedSessions: vi.fn(async () => undefined),
    loadMoreHostedSessions: vi.fn(async () => undefined),
  };
  // The spies stay plain functions, so the test can read their calls.
  const host = observable(
    { hostedSessions: sessions, hostedSessionsHasMore: hasMore, ...spies },
    { fetchMyHostedSessions: false, loadMoreHostedSessions: false },
  );
  return host as typeof host & ReportsHost;
}

const items = () => within(screen.getByTestId('reports-list')).getAllByRole('listitem');

describe('ReportsView', () => {
  it('asks for all sessions of all time, 20 at a time, on every showing and for another store', () => {
    const first = fakeHost();
    const { rerender, unmount } = render(<ReportsView host={first} />);
    expect(first.fetchMyHostedSessions.mock.calls).toEqual([[null, 'ALL_TIME', 20]]);
    rerender(<ReportsView host={first} frontendUrl="https://x.parlino.app" />);
    expect(first.fetchMyHostedSessions).toHaveBeenCalledTimes(1);
    const second = fakeHost();
    rerender(<ReportsView host={second} />);
    expect(second.fetchMyHostedSessions.mock.calls).toEqual([[null, 'ALL_TIME', 20]]);
    unmount();
    render(<ReportsView host={first} />);
    expect(first.fetchMyHostedSessions).toHaveBeenCalledTimes(2);
  });

  it('lists every session but the created ones, in the store order, with its meta and status', () => {
    const host = fakeHost([
      row({
        sessionId: 'b',
        sessionName: 'Sunday',
        venueName: 'Hall',
        participantCount: 1,
        duration: 3_661_000,
        reportStatus: 'SENT',
      }),
      row({ sessionId: 'c', sessionStatus: 'CREATED' }),
      row({
        sessionId: 'a',
        sessionName: 'Midweek',
        sessionStatus: 'ACTIVE',
        participantCount: 0,
        duration: -1,
      }),
      row({ sessionId: 'd', sessionName: 'Other', reportStatus: 'ARCHIVED', duration: 0 }),
    ]);
    render(<ReportsView host={host} />);
    const rows = items();
    expect(rows.map((li) => li.className)).toEqual(['ui-list-row', 'ui-list-row', 'ui-list-row']);
    const read = (li: HTMLElement) => ({
      title: [...li.querySelector('.ui-list-title')!.children].map((c) => [c.className, c.textContent]),
      meta: li.querySelector('.ui-list-meta')!.textContent,
      badge: [
        li.querySelector('.ui-badge')!.getAttribute('data-tone'),
        li.querySelector('.ui-badge')!.textContent,
      ],
      button: li.querySelector('.ui-list-actions .ui-button')!.textContent,
    });
    expect(rows.map(read)).toEqual([
      {
        title: [
          ['', 'Sunday'],
          ['ui-list-subtitle', 'Hall'],
        ],
        meta: '1 participant \u00b7 1:01:01',
        badge: ['success', 'Sent'],
        button: 'View report',
      },
      {
        title: [['', 'Midweek']],
        meta: '0 participants',
        badge: ['neutral', 'No report yet'],
        button: 'View report',
      },
      {
        title: [['', 'Other']],
        meta: '0 participants \u00b7 0:00',
        badge: ['neutral', 'reports.status.ARCHIVED'],
        button: 'View report',
      },
    ]);
    const button = rows[0]!.querySelector('.ui-list-actions .ui-button')!;
    expect([button.getAttribute('data-variant'), button.getAttribute('data-size')]).toEqual([
      'secondary',
      'sm',
    ]);
  });

  it('draws again when the store changes', () => {
    const host = fakeHost([row({ sessionId: 'a', participantCount: 2 })]);
    render(<ReportsView host={host} />);
    expect(items()).toHaveLength(1);
    act(() =>
      runInAction(() => {
        host.hostedSessions = [row({ sessionId: 'a', participantCount: 5 }), row({ sessionId: 'b' })];
        host.hostedSessionsHasMore = true;
      }),
    );
    expect(items().map((li) => li.querySelector('.ui-list-meta')!.textContent)).toEqual([
      '5 participants',
      '0 participants',
    ]);
    expect(screen.getByRole('button', { name: 'Load more' })).toBeTruthy();
  });

  it.each([
    ['no sessions', [], false],
    ['only created sessions', [row({ sessionId: 'c', sessionStatus: 'CREATED' })], true],
    ['only created sessions, nothing more', [row({ sessionId: 'c', sessionStatus: 'CREATED' })], false],
  ])('shows the empty state for %s, with Load more when the store has more', (_, sessions, hasMore) => {
    const host = fakeHost(sessions, hasMore);
    const { container } = render(<ReportsView host={host} />);
    expect(screen.queryByTestId('reports-list')).toBeNull();
    const empty = container.querySelector('.empty-state')!;
    expect(empty.querySelector('h3')!.textContent).toBe('No reports yet');
    expect(empty.querySelector('p')!.textContent).toBe(
      "A session's report becomes available once it starts or ends.",
    );
    expect(empty.querySelector('.empty-state-icon .icon')).not.toBeNull();
    const more = screen.queryByRole('button', { name: 'Load more' });
    expect(more !== null).toBe(hasMore);
    if (more) {
      // Last in the panel body, after the empty state.
      expect(container.querySelector('.ui-panel-body')!.lastElementChild).toBe(more);
      fireEvent.click(more);
      expect(host.loadMoreHostedSessions).toHaveBeenCalledTimes(1);
    }
  });

  it('heads the panel with its texts and a back button only when given onBack', () => {
    const onBack = vi.fn();
    const { container, rerender } = render(<ReportsView host={fakeHost()} onBack={onBack} />);
    const view = screen.getByTestId('reports-view');
    expect(view.tagName).toBe('SECTION');
    expect(view.querySelector('.ui-panel-title')!.textContent).toBe('Reports');
    expect(view.querySelector('.ui-panel-subtitle')!.textContent).toBe(
      "Sessions you've hosted, with their report status.",
    );
    const back = within(container.querySelector('.ui-panel-actions') as HTMLElement).getByRole('button', {
      name: 'Back to sessions',
    });
    expect([back.getAttribute('data-variant'), back.getAttribute('data-size')]).toEqual(['secondary', 'md']);
    fireEvent.click(back);
    expect(onBack).toHaveBeenCalledTimes(1);
    rerender(<ReportsView host={fakeHost()} />);
    expect(container.querySelector('.ui-panel-actions')).toBeNull();
  });

  it.each([
    ['https://app.parlino.app/', 'https://app.parlino.app/session-report/s 1'],
    [undefined, '/session-report/s 1'],
  ])('View report with the address %j asks to open %j', (frontendUrl, link) => {
    const openReport = vi.fn();
    render(
      <ReportsView
        host={fakeHost([row({ sessionId: 's 1' })])}
        frontendUrl={frontendUrl}
        openReport={openReport}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'View report' }));
    fireEvent.click(screen.getByRole('button', { name: 'View report' }));
    expect(openReport.mock.calls).toEqual([[link], [link]]);
  });
});
