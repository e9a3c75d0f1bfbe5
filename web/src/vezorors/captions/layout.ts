// Caption text layout: measuring, wrapping to the width of the caption box,
// and choosing the lines the box shows. Candidate lines are always measured
// whole, never as sums of their pieces, so kerning and shaping count.
import type { CaptionItem, CaptionLine, CaptionMode, CaptionTextStyle, TextMeasurer } from './types';

const FALLBACK_WIDTH_PER_UNIT = 0.6;

/** Measures with one 2D canvas context; without one, estimates 0.6 × font size per code unit. */
export function createCanvasMeasurer(): TextMeasurer {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  } catch {
    context = null;
  }
  let font = '';
  return {
    measureText(text, style) {
      if (text === '') return 0;
      if (!context) return text.length * style.fontSizePx * FALLBACK_WIDTH_PER_UNIT;
      const wanted = `${style.fontWeight} ${style.fontSizePx}px ${style.fontFamily}`;
      if (wanted !== font) {
        context.font = wanted;
        font = wanted;
      }
      return context.measureText(text).width;
    },
  };
}

type Segmenter = { segment(text: string): Iterable<{ segment: string }> };

function segmenter(granularity: 'word' | 'grapheme'): Segmenter | null {
  const Intl_ = globalThis.Intl as { Segmenter?: new (locale?: string, options?: object) => Segmenter };
  return Intl_.Segmenter ? new Intl_.Segmenter(undefined, { granularity }) : null;
}

let words: Segmenter | null | undefined;
let graphemes: Segmenter | null | undefined;

/** Words, runs of white space and punctuation marks; without a segmenter, runs of white space and of the rest. */
function wordPieces(text: string): string[] {
  words ??= segmenter('word');
  if (words) return Array.from(words.segment(text), (piece) => piece.segment);
  return text.match(/\s+|\S+/gu) ?? [];
}

function graphemesOf(text: string): string[] {
  graphemes ??= segmenter('grapheme');
  if (graphemes) return Array.from(graphemes.segment(text), (piece) => piece.segment);
  return Array.from(text);
}

/** Cuts a word that is wider than the line between grapheme clusters; every chunk holds at least one. */
export function breakLongWord(
  word: string,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: CaptionTextStyle,
): string[] {
  const chunks: string[] = [];
  let chunk = '';
  for (const cluster of graphemesOf(word)) {
    if (chunk === '' || measurer.measureText(chunk + cluster, style) <= maxWidthPx) {
      chunk += cluster;
    } else {
      chunks.push(chunk);
      chunk = cluster;
    }
  }
  if (chunk !== '') chunks.push(chunk);
  return chunks;
}

/** The line texts of one text at the given width; at least one line, which may be empty. */
export function wrapCaptionText(
  text: string,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: CaptionTextStyle,
): string[] {
  if (text === '' || maxWidthPx <= 0) return [text];
  const fits = (candidate: string) => measurer.measureText(candidate, style) <= maxWidthPx;
  const lines: string[] = [];
  let current = '';
  const close = () => {
    const finished = current.trimEnd();
    if (finished !== '') lines.push(finished);
    current = '';
  };
  const startWith = (piece: string) => {
    if (fits(piece)) {
      current = piece;
      return;
    }
    const chunks = breakLongWord(piece, maxWidthPx, measurer, style);
    current = chunks.pop() ?? '';
    lines.push(...chunks);
  };
  for (const piece of wordPieces(text)) {
    if (current === '') {
      // White space never begins a line.
      const trimmed = piece.trimStart();
      if (trimmed !== '') startWith(trimmed);
    } else if (fits(current + piece)) {
      current += piece;
    } else {
      close();
      startWith(piece.trimStart());
    }
  }
  close();
  return lines.length > 0 ? lines : [''];
}

export function layoutCaptionItem(
  item: CaptionItem,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: CaptionTextStyle,
): CaptionLine[] {
  return wrapCaptionText(item.text, maxWidthPx, measurer, style).map((text) => ({
    resultId: item.resultId,
    text,
    isPartial: item.isPartial,
    isRtl: item.isRtl,
  }));
}

export interface CaptionLayoutInput {
  items: readonly CaptionItem[];
  maxWidthPx: number;
  maxLines: number;
  mode: CaptionMode;
  measurer: TextMeasurer;
  style: CaptionTextStyle;
}

const lastLines = (lines: CaptionLine[], count: number) => lines.slice(Math.max(0, lines.length - count));

/**
 * The lines to show, top to bottom. The newest result is always shown, cut to
 * its last lines; an earlier one only whole, and the first that does not fit
 * ends the walk back, so only the newest few results are ever measured.
 */
export function layoutCaptionLines({
  items,
  maxWidthPx,
  maxLines,
  mode,
  measurer,
  style,
}: CaptionLayoutInput): CaptionLine[] {
  const newest = items.at(-1);
  if (!newest) return [];
  const newestLines = layoutCaptionItem(newest, maxWidthPx, measurer, style);
  if (mode === 'replace' || newestLines.length >= maxLines) return lastLines(newestLines, maxLines);
  let chosen = newestLines;
  let room = maxLines - newestLines.length;
  for (let index = items.length - 2; index >= 0 && room > 0; index -= 1) {
    const lines = layoutCaptionItem(items[index]!, maxWidthPx, measurer, style);
    if (lines.length > room) break;
    chosen = [...lines, ...chosen];
    room -= lines.length;
  }
  return chosen;
}
