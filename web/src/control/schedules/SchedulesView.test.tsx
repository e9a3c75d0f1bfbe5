import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSessionDraft, type CreateHostSessionInput } from '../../foundation/cloud';
import { i18n, i18nSetup } from '../../foundation/i18n';
import { HostStore, type HostStoreGateway, type Venue } from '../../foundation/stores';
import { deferred, flush } from '../../foundation/stores/testing';
import { LayoutsStore } from '../../vezorors/layoutsStore';
import type { ScheduleRecord } from './schedules';
import { SchedulesView, type SchedulesViewProps } from './SchedulesView';
import { SchedulesStore } from './schedulesStore';
import { splitNameTokens } from './splitNameTokens';
import { schedule } from './testing';

beforeAll(() => i18nSetup);
vi.setConfig({ testTimeout: 20_000 });
beforeEach(() => localStorage.clear());
afterEach(async () => {
  cleanup();
  await i18n.changeLanguage('en');
});

describe('splitNameTokens', () => {
  const T = (text: string) => ({ text, isToken: true });
  const P = (text: string) => ({ text, isToken: false });
  it.each([
    ['{Date} at $DATE', [T('{Date}'), P(' at '), T('$DATE')]],
    ['{date2} { date } $ x', [P('{date2} { date } $ x')]],
    ['$dates!', [T('$dates'), P('!')]],
    ['{{date}}', [P('{'), T('{date}'), P('}')]],
    ['{day}{venue}', [T('{day}'), T('{venue}')]],
    ['', [P('')]],
  ])('%j', (text, segments) => {
    expect(splitNameTokens(text)).toEqual(segments);
  });
});

const HALL: Venue = { venueId: 'hall', venueName: 'Grace Hall', email: 'host@example.org' };
const ANNEX: Venue = { venueId: 'annex', displayName: 'The Annex', email: 'annex@example.org' };
const SCOPE = { environment: 'prod', region: 'eu', userId: 'host-1' };

function setup(
  options: { venues?: Venue[]; props?: Partial<SchedulesViewProps>; records?: ScheduleRecord[] } = {},
) {
  const gateway = {
    getTranscribeLanguages: vi.fn(async () => [{ code: 'en', name: 'English' }]),
    getVenueContextTemplates: vi.fn(async () => []),
    getDefaultContextTemplates: vi.fn(async () => []),
    createSession: vi.fn(async (input: CreateHostSessionInput) => ({
      sessionId: 'new-1',
      sessionName: input.sessionName,
      venueId: input.venueId,
      sessionStatus: 'CREATED',
    })),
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
    host.selectedVenue = null;
  });
  const schedules = new SchedulesStore(localStorage);
  for (const record of options.records ?? []) schedules.upsert(record);
  const layouts = new LayoutsStore();
  const onCreated = vi.fn();
  render(
    <SchedulesView
      host={host}
      {...SCOPE}
      onCreated={onCreated}
      schedules={schedules}
      layouts={layouts}
      enumerateDevices={async () => [{ deviceId: 'usb', label: 'USB mic', kind: 'audioinput', groupId: 'g' }]}
      {...options.props}
    />,
  );
  const stored = () => schedules.list(SCOPE.environment, SCOPE.region, SCOPE.userId);
  return { host, gateway, schedules, layouts, onCreated, stored };
}

const select = (name: string) => screen.getByRole<HTMLSelectElement>('combobox', { name });
const nameField = () => screen.getByRole<HTMLInputElement>('textbox', { name: 'Session name template' });
const timeField = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save schedule' }));
const alertText = () => screen.queryByRole('alert')?.textContent ?? '';
const rowTitles = () => [...document.querySelectorAll('.ui-list-toggle')].map((b) => b.textContent);
const rowOf = (name: string) => screen.getByRole('button', { name }).closest('li') as HTMLElement;

