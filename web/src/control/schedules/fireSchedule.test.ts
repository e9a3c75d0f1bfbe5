import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CreateHostSessionInput } from '../../foundation/cloud';
import { defaultSessionDraft } from '../../foundation/cloud/drafts';
import { logger } from '../../foundation/logger';
import type { CreatedSession, Venue } from '../../foundation/stores/hostStore';
import type { MicDevice } from '../../live/micAccess';
import { LayoutsStore, type LayoutItem, type VezororLayout } from '../../vezorors/layoutsStore';
import type { VezororOrchestrationApi } from '../../vezorors/orchestration';
import { fireSchedule, scheduleFiringDeps, type ScheduleFiringDeps } from './fireSchedule';
import type { ScheduleRecord } from './schedules';
import { schedule } from './testing';

const VENUE: Venue = {
  venueId: 'venue-1',
  venueName: 'Grace Hall',
  wifiNetworkName: 'grace-guest',
  wifiPassword: 'hymns',
  email: 'office@grace.test',
};
const MICS: MicDevice[] = [
  { deviceId: 'default', stableId: 'default', label: 'Default', groupId: '' },
  { deviceId: 'usb-1', stableId: 'group:g1', label: 'USB', groupId: 'g1' },
];
const CREATED: CreatedSession = {
  sessionId: 'sess-1',
  sessionName: 'Grace Hall 10:00',
  venueId: 'venue-1',
  sessionStatus: 'CREATED',
};
const NOW = new Date('2026-08-23T08:01:00Z');

const ready = (overrides: Partial<ScheduleRecord> = {}) =>
  schedule({
    nameTemplate: '{venue} morning',
    draft: { ...defaultSessionDraft(VENUE), inputLanguage: 'en', inputDeviceId: 'usb-1' },
    ...overrides,
  });

function fakeDeps(overrides: Partial<ScheduleFiringDeps> = {}) {
  const deps = {
    findVenue: vi.fn((id: string) => (id === VENUE.venueId ? VENUE : undefined)),
    hasActiveSessionForVenue: vi.fn(() => false),
    hasLocalSession: vi.fn(() => false),
    createSession: vi.fn(async (_input: CreateHostSessionInput): Promise<CreatedSession | null> => CREATED),
    getCreateError: vi.fn(() => ''),
    applyVezororLayout: vi.fn(async () => undefined),
    listAudioInputs: vi.fn(async () => MICS),
    persistResolvedInputDevice: vi.fn(),
    ...overrides,
  } satisfies ScheduleFiringDeps;
  return deps;
}

afterEach(() => vi.restoreAllMocks());

