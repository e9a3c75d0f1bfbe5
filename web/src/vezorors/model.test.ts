import { afterEach, describe, expect, it } from 'vitest';
import { feedTranscribeLanguages, type RtlFlaggedLanguage } from '../foundation/rtlLanguages';
import {
  buildComposition,
  buildVezororRecord,
  defaultAppearance,
  defaultCaptionSettings,
  defaultCompositionForType,
  defaultGeometry,
  defaultPositionForType,
  normalizeAppearance,
  normalizeCaptionSettings,
  normalizeCustomText,
  normalizeGeometry,
  normalizeLanguageCode,
  normalizeLanguageList,
  normalizeObsSize,
  placementStyle,
  positionFromPreset,
  resolveCaptionLanguages,
  showsCaptions,
  vezororTypeLabelKey,
  vezororWindowLabel,
  type VezororComposition,
} from './model';

const composition = (fields: Partial<VezororComposition> = {}): VezororComposition => ({
  languages: [],
  showCaptions: false,
  showFlags: false,
  showViewerCount: false,
  showLanguageStats: false,
  showSessionInfo: false,
  showQr: false,
  customText: '',
  ...fields,
});

let stopFeeding: (() => void) | null = null;
const feed = (languages: RtlFlaggedLanguage[]) => {
  stopFeeding?.();
  stopFeeding = feedTranscribeLanguages(() => languages);
};
afterEach(() => {
  stopFeeding?.();
  stopFeeding = null;
});

describe('language codes and lists', () => {
  it.each([
    [' PT-br ', 'pt-br'],
    ['es-419', 'es-419'],
    ['fil', 'fil'],
    ['zh-Hant-TW', null],
    ['e', null],
    ['english', null],
    ['en-', null],
    [42, null],
    [null, null],
  ])('code %j gives %j', (value, expected) => {
    expect(normalizeLanguageCode(value)).toBe(expected);
  });

  it.each([
    [['en', 'EN', 'english'], 'fr', ['en']],
    [['english'], 'fr', ['fr']],
    [['english'], undefined, []],
    [['english'], 'nonsense', []],
    [[' de ', 'pt-BR', 'de', 'pt-br'], undefined, ['de', 'pt-br']],
    ['en', 'fr', ['fr']],
    [undefined, '', []],
  ])('list %j with fallback %j gives %j', (values, fallback, expected) => {
    expect(normalizeLanguageList(values, fallback)).toEqual(expected);
  });
});

describe('custom text', () => {
  const pair = '\u{1F600}';
  it.each([
    ['control characters and blanks go', '\tWelcome\u0007 ', 'Welcome'],
    ['inner controls are removed, not replaced', 'a\u0000b\u001Fc\u007Fd', 'abcd'],
    ['100 letters keep their first 80', 'x'.repeat(100), 'x'.repeat(80)],
    ['a pair ending at unit 80 stays', 'x'.repeat(78) + pair + 'y', 'x'.repeat(78) + pair],
    ['a pair straddling unit 80 is dropped whole', 'x'.repeat(79) + pair, 'x'.repeat(79)],
    ['the cut comes after trimming', '   ' + 'x'.repeat(80), 'x'.repeat(80)],
  ])('%s', (_name, value, expected) => {
    expect(normalizeCustomText(value)).toBe(expected);
  });

  it.each([[undefined], [null], [12], [['text']]])('%j is no text and gives ""', (value) => {
    expect(normalizeCustomText(value)).toBe('');
  });
});

