// WebKit's network process can end under the application (killed, or ended
// by WebKit for not answering on a loaded machine) and a new one takes its
// place. A page loaded after that must still reach the cloud over TLS: the
// test stand-in's certificate is given to the new process too, or every call
// to the stand-in fails as a network error and the host cannot sign in.
import { readFile, readdir } from 'node:fs/promises';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../fake-cloud/server';
import { configuredBinary, type AppSession } from './harness/app';
import { cloudJourney, pointControlAtCloud } from './harness/cloudApp';
import { click, element, keepFailedScreen, present, typeInto } from './harness/screen';
import { drivenAgain, sessionEnded } from './harness/service/host';

const binary = configuredBinary();
const USER = 'network@example.org';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The network processes whose parent is `parent`. */
async function networkProcesses(parent: number): Promise<number[]> {
  const found: number[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) !== parent) continue;
    const command = await readFile(`/proc/${entry}/cmdline`, 'utf8').catch(() => '');
    if (command.includes('WebKitNetworkProcess')) found.push(Number(entry));
  }
  return found;
}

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
    const [network, ...others] = await networkProcesses(app.pid);
    expect(network).toBeDefined();
    expect(others).toEqual([]);
    process.kill(network!, 'SIGKILL');

    // The driver's session goes with the network process; a new one drives on.
    const end = Date.now() + 10_000;
    for (;;) {
      const gone = await app.execute('return true;').then(
        () => false,
        (error: unknown) => sessionEnded(error),
      );
      if (gone) {
        app = current = await drivenAgain(app);
        break;
      }
      if (Date.now() > end) break;
      await sleep(200);
    }
    await pointControlAtCloud(app, cloud);
    expect((await networkProcesses(app.pid)).filter((pid) => pid !== network)).toHaveLength(1);

    await typeInto(app, '[data-testid="auth-email"]', USER);
    await click(app, '[data-testid="auth-submit"]');
    await element(app, '[data-testid="auth-otp"]', 30_000);
    expect(await present(app, '[data-testid="auth-error"]')).toBe(false);
    expect(cloud.lastCode(USER)).toMatch(/\S/);
  }, 90_000);
});
