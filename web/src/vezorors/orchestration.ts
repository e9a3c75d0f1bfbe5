// Overlay orchestration of the control window: the streaming publisher gets
// the native command call and starts, and one orchestration follows overlay
// configuration changes at a time.
import { errorMessage, logger } from '../foundation/logger';
import type { SubscriptionManager } from '../foundation/realtime/subscriptionManager';
import { obsPublisher, type CommandFn, type ObsPublisher } from './obsPublisher';
import { overlaysStore, type ConfigChangeListener, type VezororsStore } from './overlaysStore';

export interface OverlaysAdapter {
  remove(vezororId: string): Promise<void>;
  subscribeToConfigChanges(listener: ConfigChangeListener): () => void;
}

export interface VezororOrchestrationDeps {
  subscriptions: SubscriptionManager;
  overlays: OverlaysAdapter;
  obs: ObsPublisher;
}

export class VezororOrchestration {
  private readonly stopFollowing: () => void;

  constructor(readonly deps: VezororOrchestrationDeps) {
    this.stopFollowing = deps.overlays.subscribeToConfigChanges(() => undefined);
  }

  dispose(): void {
    this.stopFollowing();
  }
}

export let vezororOrchestration: VezororOrchestration | null = null;

// Loaded on first use, so pages that never publish never load the command call.
const frameworkInvoke: CommandFn = async (name, args) => {
  const { invoke } = await import('../platform/core');
  return invoke(name, args);
};

export function overlaysAdapter(store: VezororsStore): OverlaysAdapter {
  return {
    remove: (vezororId) => store.remove(vezororId),
    subscribeToConfigChanges: (listener) => store.subscribeToConfigChanges(listener),
  };
}

export function startVezororOrchestration(
  subscriptions: SubscriptionManager,
  obs: ObsPublisher = obsPublisher,
  store: VezororsStore = overlaysStore,
): void {
  obs.setInvoke(frameworkInvoke);
  obs.init().catch((reason: unknown) => {
    // init records its own failures; this only guards against a broken substitute.
    logger.warn('vezororOrchestration: publisher start failed', { error: errorMessage(reason) });
  });
  vezororOrchestration?.dispose();
  vezororOrchestration = new VezororOrchestration({ subscriptions, overlays: overlaysAdapter(store), obs });
}
