// Ties every overlay of a session to its outputs: its window, one shared
// translation subscription per session and caption language, the viewer
// demand for those languages, and its topic and frames on the local overlay
// server. Lives in the control window only; every caller reaches the current
// instance through `getVezororOrchestration`.
//
// The subscription manager can drop every registration at once (a region
// change, or a reconnection that finds the sign-in expired). The held set
// then forgets them, and the languages that tracked overlays still show are
// opened again once the host is signed in again.
import type { DocumentNode } from 'graphql';
import { reaction } from 'mobx';
import { authStore } from '../foundation/auth/authStore';
import { OnViewerTranslationUpdate } from '../foundation/cloud/operations.generated';
import { errorMessage, errorText, logger } from '../foundation/logger';
import type { SubscriptionHandlers } from '../foundation/realtime/bridge';
import { readSubscriptionData } from '../foundation/realtime/data';
import { vezororLangId } from '../foundation/realtime/ids';
import type { RegisterOptions } from '../foundation/realtime/subscriptionManager';
import { regionStore } from '../foundation/region';
import {
  resolveCaptionLanguages,
  showsCaptions,
  type ObsSize,
  type PartialOf,
  type VezororAppearance,
  type VezororComposition,
  type VezororGeometry,
  type VezororPosition,
  type VezororRecord,
  type VezororRecordInput,
  type WindowPosition,
} from './model';
import {
  obsPublisher,
  type CommandFn,
  type ConfigFrameBody,
  type ObsPublisher,
  type TranslationEvent,
} from './obsPublisher';
import { overlaysStore, type ConfigChangeListener, type VezororsStore } from './overlaysStore';
import { translationBridge } from './translationBridge';
import { hostMonitorGateway, vezororViewerDemand, viewerDemandGate, type ViewerDemand } from './viewerDemand';

const LOG_PREFIX = 'vezororOrchestration';
export const DEFAULT_VEZOROR_TYPE = 'translation';
export const UNCONFIGURED_VEZOROR_ID = 'unconfigured';

// ---------------------------------------------------------------- dependencies

/** What the orchestration uses of the subscription manager. */
export interface OrchestrationSubscriptions {
  register(
    id: string,
    query: DocumentNode,
    variables: Record<string, unknown>,
    handlers: SubscriptionHandlers,
    options?: RegisterOptions,
  ): void;
  unregister(id: string): boolean;
  /** Calls the listener whenever every registration has been dropped; answers a function that stops this. */
  onUnregisterAll?(listener: () => void): () => void;
}

/** What the orchestration asks for when it adds an overlay. */
export interface AddVezororOptions {
  vezororId?: string | null;
  appearance?: PartialOf<VezororAppearance> | null;
  position?: PartialOf<VezororPosition> | null;
  composition?: PartialOf<VezororComposition> | null;
  geometry?: PartialOf<VezororGeometry> | null;
  obsSize?: PartialOf<ObsSize> | null;
  windowPosition?: WindowPosition | null;
}

export interface VezororCreateRequest extends AddVezororOptions {
  sessionId: string;
  language: string;
  type: string;
}

export interface VezororCreated {
  vezororId: string;
  sessionId: string;
  language: string;
  config: ConfigFrameBody;
}

export interface OrchestrationOverlays {
  create(request: VezororCreateRequest): Promise<VezororCreated>;
  remove(vezororId: string): Promise<void>;
  subscribeToConfigChanges?(listener: ConfigChangeListener): () => void;
}

export interface OrchestrationBridge {
  publishTranslation(sessionId: string, language: string, event: TranslationEvent): Promise<void>;
}

export type OrchestrationObs = Pick<
  ObsPublisher,
  'registerVezororTopic' | 'unregisterVezororTopic' | 'publishTranslationFrame' | 'publishConfigFrame'
>;

/** Calls the listener each time the host becomes signed in; answers a function that stops this. */
export type SignedInWatch = (listener: () => void) => () => void;

export interface VezororOrchestrationDeps {
  subscriptions: OrchestrationSubscriptions;
  overlays: OrchestrationOverlays;
  bridge: OrchestrationBridge;
  obs: OrchestrationObs;
  viewerDemand?: ViewerDemand;
  watchSignedIn?: SignedInWatch;
}

// ---------------------------------------------------------------- records

