import i18next, { type i18n as I18n } from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../logger';
import ar from './fixtures/ar.json';
import pt from './fixtures/pt.json';
import {
  changeLanguage,
  LANGUAGE_STORAGE_KEY,
  loadLocaleTable,
  localeModules,
  setupI18n,
  type StringTable,
  type TableLoader,
} from './index';

function setBrowserLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, 'languages', { configurable: true, get: () => languages });
  Object.defineProperty(window.navigator, 'language', { configurable: true, get: () => languages[0] ?? '' });
}

interface Deferred {
  promise: Promise<{ default: StringTable }>;
  resolve: () => void;
  reject: (reason: unknown) => void;
}

function deferredTable(table: StringTable): Deferred {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<{ default: StringTable }>((res, rej) => {
    resolve = () => res({ default: table });
    reject = rej;
  });
  return { promise, resolve, reject };
}

const fixtureModules: Record<string, TableLoader> = {
  './locales/pt/common.json': async () => ({ default: pt }),
  './locales/ar/common.json': async () => ({ default: ar }),
};

async function start(modules: Record<string, TableLoader> = fixtureModules): Promise<I18n> {
  const instance = i18next.createInstance();
  await setupI18n({ instance, modules });
  return instance;
}

function documentLanguage() {
  return { lang: document.documentElement.lang, dir: document.documentElement.dir };
}

beforeEach(() => {
  localStorage.clear();
  setBrowserLanguages(['en-US']);
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('choosing the language at start', () => {
  it.each([
    {
      name: 'browser in pt-BR (lower case) gives Portuguese, region kept in canonical case',
      stored: null,
      browser: ['pt-br', 'en'],
      language: 'pt-BR',
      storedAfter: 'pt-BR',
      doc: { lang: 'pt', dir: 'ltr' },
      signIn: 'Entrar',
    },
    {
      name: 'only unsupported browser languages give English',
      stored: null,
      browser: ['xx-YY', 'tlh'],
      language: 'en',
      storedAfter: 'en',
      doc: { lang: 'en', dir: 'ltr' },
      signIn: 'Sign in',
    },
    {
      name: 'a later supported browser language is taken',
      stored: null,
      browser: ['xx', 'ar-EG'],
      language: 'ar-EG',
      storedAfter: 'ar-EG',
      doc: { lang: 'ar', dir: 'rtl' },
      signIn: 'تسجيل الدخول',
    },
    {
      name: 'a stored choice wins over the browser',
      stored: 'ar',
      browser: ['pt-BR'],
      language: 'ar',
      storedAfter: 'ar',
      doc: { lang: 'ar', dir: 'rtl' },
      signIn: 'تسجيل الدخول',
    },
    {
      name: 'an unsupported stored choice falls through to the browser',
      stored: 'xx',
      browser: ['pt'],
      language: 'pt',
      storedAfter: 'pt',
      doc: { lang: 'pt', dir: 'ltr' },
      signIn: 'Entrar',
    },
    {
      name: 'a supported language without a table yet shows English',
      stored: null,
      browser: ['de-CH'],
      language: 'de-CH',
      storedAfter: 'de-CH',
      doc: { lang: 'en', dir: 'ltr' },
      signIn: 'Sign in',
    },
  ])('$name', async ({ stored, browser, language, storedAfter, doc, signIn }) => {
    if (stored) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    setBrowserLanguages(browser);
    const instance = await start();
    expect(instance.language).toBe(language);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(storedAfter);
    expect(documentLanguage()).toEqual(doc);
    expect(instance.t('auth.signIn')).toBe(signIn);
  });
});

describe('translating', () => {
  it.each([
    ['en', 0, '0 participants'],
    ['en', 1, '1 participant'],
    ['en', 2, '2 participants'],
    ['pt', 1, '1 participante'],
    ['pt', 2, '2 participantes'],
    ['ar', 3, '3 مشاركين'],
    ['ar', 11, '11 مشاركين'],
    ['ar', 100, '100 مشاركين'],
  ])('reports.participants in %s with count %d', async (stored, count, expected) => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    const instance = await start();
    expect(instance.t('reports.participants', { count })).toBe(expected);
  });

  it('falls back to English for a key the table lacks, and to the key itself after that', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'pt');
    const instance = await start();
    expect(instance.t('auth.signOut')).toBe('Sign out');
    expect(instance.t('auth.noSuchKey')).toBe('auth.noSuchKey');
  });

  it('shows single braces and the dollar form literally, inserts values unescaped', async () => {
    const instance = await start();
    expect(instance.t('session.nameCaption')).toBe(
      'Use {date}, {time}, {day}, or {venue} — $date also works.',
    );
    expect(instance.t('sessions.welcomeBack', { name: '<Ana & Co>' })).toBe('Welcome back, <Ana & Co>');
    expect(instance.t('shell.rail.build', { env: 'dev', version: '0.1.0' })).toBe('dev · v0.1.0');
  });
});