describe('compositions per type', () => {
  it.each([
    ['translation', 'pt-BR', { languages: ['pt-br'], showCaptions: true }],
    ['viewer-count', 'en', { showViewerCount: true }],
    ['flags', 'en', { showFlags: true, showLanguageStats: true }],
    ['session-info', 'en', { showSessionInfo: true }],
    ['qr', 'en', { showQr: true }],
    ['custom-text', 'en', {}],
    ['combo', 'es', { languages: ['es'], showCaptions: true, showViewerCount: true }],
    [
      'composed',
      'es',
      {
        languages: ['es'],
        showCaptions: true,
        showFlags: true,
        showViewerCount: true,
        showLanguageStats: true,
      },
    ],
    ['composed', 'not a code', { showFlags: true, showViewerCount: true, showLanguageStats: true }],
    ['something-new', 'fr', { languages: ['fr'], showCaptions: true }],
    ['translation', 'not a code', { showCaptions: true }],
  ])('%s in %j', (type, language, fields) => {
    const expected = composition(fields);
    expect(defaultCompositionForType(type, language)).toEqual(expected);
    expect(buildComposition(type, language)).toEqual(expected);
  });

  it.each([
    [
      'a partial overlays the default and is normalised',
      'translation',
      'en',
      { showQr: true, languages: ['DE', 'xx-toolongsubtag'], customText: ' hi ' },
      { languages: ['de'], showCaptions: true, showQr: true, customText: 'hi' },
    ],
    [
      'a partial without languages keeps the default list',
      'combo',
      'fr',
      { showViewerCount: false },
      { languages: ['fr'], showCaptions: true },
    ],
    [
      'an empty list given takes the language only as a caption fallback',
      'translation',
      'fr',
      { languages: [] },
      { languages: ['fr'], showCaptions: true },
    ],
    [
      'without captions the given languages stay and get no fallback',
      'qr',
      'fr',
      { languages: ['DE'] },
      { languages: ['de'], showQr: true },
    ],
    [
      'switches are on only when exactly true',
      'flags',
      'en',
      { showFlags: 'yes' as unknown as boolean, showQr: 1 as unknown as boolean },
      { showLanguageStats: true },
    ],
    [
      'a complete partial decides alone, whatever the type',
      'flags',
      'en',
      composition({ languages: ['es'], showCaptions: true, customText: 'x' }),
      { languages: ['es'], showCaptions: true, customText: 'x' },
    ],
  ])('%s', (_name, type, language, partial, fields) => {
    expect(buildComposition(type, language, partial)).toEqual(composition(fields));
  });

  it.each([
    ['custom-text', undefined, false],
    ['combo', undefined, true],
    ['composed', undefined, true],
    ['viewer-count', undefined, false],
    ['qr', composition({ showCaptions: true }), true],
    ['translation', composition(), false],
  ])('showsCaptions of %s with %j is %s', (type, given, expected) => {
    expect(showsCaptions(type, given)).toBe(expected);
  });
});

describe('caption languages', () => {
  it.each([
    [
      'an empty list with captions on resolves to the language',
      composition({ showCaptions: true }),
      'PT-br',
      ['pt-br'],
    ],
    [
      'the list wins over the language',
      composition({ showCaptions: true, languages: ['es', 'de'] }),
      'fr',
      ['es', 'de'],
    ],
    ['captions off give none whatever the list', composition({ languages: ['es'] }), 'es', []],
    ['a language that is no code gives none', composition({ showCaptions: true }), 'nonsense', []],
    ['the language defaults to en', composition({ showCaptions: true }), undefined, ['en']],
  ])('%s', (_name, given, language, expected) => {
    expect(resolveCaptionLanguages(given, language)).toEqual(expected);
  });

  it('hands out a copy, so a caller cannot change the composition', () => {
    const source = composition({ showCaptions: true, languages: ['es'] });
    resolveCaptionLanguages(source).push('de');
    expect(source.languages).toEqual(['es']);
  });
});

describe('geometry and browser-source size', () => {
  it.each([
    [
      { width: 100, height: 5000 },
      { width: 320, height: 2160 },
    ],
    [{ width: 1000.5 }, { width: 1001, height: 360 }],
    [
      { width: 1000.49, height: 200.5 },
      { width: 1000, height: 201 },
    ],
    [undefined, { width: 1280, height: 360 }],
    [
      { width: null, height: null },
      { width: 1280, height: 360 },
    ],
    [{ width: 'wide' }, { width: 320, height: 360 }],
    [
      { width: ' 800 ', height: '300.5' },
      { width: 800, height: 301 },
    ],
    [
      { width: '', height: true },
      { width: 320, height: 160 },
    ],
    [
      { width: Number.NaN, height: Number.POSITIVE_INFINITY },
      { width: 320, height: 160 },
    ],
  ])('geometry %j gives %j', (partial, expected) => {
    expect(normalizeGeometry(partial as never)).toEqual(expected);
  });

  it.each([
    [composition({ showQr: true, showFlags: true }), { width: 480, height: 480 }],
    [composition({ showFlags: true }), { width: 1280, height: 720 }],
    [composition({ showLanguageStats: true }), { width: 1280, height: 720 }],
    [composition({ showCaptions: true }), { width: 1280, height: 360 }],
  ])('default geometry of %j is %j', (given, expected) => {
    expect(defaultGeometry(given)).toEqual(expected);
  });

  it.each([
    ['a fixed preset forces its size', { preset: '720p', width: 10 }, undefined, ['720p', 1280, 720]],
    ['vertical', { preset: 'vertical', width: 5, height: 5 }, undefined, ['vertical', 1080, 1920]],
    ['custom without numbers', { preset: 'custom' }, undefined, ['custom', 1280, 360]],
    [
      'custom below the bounds',
      { preset: 'custom', width: 100, height: 100 },
      undefined,
      ['custom', 320, 160],
    ],
    [
      'custom within the bounds',
      { preset: 'custom', width: '640', height: 480.5 },
      undefined,
      ['custom', 640, 481],
    ],
    ['no size with a QR code', undefined, composition({ showQr: true }), ['square', 720, 720]],
    ['no size with flags', undefined, composition({ showFlags: true }), ['1080p', 1920, 1080]],
    [
      'viewers per language without flags',
      undefined,
      composition({ showLanguageStats: true }),
      ['caption', 1920, 280],
    ],
    [
      'an unknown preset is chosen again',
      { preset: '4k', width: 3840 },
      composition(),
      ['caption', 1920, 280],
    ],
  ])('%s', (_name, size, given, [preset, width, height]) => {
    expect(normalizeObsSize(size as never, given)).toEqual({ preset, width, height });
  });
});

