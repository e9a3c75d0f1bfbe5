import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { SessionUser } from '../../foundation/constants';
import { i18nSetup } from '../../foundation/i18n';
import { LiveSessionStore } from '../../foundation/stores';
import { formatElapsed, formatLatency, LivePanel, qualityDotState, type LivePanelSource } from './LivePanel';

beforeAll(() => i18nSetup);
afterEach(cleanup);

function viewer(fields: Partial<SessionUser> & { cognitoUsername: string }): SessionUser {
  return {
    name: 'Ana',
    selectedLanguage: 'pt-BR',
    selectedLanguageName: 'Português',
    selectedLanguageFlag: '🇧🇷',
    selectedVoice: null,
    connectionStatus: 'ACTIVE',
    latencyMs: 120,
    isHost: false,
    ...fields,
  };
}

function fakeLive(fields: Partial<LivePanelSource> = {}): LivePanelSource {
  return observable({
    elapsedMs: 0,
    latencyQuality: null,
    silenceDetected: false,
    isEndingSoon: false,
    isSessionTerminated: false,
    audienceUsers: [],
    ...fields,
  });
}

const neverSettles = () => new Promise<never>(() => undefined);

describe('formatting', () => {
  it.each([
    [0, '00:00:00'],
    [999, '00:00:00'],
    [61_000, '00:01:01'],
    [3_599_999, '00:59:59'],
    [3_600_000, '01:00:00'],
    [360_000_000, '100:00:00'],
  ])('formatElapsed(%d) is %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it.each([
    ['excellent', 'live'],
    ['good', 'live'],
    ['fair', 'warn'],
    ['poor', 'danger'],
    [null, 'idle'],
    ['unknown', 'idle'],
  ])('qualityDotState(%s) is %s', (quality, state) => {
    expect(qualityDotState(quality)).toBe(state);
  });

  it.each([
    [0, '0ms'],
    [120, '120ms'],
    [null, '—'],
  ])('latency %s shows %s', (latency, text) => {
    expect(formatLatency(latency)).toBe(text);
  });
});

describe('LivePanel status row and banner', () => {
  it('shows the clock alone until a quality is known, then the dot with its label', () => {
    const live = fakeLive({ elapsedMs: 3_723_000 });
    render(<LivePanel live={live} forceDisconnectUser={neverSettles} />);
    const status = screen.getByTestId('live-panel-status');
    expect(within(status).getByLabelText('Session elapsed time').textContent).toBe('01:02:03');
    expect(within(status).queryByTestId('status-dot')).toBeNull();

    act(() => runInAction(() => Object.assign(live, { latencyQuality: 'fair' })));
    expect(within(status).getByTestId('status-dot').getAttribute('data-state')).toBe('warn');
    expect(status.textContent).toContain('Fair');
  });

  // silence, ending soon, terminated -> the one banner that shows
  it.each([
    [false, false, false, null],
    [true, false, false, ['danger', 'Silence detected']],
    [false, true, false, ['warn', 'Session ending soon']],
    [false, false, true, ['danger', 'Session terminated']],
    [true, true, false, ['danger', 'Silence detected']],
    [true, false, true, ['danger', 'Silence detected']],
    [false, true, true, ['warn', 'Session ending soon']],
    [true, true, true, ['danger', 'Silence detected']],
  ] as const)(
    'silence %s, ending soon %s, terminated %s',
    (silenceDetected, isEndingSoon, isSessionTerminated, expected) => {
      render(
        <LivePanel
          live={fakeLive({ silenceDetected, isEndingSoon, isSessionTerminated })}
          forceDisconnectUser={neverSettles}
        />,
      );
      const banners = screen.queryAllByRole('alert');
      if (expected === null) {
        expect(banners).toHaveLength(0);
        return;
      }
      expect(banners).toHaveLength(1);
      const [banner] = banners as [HTMLElement];
      expect(banner.className).toBe('live-panel-banner');
      expect(banner.getAttribute('data-tone')).toBe(expected[0]);
      expect(banner.textContent).toContain(expected[1]);
      const postpone = within(banner).queryByRole('button');
      if (expected[1] === 'Session ending soon') {
        expect(postpone).not.toBeNull();
        expect((postpone as HTMLButtonElement).disabled).toBe(true);
        expect(postpone?.getAttribute('aria-label')).toBe('Postpone (coming soon)');
        expect(postpone?.textContent).toBe('Postpone (coming soon)');
      } else {
        expect(postpone).toBeNull();
      }
    },
  );
});

