// The internationalisation setup on the real further tables, as the build ships them.
import i18next, { type i18n as I18n } from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../logger';
import {
  changeLanguage,
  LANGUAGE_STORAGE_KEY,
  localeModules,
  localeTablePath,
  setupI18n,
  type TableLoader,
} from './index';

async function start(stored: string, modules: Record<string, TableLoader> = localeModules): Promise<I18n> {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
  const instance = i18next.createInstance();
  await setupI18n({ instance, modules });
  return instance;
}

function documentLanguage() {
  return { lang: document.documentElement.lang, dir: document.documentElement.dir };
}

/** The real loader of `code`, held back until `release` is called. */
function heldBack(code: string) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const load: TableLoader = async () => {
    await gate;
    return localeModules[localeTablePath(code)]!();
  };
  return { load, release };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the plural pair by the language plural rules', () => {
  // A table carries the bare text for "one" and the _other text, nothing
  // else: each language's own "one" takes the first, every other category
  // (two, few, many, zero and other alike) the second.
  const COUNTS = [0, 1, 2, 3, 5, 11, 12, 21, 100];
  it.each<[language: string, ones: number[]]>([
    ['ru', [1, 21]],
    ['uk', [1, 21]],
    ['ar', [1]],
    ['hi', [0, 1]],
    ['fr', [0, 1]],
    ['pt', [0, 1]],
    ['en', [1]],
    ['id', []],
    ['th', []],
    ['zh', []],
    ['ja', []],
    ['ko', []],
    ['vi', []],
  ])('%s: the "one" text for %j only', async (language, ones) => {
    const instance = await start(language);
    expect(instance.resolvedLanguage).toBe(language);
    const texts = instance.getResourceBundle(language, 'common').reports as Record<string, string>;
    const shown = COUNTS.map((count) => instance.t('reports.participants', { count }));
    const text = (count: number) => (ones.includes(count) ? texts.participants : texts.participants_other);
    expect(shown).toEqual(COUNTS.map((count) => text(count)!.replace('{{count}}', String(count))));
  });
});

describe('Chinese, Japanese, Korean and Vietnamese', () => {
  // Traditional-script and regional codes still take the one table of their language.
  it.each([
    ['zh-TW', 'zh', '日程'],
    ['zh-HK', 'zh', '日程'],
    ['zh-Hant', 'zh', '日程'],
    ['ja-JP', 'ja', 'スケジュール'],
    ['ko-KR', 'ko', '일정'],
    ['vi-VN', 'vi', 'Lịch trình'],
  ])('a stored "%s" shows the "%s" table', async (stored, code, schedulesNav) => {
    const instance = await start(stored);
    expect(instance.resolvedLanguage).toBe(code);
    expect(documentLanguage()).toEqual({ lang: code, dir: 'ltr' });
    expect(instance.t('shell.nav.schedules')).toBe(schedulesNav);
  });

  it.each([
    ['zh', '日程', '报告'],
    ['ja', 'スケジュール', 'レポート'],
    ['ko', '일정', '보고서'],
    ['vi', 'Lịch trình', 'Báo cáo'],
  ])('%s translates the navigation but keeps the English screen titles', async (code, schedules, reports) => {
    const instance = await start(code);
    expect([instance.t('shell.nav.schedules'), instance.t('shell.nav.reports')]).toEqual([
      schedules,
      reports,
    ]);
    expect([instance.t('schedules.title'), instance.t('reports.title')]).toEqual(['Schedules', 'Reports']);
  });

  it('Korean keeps both particle forms after a name, whether it ends in a vowel or a consonant', async () => {
    const instance = await start('ko');
    for (const name of ['지수', '민준', 'Anna', 'Sunday 10:00'])
      expect([
        instance.t('sessions.takenOver', { name }),
        instance.t('deadline.closeFailed', { name, reason: '네트워크 오류' }),
      ]).toEqual([
        `${name}이(가) 다른 곳에서 인수되었습니다 — 다시 가져올까요?`,
        `${name}을(를) 자동으로 종료하지 못했습니다: 네트워크 오류`,
      ]);
  });

  it.each([
    ['zh', 'shell.status.obsServer', { url: 'http://127.0.0.1:4984' }, 'OBS 服务器：http://127.0.0.1:4984'],
    ['ja', 'obs.statusRunning', { port: 4984 }, 'ポート4984で実行中'],
    ['ko', 'vezoror.viewerCountLabel', { count: 12 }, '12명 시청 중'],
    ['vi', 'deadline.remaining', { minutes: 5 }, 'Còn 5 phút'],
  ])('%s puts the value exactly where %s has its placeholder', async (code, key, values, expected) => {
    const instance = await start(code);
    expect(instance.t(key, values)).toBe(expected);
  });
});