describe('appearance and caption settings', () => {
  it.each([
    ['fontSizePx', 200, 96],
    ['fontSizePx', 5, 14],
    ['maxLines', 0, 1],
    ['maxLines', 9, 5],
    ['maxLines', 2.5, 2.5],
    ['clearAfterSilenceMs', 1000, 15000],
    ['clearAfterSilenceMs', 3_600_000, 600000],
    ['backgroundOpacity', -0.5, 0],
    ['backgroundOpacity', 1.5, 1],
    ['subLabelFontSizePx', 60, 48],
    ['subLabelFontSizePx', 4, 10],
    ['fontSizePx', '50', 42],
    ['maxLines', Number.NaN, 2],
    ['backgroundOpacity', true, 0.88],
    ['mode', 'typewriter', 'scrolling'],
    ['mode', 'replace', 'replace'],
    ['weight', 'bold', 'bold'],
    ['textColor', null, '#111111'],
  ])('%s given %j becomes %j', (field, value, expected) => {
    const appearance = normalizeAppearance({ [field]: value } as never);
    expect(appearance).toEqual({ ...defaultAppearance, [field]: expected });
  });

  it('comes out with its fifteen fields only, in their order', () => {
    const appearance = normalizeAppearance({ fontSizePx: 30, extra: 1 } as never);
    expect(Object.keys(appearance)).toEqual(Object.keys(defaultAppearance));
    expect(Object.keys(appearance)).toHaveLength(15);
    expect(normalizeAppearance()).toEqual(defaultAppearance);
  });

  it('takes the appearance defaults from the caption settings', () => {
    expect(defaultAppearance).toMatchObject({
      fontSizePx: defaultCaptionSettings.fontSizePx,
      weight: defaultCaptionSettings.fontWeight,
      backgroundOpacity: 0.88,
      mode: defaultCaptionSettings.displayMode,
      clearAfterSilenceMs: defaultCaptionSettings.clearAfterSilenceMs,
      subLabelColor: defaultCaptionSettings.subLabelColor,
    });
  });

  it.each([
    ['only an unknown display mode gives the defaults', { displayMode: 'marquee' }, {}],
    [
      'given fields replace the defaults, unclamped',
      { fontSizePx: 300, maxLines: 9 },
      { fontSizePx: 300, maxLines: 9 },
    ],
    ['absent and null fields keep the defaults', { fontFamily: undefined, language: null }, {}],
    [
      'replace is kept',
      { displayMode: 'replace', language: 'ar' },
      { displayMode: 'replace', language: 'ar' },
    ],
  ])('caption settings: %s', (_name, partial, changed) => {
    const settings = normalizeCaptionSettings(partial as never);
    expect(settings).toEqual({ ...defaultCaptionSettings, ...changed });
    expect(Object.keys(settings)).toEqual(Object.keys(defaultCaptionSettings));
  });
});

