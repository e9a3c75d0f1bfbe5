// The control window's overlay wiring on a blank page: the fake native side,
// the real sign-in, subscription manager, overlays store, publisher and
// translation bridge, and the orchestration configured over them as the boot
// does, against the cloud stand-in whose region entry the test hands in.
import {
  authGateway,
  authStore,
  configureSignIn,
  createTokenStorage,
} from "../../../web/src/foundation/auth";
import type { RegionEntry } from "../../../web/src/foundation/region";
import { resetGraphqlClient } from "../../../web/src/foundation/graphql";
import {
  createSubscriptionManager,
  hubListen,
  listenConnectionState,
  subscriptionBridge,
  type SubscriptionManager,
} from "../../../web/src/foundation/realtime";
import {
  installFakePlatform,
  type FakePlatform,
} from "../../../web/src/platform/fake";
import {
  configureVezororOrchestration,
  getVezororOrchestration,
} from "../../../web/src/vezorors/orchestration";
import { overlaysStore } from "../../../web/src/vezorors/overlaysStore";

let platform: FakePlatform | null = null;
let manager: SubscriptionManager | null = null;
const secrets = new Map<string, string>();

export function start(region: RegionEntry, regionCode: string): void {
  platform = installFakePlatform({
    answers: {
      obs_get_server_info: {
        bindHost: "127.0.0.1",
        displayHost: "127.0.0.1",
        port: 4984,
        lanEnabled: true,
      },
    },
    handlers: {
      keychain_set: ({ key, value }) =>
        void secrets.set(String(key), String(value)),
      keychain_get: ({ key }) => secrets.get(String(key)) ?? null,
      keychain_remove: ({ key }) => void secrets.delete(String(key)),
    },
  });
  resetGraphqlClient();
  configureSignIn(region, regionCode, createTokenStorage());
  authStore.setGateway(authGateway);
  const subscriptions = createSubscriptionManager({
    ensureValidSession: (forceRefresh) =>
      authStore.ensureValidSession(forceRefresh),
    subscribe: subscriptionBridge,
    onSessionExpired: () => authStore.markSessionExpired(),
  });
  manager = subscriptions;
  listenConnectionState(hubListen, (state) =>
    subscriptions.handleConnectionState(state),
  );
  configureVezororOrchestration(subscriptions);
}

export const beginSignIn = (username: string) =>
  authStore.initiateAuth(username);

export async function finishSignIn(code: string) {
  await authStore.verifyOtp(code);
  return { isAuthenticated: authStore.isAuthenticated, error: authStore.error };
}

export const signInState = () => ({
  isAuthenticated: authStore.isAuthenticated,
  sessionExpired: authStore.sessionExpired,
});

export const addVezoror = (sessionId: string, language: string) =>
  getVezororOrchestration().addVezoror(sessionId, language);

export const removeVezoror = (vezororId: string) =>
  getVezororOrchestration().removeVezoror(vezororId);

/** What reached the native side: translation events to windows and translation frames. */
export function delivered() {
  const calls = platform?.calls ?? [];
  return {
    emits: calls
      .filter(
        (call) =>
          call.name === "event.emit_to" &&
          String(call.args.event).startsWith("vezoror-translation:"),
      )
      .map((call) => ({
        target: String(call.args.target),
        resultId: String(
          (call.args.payload as { resultId?: unknown }).resultId,
        ),
      })),
    frames: calls
      .filter(
        (call) =>
          call.name === "obs_publish_frame" &&
          (call.args.frame as { type?: unknown }).type === "translation",
      )
      .map((call) => {
        const frame = call.args.frame as {
          vezororId?: unknown;
          resultId?: unknown;
        };
        return {
          vezororId: String(frame.vezororId),
          resultId: String(frame.resultId),
        };
      }),
    windows: overlaysStore.overlays.map((record) => record.vezororId),
    registered: [...(manager?.registry.keys() ?? [])],
  };
}