describe('LivePanel viewers', () => {
  it('shows the empty state and no table while nobody is connected', () => {
    render(<LivePanel live={fakeLive()} forceDisconnectUser={neverSettles} />);
    expect(screen.getByRole('heading', { name: 'No viewers yet' })).toBeTruthy();
    expect(screen.getByText('Share the session link to invite viewers.')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.queryByRole('columnheader')).toBeNull();
  });

  it('lists viewers in the store order with the fallbacks for missing names, languages and latency', () => {
    const users = [
      viewer({ cognitoUsername: 'u-zed', name: 'Zed', latencyMs: 0 }),
      viewer({
        cognitoUsername: 'u-anon',
        name: '',
        selectedLanguage: 'es',
        selectedLanguageName: null,
        selectedLanguageFlag: null,
        latencyMs: null,
      }),
      viewer({ cognitoUsername: 'u-ana' }),
    ];
    render(<LivePanel live={fakeLive({ audienceUsers: users })} forceDisconnectUser={neverSettles} />);
    const table = screen.getByRole('table', { name: 'Connected viewers' });
    expect(table.className).toBe('live-panel-table');
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((th) => th.textContent),
    ).toEqual(['Name', 'Language', 'Status', 'Latency', 'Actions']);
    const rows = within(table)
      .getAllByTestId('live-panel-viewer')
      .map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['Zed', '🇧🇷Português', 'ACTIVE', '0ms', 'Disconnect'],
      ['Unknown', 'es', 'ACTIVE', '—', 'Disconnect'],
      ['Ana', '🇧🇷Português', 'ACTIVE', '120ms', 'Disconnect'],
    ]);
    expect(table.querySelectorAll('.live-panel-flag')).toHaveLength(2);
    // The host needs something to tell viewers apart: the account name stands in for a blank one.
    expect(screen.getAllByTestId('live-panel-disconnect').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Disconnect Zed',
      'Disconnect u-anon',
      'Disconnect Ana',
    ]);
  });

  it('asks before disconnecting; Cancel and Escape close the question without a call', () => {
    const forceDisconnectUser = vi.fn(neverSettles);
    const live = fakeLive({ audienceUsers: [viewer({ cognitoUsername: 'u-anon', name: null })] });
    render(<LivePanel live={live} forceDisconnectUser={forceDisconnectUser} />);

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect u-anon' }));
    const dialog = screen.getByRole('dialog', { name: 'Disconnect this viewer?' });
    expect(dialog.textContent).toContain('u-anon will be removed from the session and will need to rejoin.');
    const buttons = within(dialog).getAllByRole('button');
    expect(buttons.map((b) => [b.textContent, b.getAttribute('data-variant')])).toEqual([
      ['Cancel', 'secondary'],
      ['Disconnect', 'danger'],
    ]);
    expect(document.activeElement).toBe(buttons[0]);

    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect u-anon' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(forceDisconnectUser).not.toHaveBeenCalled();
  });

  it.each([
    ['never settles', neverSettles],
    ['fails', () => Promise.reject(new Error('refused'))],
    [
      'throws',
      () => {
        throw new Error('refused');
      },
    ],
  ])('Disconnect closes the question at once and keeps the row when the call %s', async (_, outcome) => {
    const forceDisconnectUser = vi.fn(outcome);
    const live = fakeLive({ audienceUsers: [viewer({ cognitoUsername: 'u-ana' })] });
    render(<LivePanel live={live} forceDisconnectUser={forceDisconnectUser} />);

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect Ana' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Disconnect' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(forceDisconnectUser).toHaveBeenCalledExactlyOnceWith('u-ana');
    await act(() => Promise.resolve());
    expect(screen.getAllByTestId('live-panel-viewer')).toHaveLength(1);
  });

  it('redraws only the clock on a tick of the real store', () => {
    const store = new LiveSessionStore();
    runInAction(() => {
      store.sessionId = 's-1';
      store.users = [viewer({ cognitoUsername: 'u-ana' })];
    });
    // Every render of the panel reads the audience once: counting the reads counts the renders.
    let panelRenders = 0;
    const live = new Proxy(store, {
      get(target, property) {
        if (property === 'audienceUsers') panelRenders += 1;
        return Reflect.get(target, property, target);
      },
    });
    render(<LivePanel live={live} forceDisconnectUser={neverSettles} />);
    const before = panelRenders;

    act(() => runInAction(() => (store.elapsedMs = 5_000)));
    act(() => runInAction(() => (store.elapsedMs = 6_000)));
    expect(screen.getByLabelText('Session elapsed time').textContent).toBe('00:00:06');
    expect(panelRenders).toBe(before);

    act(() => runInAction(() => store.users.push(viewer({ cognitoUsername: 'u-bo', name: 'Bo' }))));
    expect(panelRenders).toBeGreaterThan(before);
    expect(screen.getAllByTestId('live-panel-viewer')).toHaveLength(2);
  });
});
