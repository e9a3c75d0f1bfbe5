// Stand-in for the session binding until it is built: the root starts it with
// everything it will need and disposes of it at unmount; it binds nothing yet.
import type { HostStore } from '../../foundation/stores/hostStore';
import type { LiveSessionStore } from '../../foundation/stores/liveSessionStore';
import type { SessionPipeline } from '../../live/lifecycle';
import type { VezororsStore } from '../../vezorors/overlaysStore';
import type { SessionSelection } from '../selectionStore';

export type Unbind = () => void;

export interface SessionBindingDeps {
  selection: () => SessionSelection | null;
  bindHostSession: (sessionId: string) => Unbind;
  bindAudience: (sessionId: string) => Unbind;
  live: LiveSessionStore;
  heartbeatRejected: () => boolean;
  sessionActive: (sessionId: string) => boolean;
  onSessionActive: (sessionId: string) => void;
  lifecycleFor: (sessionId: string) => SessionPipeline;
  teardownSession: (sessionId: string) => void;
  sessionName: (sessionId: string) => string;
  joinUrl: (sessionId: string) => string;
  generateQr: (text: string) => Promise<string | null>;
  overlays: VezororsStore;
  host?: HostStore;
}

export function sessionBinding(_deps: SessionBindingDeps): () => void {
  return () => undefined;
}