export interface VezororOutput {
  vezororId: string;
  sessionId: string;
  language: string;
  type: string;
  captionLanguages: string[];
  retired?: boolean;
  removal?: Promise<void>;
}

export interface AddedVezoror {
  vezororId: string;
  sessionId: string;
  language: string;
}

export interface RemoveHint {
  sessionId?: string | null;
}

/** What every caller may do, the configured orchestration or the stand-by object. */
export interface VezororOrchestrationApi {
  addVezoror(
    sessionId: string,
    language: string,
    type?: string,
    options?: AddVezororOptions,
  ): Promise<AddedVezoror>;
  removeVezoror(vezororId: string, hint?: RemoveHint): Promise<void>;
  teardownSession(sessionId: string): Promise<void>;
  resyncViewerDemand(sessionId: string): Promise<void>;
  sessionActivated(sessionId: string): Promise<void>;
  dispose?(): void;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null;

/**
 * The languages an overlay needs. A composition that says whether it shows
 * captions decides alone (taken as given, not normalised); otherwise the type
 * does, with the language unchanged.
 */
export function requestedCaptionLanguages(type: string, language: string, composition?: unknown): string[] {
  if (isObject(composition) && 'showCaptions' in composition) {
    // A list that is missing or not a list counts as empty, so the fallback applies.
    const given = Array.isArray(composition.languages) ? composition.languages : [];
    const languages = given.filter((code): code is string => typeof code === 'string');
    return resolveCaptionLanguages({ ...composition, languages } as VezororComposition, language);
  }
  return showsCaptions(type) ? [language] : [];
}

/** The record as the overlay server keeps an overlay's configuration: no ids, its type as `vezororType`. */
export function configFrameBody(record: VezororRecord): ConfigFrameBody {
  const body: Record<string, unknown> = {
    language: record.language,
    appearance: record.appearance,
    position: record.position,
    composition: record.composition,
    geometry: record.geometry,
    obsSize: record.obsSize,
    rtlLanguages: record.rtlLanguages,
    locked: record.locked,
    demo: record.demo,
  };
  if (record.stats !== undefined) body.stats = record.stats;
  body.windowPosition = record.windowPosition;
  body.vezororType = record.type;
  return body;
}

type CleanupStep = readonly [name: string, run: () => Promise<void> | void];

/** Starts work that nobody waits for; a failure only leaves a line. */
function detached(
  what: string,
  fields: Record<string, unknown>,
  run: () => Promise<unknown> | unknown,
): void {
  try {
    void Promise.resolve(run()).catch((reason: unknown) =>
      logger.warn(`${LOG_PREFIX}: ${what} failed`, { ...fields, error: errorText(reason) }),
    );
  } catch (reason) {
    logger.warn(`${LOG_PREFIX}: ${what} failed`, { ...fields, error: errorText(reason) });
  }
}

// ---------------------------------------------------------------- the orchestration

export class VezororOrchestration implements VezororOrchestrationApi {
  /** By overlay id, in the order of adding. */
  readonly outputs = new Map<string, VezororOutput>();
  /** The subscription ids this orchestration has registered. */
  readonly held = new Set<string>();
  private readonly stops: Array<() => void> = [];

  constructor(readonly deps: VezororOrchestrationDeps) {
    const { overlays, subscriptions, watchSignedIn } = deps;
    if (typeof overlays.subscribeToConfigChanges === 'function') {
      this.stops.push(overlays.subscribeToConfigChanges((record) => this.handleConfigChange(record)));
    }
    if (typeof subscriptions.onUnregisterAll === 'function') {
      this.stops.push(subscriptions.onUnregisterAll(() => this.forgetHeldSubscriptions()));
    }
    if (watchSignedIn) this.stops.push(watchSignedIn(() => this.reopenNeededSubscriptions()));
  }

