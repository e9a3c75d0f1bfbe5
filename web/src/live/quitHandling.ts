// The answer to the tray's "Quit" while quit protection is on. Native refuses
// the exit and sends "quit-requested"; without sessions hosted from this
// computer we exit at once, otherwise the quit dialog asks the host.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, errorText, logger } from '../foundation/logger';
import { alertsStore } from '../foundation/stores/alertsStore';
import { attachNativeListeners, type NativeEventSource } from '../foundation/nativeListeners';
import { isAppWindow } from '../platform/core';
import { ownedSessionLifecycles, type LifecycleStatus, type SessionPipeline } from './lifecycle';
import { reconcileQuitProtection, windowQuitProtection } from './quitProtection';

export type NativeInvoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export const EXIT_APP = 'exit_app';

// Native answers exit_app before it decides; a veto's "quit-requested"
// follows within a few milliseconds.
const VETO_WINDOW_MS = 1000;

/** The framework's command function, or nothing where it cannot be had. */
export async function loadInvoke(): Promise<NativeInvoke | null> {
  if (!isAppWindow()) return null;
  try {
    const { invoke } = await import('../platform/core');
    return (name, args) => invoke(name, args ?? {});
  } catch {
    return null;
  }
}

/**
 * How many sessions this computer hosts as far as anything here knows: the
 * lifecycles' registry and the audio transports can disagree for a moment
 * (a transport that still reports host ownership), and either is enough.
 */
function hostedHere(registered: number): number {
  return Math.max(registered, windowQuitProtection.owning.size, ownedSessionLifecycles().length);
}

// False: something is still hosted from here, and no exit was asked for.
async function requestExit(invoke: NativeInvoke | undefined): Promise<boolean> {
  const run = invoke ?? (await loadInvoke());
  if (run === null) return true;
  // A release of quit protection that failed earlier left the native flag
  // set with nothing left to hold it; every exit would be refused and asked
  // again. Bringing the flag in line first lets this exit through.
  let released = true;
  try {
    await reconcileQuitProtection((name, args) => run(name, args));
  } catch (reason) {
    released = false;
    logger.warn('quitHandling: releasing quit protection failed', { error: errorText(reason) });
  }
  // When nothing is hosted from here any more, nothing holds the exit: when
  // the flag could not come down (or capture alone holds it), native is told
  // to exit past it, or the host's Quit would be refused in silence. A
  // session still hosted from here is never quit past.
  if (!released || windowQuitProtection.wanted) {
    if (hostedHere(0) > 0) {
      logger.warn('quitHandling: not quitting past quit protection: a session is still hosted here', {
        transports: windowQuitProtection.owning.size,
        lifecycles: ownedSessionLifecycles().length,
      });
      return false;
    }
    logger.warn('quitHandling: quitting past quit protection', { released });
    await run(EXIT_APP, { force: true });
    return true;
  }
  await run(EXIT_APP);
  return true;
}

export interface EndAndQuitOptions {
  /** Ends the owned sessions; false when one still holds host ownership. */
  endSessions?: () => Promise<boolean>;
  invoke?: NativeInvoke;
}

export async function endAndQuit({ endSessions, invoke }: EndAndQuitOptions = {}): Promise<boolean> {
  if (endSessions && !(await endSessions())) return false;
  return requestExit(invoke);
}

export interface ExitAndQuitOptions {
  /** Exits hosting of the owned sessions; false when one still holds host ownership. */
  exitSessions?: () => Promise<boolean>;
  invoke?: NativeInvoke;
}

export function exitAndQuit({ exitSessions, invoke }: ExitAndQuitOptions = {}): Promise<boolean> {
  return endAndQuit({
    ...(exitSessions ? { endSessions: exitSessions } : {}),
    ...(invoke ? { invoke } : {}),
  });
}

export async function hideCurrentWindow(): Promise<void> {
  if (!isAppWindow()) return;
  try {
    const { getCurrentWindow } = await import('../platform/window');
    await getCurrentWindow().hide();
  } catch {
    // Hiding is a courtesy; the dialog is already closed.
  }
}

export interface QuitHandlingOptions {
  /** The event source; the framework's events unless given. */
  zereva?: NativeEventSource;
  hideWindow?: () => void | Promise<void>;
  invoke?: NativeInvoke;
  /** How many sessions this computer hosts; 0 unless given. */
  liveSessionCount?: () => number;
  endAllAndQuit?: () => Promise<boolean>;
  exitHostingAndQuit?: () => Promise<boolean>;
}

export interface QuitHandling {
  open: boolean;
  liveSessionCount: number;
  minimizeToTray(): void;
  endSessionsAndQuit(): void;
  exitHostingAndQuit(): void;
  cancel(): void;
}

type Procedure = () => Promise<boolean>;

