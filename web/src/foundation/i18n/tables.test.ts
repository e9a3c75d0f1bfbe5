import { describe, expect, it } from 'vitest';
import englishTable from '../../locales/en/common.json';
import fixture from './fixtures/given-texts.json';
import { supportedLanguageCodes, type StringTable } from './index';
import { checkTable, describeViolation, flattenTable, type TableRules, type Violation } from './tableChecker';

// A language is finished once its own texts are translated: add its code
// below the line of its group. Its table must then also keep the finished
// rules (no stray English, final marks in the language's form, the
// language's punctuation).
const FINISHED_LANGUAGES = new Set<string>([
  // German, Spanish, French, Italian, Portuguese:
  'de',
  'es',
  'fr',
  'it',
  'pt',
  // Greek, Russian, Ukrainian, Indonesian:
  'el',
  'ru',
  'uk',
  'id',
  // Chinese, Japanese, Korean, Vietnamese:
  'zh',
  'ja',
  'ko',
  'vi',
  // Arabic, Hindi, Thai:
  'ar',
  'hi',
  'th',
]);

const sources = import.meta.glob<string>('../../locales/*/common.json', {
  query: '?raw',
  import: 'default',
  eager: true,
});
const sourceOf = (code: string) => sources[`../../locales/${code}/common.json`]!;

const FURTHER_LANGUAGES = supportedLanguageCodes.filter((code) => code !== 'en');

const rules: TableRules = {
  english: englishTable as StringTable,
  shared: fixture.shared,
  given: fixture.given,
  unchanged: fixture.unchanged,
};

function check(code: string, source: string, finished = FINISHED_LANGUAGES.has(code)): Violation[] {
  return checkTable(code, source, rules, finished);
}

const DELETE = Symbol('delete');
type Edit = string | null | unknown[] | typeof DELETE | ((source: string) => string);

/** A real table with one change: a value set (or deleted) at a dotted key, or an edit of the file text. */
function brokenCopy(code: string, key: string, edit: Edit): string {
  if (typeof edit === 'function') return edit(sourceOf(code));
  const table = JSON.parse(sourceOf(code)) as Record<string, unknown>;
  const path = key.split('.');
  let node = table;
  for (const part of path.slice(0, -1)) node = node[part] as Record<string, unknown>;
  if (edit === DELETE) delete node[path.at(-1)!];
  else node[path.at(-1)!] = edit;
  return JSON.stringify(table, null, 2);
}

describe('the tables on disk', () => {
  it('are English and the sixteen further languages, nothing else', () => {
    const codes = Object.keys(sources).map((path) => /locales\/(\w+)\/common\.json$/.exec(path)![1]);
    expect(codes.sort()).toEqual([...supportedLanguageCodes].sort());
  });

  it('the English table agrees with the fixed key list, placeholders and shared texts', () => {
    const english = flattenTable(englishTable as StringTable);
    expect(english.map(([key]) => key)).toEqual(fixture.keys);
    const withPlaceholders = Object.fromEntries(
      english
        .map(([key, text]) => [key, [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1])] as const)
        .filter(([, names]) => names.length > 0),
    );
    expect(withPlaceholders).toEqual(fixture.placeholders);
    const texts = new Map(english);
    expect(Object.entries(fixture.shared).filter(([key, text]) => texts.get(key) !== text)).toEqual([]);
    expect(Object.keys(fixture.shared)).toHaveLength(99);
  });

  // The caption of the OBS size field names the field's custom option by that table's own label.
  it.each([
    ['el', 'Επιλέξτε %s'],
    ['ru', '«%s»'],
    ['uk', '«%s»'],
    ['id', 'Pilih %s'],
  ])('%s vezoror.obsSizeCaption names the custom size as "%s"', (code, form) => {
    const { vezoror } = JSON.parse(sourceOf(code)) as {
      vezoror: { obsSizeCaption: string; obsPresets: { custom: string } };
    };
    expect(vezoror.obsSizeCaption).toContain(form.replace('%s', vezoror.obsPresets.custom));
  });

  it.each(FURTHER_LANGUAGES)('%s keeps every rule', (code) => {
    expect(check(code, sourceOf(code)).map(describeViolation)).toEqual([]);
  });
});