describe('changing the language', () => {
  it('stored ar then en: right to left, then left to right again', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'ar');
    const instance = await start();
    expect(documentLanguage()).toEqual({ lang: 'ar', dir: 'rtl' });
    await changeLanguage('en', instance);
    expect(documentLanguage()).toEqual({ lang: 'en', dir: 'ltr' });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('en');
    expect(instance.t('auth.signIn')).toBe('Sign in');
  });

  it('stores the choice at once and keeps the old language until the table is in', async () => {
    const slowPt = deferredTable(pt);
    const instance = await start({ './locales/pt/common.json': () => slowPt.promise });
    const changed = changeLanguage('pt', instance);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('pt');
    expect(instance.t('auth.signIn')).toBe('Sign in');
    slowPt.resolve();
    await changed;
    expect(instance.t('auth.signIn')).toBe('Entrar');
    expect(documentLanguage()).toEqual({ lang: 'pt', dir: 'ltr' });
  });

  it('lets the last of two quick changes win, whatever order the tables arrive in', async () => {
    const slowPt = deferredTable(pt);
    const slowAr = deferredTable(ar);
    const instance = await start({
      './locales/pt/common.json': () => slowPt.promise,
      './locales/ar/common.json': () => slowAr.promise,
    });
    const toPt = changeLanguage('pt', instance);
    const toAr = changeLanguage('ar', instance);
    slowAr.resolve();
    await toAr;
    slowPt.resolve();
    await toPt;
    expect(instance.language).toBe('ar');
    expect(instance.t('auth.signIn')).toBe('تسجيل الدخول');
    expect(documentLanguage()).toEqual({ lang: 'ar', dir: 'rtl' });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ar');
  });

  it('falls back to English left to right when a table fails, and does not ask for it again', async () => {
    const load = vi.fn(() => Promise.reject(new Error('chunk missing')));
    const instance = await start({ './locales/ar/common.json': load });
    await changeLanguage('ar', instance);
    expect(instance.language).toBe('ar');
    expect(instance.resolvedLanguage).toBe('en');
    expect(documentLanguage()).toEqual({ lang: 'en', dir: 'ltr' });
    expect(instance.t('auth.signIn')).toBe('Sign in');
    await changeLanguage('en', instance);
    await changeLanguage('ar', instance);
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('setup', () => {
  it('settles even when the first table fails to load', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'pt');
    const instance = i18next.createInstance();
    await expect(
      setupI18n({ instance, modules: { './locales/pt/common.json': () => Promise.reject('gone') } }),
    ).resolves.toBeUndefined();
    expect(documentLanguage()).toEqual({ lang: 'en', dir: 'ltr' });
  });

  it('settles at once for an instance already set up', async () => {
    const instance = await start();
    await expect(setupI18n({ instance })).resolves.toBeUndefined();
  });
});

describe('table loader', () => {
  it('answers an empty table for English and for a code without a table, the table otherwise', async () => {
    await expect(loadLocaleTable('en', fixtureModules)).resolves.toEqual({});
    await expect(loadLocaleTable('de', fixtureModules)).resolves.toEqual({});
    await expect(loadLocaleTable('pt', fixtureModules)).resolves.toBe(pt);
  });

  it('never registers English among the lazily loaded tables', () => {
    expect(Object.keys(localeModules)).not.toContain('./locales/en/common.json');
    for (const path of Object.keys(localeModules))
      expect(path).toMatch(/^\.\/locales\/[a-z]{2}\/common\.json$/);
  });
});
