// WebKit's network process can end under the application (killed, or ended
// by WebKit for not answering on a loaded machine) and a new one takes its
// place. A page loaded after that must still reach the cloud over TLS: the
// test stand-in's certificate is given to the new process too, or every call
// to the stand-in fails as a network error and the host cannot sign in.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../fake-cloud/server';
import { configuredBinary, type AppSession } from './harness/app';
import { cloudJourney, pointControlAtCloud } from './harness/cloudApp';
import { click, element, keepFailedScreen, present, typeInto } from './harness/screen';
import { drivenAgain, sessionEnded } from './harness/service/host';
import { processTable } from './harness/service/measure';

const binary = configuredBinary();
const USER = 'network@example.org';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The network processes the application runs. */
const networkProcesses = async (app: AppSession) =>
  (await processTable())
    .filter((p) => p.ppid === app.pid && p.comm.startsWith('WebKitNetworkP') && p.state !== 'Z')
    .map((p) => p.pid);

describe.skipIf(binary === null)('a network process made anew', () => {
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let current: AppSession | undefined;

  beforeAll(async () => {
    cloud = await journey.open();
    cloud.seedUser({ username: USER, email: USER, name: 'Network Host' });
    cloud.seedVenue({ venueId: 'network-hall', venueName: 'Hall', hosts: [USER] });
  }, 30_000);

  afterAll(async () => {
    await journey.close();
    expect(await journey.leftovers()).toEqual([]);
  });

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', current, 'network-restart'));

  it('still reaches the cloud over TLS from a page loaded after it', async () => {
    let app = (current = await journey.start());
    await pointControlAtCloud(app, cloud);
    const [network, ...others] = await networkProcesses(app);
    expect(network).toBeDefined();
    expect(others).toEqual([]);
    process.kill(network!, 'SIGKILL');

    // The driver's session goes with the network process; a new one drives
    // on once it answers in the control window (one made while the old one
    // is still being torn down can go with it).
    const end = Date.now() + 20_000;
    for (let renewed = false; ; ) {
      const gone = await app
        .switchTo('control', 5000)
        .then(() => app.execute('return true;'))
        .then(
          () => false,
          (error: unknown) => sessionEnded(error),
        );
      if (gone) {
        if (Date.now() > end) throw new Error('no driver session lasted after the network process ended');
        app = current = await drivenAgain(app);
        renewed = true;
      } else if (renewed || Date.now() > end) break;
      else await sleep(200);
    }
    await pointControlAtCloud(app, cloud);
    expect((await networkProcesses(app)).filter((pid) => pid !== network)).toHaveLength(1);

    await typeInto(app, '[data-testid="auth-email"]', USER);
    await click(app, '[data-testid="auth-submit"]');
    await element(app, '[data-testid="auth-otp"]', 30_000);
    expect(await present(app, '[data-testid="auth-error"]')).toBe(false);
    expect(cloud.lastCode(USER)).toMatch(/\S/);
  }, 90_000);
});
