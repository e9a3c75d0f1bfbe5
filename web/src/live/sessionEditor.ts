// What live edits of a session need from the rest of the control window,
// handed over once by the boot.
import type { SessionEditGateway } from '../foundation/graphql';

export interface SessionEditDeps {
  fetchSessionInfo(sessionId: string): Promise<unknown>;
  updateSessionWifi: SessionEditGateway['updateSessionWifi'];
  updateSessionSchedule: SessionEditGateway['updateSessionSchedule'];
  updateHostSessionLanguage: SessionEditGateway['updateHostSessionLanguage'];
  updateSessionContext: SessionEditGateway['updateSessionContext'];
  updateSessionEndpointDelay: SessionEditGateway['updateSessionEndpointDelay'];
  getConnectionId(): string;
  wasRecording(sessionId: string): boolean;
  stopAudio(sessionId: string): Promise<void>;
  restartAudio(sessionId: string): Promise<boolean>;
}

let deps: SessionEditDeps | null = null;

/** Keeps `next` for every later edit, replacing any earlier set. */
export function configureSessionEditor(next: SessionEditDeps): void {
  deps = next;
}

/** The operations of the live edits, or null before the boot configured them. */
export function sessionEditOps(): SessionEditDeps | null {
  return deps;
}
