// @vitest-environment node
import { observable, runInAction } from 'mobx';
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../../foundation/stores/testing';
import type { SessionSelection } from '../selectionStore';
import { sessionBinding } from './sessionBinding';

function setup() {
  const world = observable({
    selected: null as SessionSelection | null,
    terminated: false,
    requiresTeardown: false,
    rejected: false,
    active: new Set<string>(),
    users: [] as { selectedLanguage: string; selectedLanguageFlag: string | null }[],
    overlays: [] as { vezororId: string; sessionId: string }[],
    lifecycle: { status: { sessionId: null as string | null }, hasHostOwnership: false },
  });
  const log: string[] = [];
  const qrs: Array<ReturnType<typeof deferred<string | null>>> = [];
  const update = vi.fn((id: string, patch: unknown) => {
    log.push(`stats ${id}`);
    return Promise.resolve(patch as never);
  });
  const handleRemoteTermination = vi.fn(() => Promise.resolve());
  const dispose = sessionBinding({
    selection: () => world.selected,
    bindHostSession: (id) => {
      log.push(`bind host ${id}`);
      return () => void log.push(`unbind host ${id}`);
    },
    bindAudience: (id) => {
      log.push(`bind audience ${id}`);
      return () => void log.push(`unbind audience ${id}`);
    },
    live: {
      get isSessionTerminated() {
        return world.terminated;
      },
      get requiresTeardown() {
        return world.requiresTeardown;
      },
      get audienceUsers() {
        return world.users as never;
      },
    },
    heartbeatRejected: () => world.rejected,
    sessionActive: (id) => world.active.has(id),
    onSessionActive: (id) => void log.push(`active ${id}`),
    lifecycleFor: () => ({
      status: world.lifecycle.status as never,
      hasHostOwnership: world.lifecycle.hasHostOwnership,
      handleRemoteTermination,
    }),
    teardownSession: (id) => void log.push(`teardown ${id}`),
    sessionName: (id) => `Name ${id}`,
    joinUrl: (id) => `https://v.test/join/${id}`,
    generateQr: () => {
      const qr = deferred<string | null>();
      qrs.push(qr);
      return qr.promise;
    },
    overlays: {
      listForSession: (id) => world.overlays.filter((o) => o.sessionId === id) as never,
      update,
    },
  });
  const set = (change: () => void) => runInAction(change);
  return { world, log, qrs, update, handleRemoteTermination, dispose, set };
}

describe('session binding', () => {
  it.each<[string, SessionSelection['mode'], string[]]>([
    ['host to another session keeps the overlays', 'host', ['unbind host s1', 'bind host s2']],
    [
      'host-viewer to another session tears them down',
      'host-viewer',
      ['unbind audience s1', 'teardown s1', 'bind host s2'],
    ],
  ])('%s', (_what, mode, expected) => {
    const { log, set, world } = setup();
    set(() => (world.selected = { sessionId: 's1', sessionName: 'One', ...(mode ? { mode } : {}) }));
    log.length = 0;
    // A copy of the same selection is no change.
    set(() => (world.selected = { ...world.selected! }));
    expect(log).toEqual([]);
    set(() => (world.selected = { sessionId: 's2', sessionName: 'Two' }));
    expect(log).toEqual(expected);
  });

  it.each<[string, boolean, string | null, number]>([
    ['owned', true, 's1', 1],
    ['not owned', false, 's1', 0],
    ['owned for another session', true, 's9', 0],
  ])('a reported termination, %s, tears down always', (_what, owned, lifecycleSession, calls) => {
    const { log, set, world, handleRemoteTermination } = setup();
    set(() => {
      world.lifecycle = { status: { sessionId: lifecycleSession }, hasHostOwnership: owned };
      world.selected = { sessionId: 's1', sessionName: 'One' };
    });
    set(() => (world.requiresTeardown = true));
    expect(handleRemoteTermination).toHaveBeenCalledTimes(calls);
    expect(log).toContain('teardown s1');
  });

  it('a termination in host-viewer mode is left to the viewing', () => {
    const { log, set, world } = setup();
    set(() => (world.selected = { sessionId: 's1', sessionName: 'One', mode: 'host-viewer' }));
    set(() => (world.rejected = true));
    expect(log).not.toContain('teardown s1');
  });

  it('reports an active selected session', () => {
    const { log, set, world } = setup();
    set(() => (world.selected = { sessionId: 's1', sessionName: 'One' }));
    set(() => world.active.add('s1'));
    expect(log).toContain('active s1');
  });

  it('writes stats only for a session with overlays, and only when the audience changes', async () => {
    const { log, set, world, qrs, update } = setup();
    set(() => {
      world.selected = { sessionId: 's1', sessionName: 'One' };
      world.users = [{ selectedLanguage: 'fr', selectedLanguageFlag: null }];
    });
    await flush();
    expect(qrs).toHaveLength(0);
    expect(update).not.toHaveBeenCalled();

    set(() => world.overlays.push({ vezororId: 'o1', sessionId: 's1' }));
    qrs[0]!.resolve('data:image/png;base64,AAA');
    await flush();
    expect(update).toHaveBeenCalledWith('o1', {
      stats: {
        viewerCount: 1,
        sessionName: 'Name s1',
        joinUrl: 'https://v.test/join/s1',
        qrDataUrl: 'data:image/png;base64,AAA',
        languages: [{ code: 'fr', flag: null, count: 1 }],
      },
    });
    log.length = 0;
    // Same figures from a fresh list: nothing to write.
    set(() => (world.users = [{ selectedLanguage: 'fr', selectedLanguageFlag: null }]));
    await flush();
    expect(qrs).toHaveLength(1);
    expect(log).toEqual([]);
  });

  it('drops a QR made for an older value or after disposal, and never passes a non-image', async () => {
    const { set, world, qrs, update, dispose } = setup();
    set(() => {
      world.overlays.push({ vezororId: 'o1', sessionId: 's1' });
      world.selected = { sessionId: 's1', sessionName: 'One' };
    });
    set(() => (world.users = [{ selectedLanguage: 'es', selectedLanguageFlag: null }]));
    qrs[1]!.resolve('javascript:alert(1)');
    qrs[0]!.resolve('data:image/png;base64,OLD');
    await flush();
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0]![1]).toMatchObject({ stats: { viewerCount: 1, qrDataUrl: null } });

    set(() => (world.users = []));
    dispose();
    qrs[2]!.resolve('data:image/png;base64,LATE');
    await flush();
    expect(update).toHaveBeenCalledTimes(1);
  });

  it('disposal unbinds and tears down a viewed session', () => {
    const { log, set, world, dispose } = setup();
    set(() => (world.selected = { sessionId: 's1', sessionName: 'One', mode: 'host-viewer' }));
    log.length = 0;
    dispose();
    expect(log).toEqual(['unbind audience s1', 'teardown s1']);
    set(() => (world.selected = null));
    expect(log).toHaveLength(2);
  });
});