describe('positions and labels', () => {
  it.each([
    ['translation', 'bottom-left', 80, 'bottom'],
    ['viewer-count', 'top-right', 80, 'top'],
    ['flags', 'top-left', 80, 'top'],
    ['session-info', 'top-left', 160, 'top'],
    ['anything', 'bottom-left', 80, 'bottom'],
  ])('default position of %s', (type, preset, y, verticalAnchor) => {
    expect(defaultPositionForType(type)).toEqual({ preset, x: 80, y, verticalAnchor });
  });

  it.each([
    ['top-right', { preset: 'top-right', x: 80, y: 80, verticalAnchor: 'top' }],
    ['bottom-right', { preset: 'bottom-right', x: 80, y: 80, verticalAnchor: 'bottom' }],
    ['custom', { preset: 'custom', x: 80, y: 80, verticalAnchor: 'bottom' }],
  ] as const)('position from preset %s', (preset, expected) => {
    expect(positionFromPreset(preset)).toEqual(expected);
  });

  it.each([
    ['top-left', { top: 20, left: 10 }],
    ['top-right', { top: 20, right: 10 }],
    ['bottom-right', { bottom: 20, right: 10 }],
    ['bottom-left', { bottom: 20, left: 10 }],
    ['custom', { bottom: 20, left: 10 }],
  ] as const)('placement of %s ignores the anchor', (preset, expected) => {
    expect(placementStyle({ preset, x: 10, y: 20, verticalAnchor: 'top' })).toEqual({
      position: 'absolute',
      ...expected,
    });
  });

  it.each([
    ['viewer-count', 'vezoror.types.viewerCount'],
    ['session-info', 'vezoror.types.sessionInfo'],
    ['custom-text', 'vezoror.types.customText'],
    ['translation', 'vezoror.types.translation'],
    ['composed', 'vezoror.types.composed'],
  ])('label key of %s', (type, key) => {
    expect(vezororTypeLabelKey(type)).toBe(key);
  });

  it('labels the window of overlay o1 of session s1 ov-s1-o1', () => {
    expect(vezororWindowLabel('s1', 'o1')).toBe('ov-s1-o1');
  });
});

