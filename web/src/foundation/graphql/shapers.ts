// The shapes the gateways give their callers in place of the raw root fields
// of a few operations.

type Row = Record<string, unknown>;

export interface EndSessionSummary {
  sessionId: string;
  sessionStatus: string;
  participantCount: number;
  languagesUsed: string[];
}

export interface HostedSessionSummary {
  sessionId: string;
  sessionName: string;
  sessionStatus: string;
  venueId: string | null;
  venueName: string | null;
  reportStatus: string | null;
  participantCount: number;
  startedAt: string | null;
  endedAt: string | null;
  duration: number | null;
}

export interface StatusCounts {
  active: number;
  created: number;
  terminated: number;
  paused: number;
}

export interface HostedSessionsPage {
  sessions: HostedSessionSummary[];
  hasMore: boolean;
  statusCounts: StatusCounts;
}

export interface ProcessedContextBody {
  general?: Array<{ key: string; value: string }>;
  text?: string;
  terms?: string[];
  translationTerms?: Array<{ source: string; target: string }>;
}

export interface ProcessedContext {
  context: ProcessedContextBody;
  contextCharCount: number;
  wasReduced: boolean;
}

export interface ContextDocumentPayload {
  requestId?: string;
  context?: Partial<Record<keyof ProcessedContextBody, unknown>> | null;
  contextCharCount?: number | null;
  wasReduced?: boolean | null;
  error?: string | null;
}

export interface ContextEvent {
  data?: { onContextDocumentProcessed?: ContextDocumentPayload | null } | null;
  onContextDocumentProcessed?: ContextDocumentPayload | null;
}

const given = (value: unknown) => value !== null && value !== undefined;
const orNull = <T>(value: unknown): T | null => (given(value) ? (value as T) : null);

export function endSessionSummary(root: Row): EndSessionSummary {
  const summary = (root.summary ?? null) as Row | null;
  return {
    sessionId: root.sessionId as string,
    sessionStatus: root.sessionStatus as string,
    participantCount: given(summary?.participantCount) ? (summary?.participantCount as number) : 0,
    languagesUsed: given(summary?.languagesUsed) ? (summary?.languagesUsed as string[]) : [],
  };
}

export function hostedSessionsPage(root: Row | null | undefined): HostedSessionsPage {
  const rows = Array.isArray(root?.sessions) ? (root.sessions as Array<Row | null>) : [];
  const counts = (root?.statusCounts ?? null) as Row | null;
  const count = (key: keyof StatusCounts) =>
    typeof counts?.[key] === 'number' ? (counts[key] as number) : 0;
  return {
    sessions: rows
      .filter((s): s is Row => s !== null && s !== undefined)
      .map((s) => {
        const venue = (s.venue ?? null) as Row | null;
        return {
          sessionId: s.sessionId as string,
          sessionName: s.sessionName as string,
          sessionStatus: s.sessionStatus as string,
          venueId: orNull<string>(venue?.venueId),
          venueName: orNull<string>(venue?.venueName),
          reportStatus: orNull<string>(s.reportStatus),
          participantCount: s.participantCount as number,
          startedAt: orNull<string>(s.startedAt),
          endedAt: orNull<string>(s.endedAt),
          duration: orNull<number>(s.duration),
        };
      }),
    hasMore: given(root?.hasMore) ? Boolean(root?.hasMore) : false,
    statusCounts: {
      active: count('active'),
      created: count('created'),
      terminated: count('terminated'),
      paused: count('paused'),
    },
  };
}

export function processedContext(payload: ContextDocumentPayload): ProcessedContext {
  const source = payload.context ?? {};
  const context: ProcessedContextBody = {};
  if (given(source.general)) context.general = source.general as ProcessedContextBody['general'];
  if (given(source.text)) context.text = source.text as string;
  if (given(source.terms)) context.terms = source.terms as string[];
  if (given(source.translationTerms)) {
    context.translationTerms = source.translationTerms as ProcessedContextBody['translationTerms'];
  }
  return {
    context,
    contextCharCount: given(payload.contextCharCount) ? (payload.contextCharCount as number) : 0,
    wasReduced: given(payload.wasReduced) ? Boolean(payload.wasReduced) : false,
  };
}
