// The control window's link to the overlay server: whether it runs, where,
// and in which LAN mode; the overlay topics and the frames sent to them; and
// the browser-source addresses the host copies into the streaming software.
// Every operation records its failure in `error` instead of failing its
// caller. The LAN address carries the access token, so nothing here logs it.
import { makeAutoObservable, observableRef, runInAction } from 'mobx';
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
export const TAB_ID_KEY = 'obs_tab_id';
export const BACKGROUND_MODE_KEY = 'obs_background_mode';

export const obsFrameTypes = ['translation', 'clear', 'config', 'background'] as const;
export type ObsFrameType = (typeof obsFrameTypes)[number];

export type BackgroundMode = { kind: 'transparent' } | { kind: 'chroma' | 'solid'; hex: string };

const DEFAULT_CHROMA_HEX = '00FF00';
const DEFAULT_SOLID_HEX = '0f172a';
const SIX_HEX_DIGITS = /^[0-9a-fA-F]{6}$/;

/** What the overlay page gets of one translation; extra fields of the service pass through. */
export interface TranslationEvent {
  sessionId?: string | null;
  originalText?: string | null;
  translatedText?: string | null;
  sourceLanguage?: string | null;
  targetLanguage?: string | null;
  language?: string | null;
  isPartial?: boolean | null;
  resultId?: string | null;
  timestamp?: string | number | null;
  [more: string]: unknown;
}

export type ConfigFrameBody = Readonly<Record<string, unknown>>;

export interface ObsUrls {
  composite: string;
  vezoror: (vezororId: string) => string;
}

/** The colour of a background text, or null: one leading "#" dropped, then exactly six hex digits, case kept. */
function hexColour(text: string): string | null {
  const trimmed = text.trim();
  const digits = trimmed.startsWith('#') ? trimmed.slice(1) : trimmed;
  return SIX_HEX_DIGITS.test(digits) ? digits : null;
}

/** The background of the page query key `bg`; anything unreadable is transparent. */
export function parseBackgroundMode(text?: string | null): BackgroundMode {
  const value = (text ?? 'transparent').trim();
  if (value === '' || value.toLowerCase() === 'transparent') return { kind: 'transparent' };
  if (value.startsWith('chroma=')) {
    return { kind: 'chroma', hex: hexColour(value.slice('chroma='.length)) ?? DEFAULT_CHROMA_HEX };
  }
  if (value.startsWith('solid=')) {
    return { kind: 'solid', hex: hexColour(value.slice('solid='.length)) ?? DEFAULT_SOLID_HEX };
  }
  return { kind: 'transparent' };
}

export function backgroundCssValue(mode: BackgroundMode): string {
  return mode.kind === 'transparent' ? 'transparent' : `#${mode.hex}`;
}

/** The browser-source page's name for the same value. */
export const backgroundCss = backgroundCssValue;

/**
 * A stored mode as the publisher holds it. A stored value that is JSON but no
 * usable mode (no kind, an unknown kind, a colour kind without six hex digits)
 * counts as transparent, the same as one that is no JSON at all.
 */
function storedBackgroundMode(value: unknown): BackgroundMode {
  if (typeof value !== 'object' || value === null) return { kind: 'transparent' };
  const { kind, hex } = value as Record<string, unknown>;
  if (kind === 'transparent') return { kind: 'transparent' };
  if ((kind === 'chroma' || kind === 'solid') && typeof hex === 'string' && SIX_HEX_DIGITS.test(hex)) {
    return { kind, hex };
  }
  return { kind: 'transparent' };
}

/** Sets or removes `bg` on the address; the query serialisation writes its "=" as %3D. */
export function applyBackgroundParam(url: URL, mode: BackgroundMode): void {
  if (mode.kind === 'transparent') url.searchParams.delete('bg');
  else url.searchParams.set('bg', `${mode.kind}=${mode.hex}`);
}

/** The base address with the given path; its query (the LAN token) stays. */
export function feedUrl(base: string, path: string, mode: BackgroundMode): string {
  const url = new URL(base);
  url.pathname = path;
  applyBackgroundParam(url, mode);
  return url.toString();
}

const NO_URLS: ObsUrls = Object.freeze({ composite: '', vezoror: () => '' });

