// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isActiveViewer } from './constants';

describe('isActiveViewer', () => {
  it.each([
    [{ connectionStatus: 'ACTIVE', isHost: false }, true],
    [{ connectionStatus: 'ACTIVE', isHost: null }, true],
    [{ connectionStatus: 'ACTIVE', isHost: true }, false],
    [{ connectionStatus: 'DISCONNECTED', isHost: false }, false],
    [{ connectionStatus: 'active', isHost: false }, false],
    [{ connectionStatus: 'ACTIVE', isHost: false, participantType: 'MONITOR' }, false],
  ])('%o -> %s', (user, expected) => {
    expect(isActiveViewer(user)).toBe(expected);
  });
});
