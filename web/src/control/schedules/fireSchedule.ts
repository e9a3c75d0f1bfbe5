// One schedule turned into a created session: the venue and the computer are
// checked, the draft is built and validated, a microphone is chosen, the
// session is created and the saved overlay layout is put on it. The record and
// the store are left alone: marking and recording belong to the caller.
import {
  buildCreateSessionInput,
  type CreateHostSessionInput,
  type SessionFormDraft,
} from '../../foundation/cloud';
import { logger } from '../../foundation/logger';
import type { CreatedSession, HostStore, Venue } from '../../foundation/stores/hostStore';
import {
  chooseMicrophone,
  defaultEnumerateDevices,
  listMicrophones,
  persistSelected,
  type EnumerateDevices,
  type MicDevice,
} from '../../live/micAccess';
import { anotherSessionMessage } from '../../live/lifecycle';
import {
  layoutsStore as windowLayouts,
  type LayoutItem,
  type LayoutsStore,
} from '../../vezorors/layoutsStore';
import { getVezororOrchestration, type VezororOrchestrationApi } from '../../vezorors/orchestration';
import { overlaysStore as windowOverlays } from '../../vezorors/overlaysStore';
import {
  expandScheduleName,
  failureMessage,
  failureReason,
  resolveScheduleDraft,
  type ScheduleOutcome,
  type ScheduleRecord,
} from './schedules';

export interface ScheduledSession {
  sessionId: string;
  sessionName: string;
  venueId: string;
}

export interface ScheduleFireResult {
  outcome: ScheduleOutcome;
  reason?: string;
  session?: ScheduledSession;
}

export interface ScheduleFiringDeps {
  findVenue(venueId: string): Venue | undefined;
  hasActiveSessionForVenue(venueId: string): boolean;
  hasLocalSession?: () => boolean;
  /** Answers null when the creation failed; never rejects. */
  createSession(input: CreateHostSessionInput): Promise<CreatedSession | null>;
  getCreateError(): string;
  applyVezororLayout(layoutId: string, sessionId: string): Promise<void>;
  listAudioInputs(): Promise<MicDevice[]>;
  persistResolvedInputDevice(deviceId: string): void;
}

export const NO_VENUE = 'Schedule has no venue';
export const VENUE_NOT_FOUND = 'Venue not found';
export const VENUE_BUSY = 'Venue already has an active session';
export const CREATE_FAILED = 'Failed to create session';
export const DEVICES_UNLISTED = 'Could not list the microphones';
/** The microphone a fired schedule used is remembered under this scope. */
export const SCHEDULE_MIC_SCOPE = 'control';

const failed = (outcome: Exclude<ScheduleOutcome, 'started'>, reason: string): ScheduleFireResult => ({
  outcome,
  reason,
});

