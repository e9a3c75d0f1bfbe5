// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { gateReason, type GateFlags } from './gateReason';

describe('gateReason', () => {
  const cases: Array<[string, GateFlags | null, number, string, string]> = [
    ['host with a venue', { canHost: true }, 1, 'prod', 'ok'],
    ['host with no venue', { canHost: true }, 0, 'prod', 'no-venues'],
    ['no hosting right', { canHost: false }, 3, 'prod', 'not-host'],
    ['no profile', null, 0, 'prod', 'not-host'],
    ['beta host with beta access', { canHost: true, betaAccess: true }, 1, 'beta', 'ok'],
    ['beta host without beta access', { canHost: true }, 1, 'beta', 'beta'],
    ['beta: checked before the hosting right', { canHost: false }, 0, 'beta', 'beta'],
    ['beta: no profile', null, 0, 'beta', 'beta'],
    ['beta access, no venue', { canHost: true, betaAccess: true }, 0, 'beta', 'no-venues'],
    ['beta access, no hosting right', { canHost: false, betaAccess: true }, 1, 'beta', 'not-host'],
    ['beta access matters only in "beta"', { canHost: true, betaAccess: false }, 1, 'dev', 'ok'],
    ['"Beta" is not "beta"', { canHost: true }, 1, 'Beta', 'ok'],
  ];
  it.each(cases)('%s', (_name, flags, venues, environment, reason) => {
    expect(gateReason(flags, venues, environment)).toBe(reason);
  });
});
