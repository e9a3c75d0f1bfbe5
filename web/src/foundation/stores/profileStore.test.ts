// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { ProfileStore } from './profileStore';
import { deferred } from './testing';

const profile = { cognitoUsername: 'host@example.org', name: 'Host', canHost: true, betaAccess: false };

describe('profileStore', () => {
  it.each([
    ['a profile', () => Promise.resolve(profile), profile, ''],
    // A signed-in host without a profile is a failed load, not one still under way.
    ['no profile', () => Promise.resolve(null), null, 'Failed to fetch profile'],
    [
      'a service failure',
      () => Promise.reject({ data: null, errors: [{ message: 'x' }] }),
      null,
      'Failed to fetch profile',
    ],
    [
      'an error object',
      () => Promise.reject(new Error('GraphQL gateway not configured')),
      null,
      'GraphQL gateway not configured',
    ],
  ])('with %s', async (_what, getMyProfile, expected, error) => {
    const store = new ProfileStore({ getMyProfile: vi.fn(getMyProfile) });
    store.error = 'old';
    const loading = store.fetchProfile();
    expect(store).toMatchObject({ isLoading: true, error: '' });
    await loading;
    expect(store).toMatchObject({ profile: expected, isLoading: false, error });
  });

  it('fails with the placeholder gateway and works once the real one is set', async () => {
    const store = new ProfileStore();
    await store.fetchProfile();
    expect(store.error).toBe('GraphQL gateway not configured');
    store.setGateway({ getMyProfile: async () => profile });
    await store.fetchProfile();
    expect(store.profile).toEqual(profile);
  });

  it('reset clears the profile and drops an answer still on its way', async () => {
    const answer = deferred<typeof profile>();
    const store = new ProfileStore({ getMyProfile: () => answer.promise });
    const loading = store.fetchProfile();
    store.reset();
    answer.resolve(profile);
    await loading;
    expect(store).toMatchObject({ profile: null, isLoading: false, error: '' });
  });
});
