// The viewer demand of the overlays against the fake cloud, through the real
// client library, behind the gate of a region configuration that turns
// `hostMonitorOutputs` on: join, heartbeat, update, leave, a refused join
// retried, and a session the service ended.
import { Amplify } from 'aws-amplify';
import { confirmSignIn, signIn, signOut } from 'aws-amplify/auth';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { validateRegionConfig } from '../../web/src/foundation/region/config';
import { RegionStore } from '../../web/src/foundation/region/regionStore';
import {
  hostMonitorGateway,
  vezororViewerDemand,
  viewerDemandGate,
  type VezororViewerDemand,
} from '../../web/src/vezorors/viewerDemand';
import { trustFakeCloud, waitFor } from './node-client';
import { startFakeCloud, type FakeCloud } from './server';

const HOST = 'host@example.org';
const MONITOR_OPS = ['JoinHostMonitor', 'UpdateHostMonitor', 'HostMonitorHeartbeat', 'LeaveHostMonitor'];

let cloud: FakeCloud;
let untrust: () => void;

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: 'Host' });
  cloud.seedVenue({ venueId: 'v1', venueName: 'Hall', hosts: [HOST], email: HOST });
  Amplify.configure(cloud.amplifyConfig());
  await signIn({ username: HOST, options: { authFlowType: 'CUSTOM_WITHOUT_SRP' } });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? '' });
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

/** The host-monitor operations sent for one session, from the cloud's log. */
function monitorCalls(sessionId: string) {
  return cloud.operations
    .filter((o) => MONITOR_OPS.includes(o.operation))
    .map((o) => ({
      operation: o.operation,
      input: (o.variables as { input: Record<string, unknown> }).input,
    }))
    .filter((o) => o.input.sessionId === sessionId);
}

/** A gate over a region store whose configuration turns the capability on, and a way to nudge heartbeats. */
function demandPath() {
  const config = validateRegionConfig({
    ...cloud.regionConfig(),
    capabilities: { hostMonitorOutputs: true },
  });
  if (!config) throw new Error('test region configuration rejected');
  const region = new RegionStore(config, { storage: null });
  const wake: (() => void)[] = [];
  let tracker: VezororViewerDemand | null = null;
  const gate = viewerDemandGate(
    () => region.capabilities.hostMonitorOutputs,
    () =>
      (tracker = vezororViewerDemand(hostMonitorGateway, {
        onVisibilityRegained: (callback) => {
          wake.push(callback);
          return () => wake.splice(wake.indexOf(callback), 1);
        },
      })),
  );
  return { gate, wake, tracker: () => tracker };
}

describe('viewer demand against the fake cloud', () => {
  it('joins with the purpose VEZOROR, heartbeats, updates and leaves', async () => {
    const { sessionId } = cloud.seedSession({ venueId: 'v1', hostUsername: HOST, sessionStatus: 'ACTIVE' });
    const { gate, tracker } = demandPath();

    await gate.ensure(sessionId, 'en');
    await waitFor(() => monitorCalls(sessionId).length >= 2, 10_000, 'join and first heartbeat');
    const [join, heartbeat] = monitorCalls(sessionId);
    const scope = {
      sessionId,
      instanceId: tracker()!.instanceId,
      monitorSetId: sessionId,
      connectionId: expect.any(String),
    };
    expect(join).toEqual({
      operation: 'JoinHostMonitor',
      input: { ...scope, entries: [{ outputId: 'en', language: 'en', purposes: ['VEZOROR'] }] },
    });
    expect(heartbeat).toEqual({ operation: 'HostMonitorHeartbeat', input: join!.input });
    expect(tracker()!.sessions.get(sessionId)).toMatchObject({ joined: true, heartbeatRunning: true });

    await gate.ensure(sessionId, 'fr');
    await gate.release(sessionId, 'en');
    await gate.release(sessionId, 'fr');
    const rest = monitorCalls(sessionId).slice(2);
    expect(
      rest.map((c) => [
        c.operation,
        (c.input.entries as { language: string }[] | undefined)?.map((e) => e.language),
      ]),
    ).toEqual([
      ['UpdateHostMonitor', ['en', 'fr']],
      ['UpdateHostMonitor', ['fr']],
      ['LeaveHostMonitor', undefined],
    ]);
    expect(rest[2]!.input).toEqual({ ...scope, connectionId: join!.input.connectionId });
    expect(cloud.state.sessions.get(sessionId)!.monitors.size).toBe(0);
    expect(tracker()!.sessions.has(sessionId)).toBe(false);
  });

  it('takes a join the service answers with errors as refused, and joins on the next reconciliation', async () => {
    const { sessionId } = cloud.seedSession({ venueId: 'v1', hostUsername: HOST, sessionStatus: 'ACTIVE' });
    const { gate, tracker } = demandPath();
    cloud.failNext('joinHostMonitor', 'Monitor set busy');
    await gate.ensure(sessionId, 'de');
    expect(tracker()!.sessions.get(sessionId)).toMatchObject({
      joined: false,
      retryTimer: expect.anything(),
    });
    await gate.reconcileNow(sessionId);
    expect(tracker()!.sessions.get(sessionId)).toMatchObject({ joined: true, retryTimer: null });
    await gate.release(sessionId, 'de');
    expect(monitorCalls(sessionId).map((c) => c.operation)).toEqual([
      'JoinHostMonitor',
      'JoinHostMonitor',
      'HostMonitorHeartbeat',
      'LeaveHostMonitor',
    ]);
  });

  it('drops the demand of a session the service ended, without leaving', async () => {
    const { sessionId } = cloud.seedSession({ venueId: 'v1', hostUsername: HOST, sessionStatus: 'ACTIVE' });
    const { gate, wake, tracker } = demandPath();
    await gate.ensure(sessionId, 'es');
    await waitFor(() => monitorCalls(sessionId).length >= 2, 10_000, 'first heartbeat');
    cloud.endSession(sessionId);
    for (const callback of [...wake]) callback();
    await waitFor(() => !tracker()!.sessions.has(sessionId), 10_000, 'demand dropped');
    await gate.release(sessionId, 'es');
    expect(monitorCalls(sessionId).map((c) => c.operation)).toEqual([
      'JoinHostMonitor',
      'HostMonitorHeartbeat',
      'HostMonitorHeartbeat',
    ]);
    expect(wake).toHaveLength(0);
  });
});
