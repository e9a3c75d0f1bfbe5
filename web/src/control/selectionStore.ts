// The one open session of the control panel. Only the root writes it; the
// session binding and the schedule runner read it.
import { makeAutoObservable } from 'mobx';

export type SelectionMode = 'host' | 'host-viewer';

export interface SessionSelection {
  sessionId: string;
  /** The session id when no name is known. */
  sessionName: string;
  venueId?: string;
  /** Absent means "host". */
  mode?: SelectionMode;
}

export class SelectionStore {
  selectedSession: SessionSelection | null = null;

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  select(selection: SessionSelection): void {
    this.selectedSession = { ...selection };
  }

  /**
   * With an id, clears only that session's selection: a late "back" or a late
   * disconnect for one session must never drop a newer selection of another.
   */
  clear(sessionId?: string): void {
    if (sessionId === undefined || this.selectedSession?.sessionId === sessionId) this.selectedSession = null;
  }

  reset(): void {
    this.selectedSession = null;
  }
}

export const selectionStore = new SelectionStore();
