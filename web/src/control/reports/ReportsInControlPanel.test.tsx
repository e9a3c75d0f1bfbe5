import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import type { HostStoreGateway } from '../../foundation/stores/hostStore';
import { flush } from '../../foundation/stores/testing';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import ControlPanel from '../ControlPanel';
import { controlPanelFixture, signIn } from '../testing';

beforeAll(() => i18nSetup);

let platform: FakePlatform | null = null;
afterEach(() => {
  cleanup();
  platform?.uninstall();
  platform = null;
});

describe('reports in the control panel', () => {
  it("fetches on the rail's Reports, opens a report on the region's viewer app and goes back", async () => {
    platform = installFakePlatform();
    const fixture = controlPanelFixture();
    const getMyHostedSessions = vi.fn(async () => ({
      sessions: [
        { sessionId: 's1', sessionName: 'Morning', sessionStatus: 'TERMINATED', participantCount: 3 },
        { sessionId: 's2', sessionName: 'Draft', sessionStatus: 'CREATED' },
      ],
      hasMore: false,
      statusCounts: { active: 0, created: 1, terminated: 1, paused: 0 },
    }));
    fixture.host.setGateway({
      getMyHostVenues: async () => [{ venueId: 'v1', venueName: 'Main hall' }],
      getTranscribeLanguages: async () => [],
      getMyHostedSessions,
    } as unknown as HostStoreGateway);
    signIn(fixture);
    const { calls: _c, pipeline: _p, ...stores } = fixture;
    render(<ControlPanel {...stores} />);
    await act(() => flush());
    getMyHostedSessions.mockClear();

    fireEvent.click(screen.getByRole('button', { name: 'Reports' }));
    await act(() => flush());
    expect(getMyHostedSessions.mock.calls).toEqual([[null, 'ALL_TIME', 20]]);
    const list = screen.getByTestId('reports-list');
    expect(
      within(list)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Morning3 participantsNo report yetView report']);

    fireEvent.click(within(list).getByRole('button', { name: 'View report' }));
    const link = `${fixture.regions.currentRegion.frontendUrl}/session-report/s1`;
    await vi.waitFor(() => expect(platform!.callsOf('opener.open_url')).toEqual([{ url: link }]));

    fireEvent.click(screen.getByRole('button', { name: 'Back to sessions' }));
    expect(screen.queryByTestId('reports-view')).toBeNull();
    expect(screen.getByTestId('sessions-workspace')).toBeTruthy();
  });
});
