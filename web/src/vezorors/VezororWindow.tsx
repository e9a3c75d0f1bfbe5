// One overlay drawn on a transparent page: its captions and audience widgets.
// The desktop overlay window renders it with no inputs; the browser-source
// page hands in its own query, socket-fed events and window operations that
// do nothing.
import { observer } from 'mobx-react-lite';
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, logger } from '../foundation/logger';
import type { ResizeDirection } from '../platform/window';
import { CaptionViewport, translationBuffer, type TextMeasurer, type TranslationBuffer } from './captions';
import type { TranslationEvent } from './captions/types';
import {
  buildComposition,
  captionLanguagesOf,
  defaultPositionFor,
  normalizeAppearance,
  placementStyle,
  vezororTypes,
  type CaptionSettings,
  type VezororAppearance,
  type VezororComposition,
  type VezororPosition,
  type VezororPositionPreset,
  type VezororStats,
} from './model';
import { generateQr as defaultGenerateQr, VezororQr, type QrGenerator } from './VezororQr';
import './VezororWindow.css';

export { generateQr, VezororQr } from './VezororQr';

// ---------------------------------------------------------------- outside operations

type Unlisten = () => void;

export interface VezororEventApi {
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

export type ResizeHandleDirection = Extract<
  ResizeDirection,
  'NorthWest' | 'NorthEast' | 'SouthWest' | 'SouthEast'
>;

const currentWindow = async () => (await import('../platform/window')).getCurrentWindow();

const frameworkEventApi: VezororEventApi = {
  async listen(event, handler) {
    const { listen } = await import('../platform/event');
    return listen<unknown>(event, (delivery) => handler(delivery.payload));
  },
};

const startCurrentWindowDrag = async (): Promise<void> => (await currentWindow()).startDragging();

const startCurrentWindowResize = async (direction: ResizeHandleDirection): Promise<void> =>
  (await currentWindow()).startResizeDragging(direction);

const resizeCurrentWindow = async (width: number, height: number): Promise<void> => {
  const [win, { LogicalSize }] = await Promise.all([currentWindow(), import('../platform/dpi')]);
  await win.setSize(new LogicalSize(width, height));
};

/**
 * Tells the control window where this one now stands, in logical pixels; an
 * overlay page may send this notice to the control window alone.
 */
export async function emitWindowMoved(vezororId: string): Promise<void> {
  try {
    const win = await currentWindow();
    const [position, scale] = await Promise.all([win.outerPosition(), win.scaleFactor()]);
    const { emitTo } = await import('../platform/event');
    await emitTo('control', 'vezoror-moved', { vezororId, x: position.x / scale, y: position.y / scale });
  } catch (reason) {
    logger.warn('VezororWindow: reporting dragged position failed', {
      vezororId,
      error: errorText(reason),
    });
  }
}

/**
 * Tells the control window that this page now hears its overlay's events,
 * so it is sent the configuration its address does not carry (the lock).
 */
export async function announceWindowReady(vezororId: string): Promise<void> {
  try {
    const { emitTo } = await import('../platform/event');
    await emitTo('control', 'vezoror-ready', { vezororId });
  } catch (reason) {
    logger.warn('VezororWindow: asking for the configuration failed', {
      vezororId,
      error: errorText(reason),
    });
  }
}

// ---------------------------------------------------------------- pure helpers

const FALLBACK_RTL = ['ar', 'he', 'fa', 'ur'];
const RESIZE_QUIET_MS = 200;
const HANDLES_HOVER_MS = 2000;
const RESIZE_MARGIN_PX = 16;
const MIN_WINDOW_PX = 40;

const primarySubtag = (code: string): string => (code.split('-')[0] ?? '').toLowerCase();

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonEmptyText = (value: unknown): string | null =>
  typeof value === 'string' && value !== '' ? value : null;

export interface BoxRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The window size that reaches from the anchored corner to 16 px past the far edges of the box. */
export function computeAutoResizeSize(
  rect: BoxRect,
  viewportWidth: number,
  viewportHeight: number,
  preset: string,
): { width: number; height: number } {
  // "custom" is placed like "bottom-left", so it is measured like it too.
  const rightAnchored = preset === 'top-right' || preset === 'bottom-right';
  const bottomAnchored = preset === 'bottom-left' || preset === 'bottom-right' || preset === 'custom';
  const width = rightAnchored ? viewportWidth - rect.left : rect.right;
  const height = bottomAnchored ? viewportHeight - rect.top : rect.bottom;
  const fit = (value: number) => Math.max(MIN_WINDOW_PX, Math.round(value + RESIZE_MARGIN_PX));
  return { width: fit(width), height: fit(height) };
}

/** The settings of one caption viewport; what they leave unset the viewport takes from its defaults. */
export function buildCaptionSettings(
  language: string,
  appearance: VezororAppearance,
): Partial<CaptionSettings> {
  return {
    language,
    fontSizePx: appearance.fontSizePx,
    fontWeight: appearance.weight,
    lineHeight: appearance.lineHeight,
    textColor: appearance.textColor,
    backgroundColor: appearance.backgroundColor,
    backgroundOpacityPercent: Math.round(appearance.backgroundOpacity * 100),
    displayMode: appearance.mode,
    maxLines: appearance.maxLines,
    clearAfterSilenceMs: appearance.clearAfterSilenceMs,
    subLabelText: appearance.subLabelText,
    subLabelColor: appearance.subLabelColor,
    subLabelItalic: appearance.subLabelItalic,
    subLabelFontSizePx: appearance.subLabelFontSizePx,
    highlightCorrections: appearance.highlightCorrections,
    fullWidthBackground: appearance.fullWidthBackground,
  };
}

export interface RouteContext {
  captionLanguages: readonly string[];
  vezororLanguage: string;
  /** The resultIds already warned about; added to here. */
  warned: Set<string>;
}

/** The caption language a translation is filed under: the first of the same primary subtag, else the overlay's. */
export function routeTranslationLanguage(
  event: Pick<TranslationEvent, 'resultId' | 'targetLanguage' | 'language'>,
  { captionLanguages, vezororLanguage, warned }: RouteContext,
): string {
  const incoming = nonEmptyText(event.targetLanguage) ?? nonEmptyText(event.language) ?? vezororLanguage;
  const subtag = primarySubtag(incoming);
  const match = captionLanguages.find((code) => primarySubtag(code) === subtag);
  if (match !== undefined) return match;
  if (subtag !== primarySubtag(vezororLanguage) && !warned.has(event.resultId)) {
    warned.add(event.resultId);
    logger.warn('VezororWindow: translation language did not match this overlay, using fallback', {
      incoming,
      allowed: captionLanguages.join(','),
      fallback: vezororLanguage,
    });
  }
  return vezororLanguage;
}

// ---------------------------------------------------------------- the query

type WindowStats = Partial<VezororStats> & { viewerCount: number };

export interface VezororStart {
  vezororId: string;
  sessionId: string;
  language: string;
  type: string;
  composition: VezororComposition;
  demo: boolean;
  appearance: VezororAppearance;
  position: VezororPosition;
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function queryPosition(value: unknown, type: string): VezororPosition {
  if (!isObject(value) || typeof value.preset !== 'string') return defaultPositionFor(type);
  const preset = value.preset as VezororPositionPreset;
  return {
    preset,
    x: typeof value.x === 'number' ? value.x : 80,
    y: typeof value.y === 'number' ? value.y : 80,
    verticalAnchor:
      value.verticalAnchor === 'top' || value.verticalAnchor === 'bottom'
        ? value.verticalAnchor
        : preset.startsWith('top')
          ? 'top'
          : 'bottom',
  };
}

/** The whole starting state of an overlay from its page query; every unreadable key has its fallback. */
export function readVezororQuery(search: string): VezororStart {
  const query = new URLSearchParams(search);
  const language = query.get('language') || 'en';
  const queryType = query.get('type') ?? '';
  const type = (vezororTypes as readonly string[]).includes(queryType) ? queryType : 'translation';
  const composition = parseJson(query.get('composition'));
  const appearance = parseJson(query.get('appearance'));
  const demo = query.get('demo');
  return {
    vezororId: query.get('vezororId') ?? '',
    sessionId: query.get('sessionId') ?? '',
    language,
    type,
    composition: buildComposition(type, language, isObject(composition) ? composition : null),
    demo: demo === '1' || demo === 'true',
    appearance: normalizeAppearance(isObject(appearance) ? appearance : null),
    position: queryPosition(parseJson(query.get('position')), type),
  };
}

// ---------------------------------------------------------------- the component

export interface VezororWindowProps {
  search?: string;
  translationsStore?: TranslationBuffer;
  eventApi?: VezororEventApi;
  startWindowDrag?: () => Promise<void>;
  reportWindowMoved?: (vezororId: string) => Promise<void>;
  /** Called once the page's listeners stand; the desktop window asks the control window for its configuration. */
  announceReady?: (vezororId: string) => Promise<void>;
  resizeWindow?: (width: number, height: number) => Promise<void> | void;
  startResizeDragging?: (direction: ResizeHandleDirection) => Promise<void>;
  manageBackground?: boolean;
  generateQr?: QrGenerator;
  measurer?: TextMeasurer;
}

const RESIZE_HANDLES: ReadonlyArray<{ corner: string; direction: ResizeHandleDirection }> = [
  { corner: 'nw', direction: 'NorthWest' },
  { corner: 'ne', direction: 'NorthEast' },
  { corner: 'sw', direction: 'SouthWest' },
  { corner: 'se', direction: 'SouthEast' },
];

function useTransparentPage(manage: boolean): void {
  // The desktop shows through everything the overlay does not draw.
  useEffect(() => {
    if (!manage) return;
    const elements = [document.documentElement, document.body, document.getElementById('root')].filter(
      (element): element is HTMLElement => element !== null,
    );
    const remembered = elements.map((element) => element.style.backgroundColor);
    for (const element of elements) element.style.backgroundColor = 'transparent';
    return () => {
      elements.forEach((element, index) => {
        element.style.backgroundColor = remembered[index] ?? '';
      });
    };
  }, [manage]);
}

export const VezororWindow = observer(function VezororWindow({
  search,
  translationsStore,
  eventApi = frameworkEventApi,
  startWindowDrag = startCurrentWindowDrag,
  reportWindowMoved = emitWindowMoved,
  announceReady = announceWindowReady,
  resizeWindow = resizeCurrentWindow,
  startResizeDragging = startCurrentWindowResize,
  manageBackground = true,
  generateQr = defaultGenerateQr,
  measurer,
}: VezororWindowProps) {
  const { t } = useTranslation();
  const searchText = search ?? window.location.search;
  const [start] = useState(() => readVezororQuery(searchText));
  const { vezororId, sessionId } = useMemo(() => {
    const query = new URLSearchParams(searchText);
    return { vezororId: query.get('vezororId') ?? '', sessionId: query.get('sessionId') ?? '' };
  }, [searchText]);
  const [ownStore] = useState(() =>
    translationsStore === undefined ? translationBuffer({ maxTranslationsInMemory: 50 }) : null,
  );
  const store = translationsStore ?? (ownStore as TranslationBuffer);

  const [language, setLanguage] = useState(start.language);
  const [type, setType] = useState(start.type);
  const [composition, setComposition] = useState(start.composition);
  const [demo, setDemo] = useState(start.demo);
  const [appearance, setAppearance] = useState(start.appearance);
  const [position, setPosition] = useState(start.position);
  const [stats, setStats] = useState<WindowStats>({ viewerCount: 0 });
  const [locked, setLocked] = useState(true);
  const [highlighted, setHighlighted] = useState(false);
  const [handlesShown, setHandlesShown] = useState(false);
  const [rtlCodes, setRtlCodes] = useState<readonly string[]>([]);

  // What the event handlers read, so a translation right after a config uses the new values.
  const latestLanguage = useRef(start.language);
  const latestComposition = useRef(start.composition);
  const warned = useRef(new Set<string>());
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragging = useRef(false);
  const lastRequestedSize = useRef<{ width: number; height: number } | null>(null);
  const placementRef = useRef<HTMLDivElement | null>(null);

  useTransparentPage(manageBackground);

  // The store learns which caption languages are written right to left.
  useEffect(() => {
    const rtl = new Set((rtlCodes.length > 0 ? rtlCodes : FALLBACK_RTL).map(primarySubtag));
    store.setTranslateLanguages(
      captionLanguagesOf(composition, language).map((code) => {
        const subtag = primarySubtag(code);
        return { code: subtag, rtl: rtl.has(subtag) };
      }),
    );
  }, [composition, language, rtlCodes, store]);

  const listen = eventApi.listen.bind(eventApi);
  const listenOperation = eventApi.listen;
  // The three listeners stand together for one overlay and session; settings changes do not re-register them.
  useEffect(() => {
    if (vezororId === '') return;
    let gone = false;
    const stops: Unlisten[] = [];
    const registrations: Promise<unknown>[] = [];
    const stop = (unlisten: Unlisten) => {
      try {
        unlisten();
      } catch {
        // Nothing to undo.
      }
    };
    const register = (event: string, handler: (payload: unknown) => void) => {
      let pending: Promise<Unlisten>;
      try {
        pending = Promise.resolve(listen(event, handler));
      } catch (reason) {
        pending = Promise.reject(reason);
      }
      registrations.push(
        pending.then((unlisten) => {
          if (typeof unlisten !== 'function') return;
          if (gone) stop(unlisten);
          else stops.push(unlisten);
        }),
      );
    };

    register(`vezoror-translation:${vezororId}`, (payload) => {
      if (!isObject(payload) || typeof payload.resultId !== 'string') return;
      if (typeof payload.translatedText !== 'string' || sessionId === '') return;
      const translation = payload as unknown as TranslationEvent;
      const routed = routeTranslationLanguage(translation, {
        captionLanguages: captionLanguagesOf(latestComposition.current, latestLanguage.current),
        vezororLanguage: latestLanguage.current,
        warned: warned.current,
      });
      store.addTranslation(sessionId, routed, translation);
    });

    register(`vezoror-config:${vezororId}`, (payload) => {
      if (
        !isObject(payload) ||
        typeof payload.vezororId !== 'string' ||
        typeof payload.sessionId !== 'string'
      ) {
        return;
      }
      const nextLanguage = nonEmptyText(payload.language) ?? latestLanguage.current;
      const nextType = typeof payload.type === 'string' ? payload.type : 'translation';
      const nextComposition = buildComposition(
        nextType,
        nextLanguage,
        isObject(payload.composition) ? payload.composition : null,
      );
      latestLanguage.current = nextLanguage;
      latestComposition.current = nextComposition;
      setLanguage(nextLanguage);
      setType(nextType);
      setComposition(nextComposition);
      setDemo(payload.demo === true);
      setAppearance(normalizeAppearance(isObject(payload.appearance) ? payload.appearance : null));
      setLocked(payload.locked !== false);
      setRtlCodes(
        Array.isArray(payload.rtlLanguages)
          ? payload.rtlLanguages.filter((code): code is string => typeof code === 'string')
          : [],
      );
      if (isObject(payload.position)) setPosition(payload.position as unknown as VezororPosition);
      if (isObject(payload.stats)) setStats(payload.stats as unknown as WindowStats);
    });

    register(`vezoror-highlight:${vezororId}`, (payload) => {
      if (isObject(payload) && typeof payload.highlight === 'boolean') setHighlighted(payload.highlight);
    });

    // Asked only once the config listener stands, so the answer cannot come before it.
    Promise.all(registrations).then(
      () => {
        if (!gone) void announceReady(vezororId);
      },
      () => undefined,
    );

    return () => {
      gone = true;
      stops.splice(0).forEach(stop);
    };
    // `listen` is rebound each drawing; the operation itself is what counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listenOperation, vezororId, sessionId, store]);

  // The window follows the size of its content after 200 ms of quiet.
  const preset = position.preset;
  useEffect(() => {
    const box = placementRef.current;
    if (box === null || typeof ResizeObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const measure = () => {
      timer = null;
      // The drag owns the window's size and place until it ends.
      if (dragging.current) return;
      const rect = box.getBoundingClientRect();
      const size = computeAutoResizeSize(rect, window.innerWidth, window.innerHeight, preset);
      const last = lastRequestedSize.current;
      if (last !== null && last.width === size.width && last.height === size.height) return;
      lastRequestedSize.current = size;
      try {
        void Promise.resolve(resizeWindow(size.width, size.height)).catch(() => undefined);
      } catch {
        // A refused resize leaves the window as it is.
      }
    };
    const restart = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(measure, RESIZE_QUIET_MS);
    };
    const observer = new ResizeObserver(restart);
    observer.observe(box);
    restart();
    return () => {
      observer.disconnect();
      if (timer !== null) clearTimeout(timer);
    };
  }, [preset, resizeWindow]);

  // The hover timer ends with the page.
  useEffect(
    () => () => {
      if (hoverTimer.current !== null) clearTimeout(hoverTimer.current);
    },
    [],
  );

  const cancelHover = () => {
    if (hoverTimer.current !== null) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  };

  const onEnter = () => {
    if (locked) return;
    cancelHover();
    hoverTimer.current = setTimeout(() => {
      hoverTimer.current = null;
      setHandlesShown(true);
    }, HANDLES_HOVER_MS);
  };

  const onLeave = () => {
    cancelHover();
    if (!dragging.current) setHandlesShown(false);
  };

  const onDoubleClick = () => {
    if (locked) return;
    cancelHover();
    setHandlesShown((shown) => !shown);
  };

  const startMove = async () => {
    dragging.current = true;
    try {
      logger.info('VezororWindow: move drag started', { vezororId });
      try {
        await startWindowDrag();
      } catch {
        return;
      }
      try {
        await reportWindowMoved(vezororId);
      } catch {
        // The reporter says what went wrong.
      }
      logger.info('VezororWindow: move drag finished', { vezororId });
    } finally {
      dragging.current = false;
    }
  };

  const startResize = async (direction: ResizeHandleDirection) => {
    dragging.current = true;
    try {
      logger.info('VezororWindow: resize drag started', { vezororId, direction });
      try {
        await startResizeDragging(direction);
      } catch {
        return;
      }
      logger.info('VezororWindow: resize drag finished', { vezororId, direction });
    } finally {
      dragging.current = false;
    }
  };

  const onBoxPress = () => {
    if (!locked) void startMove();
  };

  const handlesVisible = !locked && handlesShown;
  const captionLanguages = composition.showCaptions ? captionLanguagesOf(composition, language) : [];
  const fullWidth = composition.showCaptions && appearance.fullWidthBackground;
  const customText = composition.customText;
  const languagesStats = stats.languages ?? [];
  const placementClass = [
    'vezoror-window__placement',
    'vezoror-window__stack',
    highlighted ? 'vezoror-window__placement--highlighted' : null,
    fullWidth ? 'vezoror-window__placement--full-width' : null,
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div
      className="vezoror-window"
      data-testid="vezoror-window"
      data-overlay-type={type}
      data-overlay-position={position.preset}
    >
      {demo && (
        <div className="vezoror-window__demo" data-testid="vezoror-demo-watermark">
          {t('vezoror.demoWatermark')}
        </div>
      )}
      <div
        ref={placementRef}
        className={placementClass}
        data-testid="vezoror-placement"
        style={placementStyle(position)}
        data-locked={String(locked)}
        data-handles-visible={String(handlesVisible)}
        onMouseEnter={onEnter}
        onMouseLeave={onLeave}
        onDoubleClick={onDoubleClick}
        onMouseDown={onBoxPress}
      >
        {handlesVisible && (
          <>
            {RESIZE_HANDLES.map(({ corner, direction }) => (
              <div
                key={corner}
                className={`vezoror-window__resize-handle vezoror-window__resize-handle--${corner}`}
                data-testid={`vezoror-resize-handle-${corner}`}
                data-direction={direction}
                onMouseDown={(event: ReactMouseEvent) => {
                  event.stopPropagation();
                  void startResize(direction);
                }}
              />
            ))}
            <div
              className="vezoror-window__move-handle"
              data-testid="vezoror-move-handle"
              aria-label="Move overlay"
              role="button"
              onMouseDown={(event: ReactMouseEvent) => {
                event.stopPropagation();
                void startMove();
              }}
            >
              +
            </div>
          </>
        )}
        {composition.showViewerCount && (
          <p className="vezoror-window__count" data-testid="vezoror-viewer-count">
            {customText !== ''
              ? t('vezoror.viewerCountCustomLabel', { count: stats.viewerCount, label: customText })
              : t('vezoror.viewerCountLabel', { count: stats.viewerCount })}
          </p>
        )}
        {(composition.showFlags || composition.showLanguageStats) && (
          <ul className="vezoror-window__flags" data-testid="vezoror-flags">
            {languagesStats.map((entry) => (
              <li key={entry.code} className="vezoror-window__flag">
                {composition.showFlags && <span aria-hidden="true">{entry.flag ?? entry.code}</span>}
                <span>{entry.code.toUpperCase()}</span>
                {composition.showLanguageStats && <span>{entry.count}</span>}
              </li>
            ))}
          </ul>
        )}
        {composition.showSessionInfo && (
          <div className="vezoror-window__info" data-testid="vezoror-session-info">
            <p>{nonEmptyText(stats.sessionName) ?? sessionId}</p>
          </div>
        )}
        {composition.showQr ? (
          <VezororQr url={stats.joinUrl ?? ''} caption={customText} generateQr={generateQr} />
        ) : (
          // A count that carries the custom text as its label already shows it.
          customText !== '' &&
          !composition.showViewerCount && (
            <p className="vezoror-window__custom-text" data-testid="vezoror-custom-text">
              {customText}
            </p>
          )
        )}
        {captionLanguages.map((code) => (
          <CaptionViewport
            key={code}
            translations={sessionId === '' ? [] : store.getTranslations(sessionId, code)}
            appearance={buildCaptionSettings(code, appearance)}
            rtlLanguageCodes={store.rtlLanguageCodes}
            measurer={measurer}
          />
        ))}
      </div>
    </div>
  );
});

export default VezororWindow;
