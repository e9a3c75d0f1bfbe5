// Live edits of a hosted session: Wi-Fi, schedule, spoken language, context
// and endpoint delay, changed on the service while the host keeps hosting.
// An edit that the audio server has to hear about (language, context, delay)
// stops a live session's audio first and restarts it afterwards, so the new
// connection announces the new settings. One edit per session at a time.
import type { SessionContext } from '../foundation/cloud/drafts';
import type { SessionEditGateway } from '../foundation/graphql';
import { getVezororOrchestration } from '../vezorors/orchestration';

/** What live edits need from the rest of the control window, handed over once by the boot. */
export interface SessionEditDeps {
  /** The session info, or null when the service has no such session. */
  fetchSessionInfo(sessionId: string): Promise<unknown>;
  updateSessionWifi: SessionEditGateway['updateSessionWifi'];
  updateSessionSchedule: SessionEditGateway['updateSessionSchedule'];
  updateHostSessionLanguage: SessionEditGateway['updateHostSessionLanguage'];
  updateSessionContext: SessionEditGateway['updateSessionContext'];
  updateSessionEndpointDelay: SessionEditGateway['updateSessionEndpointDelay'];
  getConnectionId(): string;
  wasRecording(sessionId: string): boolean;
  stopAudio(sessionId: string): Promise<void>;
  /** True when the session's audio is live again. */
  restartAudio(sessionId: string): Promise<boolean>;
}

/** A schedule instant as the session info holds it. */
export type ScheduleInstant = number | string | null;

export type SessionEdit =
  | { kind: 'wifi'; wifiNetworkName: string; wifiPassword: string; shareWifi: boolean }
  | { kind: 'schedule'; expectedStartAt: ScheduleInstant; expectedEndAt: ScheduleInstant }
  | { kind: 'language'; inputLanguage: string }
  | {
      kind: 'context';
      sessionContext?: SessionContext;
      sessionContextName?: string | null;
      sessionContextTemplateId: string | null;
      sessionContextDefaultId: string | null;
    }
  | { kind: 'delay'; endpointDelayMs: number };

export type SessionEditKind = SessionEdit['kind'];

export type SessionEditFailure = 'busy' | 'terminated' | 'failed';

export type SessionEditResult = { ok: true } | { ok: false; reason: SessionEditFailure };

/**
 * The session an edit is for. `connectionId` and `wasRecording` are taken
 * afresh at submission; nothing else besides `sessionId` is read.
 */
export interface SessionEditContext {
  sessionId: string;
  connectionId?: string;
  wasRecording?: boolean;
}

export interface SessionEditSnapshot {
  sessionId: string;
  connectionId: string;
  sessionStatus: string | null;
  wasRecording: boolean;
  inputLanguage: string | null;
  endpointDelayMs: number;
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  expectedStartAt: number | null;
  expectedEndAt: number | null;
  sessionContextTemplateId: string | null;
  sessionContextDefaultId: string | null;
}

/** What the edit reads back for a session the service no longer returns. */
export interface SessionEditPlaceholder {
  sessionId: string;
  connectionId: string;
  sessionStatus: 'UNKNOWN';
  wasRecording: boolean;
  inputLanguage: 'en';
  endpointDelayMs: 2000;
}

export interface SessionEditOps extends Omit<SessionEditDeps, 'fetchSessionInfo'> {
  fetchSessionInfo(sessionId: string): Promise<SessionEditSnapshot | SessionEditPlaceholder>;
}

const DEFAULT_ENDPOINT_DELAY_MS = 2000;

let deps: SessionEditDeps | null = null;

const inFlight = new Set<string>();

/** The sessions with an edit under way on this page. */
export const editsInFlight: ReadonlySet<string> = inFlight;

/** Keeps `next` for every later edit, replacing any earlier set. */
export function configureSessionEditor(next: SessionEditDeps): void {
  deps = next;
}

