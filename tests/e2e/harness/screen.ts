// Acting on the real application's screens the way the host does: find an
// element (CSS, or XPath when the selector starts with "/"), click it, type
// into it, read its text. Each waits for its element, within a bound.
import { copyFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { FakeCloud } from '../../fake-cloud/server';
import type { AppSession } from './app';
import {
  clearElement,
  clickElement,
  ELEMENT_KEY,
  findElements,
  findElementsByCss,
  sendKeys,
  WebDriverError,
} from './webdriver';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The XPath of a button whose text (or accessible name) is `label`, within `within` when given. */
export const button = (label: string, within = '') =>
  `${within}//button[normalize-space(.)=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`;

function find(app: AppSession, selector: string): Promise<string[]> {
  return selector.startsWith('/')
    ? findElements(app.session, selector)
    : findElementsByCss(app.session, selector);
}

/** The XPath of the label of a kit switch whose text is `label`: what a pointer clicks to flip it. */
export const switchLabel = (label: string, within = '') =>
  `${within}//label[contains(@class, "ui-switch-label")][.//*[contains(@class, "ui-switch-text") and normalize-space(.)=${JSON.stringify(label)}]]`;

/** Waits for the first element `selector` matches in the current window. */
export async function element(app: AppSession, selector: string, timeoutMs = 15_000): Promise<string> {
  const end = Date.now() + timeoutMs;
  let last = '';
  for (;;) {
    const found = await find(app, selector).catch((error: unknown) => {
      last = String(error);
      return [] as string[];
    });
    if (found.length > 0) return found[0]!;
    if (Date.now() > end) {
      // What the window shows instead says which step before this one went astray.
      const shown = await app
        .execute<string>('return document.body ? document.body.innerText.replace(/\\s+/g, " ").slice(0, 300) : "";')
        .catch((error: unknown) => `(unreadable: ${String(error).slice(0, 100)})`);
      throw new Error(`screen: nothing matches ${selector} ${last}; the window shows: ${shown}`);
    }
    await sleep(150);
  }
}

// What stands between an element and a pointer's click on it, or "ready".
// An option is chosen through its list, which has no box of its own until
// it opens: it goes by its select. Ready means it also holds still: the same
// box, still on top, two frames later (a dialog sliding in, a list drawn
// again), so the click lands on what was looked at.
const READINESS = `
const target = arguments[0];
const check = () => {
  if (!target.isConnected) return { state: 'no longer on the page' };
  const el = target instanceof HTMLOptionElement ? (target.closest('select') ?? target) : target;
  if (target.disabled || el.disabled || el.closest('fieldset:disabled') || el.getAttribute('aria-disabled') === 'true')
    return { state: 'disabled' };
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const box = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  if (box.width === 0 || box.height === 0 || style.visibility !== 'visible') return { state: 'not displayed' };
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  const top = document.elementFromPoint(x, y);
  if (top === null) return { state: 'outside the window at its centre' };
  if (top !== el && !el.contains(top)) {
    const name = (node) => node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') +
      [...node.classList].map((c) => '.' + c).join('');
    return { state: 'covered at its centre by ' + name(top) };
  }
  return { state: 'ready', box: [box.left, box.top, box.width, box.height].join(' ') };
};
const first = check();
if (first.state !== 'ready') return first.state;
// A window the compositor does not draw gets no frames: a timer stands in.
return new Promise((resolve) => {
  let frames = 0;
  const done = () => {
    const again = check();
    resolve(again.state !== 'ready' ? again.state : again.box === first.box ? 'ready' : 'moving');
  };
  const timer = setTimeout(done, 250);
  const frame = () => {
    frames += 1;
    if (frames < 2) requestAnimationFrame(frame);
    else {
      clearTimeout(timer);
      done();
    }
  };
  requestAnimationFrame(frame);
});`;

// The driver's answers for a click that met a page drawn again since it was
// looked at: look again and click then.
const REDRAWN = new Set(['stale element reference', 'element click intercepted', 'element not interactable']);

/**
 * Waits until `selector` matches an element a pointer can click (present,
 * displayed, enabled, nothing over its centre, holding still), then clicks
 * it. A click the driver turns away because the page was drawn again in
 * between is tried again on what the selector finds then; a click that
 * cannot land within the bound fails, with what stood in its way.
 */
export async function click(app: AppSession, selector: string, timeoutMs = 15_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  let state = '';
  for (;;) {
    const id = await element(app, selector, Math.max(0, end - Date.now()));
    state = await app.execute<string>(READINESS, [{ [ELEMENT_KEY]: id }]).catch((error: unknown) => {
      // Drawn again between finding and asking: find it again.
      if (error instanceof WebDriverError && error.error === 'stale element reference') return 'redrawn';
      throw error;
    });
    if (state === 'ready') {
      try {
        await clickElement(app.session, id);
        return;
      } catch (error) {
        if (!(error instanceof WebDriverError && REDRAWN.has(error.error)) || Date.now() > end)
          throw new Error(`screen: clicking ${selector} failed: ${String(error)}`);
        state = `redrawn at the click (${error.error})`;
      }
    }
    if (Date.now() > end) throw new Error(`screen: ${selector} never became clickable: ${state}`);
    await sleep(100);
  }
}

/**
 * Empties a field and types `text` into it as keystrokes, then waits until
 * the field holds it. Keystrokes sent while the window is not the focused
 * one, or a burst of them into a field that takes its keys segment by
 * segment, can leave it as it was although the driver reports them sent:
 * typed again twice, then the field's content is the failure.
 */
export async function typeInto(app: AppSession, selector: string, text: string, timeoutMs = 15_000) {
  const id = await element(app, selector, timeoutMs);
  const holds = async () => {
    const end = Date.now() + 3000;
    for (;;) {
      const value = await app.execute<string>('return arguments[0].value;', [{ [ELEMENT_KEY]: id }]);
      if (value === text || Date.now() > end) return value;
      await sleep(50);
    }
  };
  let value = '';
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    await clearElement(app.session, id);
    await sendKeys(app.session, id, text);
    value = await holds();
    if (value === text) return;
  }
  throw new Error(`screen: typed ${JSON.stringify(text)} into ${selector}, which holds ${JSON.stringify(value)}`);
}

