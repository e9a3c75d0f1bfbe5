// The create-session form's draft, its defaults and copies, the session
// context helpers, and the check that turns a draft into the service's
// CreateHostSessionInput. Pure functions: the form, the schedules and the host
// store call them.
import type { CreateHostSessionInput } from './operations.generated';

export interface ContextGeneralEntry {
  key: string;
  value: string;
}

export interface TranslationTerm {
  source: string;
  target: string;
}

/** A session context; every part is optional. */
export interface SessionContext {
  general?: ContextGeneralEntry[];
  text?: string;
  terms?: string[];
  translationTerms?: TranslationTerm[];
}

export type ContextMode = 'none' | 'custom' | 'template' | 'default';

export interface SessionFormDraft {
  sessionName: string;
  sessionDescription: string;
  inputLanguage: string;
  sendTranscription: boolean;
  sendSummary: boolean;
  reportsEmail: string;
  sendStats: boolean;
  statsEmail: string;
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  expectedStartAt: string;
  expectedEndAt: string;
  contextMode: ContextMode;
  customContext: SessionContext | null;
  endpointDelayMs: number;
  inputDeviceId: string;
  sessionContextTemplateId?: string;
  sessionContextDefaultId?: string;
  /** Callers carry further fields of their own (the schedules keep `inputDeviceFallback`). */
  [extra: string]: unknown;
}

/** What the draft functions read of a venue. */
export interface DraftVenue {
  venueId?: string | null;
  email?: string | null;
  wifiNetworkName?: string | null;
  wifiPassword?: string | null;
}

/** A saved preset of the create-session form; only `draft` is read here. */
export interface PresetRecord {
  id: string;
  name: string;
  venueId: string;
  draft: Partial<SessionFormDraft>;
}

export const DEFAULT_ENDPOINT_DELAY_MS = 2000;
export const SESSION_NAME_MAX_LENGTH = 120;
export const CUSTOM_CONTEXT_NAME = 'Custom context';
const COPY_SUFFIX = ' (copy)';

export function defaultSessionDraft(venue?: DraftVenue | null): SessionFormDraft {
  return {
    sessionName: '',
    sessionDescription: '',
    inputLanguage: '',
    sendTranscription: false,
    sendSummary: false,
    reportsEmail: venue?.email || '',
    sendStats: true,
    statsEmail: venue?.email || '',
    wifiNetworkName: venue?.wifiNetworkName || '',
    wifiPassword: venue?.wifiPassword || '',
    shareWifi: true,
    expectedStartAt: '',
    expectedEndAt: '',
    contextMode: 'none',
    customContext: null,
    endpointDelayMs: DEFAULT_ENDPOINT_DELAY_MS,
    inputDeviceId: '',
  };
}

export function copySessionDraft(draft: SessionFormDraft): SessionFormDraft {
  const name = draft.sessionName;
  return {
    ...defaultSessionDraft(),
    ...draft,
    sessionName: name.endsWith(COPY_SUFFIX) ? name : `${name}${COPY_SUFFIX}`,
    expectedStartAt: '',
    expectedEndAt: '',
  };
}

export function draftFromPreset(preset: Pick<PresetRecord, 'draft'>): SessionFormDraft {
  return { ...defaultSessionDraft(), ...preset.draft, expectedStartAt: '', expectedEndAt: '' };
}

export function initialSessionDraft(options: {
  preset?: Pick<PresetRecord, 'draft'> | null;
  last?: SessionFormDraft | null;
  venue?: DraftVenue | null;
}): SessionFormDraft {
  if (options.preset) return draftFromPreset(options.preset);
  if (options.last) return copySessionDraft(options.last);
  return defaultSessionDraft(options.venue);
}

const nonEmptyList = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;

/** The context without its empty parts, or undefined when nothing is left. */
export function compactSessionContext(
  context: SessionContext | null | undefined,
): SessionContext | undefined {
  if (!context) return undefined;
  const out: SessionContext = {};
  if (nonEmptyList(context.general)) out.general = context.general;
  if (typeof context.text === 'string' && context.text !== '') out.text = context.text;
  if (nonEmptyList(context.terms)) out.terms = context.terms;
  if (nonEmptyList(context.translationTerms)) out.translationTerms = context.translationTerms;
  return Object.keys(out).length > 0 ? out : undefined;
}

