// Passes the realtime connection's states, as the client library publishes
// them on its event hub, to one callback.
import { Hub } from 'aws-amplify/utils';

export const CONNECTION_STATE_CHANNEL = 'api';
export const CONNECTION_STATE_EVENT = 'ConnectionStateChange';

export interface HubCapsule {
  payload?: { event?: unknown; data?: { connectionState?: unknown } | null } | null;
}

export type ListenFn = (channel: string, callback: (capsule: HubCapsule) => void) => () => void;

/** The client library's hub, as a listen function. */
export const hubListen: ListenFn = (channel, callback) =>
  Hub.listen(channel as 'api', callback as Parameters<typeof Hub.listen>[1]);

export function listenConnectionState(listen: ListenFn, onState: (state: string) => void): () => void {
  return listen(CONNECTION_STATE_CHANNEL, (capsule) => {
    const payload = capsule?.payload;
    if (payload?.event !== CONNECTION_STATE_EVENT) return;
    const state = payload.data?.connectionState;
    if (typeof state === 'string' && state !== '') onState(state);
  });
}
