// What one overlay is, the same in every window: the record and its parts,
// their defaults per type, and the normalisers every record and saved layout
// passes through. Pure functions and constant tables; nothing is kept between
// calls. Records travel as JSON (window query, config events, streaming
// frames), so every builder writes its fields in one fixed order.
import { rtlTranscribeLanguageCodes } from '../foundation/rtlLanguages';

// ---------------------------------------------------------------- types

export const vezororTypes = [
  'translation',
  'viewer-count',
  'flags',
  'session-info',
  'qr',
  'custom-text',
  'combo',
  'composed',
] as const;

export type KnownVezororType = (typeof vezororTypes)[number];

/** The types the host can add; "combo" and "composed" only arrive in older records and layouts. */
export const addableVezororTypes: readonly KnownVezororType[] = vezororTypes.slice(0, 6);

export type CaptionDisplayMode = 'scrolling' | 'replace';

export interface CaptionSettings {
  language: string;
  fontFamily: string;
  fontSizePx: number;
  fontWeight: number;
  lineHeight: number;
  textColor: string;
  backgroundColor: string;
  backgroundOpacityPercent: number;
  displayMode: CaptionDisplayMode;
  maxLines: number;
  clearAfterSilenceMs: number;
  subLabelText: string;
  subLabelColor: string;
  subLabelItalic: boolean;
  subLabelFontSizePx: number;
  highlightCorrections: boolean;
  fullWidthBackground: boolean;
}

export interface VezororAppearance {
  fontSizePx: number;
  weight: number;
  lineHeight: number;
  textColor: string;
  backgroundColor: string;
  backgroundOpacity: number;
  maxLines: number;
  mode: CaptionDisplayMode;
  clearAfterSilenceMs: number;
  subLabelText: string;
  subLabelColor: string;
  subLabelItalic: boolean;
  subLabelFontSizePx: number;
  highlightCorrections: boolean;
  fullWidthBackground: boolean;
}

export type PlacementPreset = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';
export type VezororPositionPreset = PlacementPreset | 'custom';
export type VerticalAnchor = 'top' | 'bottom';

export interface VezororPosition {
  preset: VezororPositionPreset;
  x: number;
  y: number;
  verticalAnchor: VerticalAnchor;
}

export interface VezororComposition {
  languages: string[];
  showCaptions: boolean;
  showFlags: boolean;
  showViewerCount: boolean;
  showLanguageStats: boolean;
  showSessionInfo: boolean;
  showQr: boolean;
  customText: string;
}

export interface VezororGeometry {
  width: number;
  height: number;
}

export type FixedObsSizePreset = 'caption' | 'square' | '720p' | '1080p' | 'vertical';
export type ObsSizePreset = FixedObsSizePreset | 'custom';

export interface ObsSize {
  preset: ObsSizePreset;
  width: number;
  height: number;
}

export interface VezororStatsLanguage {
  code: string;
  flag: string | null;
  count: number;
}

export interface VezororStats {
  viewerCount: number;
  sessionName: string;
  joinUrl: string;
  qrDataUrl: string | null;
  languages: VezororStatsLanguage[];
}

export interface WindowPosition {
  x: number;
  y: number;
}

export interface VezororRecord {
  vezororId: string;
  sessionId: string;
  type: string;
  language: string;
  appearance: VezororAppearance;
  position: VezororPosition;
  composition: VezororComposition;
  geometry: VezororGeometry;
  obsSize: ObsSize;
  rtlLanguages: string[];
  locked: boolean;
  demo: boolean;
  stats?: VezororStats;
  windowPosition: WindowPosition | null;
}

/** A part in which any field may be absent; null counts as absent. */
export type PartialOf<T> = { [K in keyof T]?: T[K] | null };

/** What the record builder takes: any field may be absent except the session. */
export interface VezororRecordInput {
  sessionId: string;
  vezororId?: string | null;
  type?: string | null;
  language?: string | null;
  appearance?: PartialOf<VezororAppearance> | null;
  position?: PartialOf<VezororPosition> | null;
  composition?: PartialOf<VezororComposition> | null;
  geometry?: PartialOf<VezororGeometry> | null;
  obsSize?: PartialOf<ObsSize> | null;
  locked?: boolean | null;
  demo?: boolean | null;
  stats?: VezororStats | null;
  windowPosition?: WindowPosition | null;
}

