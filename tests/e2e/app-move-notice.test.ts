// Move notices between the real application's overlay windows. Every overlay
// page may send the control window the move notice, and its payload names
// an overlay: the native bridge stamps each event with the window that sent
// it, and the overlays store in the control page (the real module) takes a
// notice only for the overlay whose window sent it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import { moduleBundle } from "./harness/platformBundle";

const binary = configuredBinary();
const STORE_GLOBAL = "__vezororOverlays";
const SIGNED_OUT = `return document.querySelector('.auth-screen') !== null;`;
const A = "ov-e2e-a";
const B = "ov-e2e-b";

interface Seen {
  vezororId: string;
  at: { x: number; y: number } | null;
}

describe.skipIf(binary === null)("move notices from overlay pages", () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo("control", 30_000);
    await app.waitFor(SIGNED_OUT, 30_000);
    const bundle = await moduleBundle("src/vezorors/overlaysStore.ts", STORE_GLOBAL);
    await app.execute(`${bundle}
      const { VezororsStore } = window.${STORE_GLOBAL};
      const store = new VezororsStore();
      window.__e2eSeen = [];
      store.subscribeToConfigChanges((record) => {
        window.__e2eSeen.push({ vezororId: record.vezororId, at: record.windowPosition ?? null });
      });
      store.startListeningForWindowMoves();
      window.__e2eStore = store;
      return true;`);
    await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      const store = window.__e2eStore;
      Promise.all([
        store.create({ sessionId: 'e2e', vezororId: 'a', geometry: { width: 400, height: 120 }, windowPosition: { x: 100, y: 60 } }),
        store.create({ sessionId: 'e2e', vezororId: 'b', geometry: { width: 400, height: 120 }, windowPosition: { x: 560, y: 60 } }),
      ]).then(() => done(true), (e) => done(String(e)));`,
    );
  }, 150_000);

  afterAll(async () => {
    await app?.stop();
  });

  const positions = async () => {
    await app.switchTo("control");
    return app.execute<Record<string, unknown>>(
      `const s = window.__e2eStore; return { a: s.getById('a').windowPosition, b: s.getById('b').windowPosition };`,
    );
  };
  const notice = (vezororId: string, x: number, y: number) => ({
    target: "control",
    event: "vezoror-moved",
    payload: { vezororId, x, y },
  });

  it("leaves an overlay where it was on a notice from another overlay's page, and moves it on its own", async () => {
    expect(await positions()).toEqual({ a: { x: 100, y: 60 }, b: { x: 560, y: 60 } });

    // Overlay a's page names overlay b; the bridge lets the notice through.
    await app.switchTo(A, 30_000);
    expect(await app.invoke("event.emit_to", notice("b", 777, 555))).toEqual({ ok: null });

    // Overlay b's own page, after a's notice has reached the control page:
    // both go to the control page's view in the order sent.
    await app.switchTo(B, 30_000);
    expect(await app.invoke("event.emit_to", notice("b", 300, 200))).toEqual({ ok: null });
    await expect.poll(positions, { timeout: 15_000 }).toEqual({ a: { x: 100, y: 60 }, b: { x: 300, y: 200 } });
    await app.switchTo("control");
    // The forged place never reached b's record, not even for a moment.
    expect(await app.execute<Seen[]>(`return window.__e2eSeen;`)).toEqual([{ vezororId: "b", at: { x: 300, y: 200 } }]);
    await app.waitForLog(/overlaysStore: move notice from another window ignored \(vezororId=b sender=ov-e2e-a\)/);
  });
});