describe('the checker on broken copies', () => {
  const dottedKey = (source: string) =>
    source.replace('"shell": {', '"shell": {\n    "nav.sessions": "Sessões",');
  const trailingComma = (source: string) => source.replace(/"\n(\s*)\}/, '",\n$1}');

  it.each<[name: string, language: string, key: string, edit: Edit, rule: string]>([
    ['a trailing comma', 'de', '(document)', trailingComma, 'valid JSON'],
    ['a missing key', 'de', 'auth.signOut', DELETE, 'missing key'],
    ['a missing key in a sub-object', 'it', 'reports.status.SENT', DELETE, 'missing key'],
    ['an extra key', 'es', 'auth.goodbye', 'Adiós', 'extra key'],
    ['a dotted key', 'pt', 'shell.nav.sessions', dottedKey, 'dotted key'],
    ['an array for a text', 'ru', 'dialog.close', ['Закрыть'], 'not a text'],
    ['null for a text', 'uk', 'dialog.close', null, 'not a text'],
    ['a text for a sub-object', 'id', 'shell.nav', 'Navigasi', 'not a group'],
    ['an empty text', 'ko', 'auth.signOut', '', 'empty text'],
    ['a trailing space', 'ja', 'auth.signOut', 'Sign out ', 'untrimmed text'],
    ['a decomposed accent', 'vi', 'auth.signOut', 'Đăng xua\u0301t', 'not NFC'],
    ['a renamed placeholder', 'de', 'shell.sessionRunning', 'Sitzung {{title}} (läuft)', 'placeholders'],
    ['a doubled placeholder', 'fr', 'deadline.ended', '{{name}} : {{name}} terminée.', 'placeholders'],
    ['a dropped placeholder', 'el', 'shell.rail.build', 'v{{version}}', 'placeholders'],
    ['a spaced brace', 'it', 'sessions.welcomeBack', 'Bentornato, {{ name}}', 'malformed brace'],
    ['an unclosed brace', 'zh', 'sessions.welcomeBack', '欢迎回来，{{name}', 'malformed brace'],
    ['a _few key', 'ar', 'reports.participants_few', '{{count}} participants', 'plural key'],
    ['a plural key elsewhere', 'ru', 'quit.liveSessions_one', '{{count}} сессия', 'plural key'],
    ['a translated shared text', 'de', 'schedules.title', 'Zeitpläne', 'shared text'],
    ['a translated language name', 'fr', 'languages.de', 'Allemand', 'shared text'],
    ['a changed glossary row', 'es', 'auth.signIn', 'Entrar', 'given row'],
    ['a changed unchanged row', 'fr', 'shell.nav.sessions', 'Séances', 'given row'],
    ['a changed row given by a neighbour', 'pt', 'auth.passwordLabel', 'Palavra-passe', 'given row'],
    ['a right-to-left mark in Arabic', 'ar', 'auth.signOut', '\u200Fتسجيل الخروج', 'invisible character'],
    ['a word joiner in Hindi', 'hi', 'auth.signOut', 'साइन\u2060आउट', 'invisible character'],
    ['a Thai digit', 'th', 'deadline.addMinutes', '+{{minutes}} นาที ๑', 'digits'],
    ['an Arabic-Indic digit', 'ar', 'deadline.warningAlarmTitle', 'تُغلق الجلسة خلال ١٥ دقيقة', 'digits'],
    [
      'a no-break space in another French text',
      'fr',
      'shell.primarySections',
      'Sections\u00A0principales',
      'no-break space',
    ],
    [
      'an ordinary space in the French quit title',
      'fr',
      'quit.title',
      'Quitter alors que des sessions sont en direct ?',
      'no-break space',
    ],
    ['"..." in auth.processing', 'de', 'auth.processing', 'Anmeldung...', 'ellipsis'],
    ['"…" in a worker text', 'ja', 'worker.starting', 'まもなく準備完了…', 'ellipsis'],
    ['an ellipsis where English has none', 'ko', 'auth.signOut', '로그아웃…', 'ellipsis'],
    [
      'a full-width digit in Japanese',
      'ja',
      'deadline.warningAlarmTitle',
      'セッションは１５分後に終了します',
      'full-width form',
    ],
    ['a full-width letter in Chinese', 'zh', 'obs.lanModeLabel', 'ＬＡＮ模式', 'full-width form'],
  ])('%s: %s %s breaks "%s"', (_name, language, key, edit, rule) => {
    expect(check(language, brokenCopy(language, key, edit))).toContainEqual(
      expect.objectContaining({ language, key, rule }),
    );
  });

  it('names language, key and rule in each message', () => {
    const source = brokenCopy('ar', 'auth.signOut', 'تسجيل\u200F الخروج');
    expect(check('ar', source).map(describeViolation)).toEqual([
      'ar auth.signOut: invisible character — remove U+200F',
    ]);
  });
});