// Keys a config body must not overwrite: the frame's address and its type.
const FRAME_HEAD_KEYS = new Set(['tabId', 'vezororId', 'sessionId', 'type']);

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
  backgroundMode: BackgroundMode = { kind: 'transparent' };
  // Never changes once known; read through `obsTabId`, which fills it on first use.
  private tabId: string | null = null;
  desiredLanMode: boolean;

  constructor(invoke: CommandFn = doNothing, storage: KeyValueStorage | null = pageStorage()) {
    this.invoke = invoke;
    this.storage = storage;
    this.backgroundMode = this.readBackgroundMode();
    this.desiredLanMode = this.readDesiredLanMode();
    makeAutoObservable<this, 'tabId'>(
      this,
      // The mode is replaced whole; `urls` stays a plain function so that observers
      // calling it track the fields it reads.
      {
        invoke: false,
        storage: false,
        tabId: false,
        obsTabId: false,
        backgroundMode: observableRef,
        urls: false,
      },
      { autoBind: true },
    );
  }

  /** The installation's streaming tab id, the same across restarts. */
  get obsTabId(): string {
    if (this.tabId === null) {
      const stored = this.readItem(TAB_ID_KEY);
      if (stored) {
        this.tabId = stored;
      } else {
        this.tabId = crypto.randomUUID();
        this.writeItem(TAB_ID_KEY, this.tabId);
      }
    }
    return this.tabId;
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
      this.writeItem(LAN_MODE_KEY, info.lanEnabled ? 'true' : 'false');
    } catch (reason) {
      runInAction(() => {
        this.error = errorMessage(reason);
      });
    }
  }

  async registerVezororTopic(sessionId: string, vezororId: string): Promise<void> {
    await this.command('obs_register_topic', { topic: { tabId: this.obsTabId, vezororId, sessionId } });
  }

  async unregisterVezororTopic(_sessionId: string, vezororId: string): Promise<void> {
    await this.command('obs_unregister_topic', { tabId: this.obsTabId, vezororId });
  }

  async publishTranslationFrame(
    sessionId: string,
    vezororId: string,
    event: TranslationEvent,
  ): Promise<void> {
    const tabId = this.obsTabId;
    // The event's own session id takes the given one's place; the address and type stay the frame's.
    const frame: Record<string, unknown> = { tabId, vezororId, sessionId, type: 'translation', ...event };
    frame.tabId = tabId;
    frame.vezororId = vezororId;
    frame.type = 'translation';
    await this.command('obs_publish_frame', { frame });
  }

  async publishConfigFrame(sessionId: string, vezororId: string, body: ConfigFrameBody): Promise<void> {
    const frame: Record<string, unknown> = { tabId: this.obsTabId, vezororId, sessionId };
    for (const [key, value] of Object.entries(body)) {
      if (!FRAME_HEAD_KEYS.has(key)) frame[key] = value;
    }
    frame.type = 'config';
    await this.command('obs_publish_frame', { frame });
  }

  setBackgroundMode(mode: BackgroundMode): void {
    this.backgroundMode = mode;
    this.writeItem(BACKGROUND_MODE_KEY, JSON.stringify(mode));
    const frame = { tabId: this.obsTabId, type: 'background', background: backgroundCssValue(mode) };
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(this.invoke('obs_publish_frame', { frame }));
    } catch (reason) {
      sent = Promise.reject(reason);
    }
    // A background frame clears no earlier error: it says nothing about the rest of the server.
    sent.catch((reason: unknown) => {
      runInAction(() => {
        this.error = errorMessage(reason);
      });
    });
  }

  urls(): ObsUrls {
    if (!this.running || this.localUrl === '') return NO_URLS;
    const base = this.lanMode ? this.lanUrl : this.localUrl;
    if (!base) return NO_URLS;
    const mode = this.backgroundMode;
    const tabPath = `/tab/${encodeURIComponent(this.obsTabId)}`;
    return {
      composite: feedUrl(base, tabPath, mode),
      vezoror: (vezororId) => feedUrl(base, `${tabPath}/vezoror/${encodeURIComponent(vezororId)}`, mode),
    };
  }

  /** Runs one command that answers nothing; success clears `error`, a failure sets it. */
  private async command(name: string, args: Record<string, unknown>): Promise<void> {
    try {
      await this.invoke(name, args);
      runInAction(() => {
        this.error = null;
      });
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
    const stored = this.readItem(LAN_MODE_KEY);
    return stored === null ? true : stored === 'true';
  }

  private readBackgroundMode(): BackgroundMode {
    const stored = this.readItem(BACKGROUND_MODE_KEY);
    if (stored === null) return { kind: 'transparent' };
    try {
      return storedBackgroundMode(JSON.parse(stored));
    } catch {
      return { kind: 'transparent' };
    }
  }

  private readItem(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private writeItem(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // The value stands for this run even when it cannot be kept.
    }
  }
}

export const obsPublisher = new ObsPublisher();