describe('fireSchedule outcomes', () => {
  const draftWith = (fields: Record<string, unknown>) => ({
    draft: { ...defaultSessionDraft(VENUE), inputLanguage: 'en', ...fields },
  });
  it.each([
    ['no venue', { venueId: '' }, {}, 'error', 'Schedule has no venue'],
    ['an unknown venue', { venueId: 'venue-9' }, {}, 'error', 'Venue not found'],
    [
      'an active session at the venue',
      {},
      { hasActiveSessionForVenue: () => true },
      'skipped',
      'Venue already has an active session',
    ],
    [
      'a session open here',
      {},
      { hasLocalSession: () => true },
      'skipped',
      'This computer is already running another session',
    ],
    ['no source language', draftWith({ inputLanguage: '' }), {}, 'error', 'Choose a source language'],
    ['a missing statistics address', draftWith({ statsEmail: ' ' }), {}, 'error', 'Email is required'],
    [
      'a missing microphone without fallback',
      draftWith({ inputDeviceId: 'gone', inputDeviceFallback: false }),
      {},
      'error',
      'The selected microphone is not available',
    ],
    [
      'no microphone at all',
      draftWith({}),
      { listAudioInputs: async () => [] },
      'error',
      'No microphone is available on this device',
    ],
    [
      'a wanted microphone and none at all',
      draftWith({ inputDeviceId: 'gone' }),
      { listAudioInputs: async () => [] },
      'error',
      'The selected microphone is unavailable and no default microphone was found',
    ],
    [
      'a device listing that fails',
      {},
      { listAudioInputs: () => Promise.reject(new Error('NotAllowedError')) },
      'error',
      'NotAllowedError',
    ],
    [
      'a device listing that fails without a text',
      {},
      { listAudioInputs: () => Promise.reject(undefined) },
      'error',
      'Could not list the microphones',
    ],
    [
      'a refused creation',
      {},
      {
        createSession: async (): Promise<CreatedSession | null> => null,
        getCreateError: () => 'Venue is closed',
      },
      'error',
      'Venue is closed',
    ],
    [
      'a refused creation without a text',
      {},
      { createSession: async (): Promise<CreatedSession | null> => null },
      'error',
      'Failed to create session',
    ],
  ] as const)('with %s', async (_what, record, overrides, outcome, reason) => {
    const deps = fakeDeps(overrides as Partial<ScheduleFiringDeps>);
    await expect(fireSchedule(ready(record as Partial<ScheduleRecord>), deps, NOW)).resolves.toEqual({
      outcome,
      reason,
    });
  });

  it('creates the session from the expanded name, the venue Wi-Fi and the chosen microphone', async () => {
    const deps = fakeDeps();
    const result = await fireSchedule(ready({ vezororLayoutId: 'layout-1' }), deps, NOW);
    expect(result).toEqual({
      outcome: 'started',
      session: { sessionId: 'sess-1', sessionName: 'Grace Hall 10:00', venueId: 'venue-1' },
    });
    expect(deps.createSession).toHaveBeenCalledWith(
      expect.objectContaining({
        venueId: 'venue-1',
        sessionName: 'Grace Hall morning',
        inputLanguage: 'en',
        wifiNetworkName: 'grace-guest',
        wifiPassword: 'hymns',
      }),
    );
    expect(deps.persistResolvedInputDevice).toHaveBeenCalledWith('usb-1');
    expect(deps.applyVezororLayout).toHaveBeenCalledWith('layout-1', 'sess-1');
  });

  it('falls back to the default microphone and remembers that one', async () => {
    const deps = fakeDeps();
    await fireSchedule(
      ready({ draft: { ...defaultSessionDraft(VENUE), inputLanguage: 'en', inputDeviceId: 'gone' } }),
      deps,
      NOW,
    );
    expect(deps.persistResolvedInputDevice).toHaveBeenCalledWith('default');
  });

  it('checks everything up to the device listing before its first wait', () => {
    const deps = fakeDeps();
    void fireSchedule(ready(), deps, NOW);
    expect(deps.hasLocalSession).toHaveBeenCalledTimes(1);
    expect(deps.listAudioInputs).toHaveBeenCalledTimes(1);
    expect(deps.createSession).not.toHaveBeenCalled();
  });

  it.each([
    [
      'remembering the microphone',
      {
        persistResolvedInputDevice: () => {
          throw new DOMException('full', 'QuotaExceededError');
        },
      },
      'fireSchedule: persisting the resolved input device failed',
      { scheduleId: 'sch-1', sessionId: 'sess-1', error: 'full' },
    ],
    [
      'applying the layout',
      { applyVezororLayout: () => Promise.reject(new Error('window refused')) },
      'fireSchedule: applying overlay layout failed',
      { scheduleId: 'sch-1', vezororLayoutId: 'layout-1', sessionId: 'sess-1', error: 'window refused' },
    ],
  ])('still starts when %s fails, with a warning', async (_what, overrides, line, fields) => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const deps = fakeDeps(overrides as Partial<ScheduleFiringDeps>);
    const result = await fireSchedule(ready({ vezororLayoutId: 'layout-1' }), deps, NOW);
    expect(result.outcome).toBe('started');
    expect(warn).toHaveBeenCalledWith(line, fields);
  });
});

