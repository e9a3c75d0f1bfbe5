// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ControlPanelState } from './controlPanelState';
import { openSession, type OpenSessionHost } from './openSession';
import { SelectionStore } from './selectionStore';

function setup(host: Partial<OpenSessionHost> = {}) {
  let languageFetches = 0;
  const deps = {
    host: {
      transcribeLanguages: [],
      hostedSessions: [],
      createdSession: null,
      fetchTranscribeLanguages: async () => void (languageFetches += 1),
      ...host,
    } as OpenSessionHost,
    selection: new SelectionStore(),
    state: new ControlPanelState(),
  };
  return { deps, fetches: () => languageFetches };
}

describe('openSession', () => {
  it.each([
    [
      'a hosted session',
      { hostedSessions: [{ sessionId: 's1', sessionName: 'Hall', sessionStatus: 'ACTIVE', venueId: 'v1' }] },
      { sessionId: 's1', sessionName: 'Hall', venueId: 'v1' },
    ],
    [
      'the created session',
      { createdSession: { sessionId: 's1', sessionName: 'New', venueId: 'v2', sessionStatus: 'CREATED' } },
      { sessionId: 's1', sessionName: 'New', venueId: 'v2' },
    ],
    [
      'another created session',
      { createdSession: { sessionId: 's2', sessionName: 'New', venueId: 'v2', sessionStatus: 'CREATED' } },
      { sessionId: 's1', sessionName: 's1' },
    ],
    ['an unknown session', {}, { sessionId: 's1', sessionName: 's1' }],
  ])('selects %s in host mode with the best name known', (_name, host, expected) => {
    const { deps } = setup(host as Partial<OpenSessionHost>);
    openSession(deps, 's1');
    expect(deps.selection.selectedSession).toEqual(expected);
  });

  it('fetches the transcription languages only while none are loaded', () => {
    const empty = setup();
    openSession(empty.deps, 's1');
    expect(empty.fetches()).toBe(1);
    const loaded = setup({ transcribeLanguages: [{ code: 'en', name: 'English' }] });
    openSession(loaded.deps, 's1');
    expect(loaded.fetches()).toBe(0);
  });

  it('ends a takeover wait, clears the notice and keeps the active view', () => {
    const { deps } = setup();
    deps.state.setActiveView('settings');
    deps.state.setNotice('Takeover result: not found');
    deps.state.setTakeoverWaiting(true);
    openSession(deps, 's1', 'claimed');
    expect(deps.state).toMatchObject({
      activeView: 'settings',
      notice: null,
      takeoverWaiting: false,
      takeoverOutcome: 'claimed',
    });
    openSession(deps, 's1');
    expect(deps.state.takeoverOutcome).toBeNull();
  });

  it('grants the automatic resume once per opening', () => {
    const { deps } = setup();
    openSession(deps, 's1', 'claimed');
    expect([deps.state.claimAutoResume('s1'), deps.state.claimAutoResume('s1')]).toEqual([true, false]);
    expect(deps.state.claimAutoResume('s2')).toBe(true);
    openSession(deps, 's1', 'claimed');
    expect([deps.state.claimAutoResume('s1'), deps.state.claimAutoResume('s1')]).toEqual([true, false]);
    expect(deps.state.claimAutoResume('s2')).toBe(false);
  });
});
