import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defaultSessionDraft, type SessionContext, type SessionFormDraft } from '../../foundation/cloud';
import { i18nSetup } from '../../foundation/i18n';
import { deferred, flush } from '../../foundation/stores/testing';
import { SessionContextSection, type ContextSectionHost } from './SessionContextSection';
import { SessionReportsSection } from './SessionReportsSection';

beforeAll(() => i18nSetup);
// Each step renders the whole form again; on a busy machine that outgrows the default bound.
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

type Processed = Awaited<ReturnType<ContextSectionHost['processContextDocument']>>;

function fakeHost(process: ContextSectionHost['processContextDocument'] = async () => null) {
  return observable(
    {
      venueContextTemplates: [
        { contextId: 't1', name: 'Sunday sermon' },
        { contextId: 't2', name: 'Youth night' },
      ],
      defaultContextTemplates: [{ contextId: 'd1', name: 'General church' }],
      contextProcessing: false,
      processContextDocument: process,
    },
    { processContextDocument: false },
  ) as ContextSectionHost;
}

function mount(host: ContextSectionHost, initial: Partial<SessionFormDraft> = {}) {
  const onError = vi.fn();
  const state = { draft: { ...defaultSessionDraft(), ...initial } };
  function Host() {
    const [draft, setDraft] = useState(state.draft);
    state.draft = draft;
    return (
      <form>
        <SessionContextSection
          host={host}
          draft={draft}
          update={(patch) => setDraft((current) => ({ ...current, ...patch }))}
          onError={onError}
        />
        <SessionReportsSection draft={draft} update={(patch) => setDraft((c) => ({ ...c, ...patch }))} />
      </form>
    );
  }
  render(<Host />);
  return { onError, draft: () => state.draft };
}

const box = (name: string) => screen.getByRole<HTMLInputElement>('textbox', { name });
const select = (name: string) => screen.getByRole<HTMLSelectElement>('combobox', { name });
const options = (name: string) => Array.from(select(name).options).map((o) => `${o.value}=${o.text}`);
const type = (name: string, value: string) => fireEvent.change(box(name), { target: { value } });

function pick(file: File) {
  const input = screen.getByLabelText<HTMLInputElement>('Upload context document');
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  fireEvent.change(input);
  return input;
}

describe('SessionContextSection modes', () => {
  it('shows each mode its own fields and keeps the others while hidden', () => {
    const { draft } = mount(fakeHost());
    expect(options('Transcription context')).toEqual([
      'none=No context',
      'template=Venue template',
      'default=System default',
      'custom=Custom context',
    ]);
    expect(screen.getAllByRole('combobox')).toHaveLength(1);

    fireEvent.change(select('Transcription context'), { target: { value: 'template' } });
    expect(options('Venue template')).toEqual(['=Choose a language', 't1=Sunday sermon', 't2=Youth night']);
    fireEvent.change(select('Venue template'), { target: { value: 't2' } });

    fireEvent.change(select('Transcription context'), { target: { value: 'default' } });
    expect(options('System default')).toEqual(['=Choose a language', 'd1=General church']);
    fireEvent.change(select('System default'), { target: { value: 'd1' } });

    fireEvent.change(select('Transcription context'), { target: { value: 'custom' } });
    type('Topic', 'Harvest');
    fireEvent.change(select('Transcription context'), { target: { value: 'template' } });
    expect(select('Venue template').value).toBe('t2');
    expect(draft()).toMatchObject({
      contextMode: 'template',
      sessionContextTemplateId: 't2',
      sessionContextDefaultId: 'd1',
      customContext: { general: [{ key: 'topic', value: 'Harvest' }] },
    });
  });
});

