// Realtime through the real application: the host opens a session in its
// workspace, which subscribes to its viewers through the boot's subscription
// manager; the fake cloud drops every socket, and the subscriptions come back
// on their own, so a viewer published afterwards still shows in the
// workspace's table of connected viewers; and so they do on renewed tokens
// when the service refuses the old ones before their stated expiry.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeCloud, type FakeCloud } from "../../fake-cloud/server";
import { configuredBinary, startApp, type AppSession } from "../harness/app";
import { cloudEnv, pointControlAtCloud } from "../harness/cloudApp";
import { leftoverProcesses } from "../harness/processes";
import {
  button,
  click,
  element,
  keepEndScreen,
  signInOnScreen,
} from "../harness/screen";

const binary = configuredBinary();
const USER = "host@example.org";
const SESSION = "session-realtime-1";
const SESSION_NAME = "Realtime service";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The names in the workspace's table of connected viewers.
const VIEWERS = `[...document.querySelectorAll('[data-testid="live-panel-viewer"] td:first-child')].map((cell) => cell.textContent)`;

function usersUpdate(cognitoUsername: string) {
  return {
    sessionId: SESSION,
    user: {
      cognitoUsername,
      name: cognitoUsername,
      selectedLanguage: "de",
      selectedLanguageName: "German",
      selectedLanguageFlag: null,
      selectedVoice: null,
      connectionStatus: "ACTIVE",
      connectedAt: Date.now(),
      lastActiveAt: Date.now(),
      latencyMs: 120,
      isHost: false,
    },
  };
}

/** Publishes until the fake has a subscriber for it; the count delivered to. */
async function publishWhenSubscribed(
  cloud: FakeCloud,
  username: string,
  timeoutMs: number,
) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const delivered = cloud.publish(
      "onSessionUsersUpdate",
      usersUpdate(username),
    );
    if (delivered > 0) return delivered;
    if (Date.now() > end)
      throw new Error(`no subscriber for the users update of ${username}`);
    await sleep(200);
  }
}

/**
 * Publishes the user until the workspace shows it: an update that lands
 * while the workspace's own users fetch is in flight is replaced by that answer.
 */
async function publishUntilSeen(
  cloud: FakeCloud,
  app: AppSession,
  username: string,
  timeoutMs: number,
) {
  const end = Date.now() + timeoutMs;
  await publishWhenSubscribed(cloud, username, timeoutMs);
  for (;;) {
    const seen = await app
      .waitFor(`return ${VIEWERS}.includes(arguments[0]);`, 2_000, [username])
      .then(
        () => true,
        () => false,
      );
    if (seen) return;
    if (Date.now() > end)
      throw new Error(
        `the workspace never showed ${username} (shown: ${String(await app.execute(`return ${VIEWERS};`))})`,
      );
    cloud.publish("onSessionUsersUpdate", usersUpdate(username));
  }
}

describe.skipIf(binary === null)(
  "realtime subscriptions across dropped sockets",
  () => {
    let cloud: FakeCloud;
    let app: AppSession;

    beforeAll(async () => {
      cloud = await startFakeCloud();
      cloud.seedUser({ username: USER, email: USER });
      cloud.seedVenue({ venueId: "venue-1", hosts: [USER] });
      cloud.seedSession({
        sessionId: SESSION,
        venueId: "venue-1",
        hostUsername: USER,
        sessionName: SESSION_NAME,
      });
      app = await startApp({ env: cloudEnv(cloud) });
      await pointControlAtCloud(app, cloud);
      await signInOnScreen(app, cloud, USER);
    }, 120_000);

    afterAll(async () => {
      await app?.stop();
      await cloud?.close();
      expect(await leftoverProcesses(binary!, [app])).toEqual([]);
    });

    it("brings the subscriptions back and delivers what is published afterwards", async () => {
      // The session waits under "All": the list opens on the active ones.
      await click(
        app,
        button("All", '//*[@data-testid="hosted-session-list"]'),
      );
      await click(app, button(`Open ${SESSION_NAME}`));
      await element(
        app,
        `[data-testid="session-workspace"][data-session-id="${SESSION}"]`,
        20_000,
      );

      await publishUntilSeen(cloud, app, "viewer-before", 20_000);

      const connections = cloud.requestsOf("realtime").length;
      expect(cloud.dropSockets()).toBeGreaterThan(0);
      // Only a new connection's subscriptions count as having come back.
      const end = Date.now() + 60_000;
      while (cloud.requestsOf("realtime").length === connections) {
        if (Date.now() > end)
          throw new Error(
            "the application did not open a new realtime connection",
          );
        await sleep(200);
      }
      expect(cloud.realtime.socketCount).toBeGreaterThan(0);

      await publishUntilSeen(cloud, app, "viewer-after", 60_000);
      await keepEndScreen(app, "realtime");
    }, 120_000);

    it("after the service refuses the tokens and drops the sockets, they come back on renewed tokens", async () => {
      const renewedSince = (at: number) =>
        cloud
          .requestsOf("identity")
          .some(
            (r) => r.at >= at && r.operation === "GetTokensFromRefreshToken",
          );
      const waitForRenewal = async (at: number, what: string) => {
        const end = Date.now() + 60_000;
        while (!renewedSince(at)) {
          if (Date.now() > end) throw new Error(what);
          await sleep(200);
        }
      };
      // The earlier drop's pass renews the tokens once its connection is back: it goes first.
      await waitForRenewal(
        cloud.requestsOf("realtime").at(-1)!.at,
        "the earlier reconnection never renewed the tokens",
      );
      await sleep(1000);
      const since = Date.now();
      cloud.expireTokens();
      expect(cloud.dropSockets()).toBeGreaterThan(0);
      // The client reconnects on the refused tokens first; only a renewal lets it back.
      await waitForRenewal(since, "the application never renewed its tokens");
      await publishUntilSeen(cloud, app, "viewer-renewed", 60_000);
      expect(
        await app.execute(
          `return document.querySelector(".session-expired") === null;`,
        ),
      ).toBe(true);
    }, 120_000);
  },
);
