// The draft last submitted at a venue, kept per venue so that "Duplicate last
// session" can start from it. Never holds the Wi-Fi name or password.
import type { SessionFormDraft } from '../../foundation/cloud';
import { errorText, logger } from '../../foundation/logger';
import { pageLocalStorage, type KeyValueStorage } from './storage';

export const LAST_SESSION_DRAFT_PREFIX = 'parlino.lastSessionDraft.';

export const lastSessionDraftKey = (venueId: string) => `${LAST_SESSION_DRAFT_PREFIX}${venueId}`;

/** The parsed draft, or null when the entry is missing or holds no draft. */
export function readLastSessionDraft(
  venueId: string,
  storage: KeyValueStorage | null = pageLocalStorage(),
): SessionFormDraft | null {
  let text: string | null;
  try {
    text = storage?.getItem(lastSessionDraftKey(venueId)) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    // Valid JSON that is not a draft (null, a number, a list) would break
    // the copy made from it, so it counts as no draft.
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
    if (typeof (parsed as { sessionName?: unknown }).sessionName !== 'string') return null;
    return parsed as SessionFormDraft;
  } catch {
    return null;
  }
}

export function saveLastSessionDraft(
  venueId: string,
  draft: SessionFormDraft,
  storage: KeyValueStorage | null = pageLocalStorage(),
): void {
  if (!storage) return;
  const kept: SessionFormDraft = { ...draft, wifiNetworkName: '', wifiPassword: '' };
  try {
    storage.setItem(lastSessionDraftKey(venueId), JSON.stringify(kept));
  } catch (error) {
    // The session exists already; a full storage only costs the duplicate button.
    logger.warn('lastSessionDraft: saving failed', { venueId, error: errorText(error) });
  }
}
