// The host's "keep screen on" choice and the wake lock that carries it out.
// One store per control window, made when the control panel's module loads,
// so a stored "on" holds the lock from every start whether or not the
// settings screen is ever opened. It is never torn down: closing the window
// to the tray keeps the lock.
import { makeAutoObservable, runInAction } from 'mobx';
import {
  onVisibilityRegained as documentVisibilityRegained,
  type OnVisibilityRegained,
} from '../../foundation/timers';
import { invoke as platformInvoke } from '../../platform/core';

export type KeepScreenOnStatus = 'active' | 'inactive' | 'disabled' | 'unsupported' | 'error';

export interface WakeLockHandle {
  release(): Promise<void>;
  /** A handle may report that something other than the store let the lock go. */
  addEventListener(type: 'release', listener: () => void): void;
}

export interface WakeLockAdapter {
  readonly isSupported: boolean;
  request(): Promise<WakeLockHandle>;
  readPersisted(): boolean;
  persist(enabled: boolean): void;
}

export const KEEP_SCREEN_ON_KEY = 'parlino.keepScreenOnEnabled';

/** Shown in place of a failure that carries no message of its own, such as a native refusal's text. */
export const WAKE_LOCK_FAILED = 'Failed to keep the screen on';

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export interface NativeWakeLockOptions {
  invoke?: Invoke;
  /** Answers the page's storage; may throw, as may the storage itself. */
  storage?: () => Pick<Storage, 'getItem' | 'setItem'>;
}

/** The desktop application's adapter: the native `set_wake_lock` command and the page's storage. */
export function createNativeWakeLockAdapter(options: NativeWakeLockOptions = {}): WakeLockAdapter {
  const call = options.invoke ?? platformInvoke;
  const storage = options.storage ?? (() => localStorage);
  return {
    isSupported: true,
    async request() {
      await call('set_wake_lock', { enabled: true });
      return {
        async release() {
          await call('set_wake_lock', { enabled: false });
        },
        // The native lock is let go only when asked, so there is nothing to report.
        addEventListener() {},
      };
    },
    readPersisted() {
      try {
        return storage().getItem(KEEP_SCREEN_ON_KEY) === 'true';
      } catch {
        return false;
      }
    },
    persist(enabled) {
      try {
        storage().setItem(KEEP_SCREEN_ON_KEY, enabled ? 'true' : 'false');
      } catch {
        // The choice holds for this run even when it cannot be kept.
      }
    },
  };
}

export const nativeWakeLockAdapter = createNativeWakeLockAdapter();

export class KeepScreenOnStore {
  isEnabled: boolean;
  status: KeepScreenOnStatus;
  errorMessage = '';
  sentinel: WakeLockHandle | null = null;
  unlistenVisibility: (() => void) | null = null;
  readonly deps: WakeLockAdapter;
  readonly onVisibilityRegained: OnVisibilityRegained;

  constructor(
    deps: WakeLockAdapter,
    onVisibilityRegained: OnVisibilityRegained = documentVisibilityRegained,
  ) {
    this.deps = deps;
    this.onVisibilityRegained = onVisibilityRegained;
    this.isEnabled = deps.readPersisted();
    this.status = !deps.isSupported ? 'unsupported' : this.isEnabled ? 'inactive' : 'disabled';
    makeAutoObservable(
      this,
      { deps: false, onVisibilityRegained: false, sentinel: false, unlistenVisibility: false },
      { autoBind: true },
    );
    this.unlistenVisibility = onVisibilityRegained(() => {
      if (this.isEnabled && this.sentinel === null) void this.acquire();
    });
    if (this.isEnabled) void this.acquire();
  }

  /** Flips the choice and stores it at once, then takes or gives up the lock; settles when that has. */
  async toggleEnabled(): Promise<void> {
    this.isEnabled = !this.isEnabled;
    this.deps.persist(this.isEnabled);
    await (this.isEnabled ? this.acquire() : this.release());
  }

  /** Requests a handle when the choice is on and none is held. */
  async acquire(): Promise<void> {
    if (!this.deps.isSupported) {
      this.status = 'unsupported';
      return;
    }
    if (!this.isEnabled) {
      this.status = 'disabled';
      return;
    }
    if (this.sentinel !== null) return;
    let handle: WakeLockHandle;
    try {
      handle = await this.deps.request();
    } catch (reason) {
      runInAction(() => {
        this.errorMessage = reason instanceof Error ? reason.message : WAKE_LOCK_FAILED;
        // Switched off meanwhile: the caption shows the choice, not a failure nobody waits for.
        if (this.isEnabled) this.status = 'error';
      });
      return;
    }
    // Requests are not tracked, so the switch may have gone off while this one
    // was out: the last toggle decides, and what it no longer wants goes back.
    if (!this.isEnabled) {
      await handle.release().catch(() => undefined);
      return;
    }
    handle.addEventListener('release', () => {
      runInAction(() => {
        if (this.sentinel !== handle) return;
        this.sentinel = null;
        if (this.isEnabled) this.status = 'inactive';
      });
    });
    runInAction(() => {
      // Of two requests out at once the one answering last is held; with the
      // native lock, one on/off state, the other needs no release.
      this.sentinel = handle;
      this.status = 'active';
      this.errorMessage = '';
    });
  }

  /** Gives up the held handle, if any, and shows the choice. */
  async release(): Promise<void> {
    const handle = this.sentinel;
    // Dropped before the wait, so a switch-on meanwhile asks anew rather than
    // counting on a handle that is on its way out.
    this.sentinel = null;
    if (handle !== null) {
      try {
        await handle.release();
      } catch {
        // A lock that would not let go is still no longer ours to hold.
      }
    }
    runInAction(() => {
      // A switch-on during the wait may already hold a new handle.
      if (this.sentinel !== null || !this.deps.isSupported) return;
      this.status = this.isEnabled ? 'inactive' : 'disabled';
    });
  }
}

export const keepScreenOnStore = new KeepScreenOnStore(nativeWakeLockAdapter);