describe('scheduleFiringDeps', () => {
  const item = (outputId: string, language: string): LayoutItem =>
    ({
      outputId,
      type: 'translation',
      language,
      appearance: {},
      position: {},
      composition: {},
      geometry: {},
      obsSize: {},
      windowPosition: null,
    }) as unknown as LayoutItem;
  const layout: VezororLayout = {
    id: 'layout-1',
    name: 'Front screens',
    venueId: 'venue-1',
    scope: { environment: 'prod', region: 'us', userId: 'someone-else' },
    items: [item('ov-a', 'fr'), item('ov-b', 'es')],
  };

  function setUp(open: Record<string, string>, failOn?: string) {
    const calls: string[] = [];
    const layouts = new LayoutsStore({
      storage: { load: () => [layout], persist: () => undefined },
      randomUUID: () => 'uuid',
    });
    const orchestration = {
      addVezoror: vi.fn(
        async (
          sessionId: string,
          language: string,
          _type?: string,
          options?: { vezororId?: string | null },
        ) => {
          calls.push(`add ${options?.vezororId} ${sessionId}`);
          if (options?.vezororId === failOn) throw new Error('window refused');
          return { vezororId: options?.vezororId ?? '', sessionId, language };
        },
      ),
      removeVezoror: vi.fn(async (vezororId: string, hint?: { sessionId?: string | null }) => {
        calls.push(`remove ${vezororId} ${hint?.sessionId}`);
      }),
    } as unknown as VezororOrchestrationApi;
    const host = {
      venues: [VENUE],
      hostedSessions: [{ sessionId: 'old', sessionName: 'Old', sessionStatus: 'ACTIVE', venueId: 'venue-2' }],
      createSession: vi.fn(async () => CREATED),
      error: 'last failure',
    };
    const deps = scheduleFiringDeps({
      host,
      layouts,
      orchestration: () => orchestration,
      overlays: { getById: (id) => (open[id] ? { sessionId: open[id] } : undefined) },
      enumerateDevices: async () => [{ deviceId: 'default', kind: 'audioinput', label: '', groupId: '' }],
      rememberMicrophone: (scope, id) => calls.push(`remember ${scope} ${id}`),
    });
    return { deps, calls };
  }

  it('reads venues and hosted sessions of the host store', async () => {
    const { deps, calls } = setUp({});
    expect(deps.findVenue('venue-1')).toBe(VENUE);
    expect(deps.findVenue('venue-2')).toBeUndefined();
    expect([deps.hasActiveSessionForVenue('venue-2'), deps.hasActiveSessionForVenue('venue-1')]).toEqual([
      true,
      false,
    ]);
    expect(deps.hasLocalSession).toBeUndefined();
    expect(deps.getCreateError()).toBe('last failure');
    expect(await deps.listAudioInputs()).toEqual([
      { deviceId: 'default', stableId: 'default', label: '', groupId: '' },
    ]);
    deps.persistResolvedInputDevice('usb-1');
    expect(calls).toEqual(['remember control usb-1']);
  });

  it("adds a layout's overlays under their ids, whatever the layout's scope", async () => {
    const { deps, calls } = setUp({});
    await deps.applyVezororLayout('layout-1', 'sess-1');
    expect(calls).toEqual(['add ov-a sess-1', 'add ov-b sess-1']);
    await deps.applyVezororLayout('no-such-layout', 'sess-1');
    expect(calls).toHaveLength(2);
  });

  it('takes an overlay still open for an earlier session away from it first', async () => {
    const { deps, calls } = setUp({ 'ov-a': 'sess-0', 'ov-b': 'sess-1' });
    await deps.applyVezororLayout('layout-1', 'sess-1');
    expect(calls).toEqual(['remove ov-a sess-0', 'add ov-a sess-1', 'add ov-b sess-1']);
  });

  it('stops at a failing overlay and keeps the ones before it', async () => {
    const { deps, calls } = setUp({}, 'ov-a');
    await expect(deps.applyVezororLayout('layout-1', 'sess-1')).rejects.toThrow('window refused');
    expect(calls).toEqual(['add ov-a sess-1']);
  });
});
