// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

const made: Array<{ graphql: ReturnType<typeof vi.fn> }> = [];
vi.mock('aws-amplify/api', () => ({
  generateClient: vi.fn(() => {
    const client = { graphql: vi.fn(() => Promise.resolve({ data: { ok: made.length } })) };
    made.push(client);
    return client;
  }),
}));

const { checkGraphqlResult, graphqlClient, graphqlRequest, resetGraphqlClient } = await import('./client');
const { logger } = await import('../logger');
const { GetMyProfile, CheckUserExists } = await import('../cloud/operations.generated');

afterEach(() => vi.restoreAllMocks());

describe('graphql client', () => {
  it('is created on first use and again after a reset', async () => {
    resetGraphqlClient();
    made.length = 0;
    const first = graphqlClient();
    expect(graphqlClient()).toBe(first);
    await graphqlRequest({ query: GetMyProfile });
    await graphqlRequest({ query: CheckUserExists, variables: { username: 'u' }, authMode: 'apiKey' });
    expect(made).toHaveLength(1);
    expect(made[0]?.graphql.mock.calls).toEqual([
      [{ query: GetMyProfile, variables: {} }],
      [{ query: CheckUserExists, variables: { username: 'u' }, authMode: 'apiKey' }],
    ]);
    resetGraphqlClient();
    expect(made).toHaveLength(1);
    await expect(graphqlRequest({ query: GetMyProfile })).resolves.toEqual({ data: { ok: 2 } });
    expect(made).toHaveLength(2);
    expect(graphqlClient()).not.toBe(first);
  });
});

describe('checkGraphqlResult', () => {
  it('gives data', () => {
    expect(checkGraphqlResult({ data: { a: 1 } })).toEqual({ a: 1 });
    expect(checkGraphqlResult({ data: { a: null }, errors: [] })).toEqual({ a: null });
  });

  it.each([
    [{}, 'GraphQL returned no data'],
    [{ data: null }, 'GraphQL returned no data'],
    [null, 'GraphQL returned no data'],
  ])('fails %j without data', (response, message) => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    expect(() => checkGraphqlResult(response)).toThrow(message);
    expect(error).toHaveBeenCalledWith('graphql: operation returned no data');
  });

  it('fails with the first error and logs its path', () => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const errors = [
      { message: 'First', path: ['getVenue', 2, 'name'] },
      { message: 'Second', path: [] },
    ];
    let thrown: unknown;
    try {
      checkGraphqlResult({ data: { getVenue: null }, errors });
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(Error);
    expect((thrown as Error).message).toBe('First');
    expect((thrown as { errors: unknown }).errors).toBe(errors);
    expect(error).toHaveBeenCalledWith('graphql: operation returned errors', {
      message: 'First',
      path: 'getVenue.2.name',
    });
    checkGraphqlResultPathless(error);
  });
});

function checkGraphqlResultPathless(error: ReturnType<typeof vi.spyOn>) {
  expect(() => checkGraphqlResult({ errors: [{ message: 'No path' }] })).toThrow('No path');
  expect(error).toHaveBeenLastCalledWith('graphql: operation returned errors', {
    message: 'No path',
    path: '',
  });
}
