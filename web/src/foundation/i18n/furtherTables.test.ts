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
  // Only the category "other" takes the _other text; every other category the bare one.
  it.each([
    ['en', 1, '1 participant'],
    ['en', 0, '0 participants'],
    ['ar', 3, '3 participant'],
    ['ar', 0, '0 participant'],
    ['ar', 100, '100 participants'],
    ['ru', 5, '5 participant'],
    ['hi', 0, '0 participant'],
    ['hi', 1, '1 participant'],
    ['hi', 2, '2 participants'],
    ['th', 1, '1 participants'],
  ])('%s with %d: "%s"', async (language, count, expected) => {
    const instance = await start(language);
    expect(instance.resolvedLanguage).toBe(language);
    expect(instance.t('reports.participants', { count })).toBe(expected);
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
