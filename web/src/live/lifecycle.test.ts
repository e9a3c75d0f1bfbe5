// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  createLifecycleRegistry,
  ensureConnectionId,
  getSessionLifecycle,
  type SessionPipeline,
} from './lifecycle';

function entry(): SessionPipeline {
  return {
    status: { phase: 'idle', sessionId: null },
    hasHostOwnership: false,
  } as unknown as SessionPipeline;
}
const set = (pipeline: SessionPipeline, changes: object) => Object.assign(pipeline.status, changes);

describe('the lifecycle registry', () => {
  it('gives one entry per session, the live one without an id, else the one under the empty id', () => {
    const create = vi.fn(entry);
    const registry = createLifecycleRegistry(create);
    const a = registry.getSessionLifecycle('a');
    expect(registry.getSessionLifecycle('a')).toBe(a);
    const b = registry.getSessionLifecycle('b');
    expect(b).not.toBe(a);

    const unnamed = registry.getSessionLifecycle();
    expect([a, b]).not.toContain(unnamed);
    expect(registry.getSessionLifecycle(null)).toBe(unnamed);
    expect(registry.getSessionLifecycle('')).toBe(unnamed);

    set(b, { phase: 'live' });
    set(a, { phase: 'live' });
    expect(registry.getSessionLifecycle()).toBe(a);
    expect(registry.getSessionLifecycle('')).toBe(a);
    // Ended entries stay: asking again gives the same one, not a fresh one.
    set(a, { phase: 'ended' });
    expect(registry.getSessionLifecycle()).toBe(b);
    expect(registry.getSessionLifecycle('a')).toBe(a);
    expect(create).toHaveBeenCalledTimes(3);
  });

  it('lists the owners in creation order', () => {
    const registry = createLifecycleRegistry(entry);
    const [a, b, c] = ['a', 'b', 'c'].map((id) => registry.getSessionLifecycle(id));
    expect(registry.ownedSessionLifecycles()).toEqual([]);
    Object.assign(c!, { hasHostOwnership: true });
    Object.assign(a!, { hasHostOwnership: true });
    expect(registry.ownedSessionLifecycles()).toEqual([a, c]);
    void b;
  });

  it('wires a real pipeline per session that starts idle and owns nothing', () => {
    const pipeline = getSessionLifecycle('wired');
    expect(getSessionLifecycle('wired')).toBe(pipeline);
    expect(pipeline.status).toMatchObject({ phase: 'idle', sessionId: null, busy: false });
    expect(pipeline.hasHostOwnership).toBe(false);
  });
});

describe('ensureConnectionId', () => {
  it.each([
    ['keeps the stored id', 'c-stored', 'c-stored', 0],
    ['mints one when there is none', null, 'c-minted', 1],
  ])('%s', (_name, stored, expected, mints) => {
    const store = { connectionId: stored as string | null, initConnectionId: vi.fn(() => 'c-minted') };
    expect(ensureConnectionId(store)).toBe(expected);
    expect(store.initConnectionId).toHaveBeenCalledTimes(mints);
  });
});
