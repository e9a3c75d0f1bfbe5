// The quit dialog's hook: while the control panel is mounted it answers the
// tray's "Quit". With sessions hosted from this computer the dialog opens;
// without, the application quits at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { attachNativeListeners, type NativeEventSource } from '../foundation/nativeListeners';
import { errorMessage, logger } from '../foundation/logger';
import { ownedSessionLifecycles } from './lifecycle';

// Native answers exit_app before it decides; a veto's "quit-requested"
// follows within a few milliseconds.
const VETO_WINDOW_MS = 1000;

export type NativeInvoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface QuitHandlingOptions {
  /** The event source; the framework's events unless given. */
  zereva?: NativeEventSource;
  invoke?: NativeInvoke;
  /** How many sessions this computer hosts; the owned lifecycles unless given. */
  liveSessionCount?: () => number;
}

export interface QuitHandling {
  open: boolean;
  liveSessionCount: number;
  cancel(): void;
}

async function frameworkInvoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  const { invoke } = await import('../platform/core');
  return invoke(name, args ?? {});
}

function useQuitHandling(options: QuitHandlingOptions = {}): QuitHandling {
  const [open, setOpen] = useState(false);
  const [count, setCount] = useState(0);
  // Read afresh at every event, so the listeners need not be attached again.
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });

  const zereva = options.zereva;
  useEffect(() => {
    let detach: (() => Promise<void>) | null = null;
    let gone = false;
    let exitAskedAt = Number.NEGATIVE_INFINITY;
    const onQuitRequested = async () => {
      const current = latest.current;
      const live = current.liveSessionCount ? current.liveSessionCount() : ownedSessionLifecycles().length;
      if (live > 0) {
        setCount(live);
        setOpen(true);
        return;
      }
      // Quit protection can be on without a hosted session (audio captured
      // for a session hosted elsewhere). Native then vetoes our exit and asks
      // again at once; answering that with another exit would loop for ever,
      // so the veto of our own exit is taken as the answer.
      if (Date.now() - exitAskedAt < VETO_WINDOW_MS) {
        logger.warn('quitHandling: exit vetoed by quit protection');
        return;
      }
      try {
        await (current.invoke ?? frameworkInvoke)('exit_app');
        exitAskedAt = Date.now();
      } catch (reason) {
        logger.error('quitHandling: exit failed', { error: errorMessage(reason) });
      }
    };
    void attachNativeListeners({ ...(zereva ? { zereva } : {}), onQuitRequested }).then((stop) => {
      if (gone) void stop();
      else detach = stop;
    });
    return () => {
      gone = true;
      if (detach) void detach();
    };
  }, [zereva]);

  const cancel = useCallback(() => setOpen(false), []);
  return { open, liveSessionCount: count, cancel };
}

export const quitHandling = useQuitHandling;
