// This computer's viewer connection to one of the host's running sessions:
// joining, leaving, and the VIEWER heartbeat that keeps the connection alive.
// One connection at a time: every join and leave supersedes the joins still
// waiting for the service, whose answers then change nothing.
import { makeAutoObservable, runInAction } from 'mobx';
import { connectionGateway, hostViewerGateway, type HostViewerGateway } from '../../foundation/graphql';
import { errorText, logger } from '../../foundation/logger';
import {
  connectionHeartbeat,
  type ConnectionHeartbeatDeps,
  type ConnectionHeartbeatHandle,
} from './connectionHeartbeat';

export const VIEWER_USER_TYPE = 'VIEWER';

export interface HostViewerSessionDeps {
  api?: Pick<HostViewerGateway, 'join' | 'leave'>;
  heartbeatDeps?: ConnectionHeartbeatDeps;
  makeConnectionId?: () => string;
}

export class HostViewerSession {
  sessionId: string | null = null;
  connectionId: string | null = null;
  /** True once the service rejected the heartbeat; false again after the next join or a real leave. */
  disconnected = false;

  #api: Pick<HostViewerGateway, 'join' | 'leave'>;
  #heartbeatDeps: ConnectionHeartbeatDeps;
  #makeConnectionId: () => string;
  #heartbeat: ConnectionHeartbeatHandle | null = null;
  #joinGeneration = 0;

  constructor(deps: HostViewerSessionDeps = {}) {
    this.#api = deps.api ?? hostViewerGateway;
    this.#heartbeatDeps = deps.heartbeatDeps ?? { api: connectionGateway };
    this.#makeConnectionId = deps.makeConnectionId ?? (() => crypto.randomUUID());
    makeAutoObservable(this, {}, { autoBind: true });
  }

  /** Answers true when the service took the viewer connection; never fails. */
  async join(sessionId: string, language: string): Promise<boolean> {
    this.#stopHeartbeat();
    this.#joinGeneration += 1;
    const generation = this.#joinGeneration;
    const connectionId = this.#makeConnectionId();
    logger.info('hostViewerSession: joining', { sessionId, connectionId, language });
    let joined: boolean;
    try {
      joined = await this.#api.join(sessionId, connectionId, language);
    } catch (error) {
      logger.warn('hostViewerSession: join failed', { sessionId, connectionId, error: errorText(error) });
      return false;
    }
    if (generation !== this.#joinGeneration) {
      // A later join or a leave came meanwhile: this one must not hold a
      // connection, nor let a second heartbeat run.
      if (joined) {
        logger.info('hostViewerSession: superseded join, leaving its connection', {
          sessionId,
          connectionId,
        });
        void this.#leaveAtService(sessionId, connectionId);
      }
      return false;
    }
    if (!joined) {
      logger.warn('hostViewerSession: join returned false', { sessionId, connectionId });
      return false;
    }
    runInAction(() => {
      this.sessionId = sessionId;
      this.connectionId = connectionId;
      this.disconnected = false;
    });
    this.#heartbeat = connectionHeartbeat(
      sessionId,
      connectionId,
      VIEWER_USER_TYPE,
      (status) => this.handleRejected(sessionId, connectionId, status),
      this.#heartbeatDeps,
    );
    return true;
  }

  /** Ends the connection here at once, then tells the service; never fails. */
  async leave(): Promise<void> {
    // A join still waiting would otherwise bring its connection back afterwards.
    this.#joinGeneration += 1;
    const { sessionId, connectionId } = this;
    if (sessionId === null || connectionId === null) return;
    this.#stopHeartbeat();
    this.sessionId = null;
    this.connectionId = null;
    this.disconnected = false;
    await this.#leaveAtService(sessionId, connectionId);
  }

  /** The heartbeat's rejection: the service has ended the connection, so nothing is sent. */
  handleRejected(sessionId: string, connectionId: string, status: string | null | undefined): void {
    logger.warn('hostViewerSession: heartbeat rejected, ending locally', {
      sessionId,
      connectionId,
      ...(status ? { status } : {}),
    });
    this.#heartbeat = null;
    this.sessionId = null;
    this.connectionId = null;
    this.disconnected = true;
  }

  #stopHeartbeat(): void {
    const heartbeat = this.#heartbeat;
    this.#heartbeat = null;
    heartbeat?.stop();
  }

  async #leaveAtService(sessionId: string, connectionId: string): Promise<void> {
    try {
      await this.#api.leave(sessionId, connectionId);
      logger.info('hostViewerSession: left', { sessionId, connectionId });
    } catch (error) {
      logger.warn('hostViewerSession: leave failed', { sessionId, connectionId, error: errorText(error) });
    }
  }
}

export const hostViewerSession = new HostViewerSession();
