// A small W3C WebDriver client over fetch: enough to drive WebKitWebDriver
// sessions (windows, scripts, screenshots, elements) without a client library.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface WebDriverSession {
  readonly base: string;
  readonly id: string;
  readonly capabilities: Record<string, unknown>;
}

export async function webdriverRequest<T>(
  base: string,
  method: 'GET' | 'POST' | 'DELETE',
  path: string,
  body?: unknown,
  timeoutMs = 30_000,
): Promise<T> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed: { value?: unknown };
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError(
      'invalid response',
      `${method} ${path}: HTTP ${response.status}: ${text.slice(0, 200)}`,
    );
  }
  // The driver tells errors by HTTP status; a 200 answer is a success even
  // when the value (what a script returned) has an `error` field of its own.
  if (!response.ok) {
    const value = parsed.value as { error?: unknown; message?: unknown } | null | undefined;
    const error = value && typeof value.error === 'string' ? value.error : `HTTP ${response.status}`;
    const message = value && typeof value.message === 'string' ? value.message : text;
    throw new WebDriverError(error, `${method} ${path}: ${message}`);
  }
  return parsed.value as T;
}

export async function newSession(
  base: string,
  capabilities: Record<string, unknown>,
  timeoutMs = 30_000,
): Promise<WebDriverSession> {
  const value = await webdriverRequest<{
    sessionId: string;
    capabilities: Record<string, unknown>;
  }>(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
  return { base, id: value.sessionId, capabilities: value.capabilities };
}

export function sessionRequest<T>(
  session: WebDriverSession,
  method: 'GET' | 'POST' | 'DELETE',
  path: string,
  body?: unknown,
  timeoutMs?: number,
): Promise<T> {
  return webdriverRequest<T>(session.base, method, `/session/${session.id}${path}`, body, timeoutMs);
}

export const windowHandles = (session: WebDriverSession): Promise<string[]> =>
  sessionRequest<string[]>(session, 'GET', '/window/handles');

export const switchToHandle = (session: WebDriverSession, handle: string): Promise<null> =>
  sessionRequest<null>(session, 'POST', '/window', { handle });

/** Runs `script` as a function body in the current window; a returned promise is awaited. */
export const executeScript = <T>(
  session: WebDriverSession,
  script: string,
  args: unknown[] = [],
): Promise<T> => sessionRequest<T>(session, 'POST', '/execute/sync', { script, args });

/** Runs `script` with a completion callback as its last argument. */
export const executeAsyncScript = <T>(
  session: WebDriverSession,
  script: string,
  args: unknown[] = [],
): Promise<T> => sessionRequest<T>(session, 'POST', '/execute/async', { script, args });

/** A PNG of the current window, base64-encoded. */
export const takeScreenshot = (session: WebDriverSession): Promise<string> =>
  sessionRequest<string>(session, 'GET', '/screenshot');

export const deleteSession = (session: WebDriverSession, timeoutMs = 10_000): Promise<null> =>
  webdriverRequest<null>(session.base, 'DELETE', `/session/${session.id}`, undefined, timeoutMs);

/** The W3C key under which an element reference travels. */
export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** Every element an XPath expression matches in the current window, as element ids. */
export async function findElements(session: WebDriverSession, xpath: string): Promise<string[]> {
  const found = await sessionRequest<Array<Record<string, string>>>(session, 'POST', '/elements', {
    using: 'xpath',
    value: xpath,
  });
  return found.map(elementId);
}

/** Clicks an element the way a pointer would: scrolled into view, at its centre. */
export const clickElement = (session: WebDriverSession, element: string): Promise<null> =>
  sessionRequest<null>(session, 'POST', `/element/${element}/click`, {});

/** An element reference out of a driver answer. */
function elementId(reference: Record<string, string>): string {
  const id = reference[ELEMENT_KEY];
  if (typeof id !== 'string')
    throw new WebDriverError('invalid response', `no element reference in ${JSON.stringify(reference)}`);
  return id;
}

/** Every element a CSS selector matches in the current window, as element ids. */
export async function findElementsByCss(session: WebDriverSession, selector: string): Promise<string[]> {
  const found = await sessionRequest<Array<Record<string, string>>>(session, 'POST', '/elements', {
    using: 'css selector',
    value: selector,
  });
  return found.map(elementId);
}

/** The first element a CSS selector matches; throws "no such element" when none does. */
export async function findElementByCss(session: WebDriverSession, selector: string): Promise<string> {
  return elementId(
    await sessionRequest<Record<string, string>>(session, 'POST', '/element', {
      using: 'css selector',
      value: selector,
    }),
  );
}

/** Types `text` into an element as keystrokes, after focusing it. */
export const sendKeys = (session: WebDriverSession, element: string, text: string): Promise<null> =>
  sessionRequest<null>(session, 'POST', `/element/${element}/value`, { text });

/** Empties an editable element. */
export const clearElement = (session: WebDriverSession, element: string): Promise<null> =>
  sessionRequest<null>(session, 'POST', `/element/${element}/clear`, {});

/**
 * An element's rendered text by the driver's own reckoning. WebKitWebDriver
 * leaves out parts of some elements that show on screen; screen.ts's textOf
 * reads the page's innerText instead.
 */
export const elementText = (session: WebDriverSession, element: string): Promise<string> =>
  sessionRequest<string>(session, 'GET', `/element/${element}/text`);