/**
 * The rendered text of the first element `selector` matches, as the page's
 * innerText has it: the driver's own element text leaves out parts of some
 * elements (a row's first span, the title bar's chip) that show on screen.
 */
export async function textOf(app: AppSession, selector: string, timeoutMs = 15_000): Promise<string> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const id = await element(app, selector, Math.max(0, end - Date.now()));
    try {
      return await app.execute<string>('return arguments[0].innerText;', [{ [ELEMENT_KEY]: id }]);
    } catch (error) {
      // Drawn again between finding and reading: find it again.
      if (!(error instanceof WebDriverError && error.error === 'stale element reference') || Date.now() > end)
        throw error;
    }
  }
}

/** True when something matches `selector` now. */
export async function present(app: AppSession, selector: string): Promise<boolean> {
  return (await find(app, selector).catch(() => [])).length > 0;
}

/** Where journeys leave their end screens; kept after the run, overwritten by the next. */
export const END_SCREENS_DIR = process.env.VEZOROR_END_SCREENS ?? path.join(tmpdir(), 'vezoror-end-screens');

/** Saves the current window as the journey's end screen; answers the file. */
export async function keepEndScreen(app: AppSession, name: string): Promise<string> {
  await mkdir(END_SCREENS_DIR, { recursive: true });
  const file = path.join(END_SCREENS_DIR, `${name}.png`);
  await copyFile(await app.screenshot(name), file);
  return file;
}

/**
 * Signs `username` in on the sign-in screen: the address, then the code the
 * service sent; answers once the sessions list shows.
 */
export async function signInOnScreen(
  app: AppSession,
  cloud: FakeCloud,
  username: string,
  timeoutMs = 30_000,
) {
  await typeInto(app, '[data-testid="auth-email"]', username, timeoutMs);
  await click(app, '[data-testid="auth-submit"]');
  await element(app, '[data-testid="auth-otp"]', timeoutMs);
  const code = cloud.lastCode(username);
  if (code === null) throw new Error(`signInOnScreen: the service sent ${username} no code`);
  await typeInto(app, '[data-testid="auth-otp"]', code);
  await click(app, '[data-testid="auth-verify"]');
  await element(app, '[data-testid="hosted-session-list"]', timeoutMs);
}

/**
 * For an afterEach: when the test failed, keeps the control window's screen
 * as `<name>-failed` and prints where it is, with the page's text and the
 * end of the application's standard error.
 */
export async function keepFailedScreen(failed: boolean, app: AppSession | undefined, name: string) {
  if (!failed || !app) return;
  await app.switchTo('control', 5000).catch(() => null);
  const file = await keepEndScreen(app, `${name}-failed`).catch(String);
  const text = await app.execute<string>('return document.body.innerText;').catch(String);
  console.log(
    `${name}: the failed screen is ${file}\n${text.slice(0, 4000)}\n--- application stderr ---\n${app.stderr().slice(-3000)}`,
  );
}
