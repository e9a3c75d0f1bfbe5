import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import { translationBuffer, type TextMeasurer, type TranslationBuffer } from './captions';
import { buildVezororRecord, defaultAppearance, type VezororRecordInput } from './model';
import {
  announceWindowReady,
  buildCaptionSettings,
  computeAutoResizeSize,
  emitWindowMoved,
  readVezororQuery,
  VezororWindow,
  type VezororEventApi,
  type VezororWindowProps,
} from './VezororWindow';

const platform = vi.hoisted(() => ({
  outerPosition: vi.fn(),
  scaleFactor: vi.fn(),
  emitTo: vi.fn(),
}));
vi.mock('../platform/window', () => ({
  getCurrentWindow: () => ({ outerPosition: platform.outerPosition, scaleFactor: platform.scaleFactor }),
}));
vi.mock('../platform/event', () => ({ emitTo: platform.emitTo }));

const measurer: TextMeasurer = { measureText: (text) => text.length * 10 };

// The event interface of a window: handlers by name, each registration answered at once or held back.
function fakeEvents({ hold = false } = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const held: Array<() => void> = [];
  const stopped: string[] = [];
  const api: VezororEventApi = {
    listen: vi.fn((name: string, handler: (payload: unknown) => void) => {
      const unlisten = () => {
        stopped.push(name);
        handlers.delete(name);
      };
      if (!hold) {
        handlers.set(name, handler);
        return Promise.resolve(unlisten);
      }
      return new Promise<() => void>((resolve) => {
        held.push(() => {
          handlers.set(name, handler);
          resolve(unlisten);
        });
      });
    }),
  };
  const send = (name: string, payload: unknown) =>
    act(() => {
      handlers.get(name)?.(payload);
    });
  return { api, handlers, held, stopped, send };
}

// Size observers of the page; the test says when one reports.
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  targets: Element[] = [];
  constructor(readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  unobserve() {}
  disconnect() {
    this.targets = [];
  }
  static report(target: Element) {
    for (const observer of FakeResizeObserver.all) {
      if (observer.targets.includes(target)) observer.callback([], observer as unknown as ResizeObserver);
    }
  }
}

const query = (values: Record<string, unknown>) =>
  '?' +
  new URLSearchParams(
    Object.entries(values).map(([key, value]) => [
      key,
      typeof value === 'string' ? value : JSON.stringify(value),
    ]),
  ).toString();

const config = (input: Partial<VezororRecordInput> & { rtlLanguages?: string[] } = {}) => {
  const { rtlLanguages, ...rest } = input;
  const record = buildVezororRecord({ sessionId: 's1', vezororId: 'o1', ...rest });
  return rtlLanguages === undefined ? record : { ...record, rtlLanguages };
};

const translation = (resultId: string, extra: Record<string, unknown> = {}) => ({
  resultId,
  translatedText: `text ${resultId}`,
  isPartial: false,
  ...extra,
});

let events: ReturnType<typeof fakeEvents>;
let store: TranslationBuffer;

function show(search: string, props: Partial<VezororWindowProps> = {}) {
  const handles = {
    startWindowDrag: vi.fn(() => Promise.resolve()),
    reportWindowMoved: vi.fn(() => Promise.resolve()),
    announceReady: vi.fn((_vezororId: string) => Promise.resolve()),
    resizeWindow: vi.fn(),
    startResizeDragging: vi.fn(() => Promise.resolve()),
  };
  const view = render(
    createElement(VezororWindow, {
      search,
      translationsStore: store,
      eventApi: events.api,
      manageBackground: false,
      generateQr: () => Promise.resolve(null),
      measurer,
      ...handles,
      ...props,
    }),
  );
  return { view, ...handles };
}

const placement = () => screen.getByTestId('vezoror-placement');
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const flush = () => act(async () => undefined);

