// Joining a running session as a host viewer in Chromium over the built web
// UI and the fake cloud, with the region configuration's capability on: the
// join and its language, the workspace, a rejected VIEWER heartbeat, Back
// with a failing leave, a sign-in that expires while joined, overlapping
// joins; and the disabled entry of the embedded configuration.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  type ControlHarness,
  type ControlPage,
  type SeededHost,
} from './harness/controlPage';

const harness = useControlHarness();

type Vars = Record<string, unknown>;

/** A session of `host` that another computer hosts right now. */
function seedLive(host: SeededHost, venueId: string) {
  return harness.cloud.seedSession({
    venueId,
    hostUsername: host.username,
    sessionName: 'Sunday live',
    sessionStatus: 'ACTIVE',
    hostConnectionId: 'other-computer',
    hostConnectionStatus: 'ONLINE',
    hostLastActiveAt: Date.now(),
  }).sessionId;
}

/** Every GraphQL request of that operation the service received since `since`, refused ones included. */
const asked = (name: string, since = 0) =>
  harness.cloud
    .requestsOf('graphql')
    .slice(since)
    .filter((r) => r.operation === name)
    .map((r) => (r.body as { variables?: Vars }).variables ?? {});

const viewerBeats = (since = 0) =>
  asked('Heartbeat', since).filter((v) => (v.input as Vars).userType === 'VIEWER');

const graphqlCount = () => harness.cloud.requestsOf('graphql').length;

async function signedIn(host: SeededHost, capability = true) {
  const base = harness.cloud.regionConfig();
  const control = await openControlPage(harness, {
    viewport: { width: 1440, height: 1000 },
    regionConfig: {
      ...base,
      capabilities: { hostMonitorOutputs: capability },
    },
  });
  await control.page.goto(harness.origin);
  await signInHost(control.page, host);
  await control.page.waitForSelector('[data-testid="hosted-session-row"]');
  return control;
}

const joinButton = (page: Page) => page.getByRole('button', { name: 'Join as Host Viewer Sunday live' });

async function joined(venue: string) {
  const host = seedHost(harness.cloud, { venues: [venue] });
  const sessionId = seedLive(host, venue);
  const control = await signedIn(host);
  await joinButton(control.page).click();
  await control.page.waitForSelector('[data-testid="host-viewer-workspace"]');
  return { host, sessionId, control };
}

/** The window becoming visible again: the heartbeat's catch-up beat. */
const regainVisibility = (page: Page) =>
  page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

/** The window becoming visible again brings no VIEWER beat: the heartbeat has stopped. */
async function expectBeatsStopped(page: Page) {
  const after = graphqlCount();
  await regainVisibility(page);
  await page.waitForTimeout(800);
  expect(viewerBeats(after)).toEqual([]);
}

async function logLines(control: ControlPage) {
  return (await control.calls('log.write')).map((c) => String(c.args.message));
}

