// Puts one caption viewport on a blank page so browser tests can drive it
// with real fonts, real layout and the window's real timers.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { CaptionViewport, type TranslationEvent } from '../../../web/src/vezorors/captions';

export interface CaptionPageState {
  translations: TranslationEvent[];
  appearance?: Record<string, unknown>;
  rtlLanguageCodes?: string[];
}

let root: Root | null = null;

/** Renders the viewport inside a container of the given width, synchronously. */
export function showCaptions(state: CaptionPageState, widthPx = 600): void {
  let host = document.getElementById('captions');
  if (!host) {
    host = document.createElement('div');
    host.id = 'captions';
    document.body.style.margin = '0';
    document.body.style.background = '#3a4a5a';
    document.body.append(host);
  }
  host.style.width = `${widthPx}px`;
  root ??= createRoot(host);
  const props = {
    translations: state.translations,
    appearance: state.appearance ?? {},
    rtlLanguageCodes: state.rtlLanguageCodes ? new Set(state.rtlLanguageCodes) : undefined,
  };
  flushSync(() => root!.render(createElement(CaptionViewport, props)));
}
