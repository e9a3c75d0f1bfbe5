// Held answers: calls of a named operation, or of any, are taken and recorded
// at once and answered only after their hold, through the web UI's real
// gateways and over the HTTP controls.
import { Amplify } from 'aws-amplify';
import { confirmSignIn, signIn, signOut } from 'aws-amplify/auth';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { hostGateway } from '../../web/src/foundation/graphql';
import { trustFakeCloud, waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const HOST = 'host@example.org';

let cloud: FakeCloud;
let untrust: () => void;

async function control(name: string, body: unknown = {}) {
  const res = await fetch(`${cloud.url}/_control/${name}`, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, ...((await res.json()) as { ok: boolean; value?: unknown; message?: string }) };
}

/** A call and whether it has been answered yet. */
function watch<T>(promise: Promise<T>) {
  const state = { settled: false };
  const done = promise.finally(() => (state.settled = true));
  return { state, done };
}

const heldNames = () => cloud.heldCalls.map((call) => call.name);

const getUser = () =>
  fetch(`${cloud.url}/identity`, {
    method: 'POST',
    headers: {
      'content-type': 'application/x-amz-json-1.1',
      'x-amz-target': 'AWSCognitoIdentityProviderService.GetUser',
    },
    body: JSON.stringify({ AccessToken: 'not-a-token' }),
  });

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'v1', venueName: 'Hall', hosts: [HOST] });
  Amplify.configure(cloud.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? '' });
});

afterEach(() => cloud.releaseHeld());

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe('held answers', () => {
  it('hold the next call of a field for the time given; the call is recorded at once', async () => {
    cloud.holdAnswers('getMyProfile', { ms: 400 });
    const first = watch(hostGateway.getMyProfile());
    await waitFor(() => heldNames().length === 1, 5000, 'the held call');
    expect(heldNames()).toEqual(['getMyProfile']);
    expect(cloud.operations.at(-1)?.operation).toBe('GetMyProfile');
    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(first.state.settled).toBe(false);
    expect(await first.done).toMatchObject({ cognitoUsername: HOST });
    // One call only: the next is answered as usual.
    expect(await hostGateway.getMyProfile()).toMatchObject({ cognitoUsername: HOST });
    expect(heldNames()).toEqual([]);
  });

  it('hold the next calls of any name, identity calls too, until released', async () => {
    cloud.holdAnswers('*', { count: 2 });
    const profile = watch(hostGateway.getMyProfile());
    const user = watch(getUser());
    await waitFor(() => heldNames().length === 2, 5000, 'both held');
    expect(heldNames().sort()).toEqual(['GetUser', 'getMyProfile']);
    // The third is past the count.
    expect(await hostGateway.getMyHostVenues()).toHaveLength(1);
    expect([profile.state.settled, user.state.settled]).toEqual([false, false]);
    expect(cloud.releaseHeld()).toBe(2);
    expect(await profile.done).toMatchObject({ cognitoUsername: HOST });
    expect((await user.done).status).toBe(400);
  });

  it('with no count, hold every call of the name until released', async () => {
    cloud.holdAnswers('getMyHostVenues', { count: null });
    const calls = [watch(hostGateway.getMyHostVenues()), watch(hostGateway.getMyHostVenues())];
    await waitFor(() => heldNames().length === 2, 5000, 'both held');
    expect(await hostGateway.getMyProfile()).toMatchObject({ cognitoUsername: HOST });
    expect(cloud.releaseHeld()).toBe(2);
    for (const call of calls) expect(await call.done).toHaveLength(1);
    // Released holds are gone.
    expect(await hostGateway.getMyHostVenues()).toHaveLength(1);
  });

  it('are set, listed and released over HTTP, and refuse bad arguments', async () => {
    expect(await control('hold', { field: 'getMyProfile', count: 1 })).toMatchObject({ ok: true });
    const call = watch(hostGateway.getMyProfile());
    await waitFor(() => heldNames().length === 1, 5000, 'held');
    expect((await control('held')).value).toEqual([{ name: 'getMyProfile', since: expect.any(Number) }]);
    expect(await control('release-held')).toMatchObject({ ok: true, value: 1 });
    await call.done;
    for (const [body, message] of [
      [{ field: 'noSuchField' }, 'Unknown operation noSuchField'],
      [{ field: 'getMyProfile', count: 0 }, 'Bad count 0'],
      [{ field: 'getMyProfile', count: 'all' }, 'Bad count all'],
      [{ field: 'getMyProfile', ms: -1 }, 'Bad hold -1'],
    ] as const)
      expect(await control('hold', body)).toEqual({ status: 400, ok: false, message });
  });
});