describe('host-viewer mode', () => {
  it.each([
    ['the first transcription language', false],
    ['"en" when the language fetch fails', true],
  ])(
    'joins from the list with %s and shows the workspace',
    async (_name, failLanguages) => {
      const venue = `join-hall-${failLanguages ? 'en' : 'first'}`;
      const host = seedHost(harness.cloud, { venues: [venue] });
      const sessionId = seedLive(host, venue);
      const control = await signedIn(host);
      const { page } = control;
      if (failLanguages) harness.cloud.failNext('getTranscribeLanguages', 'Throttled');
      const since = graphqlCount();
      await joinButton(page).click();
      await page.waitForSelector('[data-testid="host-viewer-workspace"]');

      const first = await page.evaluate(
        () =>
          (
            window as unknown as {
              __vezororTest: {
                hostStore: { transcribeLanguages: { code: string }[] };
              };
            }
          ).__vezororTest.hostStore.transcribeLanguages[0]?.code ?? null,
      );
      expect(first === null).toBe(failLanguages);
      const joins = asked('JoinViewerSession', since);
      expect(joins).toHaveLength(1);
      const input = joins[0]!.input as Vars;
      expect(input).toMatchObject({
        sessionId,
        selectedLanguage: failLanguages ? 'en' : first,
      });
      // The heartbeat of that very connection, at once.
      await expect
        .poll(() => viewerBeats(since).map((v) => (v.input as Vars).connectionId))
        .toEqual([input.connectionId]);
      await control.close();
    },
    60_000,
  );

  it("shows the workspace's texts, classes and test ids", async () => {
    const { control } = await joined('look-hall');
    const { page } = control;
    await page.getByText('Composite URL').first().waitFor();
    const seen = await page.evaluate(() => {
      const section = document.querySelector('[data-testid="host-viewer-workspace"]')!;
      const toolbar = section.querySelector('.session-workspace-toolbar')!;
      const panel = section.querySelector('.session-workspace-panel')!;
      return {
        tag: section.tagName,
        className: section.className,
        toolbar: toolbar.getAttribute('aria-label'),
        back: toolbar.querySelector('button')?.textContent,
        badge: toolbar.querySelector('.ui-badge')?.textContent,
        badgeTone: toolbar.querySelector('.ui-badge')?.getAttribute('data-tone'),
        title: section.querySelector('.session-workspace-heading h2')?.textContent,
        name: section.querySelector('.session-workspace-heading p')?.textContent,
        panels: [...section.querySelectorAll('.session-workspace-panel')].map((p) =>
          p.className.includes('session-workspace-panel--overlays'),
        ),
        panelText: panel.textContent?.startsWith('Vezorors'),
        inside: ['vezoror-add-controls', 'obs-panel-composite'].map(
          (id) => panel.querySelector(`[data-testid="${id}"]`) !== null,
        ),
        chip: document.querySelector('.app-shell-session-chip')?.textContent,
      };
    });
    expect(seen).toEqual({
      tag: 'SECTION',
      className: 'session-workspace',
      toolbar: 'Session workspace toolbar',
      back: 'Back',
      badge: 'Host viewer',
      badgeTone: 'info',
      title: 'Host viewer workspace',
      name: 'Session: Sunday live',
      panels: [true],
      panelText: true,
      inside: [true, true],
      chip: 'Session Sunday live (running)',
    });
    expect(await page.getByRole('button', { name: 'Start Session' }).count()).toBe(0);
    await harness.chromium.screenshot(page, 'host-viewer-workspace');
    await control.close();
  }, 60_000);

  it('a rejected beat returns the list and tears the overlays down, without a leave', async () => {
    const { sessionId, control } = await joined('reject-hall');
    const { page } = control;
    await page.getByRole('button', { name: 'Add overlay' }).click();
    await expect
      .poll(async () =>
        (await control.calls('webview.create'))
          .map((c) => String(c.args.label))
          .filter((label) => label.startsWith(`ov-${sessionId}-`)),
      )
      .toHaveLength(1);
    const label = String((await control.calls('webview.create')).at(-1)!.args.label);
    await page.locator('.obs-panel-overlay-item').waitFor();
    await page.locator('.obs-panel-overlay-item').scrollIntoViewIfNeeded();
    await harness.chromium.screenshot(page, 'host-viewer-overlay');

    const since = graphqlCount();
    const stamp = new Date().toISOString();
    harness.cloud.answerNext('heartbeat', {
      success: false,
      serverReceivedAt: stamp,
      serverRespondedAt: stamp,
      status: 'SESSION_TERMINATED',
    });
    await regainVisibility(page);
    await page.waitForSelector('[data-testid="sessions-workspace"]');
    await expect
      .poll(async () => (await control.calls('window.close')).map((c) => c.args.label))
      .toContain(label);
    expect(asked('ReportLatency', since)).toHaveLength(1);
    expect(asked('LeaveViewerSession', since)).toEqual([]);
    expect(await page.$('.app-shell-session-chip')).toBeNull();
    const lines = await logLines(control);
    const order = [
      'connectionHeartbeat: rejected',
      'connectionHeartbeat: stopping',
      'hostViewerSession: heartbeat rejected, ending locally',
    ].map((text) => lines.findIndex((line) => line.includes(text)));
    expect(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1]!))).toBe(true);

    await expectBeatsStopped(page);
    await control.close();
  }, 60_000);

  it('Back with a failing leave still returns to the list and stops the beats', async () => {
    const { sessionId, control } = await joined('back-hall');
    const { page } = control;
    harness.cloud.failNext('leaveViewerSession', 'Service unavailable');
    const since = graphqlCount();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.waitForSelector('[data-testid="sessions-workspace"]');
    await expect.poll(() => asked('LeaveViewerSession', since).map((v) => v.sessionId)).toEqual([sessionId]);
    await expect
      .poll(async () => (await logLines(control)).some((l) => l.includes('hostViewerSession: leave failed')))
      .toBe(true);
    await expectBeatsStopped(page);
    await control.close();
  }, 60_000);

  it('a sign-in that expires while joined tries to leave, and beats no more', async () => {
    const starts = () => harness.cloud.realtime.received.filter((m) => m.type === 'start').length;
    const startsBefore = starts();
    const { sessionId, control } = await joined('expiry-hall');
    const { page } = control;
    const since = graphqlCount();
    // The sign-in is checked when the realtime connection comes back; on a
    // loaded machine the page may still be opening it when joined, and a
    // socket not yet upgraded is not there to drop.
    await expect.poll(starts, { timeout: 15_000 }).toBeGreaterThan(startsBefore);
    harness.cloud.refuseNextRefresh();
    expect(harness.cloud.dropSockets()).toBeGreaterThan(0);
    await page.waitForSelector('.session-expired', { timeout: 30_000 });
    await expect
      .poll(async () => {
        const lines = await logLines(control);
        return (
          asked('LeaveViewerSession', since).some((v) => v.sessionId === sessionId) ||
          lines.some((l) => l.includes('hostViewerSession: leave failed'))
        );
      })
      .toBe(true);
    await expectBeatsStopped(page);
    await control.close();
  }, 60_000);

  it('a second join while the first waits sends one JoinViewerSession', async () => {
    const host = seedHost(harness.cloud, { venues: ['twice-hall'] });
    seedLive(host, 'twice-hall');
    const control = await signedIn(host);
    const { page } = control;
    const since = graphqlCount();
    harness.cloud.delayNext('joinViewerSession', 1500);
    await joinButton(page).click();
    await expect.poll(() => asked('JoinViewerSession', since)).toHaveLength(1);
    await joinButton(page).click();
    await page.waitForSelector('[data-testid="host-viewer-workspace"]');
    await page.waitForTimeout(500);
    expect(asked('JoinViewerSession', since)).toHaveLength(1);
    expect(viewerBeats(since)).toHaveLength(1);
    await control.close();
  }, 60_000);

  it('with the embedded configuration the entry is disabled with its note and sends nothing', async () => {
    const host = seedHost(harness.cloud, { venues: ['plain-hall'] });
    const sessionId = seedLive(host, 'plain-hall');
    const control = await signedIn(host, false);
    const { page } = control;
    const join = joinButton(page);
    expect(await join.isDisabled()).toBe(true);
    expect(await join.getAttribute('aria-describedby')).toBe(`host-viewer-unavailable-${sessionId}`);
    expect(await page.locator(`#host-viewer-unavailable-${sessionId}`).textContent()).toBe(
      'Not available in this environment',
    );
    const since = graphqlCount();
    await join.click({ force: true });
    await page.waitForTimeout(500);
    expect(asked('JoinViewerSession', since)).toEqual([]);
    expect(await page.$('[data-testid="host-viewer-workspace"]')).toBeNull();
    await control.close();
  }, 60_000);
});
