// Fresh stores and fakes for the control-panel root in unit tests: the real
// store classes over gateways that answer at once.
import { makeAutoObservable, runInAction } from 'mobx';
import { AuthStore } from '../foundation/auth';
import { RegionStore } from '../foundation/region';
import { AlertsStore } from '../foundation/stores/alertsStore';
import { HeartbeatStore } from '../foundation/stores/heartbeatStore';
import { HostStore, type HostStoreGateway } from '../foundation/stores/hostStore';
import { ProfileStore, type HostProfile, type ProfileGateway } from '../foundation/stores/profileStore';
import { DeadlinesStore } from '../live/deadlinesStore';
import { createLifecycleRegistry, type LifecyclePhase, type SessionPipeline } from '../live/lifecycle';
import { HostViewerSession } from './hostViewer/hostViewerSession';
import { SelectionStore } from './selectionStore';

export const HOST_PROFILE: HostProfile = { cognitoUsername: 'host-1', name: 'Ada', canHost: true };

export class FakePipeline {
  status: {
    phase: LifecyclePhase;
    sessionId: string | null;
    detail: string | null;
    busy: boolean;
    reconnecting: boolean;
  } = { phase: 'idle', sessionId: null, detail: null, busy: false, reconnecting: false };
  hasHostOwnership = false;
  ends = 0;
  exits = 0;

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  /** Holds host ownership of `sessionId` in `phase`. */
  own(sessionId: string, phase: LifecyclePhase = 'live'): this {
    this.status = { ...this.status, sessionId, phase };
    this.hasHostOwnership = true;
    return this;
  }

  async goLive(): Promise<LifecyclePhase> {
    return this.status.phase;
  }
  async resumeActiveSession(): Promise<LifecyclePhase> {
    return this.status.phase;
  }
  async retryAudio(): Promise<LifecyclePhase> {
    return this.status.phase;
  }
  async switchInputDevice(): Promise<'not-live'> {
    return 'not-live';
  }
  async stopRecording(): Promise<void> {}
  async handleRemoteTermination(): Promise<void> {}
  async retryRelease(): Promise<void> {}
  async exitSession(): Promise<void> {
    this.exits += 1;
    this.hasHostOwnership = false;
  }
  async endSession(): Promise<null> {
    this.ends += 1;
    this.hasHostOwnership = false;
    return null;
  }
}

export interface GatewayAnswers {
  profile?: HostProfile | null | Error;
  venues?: unknown[] | Error;
  languages?: unknown[];
  hostedSessions?: unknown[];
  /** What the viewer join answers. */
  viewerJoin?: boolean;
  /** What the viewer leave answers; an error fails it. */
  viewerLeave?: () => Promise<unknown>;
}

function answer<T>(value: T | Error): Promise<T> {
  return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
}

export function controlPanelFixture(answers: GatewayAnswers = {}) {
  const calls: string[] = [];
  const profileGateway: ProfileGateway = {
    getMyProfile: async () => {
      calls.push('getMyProfile');
      return answer(answers.profile === undefined ? HOST_PROFILE : answers.profile) as never;
    },
  };
  const hostGateway = {
    getMyHostVenues: async () => {
      calls.push('getMyHostVenues');
      return answer(answers.venues ?? [{ venueId: 'v1', venueName: 'Main hall' }]);
    },
    getTranscribeLanguages: async () => {
      calls.push('getTranscribeLanguages');
      return answers.languages ?? [{ code: 'en', name: 'English' }];
    },
    getMyHostedSessions: async () => ({ sessions: answers.hostedSessions ?? [], hasMore: false }),
  } as unknown as HostStoreGateway;
  // The viewer connection over a recording gateway; its heartbeat never answers.
  const hostViewer = new HostViewerSession({
    api: {
      join: async (sessionId: string, _connectionId: string, language: string) => {
        calls.push(`join ${sessionId} ${language}`);
        return answers.viewerJoin ?? true;
      },
      leave: async (sessionId: string) => {
        calls.push(`leave ${sessionId}`);
        return answers.viewerLeave ? answers.viewerLeave() : true;
      },
    },
    heartbeatDeps: {
      api: { heartbeat: () => new Promise(() => undefined), reportLatency: async () => true },
      setIntervalFn: () => 0 as never,
      clearIntervalFn: () => undefined,
      onVisibilityRegained: () => () => undefined,
    },
    makeConnectionId: () => 'viewer-connection',
  });
  const registry = createLifecycleRegistry(() => new FakePipeline() as unknown as SessionPipeline);
  return {
    calls,
    auth: new AuthStore(),
    regions: new RegionStore(undefined, { storage: null }),
    deadlines: new DeadlinesStore(null),
    user: new ProfileStore(profileGateway),
    host: new HostStore({ gateway: hostGateway }),
    session: new HeartbeatStore(),
    alerts: new AlertsStore(),
    selection: new SelectionStore(),
    hostViewer,
    overlays: { hydrate: async () => void calls.push('hydrate') },
    publisher: { localUrl: '' },
    registry,
    /** The registry's pipeline of `sessionId`, as the root sees it. */
    pipeline: (sessionId: string) => registry.getSessionLifecycle(sessionId) as unknown as FakePipeline,
  };
}

export type ControlPanelFixture = ReturnType<typeof controlPanelFixture>;

/** Marks the stored sign-in checked, signed in or not. */
export function signIn(fixture: ControlPanelFixture, signedIn = true): void {
  runInAction(() => {
    fixture.auth.hasChecked = true;
    fixture.auth.isAuthenticated = signedIn;
    fixture.auth.user = signedIn ? { userId: 'host-1', username: 'host@example.org' } : null;
  });
}
