// The real application against a cloud that stops answering: signing out
// from the host gate while the identity service holds the answer of the
// token revocation still ends on the sign-in screen, soon, and leaves no
// sign-in behind for the next start of the page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/server";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import {
  cloudEnv,
  pointControlAtCloud,
  reloadControlOnCloud,
} from "./harness/cloudApp";

const binary = configuredBinary();
const HOST = "stalled-host@example.org";

const SIGN_IN_STEP = `
const [method, arg, done] = arguments;
const auth = window.__vezororTest.authStore;
auth[method](arg).then(() => done(auth.isAuthenticated), (e) => done(String(e)));`;

const NO_VENUES_GATE = `return document.querySelector('[data-testid="host-gate"]')?.dataset.reason === 'no-venues';`;
const SIGN_IN_SCREEN = `return document.querySelector('.auth-screen') !== null;`;

describe.skipIf(binary === null)(
  "signing out while the cloud holds its answer",
  () => {
    let app: AppSession;
    let cloud: FakeCloud;

    beforeAll(async () => {
      cloud = await startFakeCloud();
      // A host without venues stops at the host gate, whose Sign out is the way out.
      cloud.seedUser({ username: HOST, name: "Host", canHost: true });
      app = await startApp({ env: cloudEnv(cloud) });
      await app.switchTo("control", 30_000);
      await pointControlAtCloud(app, cloud);
      expect(
        await app.executeAsync(SIGN_IN_STEP, ["initiateAuth", HOST]),
      ).toBe(false);
      expect(
        await app.executeAsync(SIGN_IN_STEP, ["verifyOtp", cloud.lastCode(HOST)]),
      ).toBe(true);
      await app.waitFor(NO_VENUES_GATE, 30_000);
    }, 120_000);

    afterAll(async () => {
      cloud?.releaseHeld();
      await app?.stop();
      await cloud?.close();
    });

    it("reaches the sign-in screen while the revocation is still held, and stays signed out", async () => {
      cloud.holdAnswers("RevokeToken");
      await app.execute(
        `[...document.querySelectorAll('[data-testid="host-gate"] button')]
           .find((b) => b.textContent === 'Sign out').click();`,
      );
      await app.waitFor(SIGN_IN_SCREEN, 15_000);
      // The service never answered: the sign-out did not wait for it.
      expect(cloud.heldCalls.map((call) => call.name)).toEqual(["RevokeToken"]);
      expect(
        cloud.requestsOf("identity").filter((r) => r.operation === "RevokeToken"),
      ).toHaveLength(1);

      // The tokens went with the sign-out: a fresh page finds nobody signed in.
      await reloadControlOnCloud(app, cloud, {});
      await app.waitFor(SIGN_IN_SCREEN, 30_000);
      expect(
        await app.execute<boolean>(
          `return window.__vezororTest.authStore.isAuthenticated;`,
        ),
      ).toBe(false);
    }, 90_000);
  },
);
