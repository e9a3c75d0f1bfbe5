// A French caption in the Arabic interface, as the host and the stream see
// it: the interface is right to left, the caption is not, so the sentence
// must still read from its first letter on the left to its full stop on the
// right, in the desktop overlay window and in the browser source in Chromium.
// What is compared is where the letters are drawn, not the attributes that
// should put them there.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeCloud, type FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { launchChromium, type ChromiumSession } from '../harness/chromium';
import {
  cloudEnv,
  localhostRegionConfig,
  regionEntries,
  reloadControlOnCloud,
  signInControl,
} from '../harness/cloudApp';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const USER = 'direction-host@example.org';
const SESSION = 'session-direction-1';
const LANGUAGE_STORAGE_KEY = 'vezoror.language';
const TEXT = 'Fin du chapitre ce soir.';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const ADD_OVERLAY = `
const [sessionId, language, type, done] = arguments;
window.__vezororTest.vezororOrchestration.addVezoror(sessionId, language, type)
  .then((added) => done({ added }), (e) => done({ thrown: String(e) }));`;

const COMPOSITE_URL = `
const obs = window.__vezororTest.vezororOrchestration.deps.obs;
return obs.running && obs.urls().composite !== '' ? obs.urls().composite : null;`;

// Where each character of the caption line holding the text is drawn,
// left to right on the screen being larger x; the caret is no text.
const DRAWN = `
const text = arguments[0];
const line = [...document.querySelectorAll('[data-testid="caption-line"]')]
  .find((candidate) => (candidate.textContent || '').includes(text));
if (!line) return null;
const chars = [];
const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (node.parentElement && node.parentElement.closest('.caption-viewport__caret')) continue;
  for (let i = 0; i < node.data.length; i += 1) {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const box = range.getBoundingClientRect();
    chars.push({ ch: node.data[i], left: box.left, right: box.right });
  }
}
return { documentDir: document.documentElement.dir, lang: document.documentElement.lang, chars };`;

interface Drawn {
  documentDir: string;
  lang: string;
  chars: { ch: string; left: number; right: number }[];
}

/** The sentence as a reader sees it: its first letter leftmost, its full stop rightmost, after the last letter. */
function readsLeftToRight({ chars }: Drawn) {
  const visible = chars.filter((c) => c.ch.trim() !== '');
  const first = visible[0]!;
  const stop = visible.at(-1)!;
  const lastLetter = visible.at(-2)!;
  return {
    text: chars.map((c) => c.ch).join(''),
    firstLetter: first.ch,
    firstIsLeftmost: visible.every((c) => first.left <= c.left + 0.5),
    last: `${lastLetter.ch}${stop.ch}`,
    // Midpoints: a font may kern the stop in under the letter before it.
    stopAfterLastLetter: stop.left + stop.right > lastLetter.left + lastLetter.right,
    stopIsRightmost: visible.every((c) => stop.right >= c.right - 0.5),
  };
}

const AS_READ = {
  text: TEXT,
  firstLetter: 'F',
  firstIsLeftmost: true,
  last: 'r.',
  stopAfterLastLetter: true,
  stopIsRightmost: true,
};

describe.skipIf(binary === null)('a French caption in the Arabic interface', () => {
  let cloud: FakeCloud;
  let app: AppSession;
  let chromium: ChromiumSession;
  let label = '';

  beforeAll(async () => {
    cloud = await startFakeCloud();
    cloud.seedUser({ username: USER, email: USER });
    cloud.seedVenue({ venueId: 'venue-direction', hosts: [USER] });
    cloud.seedSession({
      sessionId: SESSION,
      venueId: 'venue-direction',
      hostUsername: USER,
      sessionStatus: 'ACTIVE',
    });
    app = await startApp({ env: cloudEnv(cloud) });
    // The overlay server stays on loopback; the interface language is the host's stored choice.
    await reloadControlOnCloud(app, cloud, {
      ...regionEntries(localhostRegionConfig(cloud), true),
      [LANGUAGE_STORAGE_KEY]: 'ar',
    });
    await app.waitFor(`return document.documentElement.lang === 'ar';`, 30_000);
    await signInControl(app, cloud, USER);
    chromium = await launchChromium();
  }, 150_000);

  afterAll(async () => {
    await chromium?.close();
    await app?.stop();
    await cloud?.close();
    expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  it('ends the line with its full stop in the overlay window and in Chromium', async () => {
    await app.switchTo('control');
    const outcome = await app.executeAsync<{ added?: { vezororId: string }; thrown?: string }>(ADD_OVERLAY, [
      SESSION,
      'fr',
      'translation',
    ]);
    expect(outcome.thrown).toBeUndefined();
    label = `ov-${SESSION}-${outcome.added!.vezororId}`;
    const composite = await app.waitFor<string>(COMPOSITE_URL, 20_000);

    await app.switchTo(label, 20_000);
    await app.waitFor(`return document.querySelector('[data-testid="caption-viewport"]') !== null;`, 20_000);
    // The window listens only once it has drawn; a push before that is lost, so push again (same result).
    let inWindow: Drawn | null = null;
    const end = Date.now() + 30_000;
    while (inWindow === null || inWindow.chars.map((c) => c.ch).join('') !== TEXT) {
      if (Date.now() > end) throw new Error('the overlay window never showed the whole caption');
      cloud.pushTranslation({
        sessionId: SESSION,
        language: 'fr',
        resultId: 'direction-1',
        translatedText: TEXT,
        originalText: 'End of the chapter tonight.',
      });
      await sleep(500);
      inWindow = await app.execute<Drawn | null>(DRAWN, [TEXT]);
    }
    expect(inWindow.documentDir).toBe('rtl');
    expect(readsLeftToRight(inWindow)).toEqual(AS_READ);

    const page: Page = await chromium.newPage();
    await page.addInitScript(
      ([key, value]) => localStorage.setItem(key!, value!),
      [LANGUAGE_STORAGE_KEY, 'ar'],
    );
    await page.goto(composite);
    await page.waitForFunction(
      (text) =>
        [...document.querySelectorAll('[data-testid="caption-line"]')].some(
          (line) => line.textContent === text,
        ),
      TEXT,
      { timeout: 15_000 },
    );
    const inChromium = (await page.evaluate(`(function () { ${DRAWN} }).apply(null, ${JSON.stringify([TEXT])})`)) as Drawn;
    expect(inChromium).toMatchObject({ documentDir: 'rtl', lang: 'ar' });
    expect(readsLeftToRight(inChromium)).toEqual(AS_READ);
    console.info('browser source in Arabic:', await chromium.screenshot(page, 'caption-direction-chromium'));
    await page.close();
  }, 90_000);
});
