// The session lifecycles of the control window: one session pipeline per
// session, kept for the whole run of the page (never pruned: not after an end,
// not at sign-out, not at a change of region), each with its own audio
// transport, worker orchestrator and controller over the window's shared
// stores, gateways and quit protection.
import { authGateway } from '../foundation/auth';
import { connectionGateway, hostGateway } from '../foundation/graphql';
import { regionStore } from '../foundation/region';
import { heartbeatStore } from '../foundation/stores/heartbeatStore';
import { hostStore } from '../foundation/stores/hostStore';
import { createAudioPipeline } from './audioPipeline';
import { defaultSocketFactory } from './audioSocket';
import { createCapture, defaultCaptureDeps } from './captureGraph';
import { createEcsOrchestrator } from './ecsOrchestrator';
import { runGoLiveSequence, runResumeActiveSequence } from './goLiveSequence';
import { createLifecycleController, type SessionInfo } from './lifecycleController';
import { readSelected } from './micAccess';
import { createSessionPipeline, isAnotherSessionHosted, type SessionPipeline } from './sessionPipeline';

export type { LifecyclePhase, LifecycleStatus } from './lifecycleController';
export { anotherSessionMessage, isAnotherSessionHosted, type SessionPipeline } from './sessionPipeline';

/** The microphone choice of the control window. */
const MIC_SCOPE = 'control';

export interface LifecycleRegistry {
  getSessionLifecycle(sessionId?: string | null): SessionPipeline;
  ownedSessionLifecycles(): SessionPipeline[];
}

/** A registry whose entries `create` makes on first use. */
export function createLifecycleRegistry(create: () => SessionPipeline): LifecycleRegistry {
  const entries = new Map<string, SessionPipeline>();
  return {
    getSessionLifecycle(sessionId) {
      const key = sessionId ?? '';
      if (key === '') {
        for (const entry of entries.values()) if (entry.status.phase === 'live') return entry;
      }
      let entry = entries.get(key);
      if (entry === undefined) {
        entry = create();
        entries.set(key, entry);
      }
      return entry;
    },
    ownedSessionLifecycles: () => [...entries.values()].filter((entry) => entry.hasHostOwnership),
  };
}

/** The heartbeat store's connection id, minted when it has none. */
export function ensureConnectionId(store: {
  readonly connectionId: string | null;
  initConnectionId(): string;
}): string {
  return store.connectionId || store.initConnectionId();
}

/** A new session pipeline wired to the window's services; not registered. */
export function createSessionLifecycle(): SessionPipeline {
  const audio = createAudioPipeline({
    socketFactory: defaultSocketFactory,
    // Read at each connect, so a refreshed sign-in goes out on the next one.
    getIdToken: async () => (await authGateway.fetchAuthSession()).tokens?.idToken ?? null,
    hostAudio: {
      updateHostAudioStreamStatus: (sessionId, connectionId, active) =>
        connectionGateway.updateHostAudioStreamStatus(sessionId, connectionId, active),
    },
  });
  return createSessionPipeline({
    hostsAnotherSession: (sessionId) => isAnotherSessionHosted(ownedSessionLifecycles(), sessionId),
    fetchSessionInfo: async (sessionId) =>
      ((await hostGateway.fetchSessionInfo(sessionId)) as SessionInfo | null) ?? null,
    getAudioUrl: () => regionStore.currentRegion.audioUrl,
    getSelectedDeviceId: () => readSelected(MIC_SCOPE),
    createCapture: (deviceId) => createCapture(defaultCaptureDeps(), { deviceId }),
    ingestWorkletMessage: (message) => audio.ingestWorkletMessage(message),
    createController: createLifecycleController,
    controllerDeps: {
      runGoLiveSequence,
      runResumeActiveSequence,
      audioPipeline: audio,
      hostStore: {
        startSession: (sessionId, connectionId) => hostStore.startSession(sessionId, connectionId),
        exitSession: (sessionId, connectionId) => hostStore.exitSession(sessionId, connectionId),
        endSession: async (sessionId, connectionId) => {
          const answer = await hostStore.endSession(sessionId, connectionId);
          if (!answer) return null;
          const { sessionStatus, participantCount, languagesUsed } = answer;
          return { sessionStatus, participantCount, languagesUsed };
        },
      },
      sessionStore: {
        startHeartbeat: (sessionId, connectionId, userType) =>
          heartbeatStore.startHeartbeat(sessionId, connectionId, userType),
        stopHeartbeat: () => heartbeatStore.stopHeartbeat(),
        api: {
          updateHostAudioStreamStatus: (sessionId, connectionId, active) =>
            connectionGateway.updateHostAudioStreamStatus(sessionId, connectionId, active),
          getMyHostConnection: (sessionId) => connectionGateway.getMyHostConnection(sessionId),
        },
      },
      ecsOrchestrator: createEcsOrchestrator({
        getEcsServiceStatus: () => hostGateway.getEcsServiceStatus(),
        requestEcsScaleUp: (reason) => hostGateway.requestEcsScaleUp(reason),
      }),
      getConnectionId: () => ensureConnectionId(heartbeatStore),
    },
  });
}

export const lifecycleRegistry: LifecycleRegistry = createLifecycleRegistry(createSessionLifecycle);

/** The entry of `sessionId`, created on first use; without an id, the live entry, else the one under the empty id. */
export function getSessionLifecycle(sessionId?: string | null): SessionPipeline {
  return lifecycleRegistry.getSessionLifecycle(sessionId);
}

/** The entries that hold host ownership, in creation order. */
export function ownedSessionLifecycles(): SessionPipeline[] {
  return lifecycleRegistry.ownedSessionLifecycles();
}
