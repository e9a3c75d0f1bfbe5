import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CreateHostSessionInput } from '../../foundation/cloud';
import type { ContextDocumentHandlers } from '../../foundation/graphql';
import { i18nSetup } from '../../foundation/i18n';
import { HostStore, type HostStoreGateway, type Venue } from '../../foundation/stores';
import { deferred, flush } from '../../foundation/stores/testing';
import { CreateSessionForm, type CreateSessionFormProps } from './CreateSessionForm';
import { readLastSessionDraft } from './lastSessionDraft';
import { PresetsStore } from './presetsStore';

beforeAll(() => i18nSetup);
// Each step renders the whole form again; on a busy machine that outgrows the default bound.
vi.setConfig({ testTimeout: 20_000 });
beforeEach(() => localStorage.clear());
afterEach(cleanup);

const HALL: Venue = {
  venueId: 'hall',
  venueName: 'Grace Hall',
  email: 'host@example.org',
  wifiNetworkName: 'HallNet',
  wifiPassword: 'hall-secret',
  activeSessionsCount: 0,
};
const ANNEX: Venue = {
  venueId: 'annex',
  venueName: 'Annex',
  email: 'annex@example.org',
  activeSessionsCount: 2,
};

const created = (input: CreateHostSessionInput) => ({
  sessionId: 'new-1',
  sessionName: input.sessionName,
  venueId: input.venueId,
  sessionStatus: 'CREATED',
});

function setup(
  options: {
    venues?: Venue[];
    gateway?: Partial<HostStoreGateway>;
    props?: Partial<CreateSessionFormProps>;
  } = {},
) {
  const documents: ContextDocumentHandlers[] = [];
  const gateway = {
    getTranscribeLanguages: vi.fn(async () => [
      { code: 'en', name: 'English', isFavorite: true },
      { code: 'ar', name: 'Arabic', rtl: true },
    ]),
    getVenueContextTemplates: vi.fn(async () => [{ contextId: 't1', name: 'Sermon' }]),
    getDefaultContextTemplates: vi.fn(async () => []),
    createSession: vi.fn(async (input: CreateHostSessionInput) => created(input)),
    updateVenueWifi: vi.fn(
      async (venueId: string, wifiNetworkName: string | null, wifiPassword: string | null) => ({
        venueId,
        wifiNetworkName,
        wifiPassword,
      }),
    ),
    processContextDocument: vi.fn(async () => true),
    subscribeContextDocumentProcessed: vi.fn((_id: string, handlers: ContextDocumentHandlers) => {
      documents.push(handlers);
      return () => {};
    }),
    ...options.gateway,
  } as unknown as HostStoreGateway;
  const host = new HostStore({
    gateway,
    liveSession: { applySessionStart: () => {} },
    listenSubscriptionAck: (_id, onAck) => {
      queueMicrotask(onAck);
      return () => {};
    },
  });
  runInAction(() => {
    host.venues = options.venues ?? [HALL, ANNEX];
    host.selectedVenue = host.venues[0]!;
  });
  const presets = new PresetsStore({ storage: localStorage, randomUUID: () => `p-${Math.random()}` });
  const onCreated = vi.fn();
  const persistMicrophone = vi.fn();
  render(
    <CreateSessionForm
      host={host}
      onCreated={onCreated}
      presets={presets}
      persistMicrophone={persistMicrophone}
      enumerateDevices={async () => [{ deviceId: 'usb', label: 'USB mic', kind: 'audioinput', groupId: 'g' }]}
      requestAccess={async () => true}
      {...options.props}
    />,
  );
  const sent = () => (gateway.createSession as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]);
  return { host, gateway, presets, onCreated, persistMicrophone, documents, sent };
}

const box = (name: string) => screen.getByRole<HTMLInputElement>('textbox', { name });
const select = (name: string) => screen.getByRole<HTMLSelectElement>('combobox', { name });
const check = (name: string) => screen.getByRole<HTMLInputElement>('checkbox', { name });
const type = (name: string, value: string) => fireEvent.change(box(name), { target: { value } });
const choose = (name: string, value: string) => fireEvent.change(select(name), { target: { value } });
const submitButton = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Create session' });
const errorLine = () => document.querySelector('.session-form-error')?.textContent ?? '';

