// One caption's road through the real application, from outside: the cloud
// stand-in pushes a translation update, the control window's orchestration
// hands it to the overlay window and, through the overlay server, to the
// browser-source pages in Chromium; removing the overlay takes it away from
// both. Then the same road timed: push to the first animation frame after the
// caption's line appears, in the overlay window and in Chromium.
import { loadavg, cpus } from 'node:os';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeCloud, type FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { launchChromium, type ChromiumSession } from '../harness/chromium';
import { cloudEnv, pointControlAtCloud } from '../harness/cloudApp';
import { PLATFORM_GLOBAL, platformBundle } from '../harness/platformBundle';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const USER = 'host@example.org';
const SESSION = 'session-road-1';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const RUN_AUTH = `
const [method, arg, done] = arguments;
const auth = window.__vezororTest.authStore;
auth[method](arg).then(() => done({ isAuthenticated: auth.isAuthenticated, authError: auth.error }), (e) => done({ thrown: String(e) }));`;

const ADD_OVERLAY = `
const [sessionId, language, type, done] = arguments;
window.__vezororTest.vezororOrchestration.addVezoror(sessionId, language, type)
  .then((added) => done({ added }), (e) => done({ thrown: String(e) }));`;

const REMOVE_OVERLAY = `
const [vezororId, done] = arguments;
window.__vezororTest.vezororOrchestration.removeVezoror(vezororId)
  .then(() => done({ removed: true }), (e) => done({ thrown: String(e) }));`;

// The publisher's addresses once it runs in LAN mode, as the host would copy them.
const OBS_URLS = `
const [vezororId] = arguments;
const obs = window.__vezororTest.vezororOrchestration.deps.obs;
if (!obs.running || !obs.lanMode) return null;
const urls = obs.urls();
return urls.composite === '' ? null : { composite: urls.composite, vezoror: urls.vezoror(vezororId) };`;

// Caption lines as the viewer reads them: the typing caret is no text.
const CAPTION_LINES = `return [...document.querySelectorAll('[data-testid="caption-line"]')].map((line) =>
  [...line.childNodes].filter((node) => !(node instanceof Element && node.classList.contains('caption-viewport__caret')))
    .map((node) => node.textContent).join(''));`;

const captionLines = (page: Page) => page.evaluate(`(() => { ${CAPTION_LINES} })()`) as Promise<string[]>;

/**
 * The overlay server binds every interface in LAN mode and the publisher's
 * address names the machine's LAN host; the test stays on loopback and keeps the token.
 */
function onLoopback(address: string): string {
  const url = new URL(address);
  url.hostname = '127.0.0.1';
  return url.toString();
}

async function answer<T>(app: AppSession, script: string, args: unknown[]): Promise<T> {
  const outcome = await app.executeAsync<{ thrown?: string } & T>(script, args);
  if (outcome.thrown !== undefined) throw new Error(outcome.thrown);
  return outcome;
}

function translationSubscriptions(cloud: FakeCloud) {
  return cloud.operations
    .filter((op) => op.kind === 'subscription' && op.operation === 'OnViewerTranslationUpdate')
    .map((op) => op.variables);
}

// ---------------------------------------------------------------- timing

// Latency captions carry a token the pages look for; the rest of the text makes them look real.
const TOKEN = /\bcap(\d{4})\b/;
const tokenText = (n: number) => `Demos gracias cap${String(n).padStart(4, '0')}`;

// Installed in each page: when a caption line first carries a token, the
// wall clock at the next animation frame is that caption's paint.
const PAINT_STAMPS = `
if (!window.__paintStamps) {
  const stamps = {};
  window.__paintStamps = stamps;
  const pattern = /\\bcap(\\d{4})\\b/g;
  const scan = () => {
    const fresh = [];
    for (const line of document.querySelectorAll('[data-testid="caption-line"]')) {
      for (const match of (line.textContent || '').matchAll(pattern)) {
        if (!(match[1] in stamps)) { stamps[match[1]] = null; fresh.push(match[1]); }
      }
    }
    if (fresh.length > 0) requestAnimationFrame(() => { const at = Date.now(); for (const t of fresh) stamps[t] = at; });
  };
  new MutationObserver(scan).observe(document.body, { childList: true, subtree: true, characterData: true });
  scan();
}
return true;`;

