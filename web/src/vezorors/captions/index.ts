// The caption renderer, shared by the overlay window and the browser-source page.
export { CaptionViewport, captionBoxHeight, type CaptionViewportProps } from './CaptionViewport';
export { colorWithOpacity, colorWithOpacity as withOpacity } from './color';
export {
  breakLongWord,
  createCanvasMeasurer,
  createCanvasMeasurer as createTextMeasurer,
  layoutCaptionItem,
  layoutCaptionLines,
  layoutCaptionLines as selectCaptionLines,
  wrapCaptionText,
  type CaptionLayoutInput,
} from './layout';
export { splitScriptureReferences } from './scripture';
export {
  TranslationBuffer,
  isSameResult,
  trimToLimit,
  translationBuffer,
  type TranslateLanguage,
  type TranslationBufferOptions,
} from './translationBuffer';
export {
  captionTypewriter,
  createTypewriter,
  emptyTypewriterSnapshot,
  windowScheduler,
  type CaptionTypewriter,
  type TimerScheduler,
  type TypewriterSnapshot,
  type TypewriterUpdate,
} from './typewriter';
export type {
  CaptionItem,
  CaptionLine,
  CaptionMode,
  CaptionTextStyle,
  ReferenceSegment,
  TextMeasurer,
  TranslationEvent,
} from './types';
