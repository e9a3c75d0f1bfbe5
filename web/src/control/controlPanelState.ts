// What the control-panel root remembers for as long as it is mounted. Signing
// out leaves it alone: only the selection and the stores are reset then.
import { makeAutoObservable, observable } from 'mobx';
import type { TakeoverResult } from '../foundation/stores/heartbeatStore';

export type ViewId = 'sessions' | 'schedules' | 'reports' | 'settings';

export type TakeoverOutcome = TakeoverResult['kind'];

export class ControlPanelState {
  activeView: ViewId = 'sessions';
  /** Handed to the session workspace, which resumes a claimed session. */
  takeoverOutcome: TakeoverOutcome | null = null;
  /** One line for the sessions home. */
  notice: string | null = null;
  takeoverWaiting = false;
  waitSeconds: number | undefined = undefined;
  createDialogOpen = false;
  /** Sessions whose automatic resume has been granted since they were last opened. */
  readonly autoResumed = observable.set<string>();

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  setActiveView(view: ViewId): void {
    this.activeView = view;
  }

  setNotice(notice: string | null): void {
    this.notice = notice;
  }

  setTakeoverWaiting(waiting: boolean): void {
    this.takeoverWaiting = waiting;
  }

  setWaitSeconds(seconds: number | undefined): void {
    this.waitSeconds = seconds;
  }

  setTakeoverOutcome(outcome: TakeoverOutcome | null): void {
    this.takeoverOutcome = outcome;
  }

  setCreateDialogOpen(open: boolean): void {
    this.createDialogOpen = open;
  }

  /** A session was opened: its resume may be granted again, and any takeover wait is over. */
  sessionOpened(sessionId: string, outcome: TakeoverOutcome | null): void {
    this.autoResumed.delete(sessionId);
    this.takeoverOutcome = outcome;
    this.notice = null;
    this.takeoverWaiting = false;
  }

  /** True once per opening of a session, so a claimed session resumes at most once. */
  claimAutoResume(sessionId: string): boolean {
    if (this.autoResumed.has(sessionId)) return false;
    this.autoResumed.add(sessionId);
    return true;
  }
}
