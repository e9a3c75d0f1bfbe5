// Stand-in for the host-viewer session until it is built: joining is
// refused, so nothing beats and nothing disconnects.
import { makeAutoObservable } from 'mobx';

export class HostViewerSession {
  /** True once the host-viewer heartbeat has been rejected. */
  disconnected = false;

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  async join(_sessionId: string): Promise<boolean> {
    return false;
  }

  async leave(): Promise<void> {}
}

export const hostViewerSession = new HostViewerSession();