describe('SchedulesView form', () => {
  it('starts from its initial values and highlights the template tokens', async () => {
    setup();
    await act(() => flush());
    expect(nameField().value).toBe('{day} {date}');
    const tokens = [...document.querySelectorAll('.template-text-input-token')].map((t) => t.textContent);
    expect(tokens).toEqual(['{day}', '{date}']);
    expect(document.querySelector('.template-text-input-vezoror')?.getAttribute('aria-hidden')).toBe('true');
    expect(select('Weekday').value).toBe('SUN');
    expect([...select('Weekday').options].map((o) => o.textContent)).toEqual([
      'Sunday',
      'Monday',
      'Tuesday',
      'Wednesday',
      'Thursday',
      'Friday',
      'Saturday',
    ]);
    expect(timeField('Time').value).toBe('10:00');
    expect(timeField('End time').value).toBe('');
    expect(select('Venue').value).toBe('hall');
    expect([...select('Venue').options].map((o) => o.textContent)).toEqual(['Grace Hall', 'The Annex']);
    expect(select('Vezoror layout').selectedOptions[0]?.textContent).toBe('No saved layout');
    expect(screen.getByRole<HTMLInputElement>('checkbox', { name: 'Auto start' }).checked).toBe(true);
    expect(screen.getByText('No local schedules yet.')).toBeTruthy();
  });

  it('builds the record from the form, a new id on every Save', async () => {
    const { stored } = setup();
    await act(() => flush());
    fireEvent.change(nameField(), { target: { value: '  Sunday {date}  ' } });
    fireEvent.change(select('Weekday'), { target: { value: 'FRI' } });
    fireEvent.change(timeField('Time'), { target: { value: '10:00' } });
    fireEvent.change(timeField('End time'), { target: { value: '09:00' } });
    fireEvent.change(select('Source language'), { target: { value: 'en' } });
    save();
    save();
    const [first, second] = stored();
    expect(stored()).toHaveLength(2);
    expect(first!.id).not.toBe(second!.id);
    expect(first).toMatchObject({
      ...SCOPE,
      name: 'Sunday {date}',
      nameTemplate: '  Sunday {date}  ',
      venueId: 'hall',
      weekday: 'FRI',
      hour: 10,
      minute: 0,
      endHour: 9,
      endMinute: 0,
      timeZone: new Intl.DateTimeFormat().resolvedOptions().timeZone,
      enabled: true,
      autoStart: true,
    });
    expect(first!.draft?.inputLanguage).toBe('en');
    expect(first).not.toHaveProperty('vezororLayoutId');
  });

  it('saves an empty template as "Scheduled session" and stores no end without an end time', async () => {
    const { stored } = setup();
    await act(() => flush());
    fireEvent.change(nameField(), { target: { value: '   ' } });
    save();
    expect(stored()[0]).toMatchObject({ name: 'Scheduled session', nameTemplate: '   ' });
    expect(stored()[0]).not.toHaveProperty('endHour');
    expect(stored()[0]).not.toHaveProperty('endMinute');
  });

  it.each<[string, Parameters<typeof setup>[0], (() => void) | null]>([
    ['an empty start time', {}, () => fireEvent.change(timeField('Time'), { target: { value: '' } })],
    ['no venue', { venues: [] }, null],
    ['no user id', { props: { userId: '' } }, null],
  ])('stores nothing and shows nothing with %s', async (_name, options, change) => {
    const { schedules } = setup(options);
    await act(() => flush());
    change?.();
    save();
    expect(schedules.records).toEqual([]);
    expect(alertText()).toBe('');
  });

  it('resets the draft and the layout on a venue change and keeps name and times', async () => {
    const { layouts, stored } = setup();
    act(() => {
      layouts.save({ name: 'Hall captions', venueId: 'hall', scope: SCOPE, overlays: [] });
    });
    await act(() => flush());
    const layout = [...select('Vezoror layout').options].find((o) => o.textContent === 'Hall captions');
    expect(layout).toBeTruthy();
    fireEvent.change(select('Vezoror layout'), { target: { value: layout!.value } });
    fireEvent.change(select('Source language'), { target: { value: 'en' } });
    fireEvent.change(nameField(), { target: { value: 'Evening' } });
    fireEvent.change(timeField('Time'), { target: { value: '18:30' } });
    fireEvent.change(select('Venue'), { target: { value: 'annex' } });
    expect(select('Source language').value).toBe('');
    expect(select('Vezoror layout').value).toBe('');
    expect(nameField().value).toBe('Evening');
    save();
    expect(stored()[0]).toMatchObject({ venueId: 'annex', hour: 18, minute: 30, name: 'Evening' });
    expect(stored()[0]).not.toHaveProperty('vezororLayoutId');
  });

  it('moves the venue choice when the chosen venue leaves the list', async () => {
    const { host } = setup();
    await act(() => flush());
    fireEvent.change(select('Venue'), { target: { value: 'annex' } });
    act(() => runInAction(() => (host.venues = [HALL])));
    expect(select('Venue').value).toBe('hall');
  });
});