async function submit() {
  // jsdom checks neither the e-mail inputs nor requestSubmit's validity: a plain submit event.
  fireEvent.submit(submitButton().closest('form')!);
  await act(flush);
}

async function ready() {
  await act(flush);
}

describe('CreateSessionForm validation', () => {
  const name120 = `${'x'.repeat(114)}{date}`;
  expect(name120).toHaveLength(120);
  it.each([
    [
      'a 120-character name holding {date}',
      { name: name120 },
      'Session name must be 120 characters or fewer',
    ],
    ['a name of blanks', { name: '   ' }, 'Session name is required'],
    ['no language', { language: '' }, 'Choose a source language'],
    ['summary without a reports address', { summary: true, reportsEmail: '' }, 'Email is required'],
    [
      'transcription without a reports address',
      { transcription: true, reportsEmail: '' },
      'Email is required',
    ],
    ['stats without a stats address', { statsEmail: ' ' }, 'Email is required'],
  ])('refuses %s and sends nothing', async (_name, change, text) => {
    const { sent } = setup();
    await ready();
    const c = { name: 'Sunday', language: 'en', ...change } as Record<string, unknown>;
    type('Session name', String(c.name));
    choose('Source language', String(c.language));
    if (c.summary) fireEvent.click(check('Send summary'));
    if (c.transcription) fireEvent.click(check('Send transcription'));
    if ('reportsEmail' in c)
      fireEvent.change(screen.getByLabelText('Reports email'), { target: { value: c.reportsEmail } });
    if ('statsEmail' in c)
      fireEvent.change(screen.getByLabelText('Stats email'), { target: { value: c.statsEmail } });
    await submit();
    expect(errorLine()).toBe(text);
    expect(sent()).toEqual([]);
  });

  it('refuses while this computer runs another session, before validating', async () => {
    const { sent } = setup({ props: { hostsAnotherSession: () => true } });
    await ready();
    await submit();
    expect(errorLine()).toBe('This computer is already running another session');
    expect(sent()).toEqual([]);
  });
});

