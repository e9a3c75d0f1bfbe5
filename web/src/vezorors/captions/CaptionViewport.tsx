// One caption box for one caption language: the newest result typed out, the
// lines that fit, scripture references in bold in final text, a revised line
// marked for a moment, right-to-left lines aligned right, and a fade-out after
// silence. Caption text comes from the service, so every piece of it is
// rendered as text content, never as markup.
import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { normalizeCaptionSettings, type CaptionSettings, type PartialOf } from '../model';
import { colorWithOpacity } from './color';
import { createCanvasMeasurer, layoutCaptionLines } from './layout';
import { splitScriptureReferences } from './scripture';
import { silenceClock, type SilenceClock, type SilencePhase } from './silenceClock';
import {
  captionTypewriter,
  emptyTypewriterSnapshot,
  type CaptionTypewriter,
  type TypewriterSnapshot,
} from './typewriter';
import {
  primarySubtag,
  type CaptionItem,
  type CaptionLine,
  type TextMeasurer,
  type TranslationEvent,
} from './types';
import './CaptionViewport.css';

export interface CaptionViewportProps {
  translations: readonly TranslationEvent[];
  appearance?: PartialOf<CaptionSettings> | null;
  rtlLanguageCodes?: ReadonlySet<string>;
  measurer?: TextMeasurer;
}

const HORIZONTAL_PADDING_PX = 80;
const VERTICAL_PADDING_PX = 36;

export const captionBoxHeight = (settings: Pick<CaptionSettings, 'maxLines' | 'fontSizePx' | 'lineHeight'>) =>
  Math.round(settings.maxLines * settings.fontSizePx * settings.lineHeight + VERTICAL_PADDING_PX);

function entryLanguage(entry: TranslationEvent, fallback: string): string {
  return primarySubtag(entry.targetLanguage ?? entry.language ?? fallback);
}

/** Follows the element's client width: 0 until first read. */
function useClientWidth(element: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const read = () => setWidth(node.clientWidth);
    read();
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(read);
      observer.observe(node);
      return () => observer.disconnect();
    }
    window.addEventListener('resize', read);
    return () => window.removeEventListener('resize', read);
  }, [element]);
  return width;
}

