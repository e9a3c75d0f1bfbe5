// The control window's link to the overlay server: whether it runs, where,
// and in which LAN mode. Every operation records its failure in `error`
// instead of failing its caller.
import { makeAutoObservable, runInAction } from 'mobx';
import { errorMessage } from '../foundation/logger';

export type CommandFn = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ServerInfo {
  displayHost: string;
  port: number;
  lanEnabled: boolean;
  lanToken?: string | null;
}

export const LAN_MODE_KEY = 'obs_lan_mode';

const doNothing: CommandFn = async () => undefined;

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function localBaseUrl(info: ServerInfo): string {
  return `http://${info.displayHost}:${info.port}`;
}

export function buildLanUrl(info: ServerInfo): string {
  const base = localBaseUrl(info);
  return info.lanToken ? `${base}?t=${info.lanToken}` : base;
}

function isServerInfo(value: unknown): value is ServerInfo {
  if (typeof value !== 'object' || value === null) return false;
  const info = value as Record<string, unknown>;
  return typeof info.displayHost === 'string' && typeof info.port === 'number';
}

function serverInfoFrom(answer: unknown): ServerInfo {
  // "Does nothing and answers nothing" before the command call is set: that is a failure to read.
  if (!isServerInfo(answer)) throw new Error('OBS server information unavailable');
  return answer;
}

export class ObsPublisher {
  invoke: CommandFn;
  storage: KeyValueStorage | null;
  running = false;
  port = 0;
  lanMode = false;
  localUrl = '';
  lanUrl: string | null = null;
  error: string | null = null;
  desiredLanMode: boolean;

  constructor(invoke: CommandFn = doNothing, storage: KeyValueStorage | null = pageStorage()) {
    this.invoke = invoke;
    this.storage = storage;
    this.desiredLanMode = this.readDesiredLanMode();
    makeAutoObservable(this, { invoke: false, storage: false }, { autoBind: true });
  }

  setInvoke(invoke: CommandFn): void {
    this.invoke = invoke;
  }

  async init(): Promise<void> {
    let info: ServerInfo;
    try {
      info = serverInfoFrom(await this.invoke('obs_get_server_info', {}));
      runInAction(() => {
        this.running = true;
        this.applyAnswer(info);
      });
    } catch (reason) {
      runInAction(() => {
        this.running = false;
        this.error = errorMessage(reason);
      });
      return;
    }
    if (info.lanEnabled !== this.desiredLanMode) await this.setLanMode(this.desiredLanMode);
  }

  async setLanMode(enabled: boolean): Promise<void> {
    try {
      const info = serverInfoFrom(await this.invoke('obs_set_lan_mode', { enabled }));
      runInAction(() => {
        this.applyAnswer(info);
        this.desiredLanMode = info.lanEnabled;
      });
      try {
        this.storage?.setItem(LAN_MODE_KEY, info.lanEnabled ? 'true' : 'false');
      } catch {
        // The switch stands for this run even when the choice cannot be kept.
      }
    } catch (reason) {
      runInAction(() => {
        this.error = errorMessage(reason);
      });
    }
  }

  private applyAnswer(info: ServerInfo): void {
    this.port = info.port;
    this.lanMode = info.lanEnabled;
    this.localUrl = localBaseUrl(info);
    this.lanUrl = info.lanEnabled ? buildLanUrl(info) : null;
    this.error = null;
  }

  private readDesiredLanMode(): boolean {
    let stored: string | null;
    try {
      stored = this.storage?.getItem(LAN_MODE_KEY) ?? null;
    } catch {
      stored = null;
    }
    return stored === null ? true : stored === 'true';
  }
}

export const obsPublisher = new ObsPublisher();