describe('CreateSessionForm creation', () => {
  it('creates with the expanded name, remembers the draft without Wi-Fi and hands the session on', async () => {
    const { sent, onCreated, persistMicrophone } = setup();
    await ready();
    expect(Array.from(select('Source language').options).map((o) => o.text)).toEqual([
      'Choose a language',
      'English',
      'Arabic (RTL)',
    ]);
    expect(box('Wi-Fi name').value).toBe('HallNet');
    type('Session name', '{venue} {date}');
    choose('Source language', 'en');
    choose('Input device', 'usb');
    choose('Transcription context', 'custom');
    type('Topic', 'Harvest');
    await submit();

    const [input] = sent();
    const today = new Date();
    const iso = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    expect(input).toEqual({
      venueId: 'hall',
      sessionName: `Grace Hall ${iso}`,
      inputLanguage: 'en',
      sendTranscription: false,
      sendSummary: false,
      sendStats: true,
      statsEmail: 'host@example.org',
      reportsEmail: 'host@example.org',
      shareWifi: true,
      wifiNetworkName: 'HallNet',
      wifiPassword: 'hall-secret',
      sessionContext: { general: [{ key: 'topic', value: 'Harvest' }] },
      sessionContextName: 'Custom context',
    });
    expect(onCreated).toHaveBeenCalledWith({
      sessionId: 'new-1',
      sessionName: `Grace Hall ${iso}`,
      venueId: 'hall',
    });
    expect(persistMicrophone).toHaveBeenCalledWith('control', 'usb');
    expect(box('Session name').value).toBe('{venue} {date}');
    expect(screen.getByTestId('session-created').textContent).toBe(`Session created: Grace Hall ${iso}`);
    expect(readLastSessionDraft('hall')).toMatchObject({
      sessionName: `Grace Hall ${iso}`,
      wifiNetworkName: '',
      wifiPassword: '',
      inputDeviceId: 'usb',
    });
    expect(JSON.stringify({ ...localStorage })).not.toMatch(/HallNet|hall-secret/);
    expect(errorLine()).toBe('');
  });

  it.each([
    [2000, undefined],
    [500, 500],
    [3000, 3000],
  ])('sends the endpoint delay %d as %s', async (delay, expected) => {
    const { sent } = setup();
    await ready();
    type('Session name', 'Sunday');
    choose('Source language', 'en');
    choose('Endpoint delay', String(delay));
    await submit();
    expect(sent()[0]?.endpointDelayMs).toBe(expected);
  });

  it.each([
    ['succeeds', true, 1],
    ['fails', false, 0],
  ])('updates the venue Wi-Fi only when the creation %s', async (_name, succeeds, updates) => {
    const { gateway, onCreated } = setup({
      gateway: succeeds
        ? {}
        : { createSession: vi.fn(async () => Promise.reject(new Error('Venue is closed'))) },
    });
    await ready();
    type('Session name', 'Sunday');
    choose('Source language', 'en');
    type('Wi-Fi name', 'NewNet');
    fireEvent.click(check('Also update venue Wi-Fi defaults'));
    await submit();
    expect(gateway.updateVenueWifi).toHaveBeenCalledTimes(updates);
    if (succeeds) {
      expect(gateway.updateVenueWifi).toHaveBeenCalledWith('hall', 'NewNet', 'hall-secret');
      expect(onCreated).toHaveBeenCalledTimes(1);
    } else {
      expect(errorLine()).toBe('Venue is closed');
      expect(onCreated).not.toHaveBeenCalled();
      expect(readLastSessionDraft('hall')).toBeNull();
      expect(box('Wi-Fi name').value).toBe('NewNet');
    }
  });

  it('goes on after a failed Wi-Fi update', async () => {
    const { onCreated } = setup({
      gateway: { updateVenueWifi: vi.fn(async () => Promise.reject(new Error('nope'))) },
    });
    await ready();
    type('Session name', 'Sunday');
    choose('Source language', 'en');
    fireEvent.click(check('Also update venue Wi-Fi defaults'));
    await submit();
    expect(onCreated).toHaveBeenCalledTimes(1);
    expect(readLastSessionDraft('hall')?.sessionName).toBe('Sunday');
    expect(errorLine()).toBe('');
  });

  it('starts one creation at a time', async () => {
    const answer = deferred<ReturnType<typeof created>>();
    const { sent } = setup({ gateway: { createSession: vi.fn(() => answer.promise) } });
    await ready();
    type('Session name', 'Sunday');
    choose('Source language', 'en');
    await submit();
    expect(submitButton().disabled).toBe(true);
    fireEvent.keyDown(box('Preset name'), { key: 'Enter' });
    await submit();
    expect(sent()).toHaveLength(1);
    await act(async () => answer.resolve(created(sent()[0]!)));
    expect(submitButton().disabled).toBe(false);
  });

  it('keeps edits made while a document was processed', async () => {
    const { documents } = setup();
    await ready();
    choose('Transcription context', 'custom');
    const upload = screen.getByLabelText<HTMLInputElement>('Upload context document');
    Object.defineProperty(upload, 'files', { value: [new File(['x'], 'notes.txt')], configurable: true });
    fireEvent.change(upload);
    await act(flush);
    expect(upload.disabled).toBe(true);
    type('Session name', 'Typed meanwhile');
    choose('Transcription context', 'none');
    await act(async () =>
      documents[0]!.next({
        context: { general: [{ key: 'topic', value: 'Harvest' }] },
        contextCharCount: 7,
        wasReduced: false,
      }),
    );
    await act(flush);
    expect(box('Session name').value).toBe('Typed meanwhile');
    choose('Transcription context', 'custom');
    expect(box('Topic').value).toBe('Harvest');
  });
});

