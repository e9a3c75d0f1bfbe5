// The test page's script: the control window's real boot, the sign-in store
// and the session lifecycles, handed to the test through `window.__goLive`.
import { bootstrap } from "../../../web/src/app/bootstrap";
import { authStore } from "../../../web/src/foundation/auth";
import {
  getSessionLifecycle,
  ownedSessionLifecycles,
} from "../../../web/src/live/lifecycle";

const goLivePage = {
  boot: async () => bootstrap(),
  async requestCode(email: string): Promise<string | null> {
    await authStore.initiateAuth(email);
    return authStore.nextChallenge;
  },
  async verify(code: string): Promise<boolean> {
    await authStore.verifyOtp(code);
    return authStore.isAuthenticated;
  },
  goLive: (sessionId: string) =>
    getSessionLifecycle(sessionId).goLive(sessionId),
  endSession: (sessionId: string) =>
    getSessionLifecycle(sessionId).endSession(),
  status: (sessionId: string) => ({ ...getSessionLifecycle(sessionId).status }),
  ownedCount: () => ownedSessionLifecycles().length,
};

export type GoLivePage = typeof goLivePage;

(window as unknown as { __goLive: GoLivePage }).__goLive = goLivePage;
