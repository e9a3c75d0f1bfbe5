// Deadlines in the real application signed in to the fake cloud: a deadline
// that passed while nobody was signed in is ended as soon as its host signs
// in on the sign-in screen (the bell tells), and a warning alarm handed to
// the native scheduler comes back as the warning dialog in the control window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeCloud, type FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { cloudEnv, pointControlAtCloud, reloadControlOnCloud } from '../harness/cloudApp';
import { leftoverProcesses } from '../harness/processes';
import { click, signInOnScreen, textOf } from '../harness/screen';

const binary = configuredBinary();
const HOST = 'host@example.org';
const DEADLINES_KEY = 'vezoror.sessionDeadlines';

const SCOPE = `
const region = window.__vezororTest.regionStore;
return { environment: region.environment, region: region.currentRegionCode };`;

const WARNING_DIALOG = `
const dialog = document.querySelector('[role="dialog"].deadline-warning-dialog');
return dialog ? dialog.textContent : null;`;

describe.skipIf(binary === null)('session deadlines in the application', () => {
  let cloud: FakeCloud;
  let app: AppSession | null = null;

  beforeAll(async () => {
    cloud = await startFakeCloud();
    cloud.seedUser({ username: HOST, name: 'Host' });
    cloud.seedVenue({ venueId: 'hall', venueName: 'Hall', hosts: [HOST] });
  }, 30_000);

  afterAll(async () => {
    await app?.stop();
    await cloud?.close();
    if (app) expect(await leftoverProcesses(binary!, [app])).toEqual([]);
  });

  it('ends a past deadline right after sign-in, and shows the warning its native alarm brings', async () => {
    const overdue = cloud.seedSession({
      venueId: 'hall',
      hostUsername: HOST,
      sessionName: 'Morning Service',
    });
    const warned = cloud.seedSession({ venueId: 'hall', hostUsername: HOST, sessionName: 'Evening Service' });
    app = await startApp({ env: cloudEnv(cloud) });
    await pointControlAtCloud(app, cloud);
    const scope = await app.execute<{ environment: string; region: string }>(SCOPE);
    const record = (sessionId: string, sessionName: string, endsAt: number) => ({
      sessionId,
      sessionName,
      ...scope,
      userId: HOST,
      endsAt,
    });
    // A host of another scope's deadline waits untouched.
    const elsewhere = {
      ...record('other-session', 'Elsewhere', Date.now() - 60_000),
      userId: 'someone-else',
    };
    await reloadControlOnCloud(app, cloud, {
      [DEADLINES_KEY]: JSON.stringify([record(overdue.sessionId, 'Morning Service', Date.now() - 60_000), elsewhere]),
    });

    await signInOnScreen(app, cloud, HOST);
    // The profile is in: the welcome names the host.
    expect(await textOf(app, '[data-testid="hosted-session-list"]')).toContain('Welcome back, Host');

    await expect
      .poll(() => textOf(app!, '[data-testid="app-shell-status-alerts"]'), { timeout: 15_000 })
      .toBe('Alerts: 1');
    const ends = cloud.operations.filter((op) => op.operation === 'EndHostSession');
    expect(ends.map((op) => op.variables?.sessionId)).toEqual([overdue.sessionId]);
    // The seeded record is the service's own.
    expect(overdue.sessionStatus).toBe('TERMINATED');
    // The bell's panel holds the message; the bell closes it again.
    await click(app, '[data-testid="app-shell-bell"]');
    expect(
      await app.execute(
        `return [...document.querySelectorAll('[data-testid="app-shell-message"] > span')].map((s) => s.textContent);`,
      ),
    ).toEqual(['Morning Service was closed automatically.']);
    await click(app, '[data-testid="app-shell-bell"]');
    expect(
      JSON.parse(
        (await app.execute<string>(`return localStorage.getItem(arguments[0]);`, [DEADLINES_KEY])) ?? '[]',
      ),
    ).toEqual([elsewhere]);

    // Its warning falls due two seconds from now; only the native alarm can
    // bring it. No screen sets a deadline to the second: the minutes of
    // "Auto turn off" would put its warning due at once.
    await app.execute(
      `const [r] = arguments; window.__vezororTest.deadlinesStore.track({ ...r, endsAt: Date.now() + 900000 + 2000 });`,
      [record(warned.sessionId, 'Evening Service', 0)],
    );
    expect(await app.execute(WARNING_DIALOG)).toBeNull();
    await app.waitForLog(new RegExp(`schedule alarm: session-deadline/${warned.sessionId}:warning`), 15_000);
    const text = await app.waitFor<string>(WARNING_DIALOG, 10_000);
    expect(text).toContain('Session ending soon');
    expect(text).toMatch(/Evening Service will close automatically at .+\./);
    expect(text).toContain('15 min left');
    await app.screenshot('deadline-warning');
  }, 180_000);
});
