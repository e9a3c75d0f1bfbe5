// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../../foundation/stores/testing';
import type { SessionSelection } from '../selectionStore';
import { createHostViewerJoin } from './joinAsHostViewer';

interface Setup {
  available?: boolean;
  another?: boolean;
  languages?: Array<{ code: string; name: string }>;
  fetched?: Array<{ code: string; name: string }>;
  joined?: boolean;
}

function setup({
  available = true,
  another = false,
  languages = [],
  fetched = [],
  joined = true,
}: Setup = {}) {
  const selected: SessionSelection[] = [];
  const notices: Array<string | null> = [];
  const host = {
    transcribeLanguages: languages,
    fetchTranscribeLanguages: vi.fn(async () => {
      host.transcribeLanguages = fetched;
    }),
    hostedSessions: [
      { sessionId: 'known', sessionName: 'Sunday live', sessionStatus: 'ACTIVE', venueId: 'v1' },
    ],
  };
  const join = vi.fn(async (_sessionId: string, _language: string) => joined);
  const leave = vi.fn(async () => undefined);
  const current: { selection: SessionSelection | null } = { selection: null };
  const handler = createHostViewerJoin(
    {
      host: host as never,
      available: () => available,
      hostsAnotherSession: () => another,
      anotherSessionNotice: () => 'This computer is already running another session',
      setNotice: (notice) => void notices.push(notice),
      selectedSession: () => current.selection,
      selectHostViewer: (selection) => void selected.push(selection),
    },
    { join, leave },
  );
  return { handler, host, join, leave, selected, notices, current };
}

describe('the host-viewer join handler', () => {
  it.each<[string, Setup, string[]]>([
    [
      'takes the first transcription language',
      { languages: [{ code: 'pt-BR', name: 'Portuguese' }] },
      ['pt-BR'],
    ],
    ['fetches the languages when none are known', { fetched: [{ code: 'es', name: 'Spanish' }] }, ['es']],
    ['falls back to "en" when the list stays empty', {}, ['en']],
  ])('%s', async (_name, options, languages) => {
    const { handler, join, host } = setup(options);
    await handler('known');
    expect(join.mock.calls.map(([, language]) => language)).toEqual(languages);
    expect(host.fetchTranscribeLanguages).toHaveBeenCalledTimes(options.languages ? 0 : 1);
  });

  it.each<[string, string, SessionSelection]>([
    [
      'a listed session with its name and venue',
      'known',
      { sessionId: 'known', sessionName: 'Sunday live', venueId: 'v1', mode: 'host-viewer' },
    ],
    [
      'an unlisted one by its id, without a venue',
      'other',
      { sessionId: 'other', sessionName: 'other', mode: 'host-viewer' },
    ],
  ])('selects %s after a successful join', async (_name, sessionId, selection) => {
    const { handler, selected } = setup();
    await handler(sessionId);
    expect(selected).toEqual([selection]);
  });

  it.each<[string, Setup, Array<string | null>]>([
    ['with the capability off', { available: false }, []],
    [
      'while this computer hosts another session',
      { another: true },
      ['This computer is already running another session'],
    ],
  ])('joins nothing %s', async (_name, options, notices) => {
    const fixture = setup(options);
    await fixture.handler('known');
    expect([fixture.join.mock.calls, fixture.selected, fixture.notices]).toEqual([[], [], notices]);
  });

  it('selects nothing and says nothing when the join answers false', async () => {
    const { handler, selected, notices } = setup({ joined: false });
    await handler('known');
    expect([selected, notices]).toEqual([[], []]);
  });

  it('ignores a join while another waits, and takes the next one after', async () => {
    const fixture = setup({ languages: [{ code: 'en', name: 'English' }] });
    const answer = deferred<boolean>();
    fixture.join.mockImplementationOnce(() => answer.promise);
    const first = fixture.handler('known');
    await flush();
    await fixture.handler('other');
    expect(fixture.join).toHaveBeenCalledTimes(1);
    answer.resolve(false);
    await first;
    await fixture.handler('other');
    expect(fixture.join.mock.calls.map(([sessionId]) => sessionId)).toEqual(['known', 'other']);
  });

  it('drops a join answered after the host opened another session, and leaves its connection', async () => {
    const fixture = setup({ languages: [{ code: 'en', name: 'English' }] });
    const answer = deferred<boolean>();
    fixture.join.mockImplementationOnce(() => answer.promise);
    const joining = fixture.handler('known');
    await flush();
    fixture.current.selection = { sessionId: 'mine', sessionName: 'Mine' };
    answer.resolve(true);
    await joining;
    expect([fixture.selected, fixture.leave.mock.calls.length]).toEqual([[], 1]);
  });
});