describe('CreateSessionForm active sessions and venue changes', () => {
  it('holds the submission until "Create anyway", and a venue change brings the warning back', async () => {
    const { host, sent } = setup({ venues: [ANNEX, HALL] });
    await ready();
    const warning = screen.getByTestId('active-session-warning');
    expect(warning.getAttribute('role')).toBe('alert');
    expect(within(warning).getByText(/^2 session is already active at this venue\./)).toBeTruthy();
    expect(submitButton().disabled).toBe(true);
    type('Session name', 'Sunday');
    choose('Source language', 'en');
    await submit();
    expect(sent()).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Create anyway' }));
    expect(screen.queryByTestId('active-session-warning')).toBeNull();
    type('Session name', ' ');
    await submit();
    expect(errorLine()).toBe('Session name is required');
    type('Preset name', 'Typed name');
    fireEvent.click(check('Also update venue Wi-Fi defaults'));

    act(() => host.selectVenue('hall'));
    expect(box('Session name').value).toBe('');
    expect(errorLine()).toBe('');
    expect(box('Wi-Fi name').value).toBe('HallNet');
    expect(box('Preset name').value).toBe('Typed name');
    expect(check('Also update venue Wi-Fi defaults').checked).toBe(true);
    expect(screen.queryByTestId('active-session-warning')).toBeNull();

    act(() => host.selectVenue('annex'));
    expect(screen.getByTestId('active-session-warning')).toBeTruthy();
    expect(submitButton().disabled).toBe(true);
  });

  it('renders nothing without a venue', async () => {
    const { host } = setup();
    act(() => host.selectVenue('nowhere'));
    expect(screen.queryByTestId('create-session-form')).toBeNull();
    await ready();
  });
});

describe('CreateSessionForm presets and last draft', () => {
  it('saves, chooses, updates and deletes presets of the venue without Wi-Fi', async () => {
    const { presets } = setup();
    await ready();
    type('Session name', 'Youth {date}');
    fireEvent.click(screen.getByRole('button', { name: 'Save as preset' }));
    expect(presets.presets).toHaveLength(0);
    type('Preset name', '  Youth  ');
    fireEvent.click(screen.getByRole('button', { name: 'Save as preset' }));
    type('Preset name', 'Youth');
    fireEvent.click(screen.getByRole('button', { name: 'Save as preset' }));
    expect(box('Preset name').value).toBe('');
    expect(Array.from(select('Preset').options).map((o) => o.text)).toEqual(['No preset', 'Youth', 'Youth']);
    expect(select('Preset').value).toBe('');

    const [first] = presets.list('hall');
    choose('Preset', first!.id);
    expect(box('Session name').value).toBe('Youth {date}');
    expect([
      box('Wi-Fi name').value,
      screen.getByLabelText<HTMLInputElement>('Wi-Fi password').value,
    ]).toEqual(['', '']);
    type('Session name', 'Youth night');
    fireEvent.click(screen.getByRole('button', { name: 'Update preset' }));
    expect(presets.list('hall')[0]).toMatchObject({ name: 'Youth', draft: { sessionName: 'Youth night' } });

    choose('Preset', '');
    expect([box('Session name').value, box('Wi-Fi name').value]).toEqual(['', 'HallNet']);
    expect(screen.queryByRole('button', { name: 'Update preset' })).toBeNull();

    choose('Preset', first!.id);
    fireEvent.click(screen.getByRole('button', { name: 'Delete preset' }));
    expect(presets.list('hall')).toHaveLength(1);
    expect([select('Preset').value, box('Wi-Fi name').value]).toEqual(['', 'HallNet']);
    expect(localStorage.getItem('vezoror.presets')).not.toMatch(/HallNet|hall-secret/);
  });

  it('submits from the preset name field on Enter, and duplicates the last session after', async () => {
    const { sent, presets } = setup();
    await ready();
    expect(screen.queryByRole('button', { name: 'Duplicate last session' })).toBeNull();
    type('Session name', 'Sunday {venue}');
    choose('Source language', 'en');
    type('Preset name', 'Not saved');
    const requestSubmit = vi.spyOn(HTMLFormElement.prototype, 'requestSubmit').mockImplementation(function (
      this: HTMLFormElement,
    ) {
      fireEvent.submit(this);
    });
    fireEvent.keyDown(box('Preset name'), { key: 'Enter' });
    await act(flush);
    requestSubmit.mockRestore();
    expect(sent().map((i) => i.sessionName)).toEqual(['Sunday Grace Hall']);
    expect(presets.presets).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Duplicate last session' }));
    expect([box('Session name').value, box('Wi-Fi name').value]).toEqual(['Sunday Grace Hall (copy)', '']);
    await submit();
    fireEvent.click(screen.getByRole('button', { name: 'Duplicate last session' }));
    expect(box('Session name').value).toBe('Sunday Grace Hall (copy)');
  });
});