describe('the finished rules', () => {
  // Each row: a text that a finished table may hold, and a near copy that breaks one rule.
  it.each<[language: string, key: string, good: string, bad: string, rule: string]>([
    ['de', 'auth.welcome', 'Willkommen', 'Welcome', 'untranslated'],
    [
      'de',
      'auth.sessionExpiredMessage',
      'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.',
      'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an',
      'final mark',
    ],
    ['de', 'deadline.inMinutes', 'In {{minutes}} Min.', 'In {{minutes}} Minuten.', 'final mark'],
    ['es', 'livePanel.columnLatency', 'Latencia', 'Latencia.', 'final mark'],
    ['zh', 'worker.timeout', '音频服务启动失败。请重试。', '音频服务启动失败。请重试.', 'final mark'],
    [
      'zh',
      'deadline.dialogBody',
      '{{name}} 将在 {{time}} 自动关闭。',
      '{{time}} 时 {{name}} 将自动关闭。',
      'placeholder order',
    ],
    ['el', 'deadline.inMinutes', 'Σε {{minutes}} λ.', 'Σε {{minutes}} λεπτά.', 'final mark'],
    ['el', 'obs.serverHost', 'Κεντρικός υπολ.', 'Κεντρικός υπολογιστής.', 'final mark'],
    [
      'el',
      'livePanel.disconnectConfirmTitle',
      'Αποσύνδεση αυτού του θεατή;',
      'Αποσύνδεση αυτού του θεατή?',
      'Greek question mark',
    ],
    [
      'uk',
      'workspace.connection',
      'Зʼєднання: {{connectionId}}',
      "З'єднання: {{connectionId}}",
      'Ukrainian apostrophe',
    ],
    ['uk', 'session.name', 'Назва сесії', "Ім'я сесії", 'Ukrainian apostrophe'],
    [
      'ar',
      'livePanel.disconnectConfirmTitle',
      'قطع اتصال هذا المشاهد؟',
      'قطع اتصال هذا المشاهد?',
      'Arabic question mark',
    ],
    [
      'ar',
      'helpers.endpointDelay',
      'المدة التي ينتظرها المحرك قبل إنهاء الجملة. أعلى = أدق، ترجمة أبطأ.',
      'المدة التي ينتظرها المحرك قبل إنهاء الجملة. أعلى = أدق, ترجمة أبطأ.',
      'Arabic comma',
    ],
    [
      'hi',
      'worker.timeout',
      'ऑडियो सेवा शुरू नहीं हो सकी। कृपया पुनः प्रयास करें।',
      'ऑडियो सेवा शुरू नहीं हो सकी. कृपया पुनः प्रयास करें।',
      'Hindi full stop',
    ],
    [
      'th',
      'auth.sessionExpiredMessage',
      'เซสชันของคุณหมดอายุแล้วเนื่องจากเหตุผลด้านความปลอดภัย กรุณาลงชื่อเข้าใช้อีกครั้งเพื่อดำเนินการต่อ',
      'เซสชันของคุณหมดอายุแล้วเนื่องจากเหตุผลด้านความปลอดภัย. กรุณาลงชื่อเข้าใช้อีกครั้งเพื่อดำเนินการต่อ',
      'Thai full stop',
    ],
    ['th', 'deadline.needMoreTime', 'ต้องการเวลาเพิ่มหรือไม่', 'ต้องการเวลาเพิ่มหรือไม่?', 'final mark'],
    [
      'zh',
      'settings.keepScreenOnInactive',
      '已开启，但目前没有保持屏幕唤醒。',
      '已开启,但目前没有保持屏幕唤醒。',
      'punctuation',
    ],
    ['zh', 'shell.sessionRunning', '会话 {{name}}（进行中）', '会话 {{name}} (进行中)', 'punctuation'],
    [
      'ja',
      'auth.sessionExpiredMessage',
      'セッションの有効期限が切れました。もう一度サインインしてください。',
      'セッションの有効期限が切れました, もう一度サインインしてください。',
      'punctuation',
    ],
    [
      'ja',
      'obs.vezororSizeHint',
      'ブラウザソースのサイズ: {{width}} x {{height}} (ロワーサード)',
      'ブラウザソースのサイズ: {{width}} x {{height}}（ロワーサード）',
      'punctuation',
    ],
    ['ko', 'shell.sessionRunning', '세션 {{name}} (진행 중)', '세션 {{name}}（진행 중）', 'punctuation'],
    [
      'vi',
      'vezoror.subLabelTextCaption',
      'Một dòng ngắn hiển thị dưới phụ đề, ví dụ "Dịch trực tiếp".',
      'Một dòng ngắn hiển thị dưới phụ đề, ví dụ “Dịch trực tiếp”.',
      'punctuation',
    ],
    // The size caption names the custom preset by that table's own label.
    [
      'zh',
      'vezoror.obsSizeCaption',
      '在 OBS/vMix 中为浏览器源输入的尺寸。选择“自定义”可设置您自己的尺寸。',
      '在 OBS/vMix 中为浏览器源输入的尺寸。选择“定制”可设置您自己的尺寸。',
      'control label',
    ],
    [
      'ja',
      'vezoror.obsSizeCaption',
      '独自のサイズにするには「カスタム」を選んでください。',
      '独自のサイズにするには『カスタム』を選んでください。',
      'control label',
    ],
    [
      'ko',
      'vezoror.obsSizeCaption',
      '직접 설정하려면 "사용자 지정"을 선택하세요.',
      '직접 설정하려면 "사용자 정의"를 선택하세요.',
      'control label',
    ],
    [
      'vi',
      'vezoror.obsSizeCaption',
      'Chọn Tùy chỉnh để tự đặt kích thước.',
      'Chọn "Tùy chỉnh" để tự đặt kích thước.',
      'control label',
    ],
    [
      'th',
      'deadline.dialogBody',
      '{{name}} จะปิดโดยอัตโนมัติเวลา {{time}}',
      '{{name}}จะปิดโดยอัตโนมัติเวลา {{time}}',
      'Thai placeholder spacing',
    ],
    [
      'hi',
      'vezoror.obsSizeCaption',
      'OBS/vMix में ब्राउज़र सोर्स का आकार। अपना आकार तय करने के लिए "कस्टम" चुनें।',
      'OBS/vMix में ब्राउज़र सोर्स का आकार। अपना आकार तय करने के लिए \u201Cकस्टम\u201D चुनें।',
      'quotation mark',
    ],
    ['ar', 'auth.signOut', 'تسجيل الخروج', "تسجيل' الخروج", 'quotation mark'],
    ['fr', 'shell.status.obsServer', 'Serveur OBS : {{url}}', 'Serveur OBS: {{url}}', 'French spacing'],
    [
      'fr',
      'livePanel.disconnectConfirmTitle',
      'Déconnecter ce spectateur ?',
      'Déconnecter ce spectateur?',
      'French spacing',
    ],
  ])('%s %s: good text passes, broken copy breaks "%s"', (language, key, good, bad, rule) => {
    const forKey = (text: string) =>
      check(language, brokenCopy(language, key, text), true).filter((violation) => violation.key === key);
    expect(forKey(good)).toEqual([]);
    expect(forKey(bad)).toContainEqual(expect.objectContaining({ language, key, rule }));
  });

  it('accepts the unchanged rows of a finished table as its own English texts', () => {
    const violations = check('de', brokenCopy('de', 'auth.signOut', 'Sign out'), true);
    for (const key of fixture.unchanged.de) expect(violations.filter((v) => v.key === key)).toEqual([]);
    expect(violations).toContainEqual(expect.objectContaining({ key: 'auth.signOut', rule: 'untranslated' }));
  });
});
