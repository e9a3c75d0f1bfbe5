import { currentLabel, invoke } from './core';
import { Window } from './window';

export interface WebviewWindowOptions {
  /** Path on our own origin, e.g. "index.html?window=vezoror&id=o1"; the index page when absent. */
  url?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  transparent?: boolean;
  decorations?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  resizable?: boolean;
  focus?: boolean;
  visible?: boolean;
  shadow?: boolean;
}

const NUMBERS = ['x', 'y', 'width', 'height'] as const;
const FLAGS = [
  'transparent',
  'decorations',
  'alwaysOnTop',
  'skipTaskbar',
  'resizable',
  'focus',
  'visible',
  'shadow',
] as const;

// Labels become part of event payloads and log lines; keep them plain.
const LABEL = /^[A-Za-z0-9\-/:_]+$/;

/** A window that holds one web view of ours; every window of the application is one. */
export class WebviewWindow extends Window {
  static override getCurrent(): WebviewWindow {
    return new WebviewWindow(currentLabel() ?? '');
  }

  static override async getByLabel(label: string): Promise<WebviewWindow | null> {
    const labels = await invoke<string[]>('window.list');
    return labels.includes(label) ? new WebviewWindow(label) : null;
  }

  static override async getAll(): Promise<WebviewWindow[]> {
    const labels = await invoke<string[]>('window.list');
    return labels.map((label) => new WebviewWindow(label));
  }
}

/**
 * Opens a new window labelled `label` on a page of our origin. Rejects when the
 * label is taken, the URL is foreign or the caller may not create windows.
 */
export async function createWebviewWindow(
  label: string,
  options: WebviewWindowOptions = {},
): Promise<WebviewWindow> {
  if (typeof label !== 'string' || !LABEL.test(label)) {
    throw `createWebviewWindow: invalid label "${String(label)}" (letters, digits, -, /, : and _ only)`;
  }
  const sent: Record<string, number | boolean> = {};
  for (const key of NUMBERS) {
    const value = options[key];
    if (value === undefined) continue;
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw `createWebviewWindow: ${key} must be a finite number`;
    }
    sent[key] = value;
  }
  for (const key of FLAGS) {
    const value = options[key];
    if (value !== undefined) sent[key] = Boolean(value);
  }
  await invoke('webview.create', { label, url: options.url ?? 'index.html', options: sent });
  return new WebviewWindow(label);
}

export function getCurrentWebviewWindow(): WebviewWindow {
  return WebviewWindow.getCurrent();
}
