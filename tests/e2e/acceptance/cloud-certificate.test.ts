// The application's views reach the cloud stand-in over TLS only when a test
// run names its certificate: with VEZOROR_TEST_TLS_CERT the control window
// reads the stand-in on https://localhost, without it the handshake fails.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeCloud, type FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, startApp, type AppSession } from '../harness/app';
import { leftoverProcesses } from '../harness/processes';

const binary = configuredBinary();

const FETCH_SCRIPT = `
const [url, done] = arguments;
fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })
  .then((r) => r.json())
  .then((body) => done({ read: body }), (e) => done({ failed: e.name }));`;

describe.skipIf(binary === null)("the fake cloud's certificate in the application", () => {
  let cloud: FakeCloud;
  let controlUrl = '';
  const started: AppSession[] = [];

  beforeAll(async () => {
    cloud = await startFakeCloud();
    // The policy of the control window lets the page reach localhost, not 127.0.0.1.
    controlUrl = `${cloud.url.replace('127.0.0.1', 'localhost')}/_control/region`;
  });

  afterAll(async () => {
    await cloud?.close();
    expect(await leftoverProcesses(binary!, started)).toEqual([]);
  });

  async function fetchFromControl(env: Record<string, string | undefined>) {
    const app: AppSession = await startApp({ env });
    started.push(app);
    try {
      await app.switchTo('control', 30_000);
      return await app.executeAsync<{
        read?: { ok: boolean; value: { graphqlUrl: string } };
        failed?: string;
      }>(FETCH_SCRIPT, [controlUrl]);
    } finally {
      await app.stop();
    }
  }

  it('is trusted when the test run names it', async () => {
    const outcome = await fetchFromControl({
      VEZOROR_TEST_TLS_CERT: cloud.certificate.certFile,
    });
    expect(outcome.read).toMatchObject({
      ok: true,
      value: { graphqlUrl: cloud.graphqlUrl },
    });
  }, 90_000);

  it('is refused otherwise', async () => {
    const before = cloud.requests.length;
    const outcome = await fetchFromControl({
      VEZOROR_TEST_TLS_CERT: undefined,
    });
    expect(outcome).toEqual({ failed: 'TypeError' });
    expect(cloud.requests.length).toBe(before);
  }, 90_000);
});
