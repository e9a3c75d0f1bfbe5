// A further test control: the realtime endpoint refuses the next subscription
// starts of one root field with a GraphQL error on that subscription, as the
// service does for a subscription it will not serve. Kept apart from the
// server so the control stays a small add-on.
import type { FakeCloud } from './server';

type StartFn = (socket: unknown, subs: unknown, id: string, payload: Record<string, unknown>) => void;

interface RealtimeInternals {
  start: StartFn;
  send(socket: unknown, message: unknown): void;
}

/** Refuses the next `count` starts whose query names `field`; answers a function that ends the refusals. */
export function refuseStarts(
  cloud: FakeCloud,
  field: string,
  count: number,
  message = 'Subscription refused by the service',
): () => void {
  const realtime = cloud.realtime as unknown as RealtimeInternals;
  const original = realtime.start;
  let left = count;
  realtime.start = function (socket, subs, id, payload) {
    let query = '';
    try {
      query = String((JSON.parse(String(payload.data ?? '{}')) as { query?: unknown }).query ?? '');
    } catch {
      // Left to the server, which answers a malformed start itself.
    }
    if (left > 0 && new RegExp(`\\b${field}\\b`).test(query)) {
      left -= 1;
      realtime.send(socket, {
        id,
        type: 'error',
        payload: { errors: [{ errorType: 'MaxSubscriptionsReachedError', message }] },
      });
      return;
    }
    original.call(this, socket, subs, id, payload);
  };
  return () => {
    realtime.start = original;
  };
}
