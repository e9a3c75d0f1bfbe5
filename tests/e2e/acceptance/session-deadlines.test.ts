// Deadlines in the real application signed in to the fake cloud: a deadline
// that passed while nobody was signed in is ended as soon as its host signs
// in, and a warning alarm handed to the native scheduler comes back as the
// warning dialog in the control window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeCloud, type FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { cloudEnv, pointControlAtCloud, reloadControlOnCloud } from '../harness/cloudApp';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();
const HOST = 'host@example.org';
const DEADLINES_KEY = 'vezoror.sessionDeadlines';

const SCOPE = `
const region = window.__vezororTest.regionStore;
return { environment: region.environment, region: region.currentRegionCode };`;

const SIGN_IN = `
const [method, arg, done] = arguments;
const auth = window.__vezororTest.authStore;
auth[method](arg).then(() => done(auth.isAuthenticated), (e) => done(String(e)));`;

// The shell loads the profile once signed in; asking again is harmless.
const LOAD_PROFILE = `
const [done] = arguments;
const profiles = window.__vezororTest.profileStore;
(profiles.profile ? Promise.resolve() : profiles.fetchProfile()).then(
  () => done(profiles.profile && profiles.profile.cognitoUsername),
  (e) => done(String(e)),
);`;

const ALERTS = `window.__vezororTest.alertsStore.items.map((item) => item.message)`;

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

    expect(await app.executeAsync(SIGN_IN, ['initiateAuth', HOST])).toBe(false);
    expect(await app.executeAsync(SIGN_IN, ['verifyOtp', cloud.lastCode(HOST)])).toBe(true);
    expect(await app.executeAsync(LOAD_PROFILE)).toBe(HOST);

    await app.waitFor(`return ${ALERTS}.includes('Morning Service was closed automatically.');`, 15_000);
    const ends = cloud.operations.filter((op) => op.operation === 'EndHostSession');
    expect(ends.map((op) => op.variables?.sessionId)).toEqual([overdue.sessionId]);
    // The seeded record is the service's own.
    expect(overdue.sessionStatus).toBe('TERMINATED');
    expect(await app.execute(`return ${ALERTS};`)).toEqual(['Morning Service was closed automatically.']);
    expect(
      JSON.parse(
        (await app.execute<string>(`return localStorage.getItem(arguments[0]);`, [DEADLINES_KEY])) ?? '[]',
      ),
    ).toEqual([elsewhere]);

    // Its warning falls due two seconds from now; only the native alarm can bring it.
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
