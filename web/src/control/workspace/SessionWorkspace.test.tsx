import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { flush } from '../../foundation/stores/testing';
import type { LifecyclePhase } from '../../live/lifecycleController';
import { anotherSessionMessage, type SessionPipeline } from '../../live/lifecycle';
import { ObsPublisher } from '../../vezorors/obsPublisher';
import { SessionWorkspace, type SessionWorkspaceProps } from './SessionWorkspace';

beforeAll(() => i18nSetup);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function fakeController(phase: LifecyclePhase = 'idle', owned = false) {
  const state = observable({
    status: { phase, sessionId: 's1', detail: null as string | null, busy: false, reconnecting: false },
    hasHostOwnership: owned,
  });
  const calls: string[] = [];
  const op =
    (name: string) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args].join(' '));
      return undefined as never;
    };
  const controller = {
    get status() {
      return state.status;
    },
    get hasHostOwnership() {
      return state.hasHostOwnership;
    },
    goLive: op('goLive'),
    resumeActiveSession: op('resumeActiveSession'),
    retryAudio: op('retryAudio'),
    switchInputDevice: op('switchInputDevice'),
    stopRecording: op('stopRecording'),
    handleRemoteTermination: op('handleRemoteTermination'),
    exitSession: op('exitSession'),
    endSession: op('endSession'),
    retryRelease: op('retryRelease'),
  } as SessionPipeline;
  return { state, calls, controller };
}

function setup(props: Partial<SessionWorkspaceProps> = {}, status = 'CREATED') {
  const host = observable({
    hostedSessions: [{ sessionId: 's1', sessionName: 'Morning talk', sessionStatus: status, venueId: '' }],
    createdSession: null,
    venueContextTemplates: [],
    defaultContextTemplates: [],
    contextProcessing: false,
    processContextDocument: async () => null,
    fetchContextTemplates: async () => undefined,
  });
  const session = observable({ currentConnectionId: null, connectionId: 'conn-7', heartbeatFailing: false });
  const fake = fakeController();
  const onBack = vi.fn();
  const teardownSession = vi.fn(async () => undefined);
  const all: SessionWorkspaceProps = {
    host: host as never,
    session: session as never,
    sessionId: 's1',
    lifecycle: fake.controller,
    onBack,
    orchestrator: { addVezoror: vi.fn(), teardownSession } as never,
    generateQr: async () => null,
    regions: {
      currentRegion: { frontendUrl: 'https://v.test', country: 'au' },
      environment: 'dev',
      currentRegionCode: 'au',
    } as never,
    user: { profile: null },
    publisher: new ObsPublisher(),
    overlays: { listForSession: () => [] },
    ...props,
  };
  const view = render(<SessionWorkspace {...all} />);
  return { host, session, onBack, teardownSession, view, all, ...fake, ...props };
}

const actions = () =>
  within(screen.getByRole('toolbar', { name: 'Session controls' }))
    .getAllByRole<HTMLButtonElement>('button')
    .map((button) => `${button.textContent}${button.disabled ? ' (disabled)' : ''}`);

describe('SessionWorkspace', () => {
  it.each<[LifecyclePhase, boolean, boolean, string[]]>([
    ['idle', false, false, ['Start Session', 'End session']],
    ['idle', true, false, ['Start Session', 'Exit hosting', 'End session']],
    ['connecting-audio', true, true, ['Exit hosting (disabled)', 'End session (disabled)']],
    ['live', true, false, ['Stop recording', 'Exit hosting', 'End session']],
    ['audio-failed', true, false, ['Start Session', 'Retry audio', 'Exit hosting', 'End session']],
    ['release-unconfirmed', true, false, ['Try again', 'Exit hosting', 'End session']],
    ['ending', true, true, ['Ending… (disabled)']],
    ['ended', false, false, ['Back to sessions']],
  ])('phase %s (owned %s, busy %s) offers its buttons', (phase, owned, busy, expected) => {
    const { state } = setup();
    act(() =>
      runInAction(() => {
        state.status.phase = phase;
        state.status.busy = busy;
        state.hasHostOwnership = owned;
      }),
    );
    expect(actions()).toEqual(expected);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Back' }).disabled).toBe(owned);
  });

  it('shows the session, its status badge, the connection and the worker block', () => {
    const { state } = setup();
    expect(screen.getByText('Session: Morning talk')).toBeTruthy();
    expect(screen.getByText('Connection: conn-7')).toBeTruthy();
    act(() =>
      runInAction(() => {
        state.status.phase = 'worker-starting';
        state.status.detail = 'Almost there';
      }),
    );
    const worker = screen.getByRole('status', { name: 'Audio service starting up...' });
    expect(worker.textContent).toBe('Audio service starting up...Almost there');
  });

  it('puts only the another-session detail through the string table', async () => {
    const { state } = setup();
    act(() => runInAction(() => (state.status.detail = anotherSessionMessage)));
    expect(document.querySelector('.session-workspace-status-detail')?.textContent).toBe(
      'This computer is already running another session',
    );
    act(() => runInAction(() => (state.status.detail = 'workspace.back')));
    expect(document.querySelector('.session-workspace-status-detail')?.textContent).toBe('workspace.back');
  });

  it('returns to the list 3000 ms after the end, and Back to sessions at once', () => {
    vi.useFakeTimers();
    const { state, onBack } = setup();
    act(() => runInAction(() => (state.status.phase = 'ended')));
    act(() => vi.advanceTimersByTime(2_999));
    expect(onBack).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onBack).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Back to sessions' }));
    expect(onBack).toHaveBeenCalledTimes(2);
  });

  it('a phase change before 3000 ms cancels the return', () => {
    vi.useFakeTimers();
    const { state, onBack } = setup();
    act(() => runInAction(() => (state.status.phase = 'ended')));
    act(() => runInAction(() => (state.status.phase = 'idle')));
    act(() => vi.advanceTimersByTime(5_000));
    expect(onBack).not.toHaveBeenCalled();
  });

  it('resumes a claimed session once it is ACTIVE, once per display and as the guard allows', async () => {
    const claim = vi.fn(() => true);
    const { calls, host, view, all } = setup({ takeoverOutcome: 'claimed', claimAutoResume: claim });
    expect(screen.getByRole('status', { name: '' }).textContent).toBe('Takeover claimed');
    await act(() => flush());
    expect(calls).toEqual([]);
    act(() => runInAction(() => (host.hostedSessions[0]!.sessionStatus = 'ACTIVE')));
    await act(() => flush());
    expect(calls).toEqual(['resumeActiveSession s1 conn-7']);
    view.rerender(<SessionWorkspace {...all} onBack={() => undefined} />);
    await act(() => flush());
    expect(calls).toHaveLength(1);

    claim.mockReturnValue(false);
    view.unmount();
    render(<SessionWorkspace {...all} />);
    await act(() => flush());
    expect(calls).toHaveLength(1);
  });

  it('ends the session and tears its overlays down once ownership is gone', async () => {
    const { teardownSession } = setup();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'End session' })));
    await act(() => flush());
    expect(teardownSession).toHaveBeenCalledWith('s1');
  });

  it('starts over for another session', async () => {
    const { view, all } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Share session' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    view.rerender(<SessionWorkspace {...all} sessionId="s2" />);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Session: s2')).toBeTruthy();
    expect(screen.getByText('UNKNOWN')).toBeTruthy();
  });
});
