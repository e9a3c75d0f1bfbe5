// Rules that every further string table keeps, checked against the English
// table and the texts fixed for all or for one language. Used by the table
// tests; nothing at run time reads this module.
import type { StringTable } from './index';

export interface Violation {
  language: string;
  /** Dotted key, or "(document)" for the file as a whole. */
  key: string;
  rule: string;
  detail: string;
}

export interface TableRules {
  english: StringTable;
  /** Texts that stand identically in every table. */
  shared: Readonly<Record<string, string>>;
  /** Per language, the texts fixed for that language. */
  given: Readonly<Record<string, Readonly<Record<string, string>>>>;
  /** Per language, the keys whose own text is the English text on purpose. */
  unchanged: Readonly<Record<string, readonly string[]>>;
}

export function describeViolation({ language, key, rule, detail }: Violation): string {
  return `${language} ${key}: ${rule} — ${detail}`;
}

export function flattenTable(table: StringTable, prefix = ''): [string, string][] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string'
      ? [[`${prefix}${key}`, value] as [string, string]]
      : flattenTable(value, `${prefix}${key}.`),
  );
}

const ELLIPSIS_KEYS = new Set([
  'auth.processing',
  'app.checkingSession',
  'workspace.audioReconnecting',
  'workspace.status.starting',
  'workspace.status.connectingAudio',
  'workspace.status.ending',
  'livePanel.subscriptionFailed',
]);
const THREE_STOP_KEYS = new Set(['worker.requesting', 'worker.provisioning', 'worker.starting']);
const PLURAL_KEY = /_(zero|one|two|few|many|other)$/;
const THE_PLURAL_PAIR = 'reports.participants_other';

/**
 * Ukrainian writes its apostrophe three ways, each kept to its own keys; any other
 * Ukrainian text holds none, so the forms cannot drift into one another unnoticed.
 */
const UKRAINIAN_APOSTROPHES: Readonly<Record<string, readonly string[]>> = {
  "'": [
    'helpers.lanMode',
    'settings.keepScreenOnLabel',
    'workspace.connectionDegraded',
    'session.anotherSessionRunning',
    'livePanel.columnName',
    'livePanel.disconnect',
    'livePanel.disconnectAction',
    'livePanel.disconnectConfirmTitle',
    'livePanel.disconnectConfirm',
    'schedules.vezororLayoutCaption',
  ],
  '\u2019': ['quit.liveSessions', 'schedules.endTimeCaption'],
  '\u02BC': ['workspace.connection'],
};

// Direction marks, embeddings, overrides, isolates, zero-width and no-break spaces.
const INVISIBLE = /[\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF\u00A0\u202F]/gu;
const INVISIBLE_FREE = new Set(['ar', 'hi', 'th']);
const FULL_WIDTH = /[\uFF10-\uFF19\uFF21-\uFF3A\uFF41-\uFF5A]/gu;
const HALF_WIDTH_ONLY = new Set(['zh', 'ja', 'ko', 'vi']);
const NO_BREAK_SPACE = '\u00A0';

/** How each language writes the sentence marks that end an English text; "" is no mark at all. */
const FINAL_MARKS: Record<string, Partial<Record<'.' | '?' | '!', string>>> = {
  zh: { '.': '。', '?': '？', '!': '！' },
  ja: { '.': '。', '?': '？', '!': '！' },
  el: { '?': ';' },
  ar: { '?': '؟' },
  hi: { '.': '।' },
  th: { '.': '' },
};
/** Abbreviations whose full stop may end a text that ends without a mark in English. */
const ABBREVIATION_ENDINGS: Record<string, readonly string[]> = { de: ['Min.'], el: ['λ.', 'υπολ.'] };
/** Texts whose final mark departs from the language's usual form. */
const FINAL_MARK_EXCEPTIONS: Record<string, Readonly<Record<string, string>>> = {
  th: { 'deadline.needMoreTime': '' },
};
/**
 * Punctuation that a language's own texts never hold, with the keys that may hold some of it:
 * Chinese and Japanese write full-width marks, Korean and Vietnamese the ASCII ones.
 */