describe('SchedulesView list', () => {
  const runs = [
    { firedAt: Date.UTC(2026, 0, 4, 9), outcome: 'error' as const, reason: 'Venue not found' },
    { firedAt: Date.UTC(2026, 0, 11, 9), outcome: 'started' as const, sessionId: 'sess-7' },
  ];

  it('shows the newest outcome, the history newest first, and "No runs yet." without runs', async () => {
    setup({
      records: [
        schedule({ id: 'a', name: 'Morning', ...SCOPE, runHistory: runs }),
        schedule({ id: 'b', name: 'Evening', ...SCOPE }),
      ],
    });
    const morning = rowOf('Morning');
    expect(within(morning).getByText('Created')).toBeTruthy();
    expect(rowOf('Evening').querySelector('.ui-list-meta')?.textContent).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Morning' }));
    const items = [...screen.getByTestId('schedule-history-a').querySelectorAll('li')];
    expect(items.map((li) => li.firstElementChild?.textContent)).toEqual(['Created', 'Error']);
    expect(items[0]!.textContent).toContain('sess-7');
    expect(items[1]!.textContent).toContain('Venue not found');
    fireEvent.click(screen.getByRole('button', { name: 'Evening' }));
    expect(screen.queryByTestId('schedule-history-a')).toBeNull();
    expect(screen.getByText('No runs yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Evening' }));
    expect(screen.queryByText('No runs yet.')).toBeNull();
  });

  it.each([
    ['Enabled', 'enabled'],
    ['Auto start', 'autoStart'],
  ] as const)('switching "%s" writes the record last and keeps its history open', async (label, field) => {
    const { schedules } = setup({
      records: [
        schedule({ id: 'a', name: 'Morning', ...SCOPE }),
        schedule({ id: 'b', name: 'Evening', ...SCOPE }),
      ],
    });
    fireEvent.click(screen.getByRole('button', { name: 'Morning' }));
    fireEvent.click(within(rowOf('Morning')).getByRole('checkbox', { name: label }));
    expect(rowTitles()).toEqual(['Evening', 'Morning']);
    expect(schedules.get('a')![field]).toBe(false);
    expect(screen.getByRole('button', { name: 'Morning' }).getAttribute('aria-expanded')).toBe('true');
  });

  it('removes a schedule at once and lists only the signed-in scope', async () => {
    const { schedules } = setup({
      records: [
        schedule({ id: 'a', name: 'Morning', ...SCOPE }),
        schedule({ id: 'x', name: 'Other host', ...SCOPE, userId: 'host-2' }),
      ],
    });
    expect(rowTitles()).toEqual(['Morning']);
    fireEvent.click(within(rowOf('Morning')).getByRole('button', { name: 'Remove' }));
    expect(schedules.records.map((r) => r.id)).toEqual(['x']);
    expect(screen.getByText('No local schedules yet.')).toBeTruthy();
  });
});