export async function fireSchedule(
  record: ScheduleRecord,
  deps: ScheduleFiringDeps,
  now: Date = new Date(),
): Promise<ScheduleFireResult> {
  // Everything up to the device listing runs before the first wait, so a
  // check that starts several firings has looked at each of them before any
  // session exists.
  const venueId = record.venueId;
  if (typeof venueId !== 'string' || venueId === '') return failed('error', NO_VENUE);
  const venue = deps.findVenue(venueId);
  if (!venue) return failed('error', VENUE_NOT_FOUND);
  if (deps.hasActiveSessionForVenue(venueId)) return failed('skipped', VENUE_BUSY);
  if (deps.hasLocalSession?.() === true) return failed('skipped', anotherSessionMessage);

  const draft: SessionFormDraft = {
    ...resolveScheduleDraft(record, venue),
    sessionName: expandScheduleName(record, venue, now),
  };
  const built = buildCreateSessionInput(draft, { ...venue, venueId });
  if ('error' in built) return failed('error', built.error);

  let devices: MicDevice[];
  try {
    devices = await deps.listAudioInputs();
  } catch (reason) {
    return failed('error', failureReason(reason, DEVICES_UNLISTED));
  }
  const wanted =
    typeof draft.inputDeviceId === 'string' && draft.inputDeviceId !== '' ? draft.inputDeviceId : null;
  const choice = chooseMicrophone(devices, wanted, { allowFallback: draft.inputDeviceFallback !== false });
  if ('error' in choice) return failed('error', choice.error);

  let created: CreatedSession | null;
  try {
    created = await deps.createSession(built.input);
  } catch (reason) {
    created = null;
    logger.warn('fireSchedule: creating the session failed', {
      scheduleId: record.id,
      error: failureMessage(reason),
    });
  }
  if (!created) return failed('error', deps.getCreateError() || CREATE_FAILED);
  const sessionId = created.sessionId;

  try {
    deps.persistResolvedInputDevice(choice.device.deviceId);
  } catch (reason) {
    logger.warn('fireSchedule: persisting the resolved input device failed', {
      scheduleId: record.id,
      sessionId,
      error: failureMessage(reason),
    });
  }

  const layoutId = record.vezororLayoutId;
  if (typeof layoutId === 'string' && layoutId !== '') {
    try {
      await deps.applyVezororLayout(layoutId, sessionId);
    } catch (reason) {
      logger.warn('fireSchedule: applying overlay layout failed', {
        scheduleId: record.id,
        vezororLayoutId: layoutId,
        sessionId,
        error: failureMessage(reason),
      });
    }
  }

  return {
    outcome: 'started',
    session: { sessionId, sessionName: created.sessionName, venueId: created.venueId },
  };
}

/** What the layout adder needs of the open overlays. */
export interface OpenOverlays {
  getById(vezororId: string): { sessionId: string } | undefined;
}

export interface ScheduleFiringOptions {
  host: Pick<HostStore, 'venues' | 'hostedSessions' | 'createSession' | 'error'>;
  hasLocalSession?: () => boolean;
  enumerateDevices?: EnumerateDevices;
  layouts?: Pick<LayoutsStore, 'hydrate' | 'apply'>;
  orchestration?: () => VezororOrchestrationApi;
  overlays?: OpenOverlays;
  rememberMicrophone?: (scope: string, deviceId: string) => void;
}

export function scheduleFiringDeps({
  host,
  hasLocalSession,
  enumerateDevices = defaultEnumerateDevices,
  layouts = windowLayouts,
  orchestration = getVezororOrchestration,
  overlays = windowOverlays,
  rememberMicrophone = persistSelected,
}: ScheduleFiringOptions): ScheduleFiringDeps {
  // A layout's overlays keep their ids from firing to firing. One still open
  // for an earlier session would only be reconfigured there, and the new
  // session would get none, so it is taken down and made again for this one.
  const addItem = async (sessionId: string, item: LayoutItem) => {
    const api = orchestration();
    const open = overlays.getById(item.outputId);
    if (open && open.sessionId !== sessionId) {
      await api.removeVezoror(item.outputId, { sessionId: open.sessionId });
    }
    await api.addVezoror(sessionId, item.language, item.type, {
      vezororId: item.outputId,
      appearance: item.appearance,
      position: item.position,
      composition: item.composition,
      geometry: item.geometry,
      obsSize: item.obsSize,
      windowPosition: item.windowPosition,
    });
  };

  return {
    findVenue: (venueId) => host.venues.find((venue) => venue.venueId === venueId),
    hasActiveSessionForVenue: (venueId) =>
      host.hostedSessions.some((row) => row.venueId === venueId && row.sessionStatus === 'ACTIVE'),
    ...(hasLocalSession ? { hasLocalSession } : {}),
    createSession: (input) => host.createSession(input),
    getCreateError: () => host.error,
    applyVezororLayout: async (layoutId, sessionId) => {
      layouts.hydrate();
      await layouts.apply(layoutId, sessionId, (item) => addItem(sessionId, item));
    },
    listAudioInputs: () => listMicrophones(enumerateDevices),
    persistResolvedInputDevice: (deviceId) => rememberMicrophone(SCHEDULE_MIC_SCOPE, deviceId),
  };
}
