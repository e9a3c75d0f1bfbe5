// How a session's report status and duration read in the reports list.
import type { Tone } from '../../foundation/kit';

const tones: Readonly<Record<string, Tone>> = {
  NONE: 'neutral',
  PENDING_REVIEW: 'warn',
  EDITED: 'info',
  SENDING: 'info',
  SENT: 'success',
  FAILED: 'danger',
};

export function reportStatusTone(status: string | null | undefined): Tone {
  return (status != null && Object.hasOwn(tones, status) ? tones[status] : undefined) ?? 'neutral';
}

/** A status the table does not know shows what the lookup gives for its key. */
export function reportStatusLabel(t: (key: string) => string, status: string | null | undefined): string {
  return t(`reports.status.${status ?? 'NONE'}`);
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "m:ss", or "h:mm:ss" from one hour on; none for an absent or negative duration. */
export function formatReportDuration(ms: number | null | undefined): string | undefined {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return undefined;
  const total = Math.round(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0
    ? `${hours}:${twoDigits(minutes)}:${twoDigits(seconds)}`
    : `${minutes}:${twoDigits(seconds)}`;
}