function useQuitHandling(options: QuitHandlingOptions = {}): QuitHandling {
  const [open, setOpen] = useState(false);
  const [count, setCount] = useState(0);
  // Read afresh at every use, so the listeners need not be attached again.
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });
  // Our own exits: one under way, or when the last one was answered.
  const exit = useRef({ running: 0, answeredAt: Number.NEGATIVE_INFINITY });

  const run = useCallback(async (procedure: Procedure): Promise<boolean> => {
    exit.current.running += 1;
    try {
      const done = await procedure();
      if (done) exit.current.answeredAt = Date.now();
      return done;
    } catch (reason) {
      logger.error('quitHandling: exit failed', { error: errorText(reason) });
      // The application stays; the host is told why, also when no dialog is open.
      alertsStore.push(errorMessage(reason));
      return false;
    } finally {
      exit.current.running -= 1;
    }
  }, []);

  const endAll = useCallback(() => {
    const current = latest.current;
    return run(current.endAllAndQuit ?? (() => endAndQuit(current.invoke ? { invoke: current.invoke } : {})));
  }, [run]);

  const exitHosting = useCallback(() => {
    const current = latest.current;
    return run(
      current.exitHostingAndQuit ?? (() => exitAndQuit(current.invoke ? { invoke: current.invoke } : {})),
    );
  }, [run]);

  const zereva = options.zereva;
  useEffect(() => {
    let detach: (() => Promise<void>) | null = null;
    let gone = false;
    const onQuitRequested = async () => {
      // Quit protection can stay on with nothing hosted (audio captured for a
      // session hosted elsewhere, or a flag native would not release). Native
      // then refuses our own exit and asks again at once; answering that with
      // another exit would go on for ever, so the refusal is the answer.
      const own = exit.current;
      if (own.running > 0 || Date.now() - own.answeredAt < VETO_WINDOW_MS) {
        logger.warn('quitHandling: exit vetoed by quit protection');
        return;
      }
      // A transport that still reports host ownership counts as well: quitting
      // at once would end a session hosted from here without asking.
      const live = hostedHere(latest.current.liveSessionCount?.() ?? 0);
      if (live > 0) {
        setCount(live);
        setOpen(true);
        return;
      }
      await endAll();
    };
    void attachNativeListeners({ ...(zereva ? { zereva } : {}), onQuitRequested }).then((stop) => {
      if (gone) void stop();
      else detach = stop;
    });
    return () => {
      gone = true;
      if (detach) void detach();
    };
  }, [zereva, endAll]);

  const minimizeToTray = useCallback(() => {
    setOpen(false);
    const hide = latest.current.hideWindow ?? hideCurrentWindow;
    void Promise.resolve()
      .then(hide)
      .catch((reason: unknown) => {
        logger.warn('quitHandling: hiding the window failed', { error: errorText(reason) });
      });
  }, []);

  const endSessionsAndQuit = useCallback(() => {
    void endAll().then((done) => {
      if (done) setOpen(false);
    });
  }, [endAll]);

  const exitHostingAndQuit = useCallback(() => {
    void exitHosting().then((done) => {
      if (done) setOpen(false);
    });
  }, [exitHosting]);

  const cancel = useCallback(() => setOpen(false), []);
  return { open, liveSessionCount: count, minimizeToTray, endSessionsAndQuit, exitHostingAndQuit, cancel };
}

export const quitHandling = useQuitHandling;

/** What the control-panel root hands through from its `quit` property. */
export type QuitWiring = Pick<QuitHandlingOptions, 'zereva' | 'hideWindow' | 'invoke'>;

export type OwnedLifecycle = Pick<SessionPipeline, 'hasHostOwnership' | 'endSession' | 'exitSession'> & {
  /** Which session it holds; the deadline check ends a session through its owner. */
  readonly status?: Pick<LifecycleStatus, 'sessionId' | 'phase'>;
};

/**
 * The lifecycles that hold host ownership: the registry's, then the one handed
 * to the root when it holds ownership too, each once.
 */
export function ownedLifecycles(
  lifecycle?: OwnedLifecycle | null,
  registry: () => readonly OwnedLifecycle[] = ownedSessionLifecycles,
): OwnedLifecycle[] {
  const owned = [...registry()];
  if (lifecycle && lifecycle.hasHostOwnership && !owned.includes(lifecycle)) owned.push(lifecycle);
  return owned;
}

/** Releases each in turn; stops at the first that still holds ownership. */
async function releaseInTurn(
  lifecycles: readonly OwnedLifecycle[],
  release: (lifecycle: OwnedLifecycle) => Promise<unknown>,
): Promise<boolean> {
  for (const lifecycle of lifecycles) {
    await release(lifecycle);
    if (lifecycle.hasHostOwnership) return false;
  }
  return true;
}

export interface ControlPanelQuitProps {
  quit?: QuitWiring;
  lifecycle?: OwnedLifecycle | null;
  /** The registry's owners; the window's registry unless given. */
  registry?: () => readonly OwnedLifecycle[];
}

/** Quit handling as the control-panel root wires it, over its owned lifecycles. */
export function useControlPanelQuit({ quit = {}, lifecycle, registry }: ControlPanelQuitProps): QuitHandling {
  const owned = () => ownedLifecycles(lifecycle, registry);
  const invoke = quit.invoke;
  return quitHandling({
    ...quit,
    liveSessionCount: () => owned().length,
    endAllAndQuit: () =>
      endAndQuit({
        endSessions: () => releaseInTurn(owned(), (each) => each.endSession()),
        ...(invoke ? { invoke } : {}),
      }),
    exitHostingAndQuit: () =>
      exitAndQuit({
        exitSessions: () => releaseInTurn(owned(), (each) => each.exitSession()),
        ...(invoke ? { invoke } : {}),
      }),
  });
}
