// A small W3C WebDriver client over fetch: enough to drive WebKitWebDriver
// sessions (windows, scripts, screenshots) without a client library.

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
  method: "GET" | "POST" | "DELETE",
  path: string,
  body?: unknown,
  timeoutMs = 30_000,
): Promise<T> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers:
      body === undefined
        ? {}
        : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed: { value?: unknown };
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError(
      "invalid response",
      `${method} ${path}: HTTP ${response.status}: ${text.slice(0, 200)}`,
    );
  }
  const value = parsed.value as
    { error?: string; message?: string } | undefined;
  if (
    !response.ok ||
    (value && typeof value === "object" && typeof value.error === "string")
  ) {
    throw new WebDriverError(
      value?.error ?? `HTTP ${response.status}`,
      `${method} ${path}: ${value?.message ?? text}`,
    );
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
  }>(
    base,
    "POST",
    "/session",
    { capabilities: { alwaysMatch: capabilities } },
    timeoutMs,
  );
  return { base, id: value.sessionId, capabilities: value.capabilities };
}

export function sessionRequest<T>(
  session: WebDriverSession,
  method: "GET" | "POST" | "DELETE",
  path: string,
  body?: unknown,
  timeoutMs?: number,
): Promise<T> {
  return webdriverRequest<T>(
    session.base,
    method,
    `/session/${session.id}${path}`,
    body,
    timeoutMs,
  );
}

export const windowHandles = (session: WebDriverSession): Promise<string[]> =>
  sessionRequest<string[]>(session, "GET", "/window/handles");

export const switchToHandle = (
  session: WebDriverSession,
  handle: string,
): Promise<null> =>
  sessionRequest<null>(session, "POST", "/window", { handle });

/** Runs `script` as a function body in the current window; a returned promise is awaited. */
export const executeScript = <T>(
  session: WebDriverSession,
  script: string,
  args: unknown[] = [],
): Promise<T> =>
  sessionRequest<T>(session, "POST", "/execute/sync", { script, args });

/** Runs `script` with a completion callback as its last argument. */
export const executeAsyncScript = <T>(
  session: WebDriverSession,
  script: string,
  args: unknown[] = [],
): Promise<T> =>
  sessionRequest<T>(session, "POST", "/execute/async", { script, args });

/** A PNG of the current window, base64-encoded. */
export const takeScreenshot = (session: WebDriverSession): Promise<string> =>
  sessionRequest<string>(session, "GET", "/screenshot");

export const deleteSession = (
  session: WebDriverSession,
  timeoutMs = 10_000,
): Promise<null> =>
  webdriverRequest<null>(
    session.base,
    "DELETE",
    `/session/${session.id}`,
    undefined,
    timeoutMs,
  );

/** The W3C key under which an element reference travels. */
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

/** Every element an XPath expression matches in the current window, as element ids. */
export async function findElements(
  session: WebDriverSession,
  xpath: string,
): Promise<string[]> {
  const found = await sessionRequest<Array<Record<string, string>>>(
    session,
    "POST",
    "/elements",
    {
      using: "xpath",
      value: xpath,
    },
  );
  return found.map((reference) => {
    const id = reference[ELEMENT_KEY];
    if (typeof id !== "string")
      throw new WebDriverError(
        "invalid response",
        `no element reference in ${JSON.stringify(reference)}`,
      );
    return id;
  });
}

/** Clicks an element the way a pointer would: scrolled into view, at its centre. */
export const clickElement = (
  session: WebDriverSession,
  element: string,
): Promise<null> =>
  sessionRequest<null>(session, "POST", `/element/${element}/click`, {});