describe('SessionContextSection custom fields', () => {
  it('stores general entries, terms and text by their rules', () => {
    const { draft } = mount(fakeHost(), {
      contextMode: 'custom',
      customContext: {
        general: [{ key: 'domain', value: 'Church' }],
        translationTerms: [{ source: 'a', target: 'b' }],
      },
    });
    expect(box('Domain').value).toBe('Church');
    type('Topic', '  Harvest');
    type('Domain', 'Worship');
    type('Speakers', 'Ana ');
    type('Context terms', 'Grace, , Mercy ,');
    type('Context text', ' as typed ');
    expect(draft().customContext).toEqual({
      general: [
        { key: 'topic', value: 'Harvest' },
        { key: 'domain', value: 'Worship' },
        { key: 'speakers', value: 'Ana' },
      ],
      terms: ['Grace', 'Mercy'],
      text: ' as typed ',
      translationTerms: [{ source: 'a', target: 'b' }],
    });
    // What the host typed stays on screen while it means the stored value.
    expect(box('Speakers').value).toBe('Ana ');
    expect(box('Context terms').value).toBe('Grace, , Mercy ,');

    type('Speakers', ' ');
    expect(draft().customContext?.general?.map((e) => e.key)).toEqual(['topic', 'domain']);
  });

  it('creates a context holding only the first edited part', () => {
    const { draft } = mount(fakeHost(), { contextMode: 'custom' });
    type('Context terms', 'Grace');
    expect(draft().customContext).toEqual({ terms: ['Grace'] });
  });
});

describe('SessionContextSection upload', () => {
  it('processes a document, replaces the custom context and shows it in the fields', async () => {
    const answer = deferred<Processed>();
    const process = vi.fn(() => answer.promise);
    const host = fakeHost(process);
    const { onError, draft } = mount(host, {
      contextMode: 'custom',
      customContext: { general: [{ key: 'topic', value: 'Old' }], text: 'old text' },
    });
    pick(new File(['hello'], 'notes.txt', { type: 'text/plain' }));
    await act(flush);
    expect(process).toHaveBeenCalledWith('aGVsbG8=', 'notes.txt', 'text/plain');

    act(() => runInAction(() => Object.assign(host, { contextProcessing: true })));
    expect(screen.getByText('Processing document…')).toBeTruthy();
    expect(screen.getByLabelText<HTMLInputElement>('Upload context document').disabled).toBe(true);

    const context: SessionContext = { general: [{ key: 'topic', value: 'Harvest' }], terms: ['Grace'] };
    act(() => runInAction(() => Object.assign(host, { contextProcessing: false })));
    await act(async () => answer.resolve({ context, contextCharCount: 10, wasReduced: false }));
    expect(onError).toHaveBeenLastCalledWith('');
    expect(draft().customContext).toEqual(context);
    expect(box('Topic').value).toBe('Harvest');
    expect(box('Context terms').value).toBe('Grace');
  });

  it.each([
    ['too large', new File([new Uint8Array(768_001)], 'big.pdf'), 'File is larger than 750 KB.'],
    ['of another type', new File(['x'], 'x.zip', { type: 'text/plain' }), 'That file type is not supported.'],
    ['not processed', new File(['x'], 'notes.md'), 'Could not process the document.'],
  ])('reports a document that is %s and leaves the context', async (_name, file, text) => {
    const { onError, draft } = mount(
      fakeHost(async () => null),
      {
        contextMode: 'custom',
        customContext: { text: 'kept' },
      },
    );
    pick(file);
    await act(flush);
    expect(onError).toHaveBeenLastCalledWith(text);
    expect(draft().customContext).toEqual({ text: 'kept' });
  });

  it('processes the same file picked twice in a row twice', async () => {
    const process = vi.fn(async () => ({ context: { text: 'x' }, contextCharCount: 1, wasReduced: false }));
    mount(fakeHost(process), { contextMode: 'custom' });
    const file = new File(['x'], 'same.txt');
    const input = pick(file);
    await act(flush);
    expect(input.value).toBe('');
    pick(file);
    await act(flush);
    expect(process).toHaveBeenCalledTimes(2);
  });
});

describe('SessionReportsSection', () => {
  it('binds the three switches and the two e-mail inputs', () => {
    const { draft } = mount(fakeHost(), { statsEmail: 'a@b.c', reportsEmail: '' });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Send stats email' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Send transcription' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Send summary' }));
    const reports = screen.getByLabelText<HTMLInputElement>('Reports email');
    expect([reports.type, screen.getByLabelText<HTMLInputElement>('Stats email').value]).toEqual([
      'email',
      'a@b.c',
    ]);
    fireEvent.change(reports, { target: { value: 'r@b.c' } });
    expect(draft()).toMatchObject({
      sendStats: false,
      sendTranscription: true,
      sendSummary: true,
      reportsEmail: 'r@b.c',
    });
  });
});