const filled = (value: unknown): boolean => typeof value === 'string' && value !== '';

/** For contexts received from the service: drops incomplete entries, keeps missing parts missing. */
export function cleanSessionContext(context: SessionContext): SessionContext {
  const out: SessionContext = { ...context };
  if (Array.isArray(context.general)) {
    out.general = context.general.filter((e) => e != null && filled(e.key) && filled(e.value));
  }
  if (Array.isArray(context.terms)) out.terms = context.terms.filter(filled);
  if (Array.isArray(context.translationTerms)) {
    out.translationTerms = context.translationTerms.filter(
      (t) => t != null && filled(t.source) && filled(t.target),
    );
  }
  return out;
}

export function getContextField(context: SessionContext | null | undefined, key: string): string {
  const entry = context?.general?.find((e) => e?.key === key);
  return entry?.value ?? '';
}

/** Setting a field again moves it to the end of `general`; a blank value removes it. */
export function setContextField(
  context: SessionContext | null | undefined,
  key: string,
  value: string,
): SessionContext {
  const general = (context?.general ?? []).filter((e) => e?.key !== key);
  const trimmed = value.trim();
  if (trimmed !== '') general.push({ key, value: trimmed });
  const { general: _old, ...rest } = context ?? {};
  return general.length > 0 ? { ...rest, general } : rest;
}

export type CreateSessionInputResult = { input: CreateHostSessionInput } | { error: string };

export function buildCreateSessionInput(
  draft: SessionFormDraft,
  venue: DraftVenue & { venueId: string },
): CreateSessionInputResult {
  const name = draft.sessionName.trim();
  if (name === '') return { error: 'Session name is required' };
  // String length counts UTF-16 code units, which is what the service counts.
  if (name.length > SESSION_NAME_MAX_LENGTH) return { error: 'Session name must be 120 characters or fewer' };
  if (draft.inputLanguage === '') return { error: 'Choose a source language' };
  const reportsEmail = (draft.reportsEmail ?? '').trim();
  if ((draft.sendTranscription || draft.sendSummary) && reportsEmail === '')
    return { error: 'Email is required' };
  const statsEmail = (draft.statsEmail ?? '').trim();
  if (draft.sendStats && statsEmail === '') return { error: 'Email is required' };

  const wifiName = (draft.wifiNetworkName ?? '').trim();
  const description = (draft.sessionDescription ?? '').trim();
  const input: CreateHostSessionInput = {
    venueId: venue.venueId,
    sessionName: name,
    inputLanguage: draft.inputLanguage,
    sendTranscription: draft.sendTranscription,
    sendSummary: draft.sendSummary,
    sendStats: draft.sendStats,
    shareWifi: wifiName !== '' ? draft.shareWifi : false,
  };
  if (description !== '') input.sessionDescription = description;
  if (reportsEmail !== '') input.reportsEmail = reportsEmail;
  if (draft.sendStats && statsEmail !== '') input.statsEmail = statsEmail;
  if (wifiName !== '') input.wifiNetworkName = wifiName;
  if (draft.wifiPassword) input.wifiPassword = draft.wifiPassword;
  if (draft.endpointDelayMs !== DEFAULT_ENDPOINT_DELAY_MS) input.endpointDelayMs = draft.endpointDelayMs;

  const custom = compactSessionContext(draft.customContext);
  if (draft.contextMode === 'custom' && draft.customContext) {
    if (custom) input.sessionContext = custom;
    input.sessionContextName = CUSTOM_CONTEXT_NAME;
  } else if (draft.contextMode === 'template' && draft.sessionContextTemplateId) {
    input.sessionContextTemplateId = draft.sessionContextTemplateId;
    if (custom) input.sessionContext = custom;
  } else if (draft.contextMode === 'default' && draft.sessionContextDefaultId) {
    input.sessionContextDefaultId = draft.sessionContextDefaultId;
    if (custom) input.sessionContext = custom;
  }
  return { input };
}