  async addVezoror(
    sessionId: string,
    language: string,
    type: string = DEFAULT_VEZOROR_TYPE,
    options: AddVezororOptions = {},
  ): Promise<AddedVezoror> {
    const requested = requestedCaptionLanguages(type, language, options.composition);
    const givenId = options.vezororId;
    const known = typeof givenId === 'string' && givenId !== '' ? this.outputs.get(givenId) : undefined;
    if (known) return this.addAgain(known, sessionId, language, type, options, requested);

    const created = await this.deps.overlays.create({ ...options, sessionId, language, type });
    const output: VezororOutput = {
      vezororId: created.vezororId,
      sessionId,
      language: created.language,
      type,
      captionLanguages: requested,
    };
    this.outputs.set(output.vezororId, output);
    try {
      this.moveLanguages(sessionId, [], requested);
      await this.deps.obs.registerVezororTopic(sessionId, output.vezororId);
      await this.deps.obs.publishConfigFrame(sessionId, output.vezororId, created.config);
    } catch (failure) {
      logger.warn(`${LOG_PREFIX}: output creation failed, rolling back`, {
        sessionId,
        vezororId: output.vezororId,
        error: errorText(failure),
      });
      await this.removeVezoror(output.vezororId).catch(() => undefined);
      throw failure;
    }
    return { vezororId: output.vezororId, sessionId: output.sessionId, language: output.language };
  }

  /** The same overlay added again: updated in place, without rollback. */
  private async addAgain(
    output: VezororOutput,
    sessionId: string,
    language: string,
    type: string,
    options: AddVezororOptions,
    requested: string[],
  ): Promise<AddedVezoror> {
    const before = output.captionLanguages;
    const created = await this.deps.overlays.create({ ...options, sessionId, language, type });
    output.language = created.language;
    output.type = type;
    output.captionLanguages = requested;
    this.moveLanguages(output.sessionId, before, requested);
    await this.deps.obs.publishConfigFrame(sessionId, created.vezororId, created.config);
    return { vezororId: created.vezororId, sessionId: created.sessionId, language: created.language };
  }

  removeVezoror(vezororId: string, hint?: RemoveHint): Promise<void> {
    const { obs, overlays } = this.deps;
    const output = this.outputs.get(vezororId);
    if (!output) {
      const steps: CleanupStep[] = [];
      const hinted = hint?.sessionId;
      if (typeof hinted === 'string' && hinted !== '') {
        steps.push(['obs-topic', () => obs.unregisterVezororTopic(hinted, vezororId)]);
      }
      steps.push(['window', () => overlays.remove(vezororId)]);
      return this.runCleanup(vezororId, steps);
    }
    if (output.removal) return output.removal;
    // From here on the overlay gets no frames, its config changes are ignored
    // and its languages no longer count as needed.
    output.retired = true;
    const removal = (async () => {
      try {
        await this.runCleanup(vezororId, [
          ['obs-topic', () => obs.unregisterVezororTopic(output.sessionId, vezororId)],
          ['window', () => overlays.remove(vezororId)],
          [
            'subscriptions',
            () => {
              for (const language of output.captionLanguages) this.release(output.sessionId, language);
            },
          ],
        ]);
      } catch (failure) {
        output.removal = undefined;
        throw failure;
      }
      if (this.outputs.get(vezororId) === output) this.outputs.delete(vezororId);
    })();
    output.removal = removal;
    return removal;
  }

  async teardownSession(sessionId: string): Promise<void> {
    const ids = [...this.outputs.values()]
      .filter((output) => output.sessionId === sessionId)
      .map((output) => output.vezororId);
    const results = await Promise.allSettled(ids.map((id) => this.removeVezoror(id)));
    const failed = results.filter((result) => result.status === 'rejected').length;
    if (failed > 0) {
      logger.warn(`${LOG_PREFIX}: session teardown left outputs to retry`, { sessionId, failed });
    }
  }

  async resyncViewerDemand(sessionId: string): Promise<void> {
    const demand = this.deps.viewerDemand;
    if (!demand) return;
    const languages = this.neededLanguages(sessionId);
    if (languages.length === 0) return;
    logger.info(`${LOG_PREFIX}: resyncing viewer demand after session change`, {
      sessionId,
      languages: languages.join(','),
    });
    for (const language of languages) {
      await demand.release(sessionId, language);
      await demand.ensure(sessionId, language);
    }
  }

