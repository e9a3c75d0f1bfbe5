// The reports screen in the control window's page in Chromium (the built web
// UI, the fake native side, the cloud stand-in): the query it sends when the
// rail opens it, the rows it lists from the real answer, and what "View
// report" asks the native URL opener for with an allowed viewer address,
// without one, and with a failing opener.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  TEST_REGION_CONFIG_KEY,
  type ControlHarness,
  type ControlPage,
} from './harness/controlPage';

const VIEWER_APP = 'https://live.parlino.app';
const REFUSED = 'openExternal: refused a URL outside the allowed domains';

const harness = useControlHarness();

/** A host with an ACTIVE session (one viewer), an ended one with its report sent and one not started. */
function seedSessions() {
  const venueId = `hall-${Math.random().toString(36).slice(2, 8)}`;
  const host = seedHost(harness.cloud, { venues: [venueId] });
  const at = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
  const live = harness.cloud.seedSession({
    venueId,
    hostUsername: host.username,
    sessionName: 'Sunday service',
    sessionStatus: 'ACTIVE',
    createdAt: at(10),
    startedAt: at(9),
  });
  live.users.set('viewer-1', {
    cognitoUsername: 'viewer-1',
    name: 'Ana',
    selectedLanguage: 'es',
    selectedLanguageName: 'Español',
    selectedLanguageFlag: null,
    selectedVoice: null,
    connectionStatus: 'ACTIVE',
    connectedAt: Date.now(),
    lastActiveAt: Date.now(),
    latencyMs: null,
    isHost: false,
  });
  harness.cloud.seedSession({
    venueId,
    hostUsername: host.username,
    sessionName: 'Not started',
    createdAt: at(5),
  });
  const endedAt = Date.now() - 86_400_000;
  const ended = harness.cloud.seedSession({
    venueId,
    hostUsername: host.username,
    sessionName: 'Midweek study',
    sessionStatus: 'TERMINATED',
    reportStatus: 'SENT',
    createdAt: at(26 * 60),
    startedAt: new Date(endedAt - 3_661_000).toISOString(),
    endedAt: new Date(endedAt).toISOString(),
  });
  return { host, venueId, live, ended };
}

/** The region's viewer web app address as the page boots with it; null removes it. */
const withViewerApp = (frontendUrl: string | null) => `
(() => {
  const key = ${JSON.stringify(TEST_REGION_CONFIG_KEY)};
  const config = JSON.parse(localStorage.getItem(key));
  for (const region of Object.values(config.regions)) {
    if (${JSON.stringify(frontendUrl)} === null) delete region.frontendUrl;
    else region.frontendUrl = ${JSON.stringify(frontendUrl)};
  }
  localStorage.setItem(key, JSON.stringify(config));
})();`;

const hostedQueries = () =>
  harness.cloud.operations.filter((op) => op.operation === 'GetMyHostedSessions').map((op) => op.variables);