describe('buildVezororRecord', () => {
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it('creates a record with a fresh id and the defaults', () => {
    const first = buildVezororRecord({ sessionId: 's1', language: '' });
    const second = buildVezororRecord({ sessionId: 's1' });
    expect(first.vezororId).toMatch(UUID);
    expect(second.vezororId).not.toBe(first.vezororId);
    expect(first).toMatchObject({
      type: 'translation',
      language: 'en',
      locked: true,
      demo: false,
      windowPosition: null,
    });
    expect(first.composition).toEqual(composition({ languages: ['en'], showCaptions: true }));
    expect(first.geometry).toEqual({ width: 1280, height: 360 });
    expect(first.obsSize).toEqual({ preset: 'caption', width: 1920, height: 280 });
    expect('stats' in first).toBe(false);
  });

  it.each([
    ['qr', { width: 480, height: 480 }, { preset: 'square', width: 720, height: 720 }],
    ['flags', { width: 1280, height: 720 }, { preset: '1080p', width: 1920, height: 1080 }],
    ['viewer-count', { width: 1280, height: 360 }, { preset: 'caption', width: 1920, height: 280 }],
  ])('a new %s overlay gets the sizes of its composition', (type, geometry, obsSize) => {
    const record = buildVezororRecord({ sessionId: 's1', type });
    expect(record.geometry).toEqual(geometry);
    expect(record.obsSize).toEqual(obsSize);
    expect(record.position).toEqual(defaultPositionForType(type));
  });

  const existing = () =>
    buildVezororRecord({
      vezororId: 'o1',
      sessionId: 's1',
      type: 'translation',
      language: 'pt-BR',
      appearance: { fontSizePx: 30, textColor: '#fff' },
      position: { preset: 'top-right', x: 12 },
      geometry: { width: 900, height: 300 },
      obsSize: { preset: 'custom', width: 1000, height: 400 },
      locked: false,
      demo: true,
      stats: {
        viewerCount: 3,
        sessionName: 'Sunday',
        joinUrl: 'https://j/1',
        qrDataUrl: null,
        languages: [],
      },
      windowPosition: { x: 5, y: 6 },
    });

  it.each([
    ['only a language keeps the caption languages', { language: 'es' }, { language: 'es' }],
    ['an empty language keeps the old one', { language: '' }, {}],
    ['windowPosition null clears it', { windowPosition: null }, { windowPosition: null }],
    ['windowPosition absent keeps it', { locked: true }, { locked: true }],
    [
      'a new windowPosition replaces it',
      { windowPosition: { x: -4, y: 9 } },
      { windowPosition: { x: -4, y: 9 } },
    ],
    ['locked and demo false are taken', { locked: false, demo: false }, { demo: false }],
  ])('update: %s', (_name, patch, changed) => {
    const before = existing();
    const after = buildVezororRecord({ sessionId: 's1', ...patch }, before);
    expect(after).toEqual({ ...before, ...changed });
  });

  it('update: only fontSizePx keeps the other appearance fields', () => {
    const after = buildVezororRecord({ sessionId: 's1', appearance: { fontSizePx: 200 } }, existing());
    expect(after.appearance).toEqual({ ...defaultAppearance, fontSizePx: 96, textColor: '#fff' });
  });

  it('update: a type change keeps the composition and the position', () => {
    const before = existing();
    const after = buildVezororRecord({ sessionId: 's1', type: 'flags' }, before);
    expect(after.type).toBe('flags');
    expect(after.composition).toEqual(before.composition);
    expect(after.position).toEqual({ preset: 'top-right', x: 12, y: 80, verticalAnchor: 'bottom' });
  });

  it('update: a partial composition goes over the existing one', () => {
    const after = buildVezororRecord({ sessionId: 's1', composition: { showQr: true } }, existing());
    expect(after.composition).toEqual(
      composition({ languages: ['pt-br'], showCaptions: true, showQr: true }),
    );
    // The browser-source size is custom, so a QR code does not change it.
    expect(after.obsSize).toEqual({ preset: 'custom', width: 1000, height: 400 });
  });

  it('update: a geometry is taken whole, never merged', () => {
    const after = buildVezororRecord({ sessionId: 's1', geometry: { width: 700 } }, existing());
    expect(after.geometry).toEqual({ width: 700, height: 360 });
  });

  it('update: a fixed preset forces its size over the given numbers', () => {
    const after = buildVezororRecord(
      { sessionId: 's1', obsSize: { preset: 'vertical', width: 10 } },
      existing(),
    );
    expect(after.obsSize).toEqual({ preset: 'vertical', width: 1080, height: 1920 });
  });

  it('reads the right-to-left list afresh at every build', () => {
    const languages: RtlFlaggedLanguage[] = [];
    feed(languages);
    const before = buildVezororRecord({ sessionId: 's1' });
    expect(before.rtlLanguages).toEqual([]);
    languages.push(
      { code: 'he', rtl: true },
      { code: 'en', rtl: false },
      { code: 'ar', rtl: true },
      { code: 'fa' },
    );
    expect(buildVezororRecord({ sessionId: 's1' }, before).rtlLanguages).toEqual(['he', 'ar']);
    expect(before.rtlLanguages).toEqual([]);
  });

  it('writes one golden JSON text, parts in their field order', () => {
    feed([{ code: 'ar', rtl: true }]);
    const record = buildVezororRecord({
      windowPosition: { x: 10, y: 20 },
      stats: { viewerCount: 2, sessionName: 'S', joinUrl: 'u', qrDataUrl: null, languages: [] },
      demo: true,
      locked: false,
      obsSize: { preset: 'square' },
      geometry: { height: 400, width: 800 },
      composition: { customText: 'Hi', showFlags: true },
      position: { y: 40, preset: 'top-left' },
      appearance: { mode: 'replace', fontSizePx: 50 },
      language: 'es',
      type: 'combo',
      sessionId: 's1',
      vezororId: 'o1',
    });
    expect(JSON.stringify(record)).toBe(
      '{"vezororId":"o1","sessionId":"s1","type":"combo","language":"es",' +
        '"appearance":{"fontSizePx":50,"weight":600,"lineHeight":1.2,"textColor":"#111111",' +
        '"backgroundColor":"#F5F5F0","backgroundOpacity":0.88,"maxLines":2,"mode":"replace",' +
        '"clearAfterSilenceMs":90000,"subLabelText":"","subLabelColor":"#F5F5F0","subLabelItalic":true,' +
        '"subLabelFontSizePx":18,"highlightCorrections":true,"fullWidthBackground":true},' +
        '"position":{"preset":"top-left","x":80,"y":40,"verticalAnchor":"bottom"},' +
        '"composition":{"languages":["es"],"showCaptions":true,"showFlags":true,"showViewerCount":true,' +
        '"showLanguageStats":false,"showSessionInfo":false,"showQr":false,"customText":"Hi"},' +
        '"geometry":{"width":800,"height":400},"obsSize":{"preset":"square","width":720,"height":720},' +
        '"rtlLanguages":["ar"],"locked":false,"demo":true,' +
        '"stats":{"viewerCount":2,"sessionName":"S","joinUrl":"u","qrDataUrl":null,"languages":[]},' +
        '"windowPosition":{"x":10,"y":20}}',
    );
    expect(encodeURIComponent(JSON.stringify(record.appearance))).toMatch(/^%7B%22fontSizePx%22%3A/);
  });
});