  async sessionActivated(sessionId: string): Promise<void> {
    await this.deps.viewerDemand?.reconcileNow(sessionId);
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  // -------------------------------------------------------------- subscriptions

  /** Opens the shared subscription of (session, language) unless it is held; a failed registration throws. */
  private open(sessionId: string, language: string): void {
    const id = vezororLangId(sessionId, language);
    if (this.held.has(id)) return;
    this.held.add(id);
    logger.info(`${LOG_PREFIX}: subscribing to translations`, { sessionId, language });
    const demand = this.deps.viewerDemand;
    if (demand) {
      detached('viewer demand ensure', { sessionId, language }, () => demand.ensure(sessionId, language));
    }
    this.deps.subscriptions.register(
      id,
      OnViewerTranslationUpdate,
      { sessionId, language },
      { next: (payload) => this.handleTranslation(sessionId, language, payload) },
    );
  }

  /** Drops the subscription of (session, language) when no overlay that stays still needs it. */
  private release(sessionId: string, language: string): void {
    const needed = [...this.outputs.values()].some(
      (output) =>
        output.sessionId === sessionId && !output.retired && output.captionLanguages.includes(language),
    );
    if (needed) return;
    const id = vezororLangId(sessionId, language);
    this.held.delete(id);
    this.deps.subscriptions.unregister(id);
    logger.info(`${LOG_PREFIX}: unsubscribed (no overlay still needs it)`, { sessionId, language });
    const demand = this.deps.viewerDemand;
    if (demand) {
      detached('viewer demand release', { sessionId, language }, () => demand.release(sessionId, language));
    }
  }

  /** New subscriptions stand before old ones are dropped. */
  private moveLanguages(sessionId: string, from: readonly string[], to: readonly string[]): void {
    for (const language of to) this.open(sessionId, language);
    for (const language of from) if (!to.includes(language)) this.release(sessionId, language);
  }

  private handleTranslation(sessionId: string, language: string, payload: unknown): void {
    const event = readSubscriptionData(payload)?.onViewerTranslationUpdate;
    if (!isObject(event)) return;
    const translation = event as TranslationEvent;
    if (typeof translation.resultId !== 'string' || translation.resultId === '') return;
    logger.info(`${LOG_PREFIX}: translation received`, {
      sessionId,
      language,
      eventLanguage: translation.language,
      eventTargetLanguage: translation.targetLanguage,
      isPartial: translation.isPartial,
    });
    // Windows match by language family; frames go only where the language itself is shown.
    detached('translation bridge', { sessionId, language }, () =>
      this.deps.bridge.publishTranslation(sessionId, language, translation),
    );
    for (const output of this.outputs.values()) {
      if (output.sessionId !== sessionId || output.retired || !output.captionLanguages.includes(language)) {
        continue;
      }
      const { vezororId } = output;
      detached('translation frame', { sessionId, vezororId }, () =>
        this.deps.obs.publishTranslationFrame(sessionId, vezororId, translation),
      );
    }
  }

  private forgetHeldSubscriptions(): void {
    if (this.held.size === 0) return;
    logger.info(`${LOG_PREFIX}: subscriptions dropped; reopening once signed in`, { count: this.held.size });
    this.held.clear();
  }

  /** After a sign-in: every language a staying overlay needs and no subscription holds is opened again. */
  private reopenNeededSubscriptions(): void {
    for (const output of [...this.outputs.values()]) {
      if (output.retired) continue;
      for (const language of output.captionLanguages) {
        try {
          this.open(output.sessionId, language);
        } catch (reason) {
          // Left out of the held set, so the next need tries again.
          this.held.delete(vezororLangId(output.sessionId, language));
          logger.warn(`${LOG_PREFIX}: reopening translations failed`, {
            sessionId: output.sessionId,
            language,
            error: errorText(reason),
          });
        }
      }
    }
  }

  // -------------------------------------------------------------- config changes and cleanup

  private async handleConfigChange(record: VezororRecord): Promise<void> {
    const output = this.outputs.get(record.vezororId);
    if (!output || output.retired) return;
    const next = requestedCaptionLanguages(record.type, record.language, record.composition);
    const before = output.captionLanguages;
    output.language = record.language;
    output.type = record.type;
    output.captionLanguages = next;
    this.moveLanguages(output.sessionId, before, next);
    await this.deps.obs.publishConfigFrame(record.sessionId, record.vezororId, configFrameBody(record));
  }

  private neededLanguages(sessionId: string): string[] {
    const languages: string[] = [];
    for (const output of this.outputs.values()) {
      if (output.sessionId !== sessionId || output.retired) continue;
      for (const language of output.captionLanguages) {
        if (!languages.includes(language)) languages.push(language);
      }
    }
    return languages;
  }

  /** Runs every step whatever the earlier ones did; fails naming each step that failed. */
  private async runCleanup(vezororId: string, steps: readonly CleanupStep[]): Promise<void> {
    const failures: string[] = [];
    for (const [name, run] of steps) {
      try {
        await run();
      } catch (reason) {
        failures.push(`${name}: ${errorMessage(reason)}`);
      }
    }
    if (failures.length === 0) return;
    const records = failures.join('; ');
    logger.warn(`${LOG_PREFIX}: output cleanup incomplete`, { vezororId, failures: records });
    throw new Error(`vezoror ${vezororId} cleanup incomplete (${records})`);
  }
}

// ---------------------------------------------------------------- the page's instance

const CREATE_KEYS = [
  'sessionId',
  'language',
  'type',
  'vezororId',
  'appearance',
  'position',
  'composition',
  'geometry',
  'obsSize',
  'windowPosition',
] as const satisfies readonly (keyof VezororCreateRequest & keyof VezororRecordInput)[];

/**
 * The orchestration's view of the overlays store. Only the ten keys reach
 * the store, so the lock, the demo switch and the stats keep their values.
 */
export function overlaysAdapter(
  store: Pick<VezororsStore, 'create' | 'remove' | 'subscribeToConfigChanges'>,
): Required<OrchestrationOverlays> {
  return {
    async create(request) {
      const input: Record<string, unknown> = {};
      for (const key of CREATE_KEYS) if (request[key] !== undefined) input[key] = request[key];
      const record = await store.create(input as unknown as VezororRecordInput);
      return {
        vezororId: record.vezororId,
        sessionId: request.sessionId,
        language: request.language,
        config: configFrameBody(record),
      };
    },
    remove: (vezororId) => store.remove(vezororId),
    subscribeToConfigChanges: (listener) => store.subscribeToConfigChanges(listener),
  };
}

/** Until the boot configures the orchestration: adds nothing, removes nothing. */
export const standByOrchestration: VezororOrchestrationApi = Object.freeze({
  addVezoror: async (sessionId: string, language: string) => ({
    vezororId: UNCONFIGURED_VEZOROR_ID,
    sessionId,
    language,
  }),
  removeVezoror: async () => undefined,
  teardownSession: async () => undefined,
  resyncViewerDemand: async () => undefined,
  sessionActivated: async () => undefined,
});

let current: VezororOrchestration | null = null;

export function getVezororOrchestration(): VezororOrchestrationApi {
  return current ?? standByOrchestration;
}

// Loaded on first use, so pages that never publish never load the command call.
const frameworkInvoke: CommandFn = async (name, args) => {
  const { invoke } = await import('../platform/core');
  return invoke(name, args);
};

/** Each time the sign-in store turns to signed in. */
export const watchAuthSignedIn: SignedInWatch = (listener) =>
  reaction(
    () => authStore.isAuthenticated,
    (signedIn) => {
      if (signedIn) listener();
    },
  );

export interface ConfigureParts {
  obs?: ObsPublisher;
  store?: Pick<VezororsStore, 'create' | 'remove' | 'subscribeToConfigChanges'>;
  bridge?: OrchestrationBridge;
  viewerDemand?: ViewerDemand;
  watchSignedIn?: SignedInWatch;
}

/** The boot's step: replaces the current orchestration with one over the given subscription manager. */
export function configureVezororOrchestration(
  subscriptions: OrchestrationSubscriptions,
  parts: ConfigureParts = {},
): VezororOrchestration {
  current?.dispose();
  const obs = parts.obs ?? obsPublisher;
  obs.setInvoke(frameworkInvoke);
  obs.init().catch((reason: unknown) => {
    // init keeps its own failures in `error`; this only guards against a broken substitute.
    logger.warn(`${LOG_PREFIX}: publisher start failed`, { error: errorText(reason) });
  });
  current = new VezororOrchestration({
    subscriptions,
    overlays: overlaysAdapter(parts.store ?? overlaysStore),
    bridge: parts.bridge ?? translationBridge,
    obs,
    viewerDemand:
      parts.viewerDemand ??
      viewerDemandGate(
        () => regionStore.capabilities?.hostMonitorOutputs === true,
        () => vezororViewerDemand(hostMonitorGateway),
      ),
    watchSignedIn: parts.watchSignedIn ?? watchAuthSignedIn,
  });
  return current;
}