async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string): Promise<T> {
  const end = Date.now() + 10_000;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Signs a seeded host in on a fresh page and opens the reports screen from the rail. */
async function openReports(frontendUrl: string | null) {
  const seeded = seedSessions();
  const control = await openControlPage(harness, {
    beforeBoot: withViewerApp(frontendUrl),
    viewport: { width: 1100, height: 700 },
  });
  const errors: string[] = [];
  control.page.on('pageerror', (error) => {
    if (!error.message.startsWith('WebSocket closed without opened')) errors.push(error.message);
  });
  await control.page.goto(harness.origin);
  await signInHost(control.page, seeded.host);
  await control.page.waitForSelector('[data-testid="app-shell"]');
  const before = hostedQueries().length;
  await control.page.click('.app-shell-rail-button[aria-label="Reports"]');
  await control.page.getByTestId('reports-list').waitFor();
  const asked = hostedQueries().slice(before);
  return { ...seeded, control, errors, asked };
}

/** The URLs the page asked native to open and its openExternal warnings. */
async function opened(control: ControlPage) {
  const calls = await control.calls();
  return {
    urls: calls.filter((c) => c.name === 'opener.open_url').map((c) => c.args.url),
    warnings: calls
      .filter((c) => c.name === 'log.write' && String(c.args.message).includes('openExternal:'))
      .map((c) => [c.args.level, String(c.args.message).replace(/^#\d+ /, '')]),
  };
}

const viewReport = (page: Page, name: string) =>
  page.getByRole('listitem').filter({ hasText: name }).getByRole('button', { name: 'View report' }).click();

describe('reports screen in the control window', () => {
  it('asks for all sessions of all time and lists the started and ended ones with the screen texts', async () => {
    const { control, errors, asked } = await openReports(VIEWER_APP);
    const { page } = control;
    // Built inside the test runner, React runs in development mode, where
    // StrictMode runs each mount effect twice: every query is this one.
    expect(asked.length).toBeGreaterThan(0);
    expect(new Set(asked.map((q) => JSON.stringify(q)))).toEqual(
      new Set([JSON.stringify({ status: null, timeFilter: 'ALL_TIME', limit: 20 })]),
    );
    const screen = await page.evaluate(() => {
      const view = document.querySelector('section[data-testid="reports-view"]')!;
      const text = (selector: string) => view.querySelector(selector)?.textContent;
      return {
        title: text('.ui-panel-title'),
        subtitle: text('.ui-panel-subtitle'),
        back: text('.ui-panel-actions .ui-button'),
        rows: [...view.querySelectorAll('ul.ui-list[data-testid="reports-list"] > li.ui-list-row')].map(
          (li) => ({
            title: li.querySelector('.ui-list-title > span:first-child')?.textContent,
            venue: li.querySelector('.ui-list-title > .ui-list-subtitle')?.textContent ?? null,
            meta: li.querySelector('.ui-list-meta')?.textContent,
            badge: [
              li.querySelector('.ui-list-actions .ui-badge')?.getAttribute('data-tone'),
              li.querySelector('.ui-list-actions .ui-badge')?.textContent,
            ],
            button: li.querySelector('.ui-list-actions .ui-button[data-variant="secondary"][data-size="sm"]')
              ?.textContent,
          }),
        ),
      };
    });
    expect(screen).toMatchObject({
      title: 'Reports',
      subtitle: "Sessions you've hosted, with their report status.",
      back: 'Back to sessions',
      rows: [
        {
          title: 'Sunday service',
          meta: '1 participant',
          badge: ['neutral', 'No report yet'],
          button: 'View report',
        },
        {
          title: 'Midweek study',
          meta: '0 participants \u00b7 1:01:01',
          badge: ['success', 'Sent'],
          button: 'View report',
        },
      ],
    });
    await harness.chromium.screenshot(page, 'reports-list');
    await page.getByRole('button', { name: 'Back to sessions' }).click();
    await page.getByTestId('sessions-workspace').waitFor();
    expect(errors).toEqual([]);
    await control.close();
  });

  it('opens the report page of an allowed viewer address through the native opener', async () => {
    const { control, ended } = await openReports(VIEWER_APP);
    await viewReport(control.page, 'Midweek study');
    const seen = await until(
      () => opened(control),
      (o) => o.urls.length > 0,
      'the opener call',
    );
    expect(seen).toEqual({ urls: [`${VIEWER_APP}/session-report/${ended.sessionId}`], warnings: [] });
    await control.close();
  });

  it('without a viewer address only writes the refusal and calls nothing', async () => {
    const { control, live } = await openReports(null);
    await viewReport(control.page, 'Sunday service');
    const seen = await until(
      () => opened(control),
      (o) => o.warnings.length > 0,
      'the warning',
    );
    expect(seen).toEqual({
      urls: [],
      warnings: [['warn', `${REFUSED} (url=/session-report/${live.sessionId})`]],
    });
    await control.close();
  });

  it('leaves only its warning when the opener fails', async () => {
    const { control, live, errors } = await openReports(VIEWER_APP);
    await control.page.evaluate(() =>
      (window as unknown as { __vezororFake: { fail(n: string, e: string): void } }).__vezororFake.fail(
        'opener.open_url',
        'no browser here',
      ),
    );
    await viewReport(control.page, 'Sunday service');
    const seen = await until(
      () => opened(control),
      (o) => o.warnings.length > 0,
      'the warning',
    );
    const url = `${VIEWER_APP}/session-report/${live.sessionId}`;
    expect(seen).toEqual({
      urls: [url],
      warnings: [['warn', `openExternal: failed to open URL (url=${url} error=no browser here)`]],
    });
    expect(await control.page.getByTestId('reports-list').isVisible()).toBe(true);
    expect(errors).toEqual([]);
    await control.close();
  });
});