// ---------------------------------------------------------------- constant tables

export const defaultCaptionSettings: Readonly<CaptionSettings> = Object.freeze({
  language: 'en',
  fontFamily: 'Inter, "Segoe UI", sans-serif',
  fontSizePx: 42,
  fontWeight: 600,
  lineHeight: 1.2,
  textColor: '#111111',
  backgroundColor: '#F5F5F0',
  backgroundOpacityPercent: 88,
  displayMode: 'scrolling',
  maxLines: 2,
  clearAfterSilenceMs: 90000,
  subLabelText: '',
  subLabelColor: '#F5F5F0',
  subLabelItalic: true,
  subLabelFontSizePx: 18,
  highlightCorrections: true,
  fullWidthBackground: true,
});

export const defaultAppearance: Readonly<VezororAppearance> = Object.freeze({
  fontSizePx: defaultCaptionSettings.fontSizePx,
  weight: defaultCaptionSettings.fontWeight,
  lineHeight: defaultCaptionSettings.lineHeight,
  textColor: defaultCaptionSettings.textColor,
  backgroundColor: defaultCaptionSettings.backgroundColor,
  backgroundOpacity: defaultCaptionSettings.backgroundOpacityPercent / 100,
  maxLines: defaultCaptionSettings.maxLines,
  mode: defaultCaptionSettings.displayMode,
  clearAfterSilenceMs: defaultCaptionSettings.clearAfterSilenceMs,
  subLabelText: defaultCaptionSettings.subLabelText,
  subLabelColor: defaultCaptionSettings.subLabelColor,
  subLabelItalic: defaultCaptionSettings.subLabelItalic,
  subLabelFontSizePx: defaultCaptionSettings.subLabelFontSizePx,
  highlightCorrections: defaultCaptionSettings.highlightCorrections,
  fullWidthBackground: defaultCaptionSettings.fullWidthBackground,
});

/** The presets the host can choose; "custom" comes only from a dragged or stored position. */
export const placementPresets: readonly PlacementPreset[] = [
  'top-left',
  'top-right',
  'bottom-left',
  'bottom-right',
];

export const vezororGeometryBounds = Object.freeze({
  minWidth: 320,
  maxWidth: 3840,
  minHeight: 160,
  maxHeight: 2160,
  defaultWidth: 1280,
  defaultHeight: 360,
});

/** The browser-source sizes with a fixed size, in the order they are offered. */
export const obsSizePresets: Readonly<Record<FixedObsSizePreset, Readonly<VezororGeometry>>> = Object.freeze({
  caption: Object.freeze({ width: 1920, height: 280 }),
  square: Object.freeze({ width: 720, height: 720 }),
  '720p': Object.freeze({ width: 1280, height: 720 }),
  '1080p': Object.freeze({ width: 1920, height: 1080 }),
  vertical: Object.freeze({ width: 1080, height: 1920 }),
});

/** Every browser-source preset, "custom" last. */
export const obsSizePresetNames: readonly ObsSizePreset[] = [
  ...(Object.keys(obsSizePresets) as FixedObsSizePreset[]),
  'custom',
];

const appearanceClamps: Partial<Record<keyof VezororAppearance, readonly [number, number]>> = {
  fontSizePx: [14, 96],
  backgroundOpacity: [0, 1],
  maxLines: [1, 5],
  clearAfterSilenceMs: [15000, 600000],
  subLabelFontSizePx: [10, 48],
};

const LANGUAGE_CODE = /^[a-z]{2,3}(?:-[a-z0-9]{2,8})?$/;
const CUSTOM_TEXT_LIMIT = 80;
const CAPTION_TYPES: readonly string[] = ['translation', 'combo', 'composed'];

// ---------------------------------------------------------------- helpers

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === 'object' && value !== null;

/** Present and not null. */
const gives = (value: unknown): boolean => value !== undefined && value !== null;

