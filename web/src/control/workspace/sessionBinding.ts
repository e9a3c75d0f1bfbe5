// Observers created once by the control-panel root that keep the live-session
// data, the force-disconnect subscription, the overlays' audience figures and
// the handling of a remote termination in step with the selected session.
import { compareStructural, reaction } from 'mobx';
import { errorText, logger } from '../../foundation/logger';
import type { HostStore } from '../../foundation/stores/hostStore';
import type { LiveSessionStore } from '../../foundation/stores/liveSessionStore';
import type { SessionPipeline } from '../../live/lifecycle';
import type { VezororStats } from '../../vezorors/model';
import type { VezororsStore } from '../../vezorors/overlaysStore';
import type { SessionSelection } from '../selectionStore';
import { tallyAudienceLanguages } from './sessionLookups';

export type Unbind = () => void;

export interface SessionBindingDeps {
  selection: () => SessionSelection | null;
  bindHostSession: (sessionId: string) => Unbind;
  bindAudience: (sessionId: string) => Unbind;
  live: Pick<LiveSessionStore, 'isSessionTerminated' | 'requiresTeardown' | 'audienceUsers'>;
  heartbeatRejected: () => boolean;
  sessionActive: (sessionId: string) => boolean;
  onSessionActive: (sessionId: string) => void;
  lifecycleFor: (
    sessionId: string,
  ) => Pick<SessionPipeline, 'status' | 'hasHostOwnership' | 'handleRemoteTermination'>;
  teardownSession: (sessionId: string) => void;
  sessionName: (sessionId: string) => string;
  joinUrl: (sessionId: string) => string;
  generateQr: (text: string) => Promise<string | null>;
  overlays: Pick<VezororsStore, 'listForSession' | 'update'>;
  host?: HostStore;
}

interface Binding {
  sessionId: string;
  mode: 'host' | 'host-viewer';
}

// Only an image may reach an overlay window's QR.
const imageOnly = (qr: string | null) => (qr !== null && qr.startsWith('data:image/') ? qr : null);

const quietly = (what: string, run: () => unknown) => {
  try {
    const result = run();
    if (result instanceof Promise) {
      result.catch((error: unknown) =>
        logger.warn(`sessionBinding: ${what} failed`, { error: errorText(error) }),
      );
    }
  } catch (error) {
    logger.warn(`sessionBinding: ${what} failed`, { error: errorText(error) });
  }
};

export function sessionBinding(deps: SessionBindingDeps): () => void {
  let unbindCurrent: Unbind | null = null;
  let current: Binding | null = null;
  let statsGeneration = 0;

  const hostMode = (selected: SessionSelection) => (selected.mode ?? 'host') === 'host';

  const unbind = () => {
    const unbindNow = unbindCurrent;
    unbindCurrent = null;
    if (unbindNow) quietly('unbind', unbindNow);
    // Overlays of a viewed session belong to the viewing; a host's stay with the session.
    if (current?.mode === 'host-viewer') {
      const { sessionId } = current;
      quietly('teardown', () => deps.teardownSession(sessionId));
    }
    current = null;
  };

  const stopBinding = reaction(
    (): Binding | null => {
      const selected = deps.selection();
      return selected ? { sessionId: selected.sessionId, mode: selected.mode ?? 'host' } : null;
    },
    (value) => {
      unbind();
      if (!value) return;
      current = value;
      unbindCurrent =
        value.mode === 'host-viewer'
          ? deps.bindAudience(value.sessionId)
          : deps.bindHostSession(value.sessionId);
    },
    { fireImmediately: true, equals: compareStructural },
  );

  const stopTermination = reaction(
    () => {
      const selected = deps.selection();
      if (!selected || !hostMode(selected)) return null;
      const ended = deps.live.isSessionTerminated || deps.live.requiresTeardown || deps.heartbeatRejected();
      return ended ? selected.sessionId : null;
    },
    (sessionId) => {
      if (sessionId === null) return;
      const lifecycle = deps.lifecycleFor(sessionId);
      if (lifecycle.status.sessionId === sessionId && lifecycle.hasHostOwnership) {
        quietly('remote termination', () => lifecycle.handleRemoteTermination());
      }
      quietly('teardown', () => deps.teardownSession(sessionId));
    },
    { fireImmediately: true },
  );

  const stopActivation = reaction(
    () => {
      const selected = deps.selection();
      return selected && deps.sessionActive(selected.sessionId) ? selected.sessionId : null;
    },
    (sessionId) => {
      if (sessionId !== null) quietly('activation', () => deps.onSessionActive(sessionId));
    },
    { fireImmediately: true },
  );

  const writeStats = async (
    value: {
      sessionId: string;
      sessionName: string;
      joinUrl: string;
      overlayIds: string[];
      viewerCount: number;
      languages: VezororStats['languages'];
    } | null,
  ) => {
    statsGeneration += 1;
    const generation = statsGeneration;
    if (!value || value.overlayIds.length === 0) return;
    let qr: string | null = null;
    if (value.joinUrl) {
      try {
        qr = imageOnly(await deps.generateQr(value.joinUrl));
      } catch (error) {
        logger.warn('sessionBinding: QR generation failed', { error: errorText(error) });
      }
    }
    // A newer audience value, or the end of the binding, has taken over.
    if (generation !== statsGeneration) return;
    const stats: VezororStats = {
      viewerCount: value.viewerCount,
      sessionName: value.sessionName,
      joinUrl: value.joinUrl,
      qrDataUrl: qr,
      languages: value.languages,
    };
    for (const vezororId of value.overlayIds) {
      quietly('stats update', () => deps.overlays.update(vezororId, { stats }));
    }
  };

  const stopAudience = reaction(
    () => {
      const selected = deps.selection();
      if (!selected) return null;
      const { sessionId } = selected;
      const users = deps.live.audienceUsers;
      return {
        sessionId,
        sessionName: deps.sessionName(sessionId),
        joinUrl: deps.joinUrl(sessionId),
        overlayIds: deps.overlays.listForSession(sessionId).map((overlay) => overlay.vezororId),
        viewerCount: users.length,
        languages: tallyAudienceLanguages(users),
      };
    },
    (value) => void writeStats(value),
    { fireImmediately: true, equals: compareStructural },
  );

  return () => {
    stopAudience();
    stopActivation();
    stopTermination();
    stopBinding();
    statsGeneration += 1;
    unbind();
  };
}