const FOREIGN_MARKS: Record<string, { marks: RegExp; allowed?: Readonly<Record<string, string>> }> = {
  // A colon between digits is a clock time ("10:00"), no punctuation.
  zh: {
    marks: /[,?!;"()]|(?<!\d):|:(?!\d)/gu,
    allowed: {
      'helpers.endpointDelay': ',',
      'helpers.contextMode': ',',
      'helpers.highlightCorrections': ',',
      'helpers.fullWidthBackground': ',',
      'helpers.lanMode': ',()',
    },
  },
  ja: {
    marks: /[,?!;"()]/gu,
    allowed: { 'obs.compositeSizeHint': '()', 'obs.vezororSizeHint': '()' },
  },
  ko: { marks: /[，。：？！（）、「」“”『』]/gu },
  vi: { marks: /[，。：？！（）、「」“”『』]/gu },
};
/** Keys whose parentheses are half-width in a language that otherwise writes them full-width. */
const HALF_WIDTH_PARENTHESES: Record<string, readonly string[]> = {
  ja: ['obs.compositeSizeHint', 'obs.vezororSizeHint'],
};
/** How a text names another control: the marks around the control's own label. */
const CONTROL_QUOTES: Record<string, readonly [string, string]> = {
  zh: ['“', '”'],
  ja: ['「', '」'],
  ko: ['"', '"'],
  vi: ['', ''],
};
/** Languages whose own texts quote only with the straight double quote and hold no apostrophe. */
const STRAIGHT_QUOTES_ONLY = new Set(['ar', 'hi', 'th']);
const OTHER_QUOTES = /['\u2018\u2019\u201C\u201D\u00AB\u00BB]/u;
/** Thai texts whose placeholder follows the last word directly. */
const THAI_TIGHT_PLACEHOLDER = new Set(['helpers.moreAbout']);
/** Languages that keep two different placeholders in the English order. */
const ENGLISH_PLACEHOLDER_ORDER = new Set(['zh', 'ja', 'ko', 'vi', 'ar', 'hi', 'th']);

function kindOf(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value === 'object' ? 'a group' : `a ${typeof value}`;
}

function codePoints(text: string, pattern: RegExp): string[] {
  return [...text.matchAll(pattern)].map(
    ([char]) => `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`,
  );
}

function count(text: string, part: string): number {
  return text.split(part).length - 1;
}

const WELL_FORMED = /\{\{([A-Za-z][A-Za-z0-9]*)\}\}/g;

/** The placeholder names in order, and whether any double brace is not a well-formed placeholder. */
function placeholders(text: string): { names: string[]; malformed: boolean } {
  const names = [...text.matchAll(WELL_FORMED)].map((match) => match[1]!);
  const rest = text.replace(WELL_FORMED, '');
  return { names, malformed: rest.includes('{{') || rest.includes('}}') };
}

function sortedList(names: string[]): string {
  return names.length === 0
    ? 'none'
    : [...names]
        .sort()
        .map((name) => `{{${name}}}`)
        .join(', ');
}

function finalMarkOf(language: string, text: string): string {
  if ((ABBREVIATION_ENDINGS[language] ?? []).some((ending) => text.endsWith(ending))) return '';
  const last = text.at(-1) ?? '';
  const marks = new Set(['.', '?', '!', ...Object.values(FINAL_MARKS[language] ?? {})]);
  marks.delete('');
  return marks.has(last) ? last : '';
}

function expectedFinalMark(language: string, key: string, english: string): string {
  const exception = FINAL_MARK_EXCEPTIONS[language]?.[key];
  if (exception !== undefined) return exception;
  const last = english.at(-1) as '.' | '?' | '!';
  if (!['.', '?', '!'].includes(last)) return '';
  return FINAL_MARKS[language]?.[last] ?? last;
}

function markName(mark: string): string {
  return mark === '' ? 'no sentence mark' : `"${mark}"`;
}

/** Checks the shape of `table` against `english`, recording texts found at English text keys. */
function checkShape(
  language: string,
  english: StringTable,
  table: Record<string, unknown>,
  prefix: string,
  report: (key: string, rule: string, detail: string) => void,
  texts: Map<string, string>,
): void {
  for (const [key, value] of Object.entries(table)) {
    const path = `${prefix}${key}`;
    if (PLURAL_KEY.test(key) && path !== THE_PLURAL_PAIR)
      report(path, 'plural key', `only ${THE_PLURAL_PAIR} may carry a plural suffix`);
    if (key.includes('.')) {
      report(path, 'dotted key', 'a key holds no dot; nest it in its group instead');
      continue;
    }
    const reference = english[key];
    if (reference === undefined) {
      report(path, 'extra key', 'the English table has no such key');
      continue;
    }
    if (typeof reference === 'string') {
      if (typeof value === 'string') texts.set(path, value);
      else report(path, 'not a text', `found ${kindOf(value)} where English has a text`);
    } else if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      checkShape(language, reference, value as Record<string, unknown>, `${path}.`, report, texts);
    } else {
      report(path, 'not a group', `found ${kindOf(value)} where English has a group`);
    }
  }
  for (const key of Object.keys(english))
    if (!(key in table)) report(`${prefix}${key}`, 'missing key', 'the English table has this key');
}

/**
 * Every rule broken by the table of `language` in `source` (the file's text).
 * `finished` adds the rules that only a fully translated table keeps.
 */
export function checkTable(
  language: string,
  source: string,
  rules: TableRules,
  finished: boolean,
): Violation[] {
  const violations: Violation[] = [];
  const report = (key: string, rule: string, detail: string) =>
    violations.push({ language, key, rule, detail });

  let parsed: unknown;
  try {
    parsed = JSON.parse(source);
  } catch (error) {
    report('(document)', 'valid JSON', error instanceof Error ? error.message : String(error));
    return violations;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    report('(document)', 'not a group', `the table is ${kindOf(parsed)}, not an object of groups`);
    return violations;
  }

  const texts = new Map<string, string>();
  checkShape(language, rules.english, parsed as Record<string, unknown>, '', report, texts);

  const englishTexts = new Map(flattenTable(rules.english));
  const given = rules.given[language] ?? {};
  const unchanged = new Set(rules.unchanged[language] ?? []);

  for (const [key, text] of texts) {
    const english = englishTexts.get(key)!;
    const own = !(key in rules.shared);

    if (text.length === 0) report(key, 'empty text', 'every text holds something');
    else if (text.trim() !== text) report(key, 'untrimmed text', 'the text begins or ends with white space');
    if (text.normalize('NFC') !== text) report(key, 'not NFC', 'store accented letters precomposed');

    const found = placeholders(text);
    const expected = placeholders(english);
    if (found.malformed)
      report(key, 'malformed brace', `a double brace is no {{name}} placeholder: ${JSON.stringify(text)}`);
    if (sortedList(found.names) !== sortedList(expected.names))
      report(key, 'placeholders', `expected ${sortedList(expected.names)}; found ${sortedList(found.names)}`);

    if (!own && text !== rules.shared[key])
      report(key, 'shared text', `must read ${JSON.stringify(rules.shared[key])} in every table`);
    if (given[key] !== undefined && text !== given[key])
      report(key, 'given row', `must read ${JSON.stringify(given[key])}`);

    if (INVISIBLE_FREE.has(language)) {
      const invisible = codePoints(text, INVISIBLE);
      if (invisible.length > 0) report(key, 'invisible character', `remove ${invisible.join(', ')}`);
      const digits = codePoints(text, /(?![0-9])\p{Nd}/gu);
      if (digits.length > 0) report(key, 'digits', `only the digits 0 to 9; found ${digits.join(', ')}`);
    }
    if (language === 'fr') {
      const expectedSpaces = key === 'quit.title' ? 1 : 0;
      const wellPlaced = key === 'quit.title' && text.includes(`${NO_BREAK_SPACE}?`) ? 1 : 0;
      if (count(text, NO_BREAK_SPACE) !== expectedSpaces || wellPlaced !== expectedSpaces)
        report(
          key,
          'no-break space',
          key === 'quit.title'
            ? 'exactly one U+00A0, directly before the "?"'
            : 'U+00A0 stands only before the "?" of quit.title',
        );
    }
    if (HALF_WIDTH_ONLY.has(language)) {
      const wide = codePoints(text, FULL_WIDTH);
      if (wide.length > 0)
        report(key, 'full-width form', `use half-width digits and letters; found ${wide.join(', ')}`);
    }

    if (!own) continue;
    if (ELLIPSIS_KEYS.has(key)) {
      if (count(text, '…') !== 1 || text.includes('...'))
        report(key, 'ellipsis', 'holds the single character "…" once, and no "..."');
    } else if (THREE_STOP_KEYS.has(key)) {
      if (!text.endsWith('...') || text.endsWith('....') || count(text, '...') !== 1 || text.includes('…'))
        report(key, 'ellipsis', 'ends with three full stops "..." and has no other ellipsis');
    } else if (text.includes('…') || text.includes('...')) {
      report(key, 'ellipsis', 'no ellipsis here: English has none');
    }

    if (finished) checkFinished(language, key, text, english, unchanged, report);
  }
  if (finished) checkControlNames(language, texts, report);
  return violations;
}

/** The size caption tells the host to pick the custom preset by the label that preset shows. */
function checkControlNames(
  language: string,
  texts: ReadonlyMap<string, string>,
  report: (key: string, rule: string, detail: string) => void,
): void {
  const quotes = CONTROL_QUOTES[language];
  const label = texts.get('vezoror.obsPresets.custom');
  const caption = texts.get('vezoror.obsSizeCaption');
  if (!quotes || label === undefined || caption === undefined) return;
  const named = `${quotes[0]}${label}${quotes[1]}`;
  const misquoted = quotes[0] === '' && /["“”「」]/u.test(caption);
  if (!caption.includes(named) || misquoted)
    report(
      'vezoror.obsSizeCaption',
      'control label',
      `names the custom preset as ${JSON.stringify(named)}${quotes[0] === '' ? ', without quotation marks' : ''}`,
    );
}

function checkFinished(
  language: string,
  key: string,
  text: string,
  english: string,
  unchanged: ReadonlySet<string>,
  report: (key: string, rule: string, detail: string) => void,
): void {
  if (text === english && !unchanged.has(key)) report(key, 'untranslated', 'still the English text');

  if (!ELLIPSIS_KEYS.has(key) && !THREE_STOP_KEYS.has(key)) {
    const wanted = expectedFinalMark(language, key, english);
    const actual = finalMarkOf(language, text);
    if (actual !== wanted)
      report(key, 'final mark', `must end with ${markName(wanted)}; ends with ${markName(actual)}`);
  }

  if (ENGLISH_PLACEHOLDER_ORDER.has(language)) {
    const order = (value: string) => [...new Set(placeholders(value).names)].join(',');
    if (
      sortedList(placeholders(text).names) === sortedList(placeholders(english).names) &&
      order(text) !== order(english)
    )
      report(key, 'placeholder order', `keep the English order ${order(english)}`);
  }

  const foreign = FOREIGN_MARKS[language];
  if (foreign) {
    const allowed = foreign.allowed?.[key] ?? '';
    const found = [...text.matchAll(foreign.marks)]
      .map(([mark]) => mark)
      .filter((mark) => !allowed.includes(mark));
    if (found.length > 0)
      report(
        key,
        'punctuation',
        `not in this language's texts: ${[...new Set(found)].map((m) => `"${m}"`).join(', ')}`,
      );
  }
  if (HALF_WIDTH_PARENTHESES[language]?.includes(key) && /[（）]/u.test(text))
    report(key, 'punctuation', 'this text keeps half-width parentheses');
  if (STRAIGHT_QUOTES_ONLY.has(language) && OTHER_QUOTES.test(text))
    report(key, 'quotation mark', 'only the straight double quote, and no apostrophe');

  if (language === 'th' && !THAI_TIGHT_PLACEHOLDER.has(key)) {
    const thai = (char: string | undefined) => char !== undefined && /\p{Script=Thai}/u.test(char);
    const tight = [...text.matchAll(WELL_FORMED)].some(
      ({ index, 0: match }) => thai(text[index - 1]) || thai(text[index + match.length]),
    );
    if (tight) report(key, 'Thai placeholder spacing', 'a space sets each placeholder off from Thai words');
  }

  switch (language) {
    case 'el':
      if (text.includes('?')) report(key, 'Greek question mark', 'a Greek question ends with ";", never "?"');
      break;
    case 'uk':
      for (const [apostrophe, keys] of Object.entries(UKRAINIAN_APOSTROPHES)) {
        const name = `U+${apostrophe.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
        if (keys.includes(key) && !text.includes(apostrophe))
          report(key, 'Ukrainian apostrophe', `this text writes its apostrophe as ${name}`);
        else if (!keys.includes(key) && text.includes(apostrophe))
          report(key, 'Ukrainian apostrophe', `${name} stands only in ${keys.join(', ')}`);
      }
      break;
    case 'ar':
      if (text.includes('?')) report(key, 'Arabic question mark', 'use "؟" for "?"');
      if (text.includes(',')) report(key, 'Arabic comma', 'use "،" for ","');
      break;
    case 'hi':
      if (text.replaceAll('उदा.', '').replaceAll('...', '').includes('.'))
        report(key, 'Hindi full stop', 'a sentence ends with "।"; "." only in "उदा." and the worker texts');
      break;
    case 'th':
      if (/\.(\s|$)/u.test(text.replaceAll('...', '')))
        report(key, 'Thai full stop', 'no sentence ends with a full stop; a space parts sentences');
      break;
    case 'fr': {
      const unspaced = [...text.matchAll(/[:?!]/g)].filter(({ index }) => {
        const before = text[index - 1] ?? '';
        if (before === ' ' || (before === NO_BREAK_SPACE && key === 'quit.title')) return false;
        // A clock time such as 10:00 is no punctuation.
        return !(text[index] === ':' && /\d/.test(before) && /\d/.test(text[index + 1] ?? ''));
      });
      if (unspaced.length > 0)
        report(
          key,
          'French spacing',
          `a space stands before ${unspaced.map(([mark]) => `"${mark}"`).join(', ')}`,
        );
      break;
    }
  }
}
