// The control window's boot inside the real application: the page boots and
// checks the stored sign-in, tokens left in local storage by an earlier build
// are moved into the secret store, and a native "open-settings" event before
// sign-in never brings up the app shell.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { configuredBinary, startApp, type AppSession } from "./harness/app";

const binary = configuredBinary();
const TOKEN_KEY = "CognitoIdentityServiceProvider.client.host.refreshToken";

const SIGNED_OUT = `return document.querySelector('.auth-screen') !== null;`;

describe.skipIf(binary === null)(
  "the control window in the application",
  () => {
    let app: AppSession;

    beforeAll(async () => {
      app = await startApp();
      await app.switchTo("control", 30_000);
    }, 120_000);

    afterAll(async () => {
      await app?.stop();
    });

    it("boots the control panel and ends the sign-in check signed out", async () => {
      await app.waitFor(SIGNED_OUT, 30_000);
      // The entries load their style sheets as link elements, one per chunk they use.
      const page = await app.execute<{
        kind: string | null;
        sheets: string[];
      }>(`
      return {
        kind: new URLSearchParams(location.search).get('window'),
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
      };`);
      expect(page.kind).toBeNull();
      const chunks = page.sheets.map(
        (p) => /\/assets\/([A-Za-z]+)-/.exec(p)?.[1],
      );
      expect(chunks).toEqual(
        expect.arrayContaining(["tokens", "ControlPanel"]),
      );
      expect(
        chunks.filter((name) => name === "VezororWindow" || name === "obsMain"),
      ).toEqual([]);
      expect(await app.readLog()).not.toContain("bootstrap: boot failed");
    });

    it("brings the overlay server into LAN mode on a fresh installation", async () => {
      const end = Date.now() + 20_000;
      let info: unknown = null;
      while (Date.now() < end) {
        info = await app.invoke("obs_get_server_info", {});
        if ((info as { ok?: { lanEnabled?: boolean } }).ok?.lanEnabled === true)
          break;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      expect(info).toMatchObject({
        ok: { lanEnabled: true, lanToken: expect.any(String) },
      });
    });

    it("moves tokens found in local storage into the secret store on the next start of the page", async () => {
      await app.execute(
        `localStorage.setItem(arguments[0], 'opaque-refresh'); location.reload(); return true;`,
        [TOKEN_KEY],
      );
      await app.switchTo("control", 30_000);
      await app.waitFor(
        `return document.readyState === 'complete' && localStorage.getItem(arguments[0]) === null && ${SIGNED_OUT.replace("return ", "")}`,
        30_000,
        [TOKEN_KEY],
      );
      await expect(
        app.invoke("keychain_get", { key: TOKEN_KEY }),
      ).resolves.toEqual({ ok: "opaque-refresh" });
      await app.waitForLog(
        /auth: tokens moved to the secret store \(count=1\)/,
      );
    });

    it('keeps the sign-in screen, and no shell, when "open-settings" arrives before sign-in', async () => {
      await app.waitFor(SIGNED_OUT, 30_000);
      await expect(
        app.invoke("event.emit_to", {
          target: "control",
          event: "open-settings",
          payload: null,
        }),
      ).resolves.toEqual({ ok: null });
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(
        await app.execute(
          `return [!!document.querySelector('.auth-screen'), !!document.querySelector('[data-testid="app-shell"]')];`,
        ),
      ).toEqual([true, false]);
    });
  },
);
