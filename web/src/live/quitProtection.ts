// The window's one quit-protection flag on the native side. Every audio
// transport of the window counts into the same two sets, and all changes go
// through one promise chain, so the native flag ends up matching the sets
// however the callers interleave.
import { isAppWindow } from '../platform/core';

export type CommandInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export const SET_QUIT_PROTECTION = 'set_quit_protection';

async function frameworkInvoke(): Promise<CommandInvoke | null> {
  if (!isAppWindow()) return null;
  try {
    const { invoke } = await import('../platform/core');
    return invoke;
  } catch {
    return null;
  }
}

/** Sends the flag once; without a command bridge it does nothing. */
export async function setQuitProtection(value: boolean, invoke?: CommandInvoke): Promise<void> {
  const run = invoke ?? (await frameworkInvoke());
  if (run === null) return;
  await run(SET_QUIT_PROTECTION, { protected: value });
}

export class QuitProtection {
  /** Members count as capturing audio. */
  readonly capturing = new Set<object>();
  /** Members hold host ownership of a session. */
  readonly owning = new Set<object>();
  /** The value the native side last accepted. */
  applied = false;
  private chain: Promise<void> = Promise.resolve();

  get wanted(): boolean {
    return this.capturing.size > 0 || this.owning.size > 0;
  }

  /**
   * Brings the native flag in line with the sets. The wanted value is read when
   * the step runs, not when it is queued, and recorded only once the command
   * succeeded, so a failed step leaves the next one to try the same change.
   */
  reconcile(invoke?: CommandInvoke): Promise<void> {
    const step = this.chain.then(async () => {
      const wanted = this.wanted;
      if (wanted === this.applied) return;
      await setQuitProtection(wanted, invoke);
      this.applied = wanted;
    });
    // The failure belongs to this step's caller; the chain itself goes on.
    this.chain = step.catch(() => undefined);
    return step;
  }
}

/** The control window's quit protection, shared by every transport. */
export const windowQuitProtection = new QuitProtection();

export function reconcileQuitProtection(invoke?: CommandInvoke): Promise<void> {
  return windowQuitProtection.reconcile(invoke);
}