/** `base` with every field that `over` gives put in its place. */
function overlay(base: unknown, over: unknown): Loose {
  const result: Loose = isObject(base) ? { ...base } : {};
  if (isObject(over)) {
    for (const [key, value] of Object.entries(over)) if (gives(value)) result[key] = value;
  }
  return result;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

const toDisplayMode = (value: unknown): CaptionDisplayMode => (value === 'replace' ? 'replace' : 'scrolling');

// ---------------------------------------------------------------- languages

/** The trimmed, lower-cased code, or null when the value is no language code. */
export function normalizeLanguageCode(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const code = value.trim().toLowerCase();
  return LANGUAGE_CODE.test(code) ? code : null;
}

/** Codes in first-seen order without repeats; the fallback alone when none is left. */
export function normalizeLanguageList(values: unknown, fallback?: string | null): string[] {
  const result: string[] = [];
  if (Array.isArray(values)) {
    for (const value of values) {
      const code = normalizeLanguageCode(value);
      if (code !== null && !result.includes(code)) result.push(code);
    }
  }
  if (result.length === 0 && typeof fallback === 'string' && fallback !== '') {
    const code = normalizeLanguageCode(fallback);
    if (code !== null) result.push(code);
  }
  return result;
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** Without control characters, trimmed, at most 80 UTF-16 units; a pair that would straddle the cut is dropped whole. */
export function normalizeCustomText(value: unknown): string {
  if (typeof value !== 'string') return '';
  let cleaned = '';
  for (let i = 0; i < value.length; i += 1) {
    const unit = value.charCodeAt(i);
    if (unit > 0x1f && unit !== 0x7f) cleaned += value[i];
  }
  const text = cleaned.trim();
  if (text.length <= CUSTOM_TEXT_LIMIT) return text;
  const straddles =
    isHighSurrogate(text.charCodeAt(CUSTOM_TEXT_LIMIT - 1)) &&
    isLowSurrogate(text.charCodeAt(CUSTOM_TEXT_LIMIT));
  return text.slice(0, straddles ? CUSTOM_TEXT_LIMIT - 1 : CUSTOM_TEXT_LIMIT);
}

// ---------------------------------------------------------------- composition

const emptyComposition = (): VezororComposition => ({
  languages: [],
  showCaptions: false,
  showFlags: false,
  showViewerCount: false,
  showLanguageStats: false,
  showSessionInfo: false,
  showQr: false,
  customText: '',
});

export function defaultCompositionForType(type: string, language: string): VezororComposition {
  const languages = normalizeLanguageList([language], language);
  const composition = emptyComposition();
  switch (type) {
    case 'qr':
      composition.showQr = true;
      break;
    case 'viewer-count':
      composition.showViewerCount = true;
      break;
    case 'flags':
      composition.showFlags = true;
      composition.showLanguageStats = true;
      break;
    case 'session-info':
      composition.showSessionInfo = true;
      break;
    case 'custom-text':
      break;
    case 'combo':
      composition.languages = languages;
      composition.showCaptions = true;
      composition.showViewerCount = true;
      break;
    case 'composed':
      composition.languages = languages;
      composition.showCaptions = languages.length > 0;
      composition.showFlags = true;
      composition.showViewerCount = true;
      composition.showLanguageStats = true;
      break;
    default:
      composition.languages = languages;
      composition.showCaptions = true;
  }
  return composition;
}

function normalizeComposition(source: Loose, language: string): VezororComposition {
  const showCaptions = source.showCaptions === true;
  return {
    languages: normalizeLanguageList(source.languages, showCaptions ? language : undefined),
    showCaptions,
    showFlags: source.showFlags === true,
    showViewerCount: source.showViewerCount === true,
    showLanguageStats: source.showLanguageStats === true,
    showSessionInfo: source.showSessionInfo === true,
    showQr: source.showQr === true,
    customText: normalizeCustomText(source.customText),
  };
}

/**
 * The type's default composition, or that default overlaid by the partial and
 * normalised. A partial that gives every field decides the result alone, so an
 * existing record keeps its composition through a change of type.
 */
export function buildComposition(
  type: string,
  language: string,
  partial?: PartialOf<VezororComposition> | null,
): VezororComposition {
  const defaults = defaultCompositionForType(type, language);
  if (!isObject(partial)) return defaults;
  return normalizeComposition(overlay(defaults, partial), language);
}

/** The caption languages an overlay needs: none unless it shows captions, else its list or its own language. */
export function resolveCaptionLanguages(composition: VezororComposition, language = 'en'): string[] {
  if (composition?.showCaptions !== true) return [];
  if (composition.languages.length > 0) return [...composition.languages];
  const code = normalizeLanguageCode(language);
  return code === null ? [] : [code];
}

export function showsCaptions(type: string, composition?: VezororComposition | null): boolean {
  if (isObject(composition)) return composition.showCaptions === true;
  return CAPTION_TYPES.includes(type);
}

// ---------------------------------------------------------------- geometry and browser-source size

function geometryValue(value: unknown, fallback: number, low: number, high: number): number {
  let number: number;
  if (!gives(value)) number = fallback;
  else if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && value.trim() !== '') number = Number(value);
  else number = Number.NaN;
  const rounded = Math.round(number);
  return Number.isFinite(rounded) ? clamp(rounded, low, high) : low;
}

export function normalizeGeometry(partial?: PartialOf<VezororGeometry> | null): VezororGeometry {
  const source = isObject(partial) ? partial : {};
  const b = vezororGeometryBounds;
  return {
    width: geometryValue(source.width, b.defaultWidth, b.minWidth, b.maxWidth),
    height: geometryValue(source.height, b.defaultHeight, b.minHeight, b.maxHeight),
  };
}

export function defaultGeometry(composition: VezororComposition): VezororGeometry {
  if (composition.showQr) return { width: 480, height: 480 };
  if (composition.showFlags || composition.showLanguageStats) return { width: 1280, height: 720 };
  return { width: vezororGeometryBounds.defaultWidth, height: vezororGeometryBounds.defaultHeight };
}

const isObsSizePreset = (value: unknown): value is ObsSizePreset =>
  typeof value === 'string' && (obsSizePresetNames as readonly string[]).includes(value);

/** A fixed preset forces its own size; "custom" keeps the given size within the window bounds. */
export function normalizeObsSize(
  partial?: PartialOf<ObsSize> | null,
  composition?: VezororComposition | null,
): ObsSize {
  const source = isObject(partial) ? partial : {};
  let preset: ObsSizePreset;
  if (isObsSizePreset(source.preset)) preset = source.preset;
  else if (composition?.showQr === true) preset = 'square';
  else if (composition?.showFlags === true) preset = '1080p';
  else preset = 'caption';
  const size = preset === 'custom' ? normalizeGeometry(source) : obsSizePresets[preset];
  return { preset, width: size.width, height: size.height };
}

// ---------------------------------------------------------------- position

const corner = (preset: VezororPositionPreset, y = 80): VezororPosition => ({
  preset,
  x: 80,
  y,
  verticalAnchor: preset.startsWith('top') ? 'top' : 'bottom',
});

export function defaultPositionForType(type: string): VezororPosition {
  switch (type) {
    case 'viewer-count':
      return corner('top-right');
    case 'flags':
      return corner('top-left');
    case 'session-info':
      return corner('top-left', 160);
    default:
      return corner('bottom-left');
  }
}

/** The whole position for a chosen preset: offsets go back to 80 and 80. */
export function positionFromPreset(preset: VezororPositionPreset): VezororPosition {
  return corner(preset);
}

export interface PlacementStyle {
  position: 'absolute';
  top?: number;
  right?: number;
  bottom?: number;
  left?: number;
}

/** Where the content box sits in its window; the vertical anchor plays no part. */
export function placementStyle(position: VezororPosition): PlacementStyle {
  const { x, y } = position;
  switch (position.preset) {
    case 'top-left':
      return { position: 'absolute', top: y, left: x };
    case 'top-right':
      return { position: 'absolute', top: y, right: x };
    case 'bottom-right':
      return { position: 'absolute', bottom: y, right: x };
    default:
      return { position: 'absolute', bottom: y, left: x };
  }
}

// ---------------------------------------------------------------- appearance and caption settings

/** A complete appearance: given fields over the defaults, then the clamps. A clamped field that is no number takes its default. */
export function normalizeAppearance(partial?: PartialOf<VezororAppearance> | null): VezororAppearance {
  const merged = overlay(defaultAppearance, partial);
  const result = {} as Loose;
  for (const key of Object.keys(defaultAppearance) as (keyof VezororAppearance)[]) {
    const bounds = appearanceClamps[key];
    const value = merged[key];
    if (bounds) {
      result[key] =
        typeof value === 'number' && !Number.isNaN(value)
          ? clamp(value, bounds[0], bounds[1])
          : defaultAppearance[key];
    } else {
      result[key] = value;
    }
  }
  result.mode = toDisplayMode(result.mode);
  return result as unknown as VezororAppearance;
}

/** Given fields over the defaults; only the display mode is checked, nothing is clamped. */
export function normalizeCaptionSettings(partial?: PartialOf<CaptionSettings> | null): CaptionSettings {
  const merged = overlay(defaultCaptionSettings, partial);
  const result = {} as Loose;
  for (const key of Object.keys(defaultCaptionSettings)) result[key] = merged[key];
  result.displayMode = toDisplayMode(result.displayMode);
  return result as unknown as CaptionSettings;
}

// ---------------------------------------------------------------- labels

export function vezororTypeLabelKey(type: string): string {
  switch (type) {
    case 'viewer-count':
      return 'vezoror.types.viewerCount';
    case 'session-info':
      return 'vezoror.types.sessionInfo';
    case 'custom-text':
      return 'vezoror.types.customText';
    default:
      return `vezoror.types.${type}`;
  }
}

/** Names the overlay's desktop window and addresses its events; leftovers are found by the "ov-" prefix. */
export const vezororWindowLabel = (sessionId: string, vezororId: string): string =>
  `ov-${sessionId}-${vezororId}`;

// ---------------------------------------------------------------- the record

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

function pickPosition(source: Loose): VezororPosition {
  return {
    preset: source.preset as VezororPositionPreset,
    x: source.x as number,
    y: source.y as number,
    verticalAnchor: source.verticalAnchor as VerticalAnchor,
  };
}

/**
 * Creates a record from the input, or, given the existing record, the updated
 * one. Every part is normalised. `windowPosition` is the input's whenever the
 * input carries it, so null clears a stored position.
 */
export function buildVezororRecord(
  input: VezororRecordInput,
  existing?: VezororRecord | null,
): VezororRecord {
  const type = gives(input.type) ? (input.type as string) : (existing?.type ?? 'translation');
  const language = nonEmptyText(input.language)
    ? input.language
    : nonEmptyText(existing?.language)
      ? existing.language
      : 'en';
  const composition = buildComposition(type, language, overlay(existing?.composition, input.composition));
  const geometrySource = gives(input.geometry) ? input.geometry : existing?.geometry;
  const geometry = gives(geometrySource) ? normalizeGeometry(geometrySource) : defaultGeometry(composition);

  const record: Omit<VezororRecord, 'stats' | 'windowPosition'> = {
    vezororId: gives(input.vezororId)
      ? (input.vezororId as string)
      : (existing?.vezororId ?? globalThis.crypto.randomUUID()),
    sessionId: gives(input.sessionId) ? input.sessionId : (existing?.sessionId ?? ''),
    type,
    language,
    appearance: normalizeAppearance(overlay(existing?.appearance, input.appearance)),
    position: pickPosition(
      overlay(overlay(defaultPositionForType(type), existing?.position), input.position),
    ),
    composition,
    geometry,
    obsSize: normalizeObsSize(gives(input.obsSize) ? input.obsSize : existing?.obsSize, composition),
    rtlLanguages: rtlTranscribeLanguageCodes(),
    locked: input.locked ?? existing?.locked ?? true,
    demo: input.demo ?? existing?.demo ?? false,
  };
  const stats = input.stats ?? existing?.stats;
  const moved = input.windowPosition !== undefined ? input.windowPosition : existing?.windowPosition;
  const windowPosition = isObject(moved) ? { x: moved.x, y: moved.y } : null;
  // Spread in this order, so the JSON keeps the record's field order.
  return { ...record, ...(stats ? { stats } : {}), windowPosition };
}

// ---------------------------------------------------------------- the same operations under their other names

export const resolveCaptionSettings = normalizeCaptionSettings;
export const captionLanguagesOf = resolveCaptionLanguages;
export const isCaptionVezoror = showsCaptions;
export const defaultPositionFor = defaultPositionForType;