/** The kinds whose change the audio server only hears on a new connection. */
export function needsAudioRestart(kind: SessionEditKind): boolean {
  return kind === 'language' || kind === 'context' || kind === 'delay';
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null;

const numberOr = <T>(value: unknown, fallback: T): number | T =>
  typeof value === 'number' ? value : fallback;

const textOr = <T>(value: unknown, fallback: T): string | T => (typeof value === 'string' ? value : fallback);

/** The editable values of a session, from its session info. */
export function toSessionEditSnapshot(
  info: Record<string, unknown>,
  connectionId: string,
  wasRecording: boolean,
): SessionEditSnapshot {
  return {
    sessionId: textOr(info.sessionId, ''),
    connectionId,
    sessionStatus: textOr(info.sessionStatus, null),
    wasRecording,
    inputLanguage: textOr(info.inputLanguage, null),
    endpointDelayMs: numberOr(info.endpointDelayMs, DEFAULT_ENDPOINT_DELAY_MS),
    wifiNetworkName: textOr(info.wifiNetworkName, ''),
    wifiPassword: textOr(info.wifiPassword, ''),
    shareWifi: Boolean(info.shareWifi),
    expectedStartAt: numberOr(info.expectedStartAt, null),
    expectedEndAt: numberOr(info.expectedEndAt, null),
    sessionContextTemplateId: textOr(info.sessionContextTemplateId, null),
    sessionContextDefaultId: textOr(info.sessionContextDefaultId, null),
  };
}

/** The operations of the live edits, or null before the boot configured them. */
export function sessionEditOps(): SessionEditOps | null {
  const d = deps;
  if (d === null) return null;
  return {
    ...d,
    async fetchSessionInfo(sessionId) {
      const info = await d.fetchSessionInfo(sessionId);
      const connectionId = d.getConnectionId();
      const wasRecording = d.wasRecording(sessionId);
      if (!isRecord(info)) {
        return {
          sessionId,
          connectionId,
          sessionStatus: 'UNKNOWN',
          wasRecording,
          inputLanguage: 'en',
          endpointDelayMs: DEFAULT_ENDPOINT_DELAY_MS,
        };
      }
      return toSessionEditSnapshot(info, connectionId, wasRecording);
    },
  };
}

/** The current editable values of a session; null before the boot's step or when the service has no such session. */
export async function loadSessionEditSnapshot(sessionId: string): Promise<SessionEditSnapshot | null> {
  const d = deps;
  if (d === null) return null;
  const info = await d.fetchSessionInfo(sessionId);
  if (!isRecord(info)) return null;
  return toSessionEditSnapshot(info, d.getConnectionId(), d.wasRecording(sessionId));
}

const FAILED: SessionEditResult = { ok: false, reason: 'failed' };

/** Submits one edit; a language change also has the session's caption languages announced again. */
export async function submitSessionEdit(
  context: SessionEditContext,
  edit: SessionEdit,
): Promise<SessionEditResult> {
  try {
    const ops = sessionEditOps();
    if (ops === null) return FAILED;
    const sessionId = context.sessionId;
    const fresh: SessionEditContext = {
      ...context,
      connectionId: ops.getConnectionId(),
      wasRecording: ops.wasRecording(sessionId),
    };
    const result = await applySessionEdit(fresh, edit, ops);
    if (result.ok && edit.kind === 'language') resyncViewerDemand(sessionId);
    return result;
  } catch {
    return FAILED;
  }
}

// The edit is done whatever the re-announcement does; its failure is not the host's concern here.
function resyncViewerDemand(sessionId: string): void {
  try {
    getVezororOrchestration()
      .resyncViewerDemand(sessionId)
      .catch(() => undefined);
  } catch {
    // nothing to report
  }
}

function sendUpdate(context: SessionEditContext, edit: SessionEdit, ops: SessionEditOps): Promise<unknown> {
  const sessionId = context.sessionId;
  switch (edit.kind) {
    case 'wifi':
      return ops.updateSessionWifi({
        sessionId,
        wifiNetworkName: edit.wifiNetworkName,
        wifiPassword: edit.wifiPassword,
        shareWifi: edit.shareWifi,
      });
    case 'schedule':
      return ops.updateSessionSchedule({
        sessionId,
        // The instants go back in the form the session info gave them.
        expectedStartAt: edit.expectedStartAt as string | null,
        expectedEndAt: edit.expectedEndAt as string | null,
      });
    case 'language':
      return ops.updateHostSessionLanguage(sessionId, context.connectionId ?? '', edit.inputLanguage);
    case 'context':
      return ops.updateSessionContext({
        sessionId,
        sessionContext: edit.sessionContext,
        sessionContextName: edit.sessionContextName,
        sessionContextTemplateId: edit.sessionContextTemplateId,
        sessionContextDefaultId: edit.sessionContextDefaultId,
      });
    case 'delay':
      return ops.updateSessionEndpointDelay(sessionId, edit.endpointDelayMs);
    default:
      return Promise.reject(new Error(`unknown edit kind ${String((edit as { kind?: unknown }).kind)}`));
  }
}

/** One edit of one session, with the audio stopped around it when it is live and has to hear the change. */
export async function applySessionEdit(
  context: SessionEditContext,
  edit: SessionEdit,
  operations: SessionEditOps,
): Promise<SessionEditResult> {
  const sessionId = context.sessionId;
  if (inFlight.has(sessionId)) return { ok: false, reason: 'busy' };
  inFlight.add(sessionId);
  let stopped = false;
  let restarted = false;
  try {
    if (needsAudioRestart(edit.kind) && context.wasRecording === true) {
      // Counted as stopped from the call on: a stop that fails half-way must still get its restart.
      stopped = true;
      await operations.stopAudio(sessionId);
    }
    // Only a failure counts; the service's answer says nothing more.
    await sendUpdate(context, edit, operations);
    const info = await operations.fetchSessionInfo(sessionId);
    if (info.sessionStatus === 'TERMINATED') return { ok: false, reason: 'terminated' };
    if (stopped) {
      const live = await operations.restartAudio(sessionId);
      restarted = true;
      if (!live) return FAILED;
    }
    return { ok: true };
  } catch {
    if (stopped && !restarted) {
      try {
        await operations.restartAudio(sessionId);
      } catch {
        // the edit has failed already; the lifecycle's detail tells the rest
      }
    }
    return FAILED;
  } finally {
    inFlight.delete(sessionId);
  }
}
