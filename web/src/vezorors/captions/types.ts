// The records the caption renderer passes between its pieces.

/** One translation update as the service delivers it; keys beyond these ride along unread. */
export interface TranslationEvent {
  sessionId?: string;
  originalText?: string;
  translatedText: string;
  sourceLanguage?: string | null;
  targetLanguage?: string | null;
  language?: string | null;
  isPartial: boolean;
  resultId: string;
  timestamp?: number | string | null;
  [more: string]: unknown;
}

export interface CaptionTextStyle {
  fontFamily: string;
  fontSizePx: number;
  fontWeight: number;
  /** Carried for the viewport; measuring does not use it. */
  lineHeight: number;
}

export interface TextMeasurer {
  /** Width in CSS pixels of the text set on one line in the style; an empty text measures 0. */
  measureText(text: string, style: CaptionTextStyle): number;
}

/** One result to lay out, holding what is to be shown of it now. */
export interface CaptionItem {
  resultId: string;
  text: string;
  isPartial: boolean;
  isRtl: boolean;
}

/** One laid-out line; all but the text are its result's. */
export type CaptionLine = CaptionItem;

export interface ReferenceSegment {
  text: string;
  isReference: boolean;
}

export type CaptionMode = 'scrolling' | 'replace';

/** Primary subtag of a language code: the part before the first "-", lower-cased. */
export const primarySubtag = (code: string): string => code.split('-', 1)[0]!.toLowerCase();