describe('switching between real tables', () => {
  it('a stored "ar" starts right to left; switching to "de" turns it left to right', async () => {
    const instance = await start('ar');
    expect(documentLanguage()).toEqual({ lang: 'ar', dir: 'rtl' });
    expect(instance.t('shell.nav.settings')).toBe('الإعدادات');
    expect(instance.t('languages.en')).toBe('English');
    await changeLanguage('de', instance);
    expect(documentLanguage()).toEqual({ lang: 'de', dir: 'ltr' });
    expect(instance.t('shell.nav.settings')).toBe('Einstellungen');
    expect(instance.t('schedules.title')).toBe('Schedules');
  });

  it('a table that fails leaves English, keeps the choice stored and is not asked for again', async () => {
    const failing = vi.fn(() => Promise.reject(new Error('chunk missing')));
    const instance = await start('ar', { ...localeModules, [localeTablePath('ar')]: failing });
    expect(instance.t('shell.nav.settings')).toBe('Settings');
    expect(documentLanguage()).toEqual({ lang: 'en', dir: 'ltr' });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ar');
    await changeLanguage('de', instance);
    await changeLanguage('ar', instance);
    expect(instance.t('shell.nav.settings')).toBe('Settings');
    expect(failing).toHaveBeenCalledTimes(1);
  });

  it('of two quick picks the last wins, though the first table arrives later', async () => {
    const pt = heldBack('pt');
    const ar = heldBack('ar');
    const instance = await start('en', {
      ...localeModules,
      [localeTablePath('pt')]: pt.load,
      [localeTablePath('ar')]: ar.load,
    });
    const toPt = changeLanguage('pt', instance);
    const toAr = changeLanguage('ar', instance);
    expect(instance.t('shell.nav.settings')).toBe('Settings');
    ar.release();
    await toAr;
    pt.release();
    await toPt;
    expect(instance.t('shell.nav.settings')).toBe('الإعدادات');
    expect(documentLanguage()).toEqual({ lang: 'ar', dir: 'rtl' });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ar');
  });
});

describe('the German, Spanish, French, Italian and Portuguese tables at run time', () => {
  it('German translates the navigation while the Schedules and Reports titles stay English', async () => {
    const instance = await start('de');
    expect(documentLanguage()).toEqual({ lang: 'de', dir: 'ltr' });
    expect(instance.t('shell.nav.schedules')).toBe('Zeitpläne');
    expect(instance.t('schedules.title')).toBe('Schedules');
    expect(instance.t('shell.nav.reports')).toBe('Berichte');
    expect(instance.t('reports.title')).toBe('Reports');
    expect(instance.t('workspace.status.live')).toBe('Live');
  });

  it('German keeps the one form of the live-session count, also for a single session', async () => {
    const instance = await start('de');
    expect(instance.t('quit.liveSessions', { count: 1 })).toMatch(/^1 Sitzung\(en\) sind live\. /);
    expect(instance.t('deadline.addMinutes', { minutes: 5 })).toBe('+5 Min.');
  });

  it('French spaces the colon of its own labels but not of a shared English text', async () => {
    const instance = await start('fr');
    expect(instance.t('workspace.connection', { connectionId: 'c-42' })).toBe('Connexion : c-42');
    expect(instance.t('shell.status.obsServer', { url: 'http://127.0.0.1:4985' })).toBe(
      'Serveur OBS : http://127.0.0.1:4985',
    );
    expect(instance.t('schedules.alertSkipped', { name: 'Culte', reason: 'busy' })).toBe(
      'Culte did not start: busy',
    );
    expect(instance.t('shell.nav.sessions')).toBe('Sessions');
  });

  it.each([
    ['pt-PT', 'pt', 'Configurações'],
    ['pt-BR', 'pt', 'Configurações'],
    ['es-MX', 'es', 'Ajustes'],
    ['fr-CA', 'fr', 'Paramètres'],
    ['de-CH', 'de', 'Einstellungen'],
  ])('a stored %s takes the %s table', async (tag, code, settings) => {
    const instance = await start(tag);
    expect(instance.t('shell.nav.settings')).toBe(settings);
    expect(documentLanguage().lang).toBe(code);
  });

  it.each([
    ['fr', 0, '0 participant'],
    ['fr', 1, '1 participant'],
    ['fr', 2, '2 participants'],
    ['pt', 0, '0 participant'],
    ['pt', 3, '3 participants'],
    ['de', 0, '0 participants'],
  ])('%s with %d participants reads "%s"', async (language, count, expected) => {
    const instance = await start(language);
    expect(instance.t('reports.participants', { count })).toBe(expected);
  });
});