export function CaptionViewport({
  translations,
  appearance,
  rtlLanguageCodes,
  measurer,
}: CaptionViewportProps) {
  const settings = normalizeCaptionSettings(appearance);
  const box = useRef<HTMLDivElement | null>(null);
  // Created once while no measurer is given: one canvas context for the viewport's life.
  const activeMeasurer = useMemo(() => measurer ?? createCanvasMeasurer(), [measurer]);

  const [snapshot, setSnapshot] = useState<TypewriterSnapshot>(emptyTypewriterSnapshot);
  const [phase, setPhase] = useState<SilencePhase>('showing');
  const typewriter = useRef<CaptionTypewriter | null>(null);
  const clock = useRef<SilenceClock | null>(null);

  // Layout effects, so the newest result is never painted before the typewriter has taken it.
  useLayoutEffect(() => {
    const created = captionTypewriter({ onChange: setSnapshot });
    const hold = silenceClock(setPhase);
    typewriter.current = created;
    clock.current = hold;
    return () => {
      typewriter.current = null;
      clock.current = null;
      hold.dispose();
      created.dispose();
    };
  }, []);

  const newest = translations.at(-1);
  const newestId = newest?.resultId ?? null;
  const newestText = newest?.translatedText ?? '';
  const newestPartial = newest?.isPartial === true;
  useLayoutEffect(() => {
    if (newestId === null) return;
    typewriter.current?.update({ resultId: newestId, text: newestText, isPartial: newestPartial });
  }, [newestId, newestText, newestPartial]);
  useLayoutEffect(() => {
    clock.current?.follow(
      newestId === null ? null : { resultId: newestId, isPartial: newestPartial },
      settings.clearAfterSilenceMs,
    );
  }, [newestId, newestText, newestPartial, settings.clearAfterSilenceMs]);

  const shown = newestId === null ? emptyTypewriterSnapshot : snapshot;
  const width = useClientWidth(box);
  const wrapWidth = Math.max(0, width - HORIZONTAL_PADDING_PX);

  const items = useMemo<CaptionItem[]>(
    () =>
      translations.map((entry) => {
        const typed = entry.resultId === shown.resultId;
        return {
          resultId: entry.resultId,
          text: typed ? shown.revealedText : entry.translatedText,
          isPartial: typed ? shown.isPartial : entry.isPartial === true,
          isRtl: rtlLanguageCodes?.has(entryLanguage(entry, settings.language)) ?? false,
        };
      }),
    [translations, shown, rtlLanguageCodes, settings.language],
  );

  const { fontFamily, fontSizePx, fontWeight, lineHeight, maxLines, displayMode } = settings;
  const cleared = phase === 'cleared';
  const lines = useMemo<CaptionLine[]>(
    () =>
      cleared
        ? []
        : layoutCaptionLines({
            items,
            maxWidthPx: wrapWidth,
            maxLines,
            mode: displayMode,
            measurer: activeMeasurer,
            style: { fontFamily, fontSizePx, fontWeight, lineHeight },
          }),
    [
      cleared,
      items,
      wrapWidth,
      maxLines,
      displayMode,
      activeMeasurer,
      fontFamily,
      fontSizePx,
      fontWeight,
      lineHeight,
    ],
  );

  const height = `${captionBoxHeight(settings)}px`;
  const boxStyle: CSSProperties = {
    fontFamily,
    fontSize: `${fontSizePx}px`,
    fontWeight,
    lineHeight,
    color: settings.textColor,
    backgroundColor: colorWithOpacity(settings.backgroundColor, settings.backgroundOpacityPercent),
    minHeight: height,
    maxHeight: height,
    overflow: 'hidden',
  };
  const boxClass = [
    'caption-viewport',
    phase !== 'showing' && 'caption-viewport--clearing',
    settings.fullWidthBackground && 'caption-viewport--full-width',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <>
      <div
        ref={box}
        className={boxClass}
        data-testid="caption-viewport"
        data-revealed-index={shown.revealedIndex}
        style={boxStyle}
      >
        <div className="caption-viewport__inner">
          {lines.map((line, index) => {
            const lastOfResult = !lines.some((later, at) => at > index && later.resultId === line.resultId);
            const typed = lastOfResult && line.resultId === shown.resultId;
            const corrected = typed && settings.highlightCorrections && shown.justCorrected;
            return (
              <p
                // A line whose text changes is a new element, so its mark starts and fades afresh.
                key={JSON.stringify([line.resultId, index, line.text])}
                className={
                  corrected
                    ? 'caption-viewport__line caption-viewport__line--corrected'
                    : 'caption-viewport__line'
                }
                data-testid="caption-line"
                data-corrected={corrected ? 'true' : undefined}
                // Every line states its direction: an inherited one would be the
                // interface's, which sets a French line's full stop at its start
                // in an Arabic interface.
                dir={line.isRtl ? 'rtl' : 'ltr'}
                style={{ textAlign: line.isRtl ? 'right' : 'left' }}
              >
                <LineText line={line} />
                {typed && shown.showCaret && <span className="caption-viewport__caret">|</span>}
              </p>
            );
          })}
        </div>
      </div>
      {settings.subLabelText !== '' && (
        <p
          className="caption-viewport-sub-label"
          data-testid="caption-viewport-sub-label"
          style={{
            fontFamily,
            fontSize: `${settings.subLabelFontSizePx}px`,
            fontStyle: settings.subLabelItalic ? 'italic' : 'normal',
            color: settings.subLabelColor,
          }}
        >
          {settings.subLabelText}
        </p>
      )}
    </>
  );
}

function LineText({ line }: { line: CaptionLine }) {
  if (line.isPartial) return <>{line.text}</>;
  return (
    <>
      {splitScriptureReferences(line.text).map((segment, index) =>
        segment.isReference ? (
          <strong key={index} className="caption-viewport__reference">
            {segment.text}
          </strong>
        ) : (
          <span key={index}>{segment.text}</span>
        ),
      )}
    </>
  );
}