beforeAll(() => i18nSetup);
beforeEach(() => {
  vi.useFakeTimers();
  events = fakeEvents();
  store = translationBuffer({ maxTranslationsInMemory: 50 });
  FakeResizeObserver.all = [];
  platform.emitTo.mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('starting state from the query', () => {
  it.each([
    ['type custom-text is kept', { type: 'custom-text' }, { type: 'custom-text' }],
    ['an unknown type gives translation', { type: 'banner' }, { type: 'translation' }],
    ['no language gives en', {}, { language: 'en' }],
    [
      'a position with only a preset takes 80, 80 and its anchor',
      { position: { preset: 'top-right' } },
      { position: { preset: 'top-right', x: 80, y: 80, verticalAnchor: 'top' } },
    ],
    [
      'a position that is not JSON gives the type default',
      { type: 'viewer-count', position: '{preset' },
      { position: { preset: 'top-right', x: 80, y: 80, verticalAnchor: 'top' } },
    ],
    [
      'a position without a text preset gives the type default',
      { type: 'session-info', position: { preset: 3, x: 1 } },
      { position: { preset: 'top-left', x: 80, y: 160, verticalAnchor: 'top' } },
    ],
    ['demo true', { demo: 'true' }, { demo: true }],
    ['demo 1', { demo: '1' }, { demo: true }],
    ['demo yes', { demo: 'yes' }, { demo: false }],
    ['an unreadable appearance gives the default', { appearance: 'nope' }, { appearance: defaultAppearance }],
    [
      'an unreadable composition gives the type default',
      { type: 'qr', composition: '[' },
      { composition: expect.objectContaining({ showQr: true, showCaptions: false }) },
    ],
  ])('%s', (_name, values, expected) => {
    expect(readVezororQuery(query(values))).toMatchObject(expected);
  });

  it('registers nothing without an overlay id and draws what the query describes', () => {
    show(query({ type: 'custom-text', composition: { customText: 'Welcome' }, demo: '1' }));
    expect(events.api.listen).not.toHaveBeenCalled();
    expect(screen.getByTestId('vezoror-window').dataset).toMatchObject({
      overlayType: 'custom-text',
      overlayPosition: 'bottom-left',
    });
    expect(screen.getByTestId('vezoror-custom-text').textContent).toBe('Welcome');
    expect(screen.getByTestId('vezoror-demo-watermark').textContent).toBe('DEMO');
    expect(placement().dataset.locked).toBe('true');
  });
});

describe('translations', () => {
  const captionsOf = (languages: string[], language = 'en') =>
    query({ vezororId: 'o1', sessionId: 's1', language, composition: { showCaptions: true, languages } });
  const filed = (language: string) => store.getTranslations('s1', language).map((entry) => entry.resultId);

  it.each([
    ['es and pt-br: pt-BR and PT go to pt-br', ['es', 'pt-br'], 'pt-br', 'es'],
    ['pt and pt-br: every Portuguese goes to pt', ['pt', 'pt-br'], 'pt', 'pt-br'],
  ])('%s', async (_name, languages, filedUnder, empty) => {
    show(captionsOf(languages));
    await flush();
    events.send('vezoror-translation:o1', translation('r1', { targetLanguage: 'pt-BR' }));
    events.send('vezoror-translation:o1', translation('r2', { language: 'PT' }));
    expect(filed(filedUnder)).toEqual(['r1', 'r2']);
    expect(filed(empty)).toEqual([]);
  });

  it('files an unmatched language under the overlay language, warning once per result, not for en-GB', async () => {
    const warn = vi.spyOn(logger, 'warn');
    show(captionsOf(['es']));
    await flush();
    events.send('vezoror-translation:o1', translation('r1', { targetLanguage: 'de' }));
    events.send(
      'vezoror-translation:o1',
      translation('r1', { targetLanguage: 'de', translatedText: 'more' }),
    );
    events.send('vezoror-translation:o1', translation('r2', { targetLanguage: 'en-GB' }));
    expect(filed('en')).toEqual(['r1', 'r2']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(
      'VezororWindow: translation language did not match this overlay, using fallback',
      { incoming: 'de', allowed: 'es', fallback: 'en' },
    );
  });

  it('routes by the config just received without registering again, and ignores bad payloads', async () => {
    show(captionsOf(['es']));
    await flush();
    events.send(
      'vezoror-config:o1',
      config({ language: 'fr', composition: { showCaptions: true, languages: ['fr', 'it'] } }),
    );
    events.send('vezoror-translation:o1', translation('r1', { targetLanguage: 'it' }));
    events.send('vezoror-translation:o1', { resultId: 'r2' });
    events.send('vezoror-translation:o1', { resultId: 7, translatedText: 'x' });
    expect(filed('it')).toEqual(['r1']);
    expect(events.api.listen).toHaveBeenCalledTimes(3);
    expect(screen.getAllByTestId('caption-viewport')).toHaveLength(2);
  });

  it('ignores every translation without a session id', async () => {
    show(query({ vezororId: 'o1', language: 'en' }));
    await flush();
    events.send('vezoror-translation:o1', translation('r1'));
    expect(store.getTranslations('', 'en')).toEqual([]);
  });

  it('shows a translation as a caption line', async () => {
    show(captionsOf(['en']));
    await flush();
    events.send(
      'vezoror-translation:o1',
      translation('r1', { targetLanguage: 'en', translatedText: 'Hello all' }),
    );
    expect(screen.getByTestId('caption-viewport').textContent).toContain('Hello all');
  });
});

describe('right-to-left flags', () => {
  it.each([
    ['an empty list falls back to ar, he, fa, ur', [], ['ar', 'he', 'fa', 'ur']],
    ['a list with Hebrew alone leaves Arabic left-to-right', ['he'], ['he']],
  ])('%s', async (_name, rtlLanguages, expected) => {
    show(query({ vezororId: 'o1', sessionId: 's1' }));
    await flush();
    events.send(
      'vezoror-config:o1',
      config({
        composition: { showCaptions: true, languages: ['ar', 'he-IL', 'fa', 'ur', 'en'] },
        rtlLanguages,
      }),
    );
    expect([...store.rtlLanguageCodes].sort()).toEqual([...expected].sort());
  });
});

describe('audience widgets', () => {
  const stats = {
    viewerCount: 12,
    sessionName: 'Sunday',
    joinUrl: '',
    qrDataUrl: null,
    languages: [
      { code: 'es', flag: '🇪🇸', count: 3 },
      { code: 'xx', flag: null, count: 1 },
    ],
  };

  it('keeps the stats when a config lacks them; counts 0 before any config', async () => {
    show(query({ vezororId: 'o1', sessionId: 's1', type: 'viewer-count' }));
    expect(screen.getByTestId('vezoror-viewer-count').textContent).toBe('0 watching');
    await flush();
    events.send('vezoror-config:o1', config({ type: 'viewer-count', stats }));
    expect(screen.getByTestId('vezoror-viewer-count').textContent).toBe('12 watching');
    events.send('vezoror-config:o1', config({ type: 'viewer-count' }));
    expect(screen.getByTestId('vezoror-viewer-count').textContent).toBe('12 watching');
  });

  it('labels the count with the custom text and does not repeat it below', async () => {
    show(query({ vezororId: 'o1', sessionId: 's1' }));
    await flush();
    events.send(
      'vezoror-config:o1',
      config({ type: 'viewer-count', composition: { customText: 'friends' }, stats }),
    );
    expect(screen.getByTestId('vezoror-viewer-count').textContent).toBe('12 friends');
    expect(screen.queryByTestId('vezoror-custom-text')).toBeNull();
  });

  it('shows a flag, or the code when it has none, the code in capitals and the count', async () => {
    show(query({ vezororId: 'o1', sessionId: 's1' }));
    await flush();
    events.send('vezoror-config:o1', config({ type: 'flags', stats }));
    const items = [...screen.getByTestId('vezoror-flags').querySelectorAll('li')].map((item) =>
      [...item.children].map((child) => child.textContent),
    );
    expect(items).toEqual([
      ['🇪🇸', 'ES', '3'],
      ['xx', 'XX', '1'],
    ]);
  });

  it('shows the session name, else the session id; the QR caption replaces the custom text', async () => {
    show(query({ vezororId: 'o1', sessionId: 's1' }));
    await flush();
    events.send(
      'vezoror-config:o1',
      config({ composition: { showSessionInfo: true, showQr: true, customText: 'Scan me' } }),
    );
    expect(screen.getByTestId('vezoror-session-info').textContent).toBe('s1');
    expect(screen.getByTestId('vezoror-qr-caption').textContent).toBe('Scan me');
    expect(screen.queryByTestId('vezoror-custom-text')).toBeNull();
    events.send('vezoror-config:o1', config({ composition: { showSessionInfo: true }, stats }));
    expect(screen.getByTestId('vezoror-session-info').textContent).toBe('Sunday');
  });

  it('follows the highlight events and ignores ones without a boolean', async () => {
    show(query({ vezororId: 'o1', sessionId: 's1' }));
    await flush();
    const highlighted = () => placement().classList.contains('vezoror-window__placement--highlighted');
    events.send('vezoror-highlight:o1', { highlight: true });
    expect(highlighted()).toBe(true);
    events.send('vezoror-highlight:o1', { highlight: 'no' });
    expect(highlighted()).toBe(true);
    events.send('vezoror-highlight:o1', { highlight: false });
    expect(highlighted()).toBe(false);
  });
});

describe('listeners', () => {
  it('cancels each registration that completes after the window went away', async () => {
    events = fakeEvents({ hold: true });
    const { view } = show(query({ vezororId: 'o1', sessionId: 's1' }));
    expect(events.api.listen).toHaveBeenCalledTimes(3);
    await act(async () => events.held[0]!());
    view.unmount();
    expect(events.stopped).toEqual(['vezoror-translation:o1']);
    await act(async () => {
      events.held[1]!();
      events.held[2]!();
    });
    expect(events.stopped.sort()).toEqual(
      ['vezoror-config:o1', 'vezoror-highlight:o1', 'vezoror-translation:o1'].sort(),
    );
    expect(events.handlers.size).toBe(0);
  });

  // The page starts locked whatever the overlay is; only a configuration
  // sent once it listens can unlock it.
  it('asks for its configuration once all three listeners stand, and applies the answer', async () => {
    events = fakeEvents({ hold: true });
    const { announceReady } = show(query({ vezororId: 'o1', sessionId: 's1' }));
    await act(async () => {
      events.held[0]!();
      events.held[1]!();
    });
    expect(announceReady).not.toHaveBeenCalled();
    await act(async () => events.held[2]!());
    expect(announceReady.mock.calls).toEqual([['o1']]);
    expect(placement().dataset.locked).toBe('true');
    await events.send('vezoror-config:o1', config({ locked: false }));
    expect(placement().dataset.locked).toBe('false');
  });

  it('does not ask once the window went away, nor without an overlay id', async () => {
    events = fakeEvents({ hold: true });
    const { view, announceReady } = show(query({ vezororId: 'o1', sessionId: 's1' }));
    view.unmount();
    await act(async () => events.held.forEach((finish) => finish()));
    expect(announceReady).not.toHaveBeenCalled();
    cleanup();
    events = fakeEvents();
    const second = show(query({ sessionId: 's1' }));
    await flush();
    expect(second.announceReady).not.toHaveBeenCalled();
  });

  it('asks the control window alone, and logs a failure', async () => {
    const warn = vi.spyOn(logger, 'warn');
    platform.emitTo.mockResolvedValue(undefined);
    await announceWindowReady('o1');
    expect(platform.emitTo).toHaveBeenCalledWith('control', 'vezoror-ready', { vezororId: 'o1' });
    platform.emitTo.mockRejectedValue('refused');
    await announceWindowReady('o1');
    expect(warn).toHaveBeenCalledWith('VezororWindow: asking for the configuration failed', {
      vezororId: 'o1',
      error: 'refused',
    });
  });
});

describe('handles and drags', () => {
  const unlocked = async (props: Partial<VezororWindowProps> = {}) => {
    const shown = show(query({ vezororId: 'o1', sessionId: 's1' }), props);
    await flush();
    events.send('vezoror-config:o1', config({ locked: false }));
    return shown;
  };
  const handlesVisible = () => placement().dataset.handlesVisible;

  it('shows the handles after 2000 ms of hovering, not when the pointer leaves at 1.9 s', async () => {
    await unlocked();
    fireEvent.mouseEnter(placement());
    advance(1900);
    fireEvent.mouseLeave(placement());
    advance(500);
    expect(handlesVisible()).toBe('false');
    fireEvent.mouseEnter(placement());
    advance(2000);
    expect(handlesVisible()).toBe('true');
    expect(screen.getByTestId('vezoror-move-handle').getAttribute('aria-label')).toBe('Move overlay');
    expect(screen.getAllByTestId(/^vezoror-resize-handle-/)).toHaveLength(4);
  });

  it('toggles the handles at a double-click; locking hides them and unlocking brings them back', async () => {
    await unlocked();
    fireEvent.doubleClick(placement());
    expect(handlesVisible()).toBe('true');
    events.send('vezoror-config:o1', config({ locked: true }));
    expect(handlesVisible()).toBe('false');
    events.send('vezoror-config:o1', config({ locked: false }));
    expect(handlesVisible()).toBe('true');
    fireEvent.doubleClick(placement());
    expect(handlesVisible()).toBe('false');
  });

  it('while locked: hovering shows nothing and a press starts no drag', async () => {
    const { startWindowDrag } = show(query({ vezororId: 'o1', sessionId: 's1' }));
    fireEvent.mouseEnter(placement());
    advance(3000);
    fireEvent.doubleClick(placement());
    fireEvent.mouseDown(placement());
    expect(handlesVisible()).toBe('false');
    expect(startWindowDrag).not.toHaveBeenCalled();
  });

  it('moves: awaits the drag, then reports the overlay; leaving meanwhile keeps the handles', async () => {
    let finish!: () => void;
    const startWindowDrag = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const info = vi.spyOn(logger, 'info');
    const { reportWindowMoved } = await unlocked({ startWindowDrag });
    fireEvent.doubleClick(placement());
    fireEvent.mouseDown(placement(), { button: 1 });
    fireEvent.mouseLeave(placement());
    expect(handlesVisible()).toBe('true');
    expect(reportWindowMoved).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(reportWindowMoved).toHaveBeenCalledWith('o1');
    expect(info.mock.calls.map(([message]) => message)).toEqual([
      'VezororWindow: move drag started',
      'VezororWindow: move drag finished',
    ]);
  });

  it('skips the report when the drag fails; a resize handle resizes without moving', async () => {
    const startWindowDrag = vi.fn(() => Promise.reject(new Error('no')));
    const { reportWindowMoved, startResizeDragging } = await unlocked({ startWindowDrag });
    fireEvent.mouseDown(placement());
    await flush();
    expect(reportWindowMoved).not.toHaveBeenCalled();
    fireEvent.doubleClick(placement());
    fireEvent.mouseDown(screen.getByTestId('vezoror-resize-handle-ne'));
    await flush();
    expect(startResizeDragging).toHaveBeenCalledWith('NorthEast');
    expect(startWindowDrag).toHaveBeenCalledTimes(1);
  });

  it('reports the outer position in logical pixels, fractions kept, and logs a failure', async () => {
    const warn = vi.spyOn(logger, 'warn');
    platform.outerPosition.mockResolvedValue({ x: 301, y: 151 });
    platform.scaleFactor.mockResolvedValue(2);
    platform.emitTo.mockResolvedValue(undefined);
    await emitWindowMoved('o1');
    // To the control window alone: no other window may hear of it.
    expect(platform.emitTo).toHaveBeenCalledWith('control', 'vezoror-moved', {
      vezororId: 'o1',
      x: 150.5,
      y: 75.5,
    });
    platform.scaleFactor.mockRejectedValue('window is gone');
    await emitWindowMoved('o1');
    expect(platform.emitTo).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('VezororWindow: reporting dragged position failed', {
      vezororId: 'o1',
      error: 'window is gone',
    });
  });
});

describe('automatic resize', () => {
  it.each([
    ['bottom-right', { left: 500, top: 300, right: 900, bottom: 400 }, { width: 796, height: 436 }],
    ['top-left', { left: 500, top: 300, right: 900, bottom: 400 }, { width: 916, height: 416 }],
    ['top-left', { left: 0, top: 0, right: 10, bottom: 10 }, { width: 40, height: 40 }],
    ['top-right', { left: 500.5, top: 0, right: 900, bottom: 99.5 }, { width: 796, height: 116 }],
    ['custom', { left: 500, top: 300, right: 900, bottom: 400 }, { width: 916, height: 436 }],
  ])('%s %o', (preset, rect, expected) => {
    expect(computeAutoResizeSize(rect, 1280, 720, preset)).toEqual(expected);
  });

  const measured = (rect: { left: number; top: number; right: number; bottom: number }) =>
    vi.spyOn(placement(), 'getBoundingClientRect').mockReturnValue({ ...rect } as DOMRect);

  it('resizes after 200 ms of quiet, once for two equal measurements, never during a drag', async () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    let finish!: () => void;
    const startWindowDrag = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { resizeWindow } = show(query({ vezororId: 'o1', sessionId: 's1' }), { startWindowDrag });
    await flush();
    events.send('vezoror-config:o1', config({ locked: false }));
    measured({ left: 80, top: 400, right: 1280, bottom: 640 });
    advance(150);
    FakeResizeObserver.report(placement());
    advance(150);
    expect(resizeWindow).not.toHaveBeenCalled();
    advance(50);
    expect(resizeWindow).toHaveBeenCalledWith(1296, window.innerHeight - 400 + 16);
    FakeResizeObserver.report(placement());
    advance(200);
    expect(resizeWindow).toHaveBeenCalledTimes(1);

    fireEvent.mouseDown(placement());
    measured({ left: 80, top: 400, right: 1000, bottom: 640 });
    FakeResizeObserver.report(placement());
    advance(200);
    await act(async () => finish());
    advance(200);
    expect(resizeWindow).toHaveBeenCalledTimes(1);
    FakeResizeObserver.report(placement());
    advance(200);
    expect(resizeWindow).toHaveBeenLastCalledWith(1016, window.innerHeight - 400 + 16);
  });
});

describe('buildCaptionSettings', () => {
  it('maps the appearance onto one viewport, opacity in whole percent, halves up', () => {
    const settings = buildCaptionSettings('es', {
      ...defaultAppearance,
      backgroundOpacity: 0.125,
      weight: 700,
    });
    expect(settings).toMatchObject({ language: 'es', fontWeight: 700, backgroundOpacityPercent: 13 });
    expect(settings).not.toHaveProperty('fontFamily');
    expect(Object.keys(settings)).toHaveLength(16);
  });
});