describe('the Greek, Russian, Ukrainian and Indonesian tables', () => {
  it.each([
    ['el-GR', 'el', 'Ρυθμίσεις'],
    ['ru-RU', 'ru', 'Настройки'],
    ['ru-UA', 'ru', 'Настройки'],
    ['uk-UA', 'uk', 'Налаштування'],
    ['id-ID', 'id', 'Pengaturan'],
  ])('a stored "%s" takes the "%s" table, left to right', async (stored, code, settings) => {
    const instance = await start(stored);
    expect(instance.resolvedLanguage).toBe(code);
    expect(instance.t('shell.nav.settings')).toBe(settings);
    expect(documentLanguage()).toEqual({ lang: code, dir: 'ltr' });
  });

  // The count text has one form for every number: no plural variants.
  it.each([
    ['el', ';', 'συνεδρία(ες) είναι ζωντανές.'],
    ['ru', '?', 'сессия(и) идут в прямом эфире.'],
    ['uk', '?', 'сесія(ї) зараз наживо.'],
    ['id', '?', 'sesi sedang live.'],
  ])('%s: the quit question ends with "%s"; any count opens "… %s"', async (code, mark, opening) => {
    const instance = await start(code);
    expect(instance.t('quit.title').at(-1)).toBe(mark);
    for (const count of [1, 2, 5, 21]) {
      const opens = `${count} ${opening} `;
      expect(instance.t('quit.liveSessions', { count }).slice(0, opens.length)).toBe(opens);
    }
  });

  it.each([
    ['ru', 'deadline.ended', 'Утро автоматически завершён.'],
    ['ru', 'sessions.takenOver', 'Утро перехвачена в другом месте — вернуть?'],
    ['uk', 'deadline.ended', 'Утро автоматично завершено.'],
    ['uk', 'sessions.takenOver', 'Утро перехоплено в іншому місці — повернути?'],
    ['el', 'deadline.closeFailed', 'Δεν ήταν δυνατό να κλείσει αυτόματα η Утро: timeout'],
    ['id', 'deadline.closeFailed', 'Утро tidak dapat ditutup otomatis: timeout'],
  ])('%s %s reads "%s"', async (code, key, expected) => {
    const instance = await start(code);
    expect(instance.t(key, { name: 'Утро', reason: 'timeout' })).toBe(expected);
  });

  it('switching from Arabic to Greek turns the document left to right', async () => {
    const instance = await start('ar');
    expect(documentLanguage()).toEqual({ lang: 'ar', dir: 'rtl' });
    await changeLanguage('el', instance);
    expect(documentLanguage()).toEqual({ lang: 'el', dir: 'ltr' });
    expect(instance.t('shell.nav.schedules')).toBe('Προγράμματα');
    expect(instance.t('schedules.title')).toBe('Schedules');
  });
});