const READ_PAINT_STAMPS = 'return window.__paintStamps;';

interface Figures {
  count: number;
  p50: number;
  p95: number;
  max: number;
}

function figures(delays: number[]): Figures {
  const sorted = [...delays].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
  return {
    count: sorted.length,
    p50: at(0.5),
    p95: at(0.95),
    max: sorted.at(-1)!,
  };
}

/** Delay from each push to the stamp of its token; tokens never stamped are left out. */
function delaysFrom(pushedAt: Map<string, number>, stamps: Record<string, number | null>): number[] {
  const delays: number[] = [];
  for (const [token, at] of pushedAt) {
    const stamp = stamps[token];
    if (typeof stamp === 'number') delays.push(stamp - at);
  }
  return delays;
}

describe.skipIf(binary === null)('the road of one caption', () => {
  let cloud: FakeCloud;
  let app: AppSession;
  let chromium: ChromiumSession;
  let overlayId = '';
  let qrId = '';
  let overlayPage: Page;
  let compositePage: Page;
  let urls: { composite: string; vezoror: string };
  const label = () => `ov-${SESSION}-${overlayId}`;

  const inControl = async () => app.switchTo('control');
  const overlayLines = async () => {
    await app.switchTo(label());
    return app.execute<string[]>(CAPTION_LINES);
  };
  /** Caption lines in the overlay window and in both Chromium pages. */
  const everywhere = async () => ({
    window: await overlayLines(),
    overlayPage: await captionLines(overlayPage),
    compositePage: await captionLines(compositePage),
  });
  const sameEverywhere = (lines: string[]) => ({
    window: lines,
    overlayPage: lines,
    compositePage: lines,
  });

  beforeAll(async () => {
    cloud = await startFakeCloud();
    cloud.seedUser({ username: USER, email: USER });
    cloud.seedVenue({ venueId: 'venue-road', hosts: [USER] });
    cloud.seedSession({
      sessionId: SESSION,
      venueId: 'venue-road',
      hostUsername: USER,
      sessionStatus: 'ACTIVE',
    });
    app = await startApp({ env: cloudEnv(cloud) });
    await pointControlAtCloud(app, cloud);
    expect(await app.executeAsync(RUN_AUTH, ['initiateAuth', USER])).toMatchObject({ authError: '' });
    expect(await app.executeAsync(RUN_AUTH, ['verifyOtp', cloud.lastCode(USER)])).toMatchObject({
      isAuthenticated: true,
    });
    chromium = await launchChromium();
  }, 150_000);

  afterAll(async () => {
    await chromium?.close();
    await app?.stop();
    await cloud?.close();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  it('opens the window of a translation overlay and subscribes its language once, a QR overlay beside it', async () => {
    await inControl();
    const translation = await answer<{ added: { vezororId: string } }>(app, ADD_OVERLAY, [
      SESSION,
      'es',
      'translation',
    ]);
    overlayId = translation.added.vezororId;
    const qr = await answer<{ added: { vezororId: string } }>(app, ADD_OVERLAY, [SESSION, 'es', 'qr']);
    qrId = qr.added.vezororId;
    expect(qrId).not.toBe(overlayId);

    await app.switchTo(label(), 20_000);
    await app.waitFor(`return document.querySelector('[data-testid="caption-viewport"]') !== null;`, 20_000);
    await app.switchTo(`ov-${SESSION}-${qrId}`, 20_000);

    await expect.poll(() => translationSubscriptions(cloud), { timeout: 15_000 }).toHaveLength(1);
    // Long enough for a second subscription to have started, had there been one.
    await sleep(1000);
    expect(translationSubscriptions(cloud)).toEqual([{ sessionId: SESSION, language: 'es' }]);

    await inControl();
    urls = await app.waitFor(OBS_URLS, 20_000, [overlayId]);
    expect(urls.vezoror).toContain(`/vezoror/${overlayId}`);
    expect(new URL(urls.vezoror).searchParams.get('t')).toMatch(/^[0-9a-f]{32}$/);
    overlayPage = await chromium.newPage();
    await overlayPage.goto(onLoopback(urls.vezoror));
    compositePage = await chromium.newPage();
    await compositePage.goto(onLoopback(urls.composite));
    await expect
      .poll(() => compositePage.locator('[data-testid="obs-browser-source-layer"]').count(), {
        timeout: 15_000,
      })
      .toBe(2);
    await overlayPage.locator('[data-testid="caption-viewport"]').waitFor({ timeout: 15_000 });
  }, 90_000);

  it('shows a pushed update as the same caption line in the overlay window and in both browser sources', async () => {
    const text = 'Bienvenidos al culto de esta noche';
    // The window listens only once it has drawn; a push before that is lost, so push again (same result).
    const end = Date.now() + 20_000;
    for (;;) {
      const { delivered } = cloud.pushTranslation({
        sessionId: SESSION,
        language: 'es',
        resultId: 'road-1',
        translatedText: text,
        originalText: 'Welcome to tonight’s service',
      });
      expect(delivered).toBe(1);
      if ((await overlayLines()).includes(text)) break;
      if (Date.now() > end) throw new Error('the overlay window never showed the caption');
      await sleep(500);
    }
    await expect.poll(everywhere, { timeout: 10_000 }).toEqual(sameEverywhere([text]));
  }, 60_000);

  it('replaces a partial with its final in place, in the window and the browser sources', async () => {
    const first = 'Bienvenidos al culto de esta noche';
    // Short enough to show at once rather than typed.
    const partial = 'Cantemos juntos';
    const final = 'Cantemos juntos el himno';
    cloud.pushTranslation({
      sessionId: SESSION,
      language: 'es',
      resultId: 'road-2',
      translatedText: partial,
      isPartial: true,
    });
    await expect.poll(everywhere, { timeout: 10_000 }).toEqual(sameEverywhere([first, partial]));
    cloud.pushTranslation({
      sessionId: SESSION,
      language: 'es',
      resultId: 'road-2',
      translatedText: final,
    });
    await expect.poll(everywhere, { timeout: 10_000 }).toEqual(sameEverywhere([first, final]));
  }, 40_000);

  it('goes on forwarding captions from a hidden control window, which draws no frame meanwhile', async () => {
    await inControl();
    // Every frame the page is given to draw is counted; a hidden window is given none.
    await app.execute(`window.__framesDrawn = 0;
      const tick = () => { window.__framesDrawn += 1; window.__frameTick = requestAnimationFrame(tick); };
      window.__frameTick = requestAnimationFrame(tick);
      return true;`);
    await app.waitFor('return window.__framesDrawn > 0;', 10_000);
    expect(await app.invoke('window.hide', { label: 'control' })).toHaveProperty('ok');
    try {
      await app.waitFor(`return document.visibilityState === 'hidden';`, 10_000);
      const before = await app.execute<number>('return window.__framesDrawn;');
      const texts = ['Oremos juntos', 'Demos gracias', 'Paz a vosotros'];
      // One at a time: the viewport keeps only the latest lines.
      for (const [i, text] of texts.entries()) {
        cloud.pushTranslation({
          sessionId: SESSION,
          language: 'es',
          resultId: `road-hidden-${i}`,
          translatedText: text,
        });
        await expect.poll(async () => (await overlayLines()).includes(text), { timeout: 10_000 }).toBe(true);
        await expect.poll(async () => (await captionLines(overlayPage)).includes(text)).toBe(true);
      }
      await inControl();
      // One frame may already have been on its way when the window went.
      expect((await app.execute<number>('return window.__framesDrawn;')) - before).toBeLessThanOrEqual(1);
    } finally {
      await app.invoke('window.show', { label: 'control' });
      // A frame loop left running would cost every later case its frames.
      await app.execute('cancelAnimationFrame(window.__frameTick); return true;');
    }
  }, 60_000);

  it('closes the window and clears the browser-source layer when the overlay is removed', async () => {
    await inControl();
    expect(await answer(app, REMOVE_OVERLAY, [overlayId])).toEqual({
      removed: true,
    });
    await inControl();
    await expect
      .poll(async () => (await app.labels()).filter((l) => l.startsWith('ov-')), { timeout: 15_000 })
      .toEqual([`ov-${SESSION}-${qrId}`]);
    // The QR overlay stays; the translation overlay's layer went with its "clear" frame.
    await expect
      .poll(() => compositePage.locator('[data-testid="obs-browser-source-layer"]').count(), {
        timeout: 10_000,
      })
      .toBe(1);
    expect(await captionLines(compositePage)).toEqual([]);
    // The language's last overlay is gone, so is its subscription.
    await expect
      .poll(
        () =>
          cloud.pushTranslation({
            sessionId: SESSION,
            language: 'es',
            translatedText: 'nadie',
          }).delivered,
        {
          timeout: 10_000,
        },
      )
      .toBe(0);
    await overlayPage.close();
    await compositePage.close();
  }, 60_000);

  // A few pushes here; `make bench` runs the file with 200 for the figures.
  const PUSHES = Number(process.env.VEZOROR_CAPTION_PUSHES ?? 5);
  it(`times push to paint for ${PUSHES} finals in the overlay window and in the browser source`, async () => {
    const PACE_MS = 100;
    await inControl();
    const added = await answer<{ added: { vezororId: string } }>(app, ADD_OVERLAY, [
      SESSION,
      'es',
      'translation',
    ]);
    overlayId = added.added.vezororId;
    urls = await app.waitFor(OBS_URLS, 20_000, [overlayId]);
    // Stage stamps in the control window: the orchestration hands each update to the bridge.
    await app.execute(`
      const bridge = window.__vezororTest.vezororOrchestration.deps.bridge;
      const stamps = {};
      window.__bridgeStamps = stamps;
      const publish = bridge.publishTranslation.bind(bridge);
      bridge.publishTranslation = (sessionId, language, event) => {
        const match = /\\bcap(\\d{4})\\b/.exec(event.translatedText || '');
        if (match && !(match[1] in stamps)) stamps[match[1]] = Date.now();
        return publish(sessionId, language, event);
      };
      return true;`);

    await app.switchTo(label(), 20_000);
    await app.waitFor(`return document.querySelector('[data-testid="caption-viewport"]') !== null;`, 20_000);
    await app.execute(
      `${await platformBundle()}
      const stamps = {};
      const bareStamps = {};
      window.__eventStamps = stamps;
      window.__bareStamps = bareStamps;
      const bare = document.createElement('p');
      bare.style.cssText = 'position: fixed; left: 0; top: 0; margin: 0; font-size: 6px; color: #fff;';
      document.body.append(bare);
      await window.${PLATFORM_GLOBAL}.listen(arguments[0], (event) => {
        const match = /\\bcap(\\d{4})\\b/.exec(event.payload.translatedText || '');
        if (!match || match[1] in stamps) return;
        const token = match[1];
        stamps[token] = Date.now();
        bare.textContent = event.payload.translatedText;
        requestAnimationFrame(() => { bareStamps[token] = Date.now(); });
      });
      return true;`,
      [`vezoror-translation:${overlayId}`],
    );
    await app.execute(PAINT_STAMPS);

    const page = await chromium.newPage();
    const feed = onLoopback(urls.vezoror);
    await page.goto(feed);
    await page.locator('[data-testid="caption-viewport"]').waitFor({ timeout: 15_000 });
    // The page's own socket and a second one on the same feed: when frames arrive.
    await page.evaluate(`(() => {
      const page = new URL(${JSON.stringify(feed)});
      const ws = new URL('/ws', page);
      ws.searchParams.set('tab', page.pathname.split('/')[2]);
      ws.searchParams.set('vezoror', ${JSON.stringify(overlayId)});
      ws.searchParams.set('t', page.searchParams.get('t'));
      const stamps = {};
      const bareStamps = {};
      window.__frameStamps = stamps;
      window.__bareStamps = bareStamps;
      const bare = document.createElement('p');
      bare.style.cssText = 'position: fixed; left: 0; top: 0; margin: 0; font-size: 6px; color: #fff;';
      document.body.append(bare);
      const socket = new WebSocket(ws);
      socket.onmessage = (message) => {
        const frame = JSON.parse(message.data);
        const match = /\\bcap(\\d{4})\\b/.exec(frame.translatedText || '');
        if (frame.type !== 'translation' || !match || match[1] in stamps) return;
        const token = match[1];
        stamps[token] = Date.now();
        bare.textContent = frame.translatedText;
        requestAnimationFrame(() => { bareStamps[token] = Date.now(); });
      };
      return new Promise((resolve) => { socket.onopen = resolve; });
    })()`);
    await page.evaluate(`(() => { ${PAINT_STAMPS} })()`);

    // Warm the road: the window's listener stands once a caption shows.
    const warmEnd = Date.now() + 20_000;
    while (!(await overlayLines()).includes('Preparados')) {
      if (Date.now() > warmEnd) throw new Error('the new overlay window never showed a caption');
      cloud.pushTranslation({
        sessionId: SESSION,
        language: 'es',
        resultId: 'warm',
        translatedText: 'Preparados',
      });
      await sleep(500);
    }
    await expect.poll(() => captionLines(page), { timeout: 10_000 }).toContain('Preparados');

    const pushedAt = new Map<string, number>();
    const loadBefore = loadavg();
    for (let n = 0; n < PUSHES; n += 1) {
      const { at, delivered } = cloud.pushTranslation({
        sessionId: SESSION,
        language: 'es',
        resultId: `lat-${n}`,
        translatedText: tokenText(n),
      });
      expect(delivered).toBe(1);
      pushedAt.set(TOKEN.exec(tokenText(n))![1]!, at);
      await sleep(PACE_MS);
    }
    const loadAfter = loadavg();

    const stampsIn = async (script: string) => {
      await app.switchTo(label());
      return app.execute<Record<string, number | null>>(script);
    };
    const allStamped = (stamps: Record<string, number | null> | null) =>
      stamps !== null && [...pushedAt.keys()].every((token) => typeof stamps[token] === 'number');
    await expect
      .poll(async () => allStamped(await stampsIn(READ_PAINT_STAMPS)), {
        timeout: 10_000,
      })
      .toBe(true);
    await expect
      .poll(async () => allStamped(await page.evaluate('window.__paintStamps')), { timeout: 10_000 })
      .toBe(true);

    const windowPaint = await stampsIn(READ_PAINT_STAMPS);
    const windowEvent = await stampsIn('return window.__eventStamps;');
    const windowBare = await stampsIn('return window.__bareStamps;');
    const inPage = (name: string) =>
      page.evaluate(`window.${name}`) as Promise<Record<string, number | null>>;
    const browserPaint = await inPage('__paintStamps');
    const browserFrame = await inPage('__frameStamps');
    const browserBare = await inPage('__bareStamps');
    await inControl();
    const control = await app.execute<Record<string, number | null>>('return window.__bridgeStamps;');

    const rows: Array<[string, Record<string, number | null>]> = [
      ['cloud -> control window (bridge called)', control],
      ['cloud -> overlay window event', windowEvent],
      ['cloud -> overlay window paint', windowPaint],
      ['  peer: bare text on the same event, paint', windowBare],
      ['cloud -> browser source frame', browserFrame],
      ['cloud -> browser source paint', browserPaint],
      ['  peer: bare text on the same frames, paint', browserBare],
    ];
    const measured = rows.map(([name, stamps]) => [name, figures(delaysFrom(pushedAt, stamps))] as const);
    const table = measured
      .map(([name, f]) => `${name.padEnd(44)} n=${f.count} p50=${f.p50} ms p95=${f.p95} ms max=${f.max} ms`)
      .join('\n');
    const loads = (values: number[]) => values.map((l) => l.toFixed(2)).join(' ');
    console.log(
      `caption road: ${PUSHES} finals ${PACE_MS} ms apart on ${cpus().length} CPUs, load average ` +
        `${loads(loadBefore)} before and ${loads(loadAfter)} after:\n${table}`,
    );
    expect(measured.map(([, f]) => f.count)).toEqual(measured.map(() => PUSHES));
    await page.close();
  }, 120_000);
});