describe('SchedulesView "Create session now"', () => {
  const ready = (overrides: Partial<ScheduleRecord> = {}) =>
    schedule({
      id: 'a',
      name: 'Morning',
      ...SCOPE,
      venueId: 'hall',
      nameTemplate: 'Service {date}',
      draft: { ...defaultSessionDraft(HALL), inputLanguage: 'en' },
      ...overrides,
    });

  async function fire(options: Parameters<typeof setup>[0]) {
    const view = setup(options);
    fireEvent.click(within(rowOf('Morning')).getByRole('button', { name: 'Create session now' }));
    await act(() => flush());
    return view;
  }

  it('refuses while this computer hosts a session, in the interface language, and records a skip', async () => {
    await i18n.changeLanguage('de');
    const { schedules, gateway } = await fire({
      records: [ready()],
      props: { hostsAnotherSession: () => true },
    });
    expect(alertText()).toBe('Auf diesem Computer läuft bereits eine andere Sitzung');
    expect(schedules.get('a')!.runHistory).toEqual([
      expect.objectContaining({
        outcome: 'skipped',
        reason: 'This computer is already running another session',
      }),
    ]);
    expect(gateway.createSession).not.toHaveBeenCalled();
  });

  it.each([
    ['auto start on', true, 1],
    ['auto start off', false, 0],
  ])(
    'creates with %s, marks nothing and opens the session only with auto start',
    async (_n, autoStart, opened) => {
      const before = Date.now();
      const { schedules, onCreated } = await fire({ records: [ready({ autoStart })] });
      const record = schedules.get('a')!;
      expect(record.runHistory).toEqual([
        { firedAt: expect.any(Number), outcome: 'started', sessionId: 'new-1' },
      ]);
      expect(record.runHistory![0]!.firedAt).toBeGreaterThanOrEqual(before);
      expect(record).not.toHaveProperty('lastFiredLocalDate');
      expect(alertText()).toBe('');
      expect(onCreated).toHaveBeenCalledTimes(opened);
      if (opened)
        expect(onCreated).toHaveBeenCalledWith({
          sessionId: 'new-1',
          sessionName: expect.any(String),
          venueId: 'hall',
        });
    },
  );

  it('fires a switched-off schedule', async () => {
    const { gateway } = await fire({ records: [ready({ enabled: false })] });
    expect(gateway.createSession).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<ScheduleRecord>, string]>([
    ['the firing reason unchanged', { venueId: 'gone' }, 'Venue not found'],
    ['the draft failure', { draft: defaultSessionDraft(HALL) }, ''],
  ])('shows %s', async (_name, overrides, expected) => {
    const { schedules } = await fire({ records: [ready(overrides)] });
    const run = schedules.get('a')!.runHistory![0]!;
    expect(run.outcome).toBe('error');
    expect(alertText()).toBe(expected || run.reason);
    expect(alertText()).not.toBe('');
  });

  it('records the reason of a failed device listing', async () => {
    const { schedules } = await fire({
      records: [ready()],
      props: {
        enumerateDevices: async () => {
          throw new Error('media devices unavailable');
        },
      },
    });
    expect(schedules.get('a')!.runHistory![0]).toMatchObject({ outcome: 'error' });
    expect(alertText()).toBe(schedules.get('a')!.runHistory![0]!.reason);
  });

  it.each([
    ['opens it, with the storage error in the messages', true],
    ['shows the storage error', false],
  ])('with a run that storage cannot take, %s', async (_name, autoStart) => {
    const alerts = { push: vi.fn() };
    const view = setup({ records: [ready({ autoStart })], props: { alerts } });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('The quota has been exceeded.');
    });
    fireEvent.click(within(rowOf('Morning')).getByRole('button', { name: 'Create session now' }));
    await act(() => flush());
    vi.mocked(Storage.prototype.setItem).mockRestore();
    expect(view.gateway.createSession).toHaveBeenCalledTimes(1);
    expect(alertText()).toBe('The quota has been exceeded.');
    expect(view.onCreated.mock.calls).toEqual(
      autoStart ? [[{ sessionId: 'new-1', sessionName: expect.any(String), venueId: 'hall' }]] : [],
    );
    expect(alerts.push.mock.calls).toEqual(autoStart ? [['The quota has been exceeded.']] : []);
  });

  it('records the run and opens the session when the firing ends after the screen left', async () => {
    const creation = deferred<unknown>();
    const view = setup({ records: [ready()] });
    (view.gateway.createSession as ReturnType<typeof vi.fn>).mockImplementation(
      async (input: CreateHostSessionInput) => {
        await creation.promise;
        return {
          sessionId: 'late-1',
          sessionName: input.sessionName,
          venueId: input.venueId,
          sessionStatus: 'CREATED',
        };
      },
    );
    fireEvent.click(within(rowOf('Morning')).getByRole('button', { name: 'Create session now' }));
    await act(() => flush());
    cleanup();
    creation.resolve(undefined);
    await flush();
    expect(view.schedules.get('a')!.runHistory).toEqual([expect.objectContaining({ sessionId: 'late-1' })]);
    expect(view.onCreated).toHaveBeenCalledWith(expect.objectContaining({ sessionId: 'late-1' }));
  });
});
