// The overlay page in a real overlay window on a desktop with a window
// manager: the control window's overlays store opens it, sends it a
// translation and unlocks it; the page sizes its window to its content, and a
// drag of its box made with the X tools moves the window and reports the place.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { computeAutoResizeSize } from "../../web/src/vezorors/VezororWindow";
import { configuredBinary, startApp, type AppSession } from "./harness/app";
import { moduleBundle } from "./harness/platformBundle";
import { startWmDesktop, type WmDesktop } from "./harness/windowManager";

const binary = configuredBinary();
const LABEL = "ov-e2e-w1";
const STORE_GLOBAL = "__vezororOverlays";
const SIGNED_OUT = `return document.querySelector('.auth-screen') !== null;`;
const BOX = `document.querySelector('[data-testid="vezoror-placement"]')`;

interface PageBox {
  rect: { left: number; top: number; right: number; bottom: number };
  innerWidth: number;
  innerHeight: number;
  preset: string;
}

describe.skipIf(binary === null)("the overlay page in its window", () => {
  let desktop: WmDesktop;
  let app: AppSession;

  beforeAll(async () => {
    desktop = await startWmDesktop();
    app = await startApp({ env: { DISPLAY: desktop.display } });
    await app.switchTo("control", 30_000);
    await app.waitFor(SIGNED_OUT, 30_000);
    const bundle = await moduleBundle(
      "src/vezorors/overlaysStore.ts",
      STORE_GLOBAL,
    );
    await app.execute(`${bundle}
      const { VezororsStore, frameworkEmitApi } = window.${STORE_GLOBAL};
      const store = new VezororsStore();
      store.startListeningForWindowMoves();
      window.__e2eStore = store;
      window.__e2eEmitTo = (label, event, payload) => frameworkEmitApi.emitTo(label, event, payload);
      return true;`);
  }, 150_000);

  afterAll(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  const inControl = async <T>(body: string): Promise<T> => {
    await app.switchTo("control");
    return app.execute<T>(
      `const store = window.__e2eStore; return (async () => { ${body} })();`,
    );
  };

  const inOverlay = async <T>(body: string): Promise<T> => {
    await app.switchTo(LABEL);
    return app.execute<T>(body);
  };

  const theWindow = async (): Promise<string> => {
    await expect
      .poll(() => desktop.windowsTitled(LABEL), { timeout: 15_000 })
      .toHaveLength(1);
    return (await desktop.windowsTitled(LABEL))[0];
  };

  const pageBox = () =>
    inOverlay<PageBox>(`const box = ${BOX}; const r = box.getBoundingClientRect();
      return { rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
        innerWidth, innerHeight, preset: document.querySelector('[data-testid="vezoror-window"]').dataset.overlayPosition };`);

  it("shows a translation sent to the window as a caption line", async () => {
    await inControl(`await store.create({
        sessionId: 'e2e',
        vezororId: 'w1',
        geometry: { width: 1280, height: 360 },
        windowPosition: { x: 200, y: 150 },
      }); return true;`);
    await theWindow();
    await app.switchTo(LABEL);
    await app.waitFor(`return ${BOX} !== null;`, 20_000);
    // The page listens only once it has drawn; until then a sent event is lost, so send again.
    await expect
      .poll(
        async () => {
          await inControl(`await window.__e2eEmitTo('${LABEL}', 'vezoror-translation:w1', {
              resultId: 'r1', translatedText: 'Welcome to the evening service', isPartial: false,
              targetLanguage: 'en', language: 'en' }); return true;`);
          return inOverlay<string[]>(
            `return [...document.querySelectorAll('[data-testid="caption-line"]')].map((line) => line.textContent);`,
          );
        },
        { timeout: 15_000, interval: 500 },
      )
      .toEqual(["Welcome to the evening service"]);
  });

  it("sizes its window to what its box needs", async () => {
    const id = await theWindow();
    // 1200 px of caption box at 80 px from the left: wider than the window it was opened in.
    await expect
      .poll(async () => (await desktop.geometry(id)).width, { timeout: 10_000 })
      .toBe(1296);
    const box = await pageBox();
    const expected = computeAutoResizeSize(
      box.rect,
      box.innerWidth,
      box.innerHeight,
      box.preset,
    );
    const geometry = await desktop.geometry(id);
    expect({ width: geometry.width, height: geometry.height }).toEqual(
      expected,
    );
    expect(expected).toEqual({
      width: box.innerWidth,
      height: box.innerHeight,
    });
  });

  it("moves with an unlocked drag of its box and reports where it ended", async () => {
    await inControl(
      `await store.update('w1', { locked: false }); return true;`,
    );
    await app.switchTo(LABEL);
    await app.waitFor(`return ${BOX}.dataset.locked === 'false';`, 10_000);
    const id = await theWindow();
    const before = await desktop.geometry(id);
    const { rect } = await pageBox();
    const startX = Math.round(before.x + (rect.left + rect.right) / 2);
    const startY = Math.round(before.y + (rect.top + rect.bottom) / 2);
    await desktop.x("xdotool", ["mousemove", String(startX), String(startY)]);
    await desktop.x("xdotool", ["mousedown", "1"]);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await desktop.x("xdotool", ["mousemove_relative", "--", "20", "10"]);
    await new Promise((resolve) => setTimeout(resolve, 200));
    await desktop.x("xdotool", ["mousemove_relative", "--", "131", "69"]);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await desktop.x("xdotool", ["mouseup", "1"]);

    await expect
      .poll(async () => {
        const now = await desktop.geometry(id);
        return { x: now.x, y: now.y };
      })
      .toEqual({ x: before.x + 151, y: before.y + 79 });
    const after = await desktop.geometry(id);
    await expect
      .poll(
        () => inControl<unknown>(`return store.getById('w1').windowPosition;`),
        { timeout: 10_000 },
      )
      .toEqual({ x: after.x, y: after.y });
  });
});
