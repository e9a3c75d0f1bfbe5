import i18next, {
  type BackendModule,
  type i18n as I18n,
  type ReadCallback,
  type ThirdPartyModule,
} from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import englishTable from '../../locales/en/common.json';
import { errorMessage, errorText, logger } from '../logger';

export { englishTable };

export type StringTable = { [key: string]: string | StringTable };
export type TableLoader = () => Promise<{ default: StringTable }>;

export interface SupportedLanguage {
  code: string;
  label: string;
}

/** The interface languages, in the order the language picker offers them. */
export const supportedLanguages: readonly SupportedLanguage[] = [
  { code: 'en', label: 'English' },
  { code: 'pt', label: 'Português' },
  { code: 'es', label: 'Español' },
  { code: 'zh', label: '中文' },
  { code: 'hi', label: 'हिन्दी' },
  { code: 'uk', label: 'Українська' },
  { code: 'fr', label: 'Français' },
  { code: 'vi', label: 'Tiếng Việt' },
  { code: 'ko', label: '한국어' },
  { code: 'ja', label: '日本語' },
  { code: 'id', label: 'Bahasa Indonesia' },
  { code: 'th', label: 'ไทย' },
  { code: 'de', label: 'Deutsch' },
  { code: 'it', label: 'Italiano' },
  { code: 'ru', label: 'Русский' },
  { code: 'el', label: 'Ελληνικά' },
  { code: 'ar', label: 'العربية' },
];

export const supportedLanguageCodes: readonly string[] = supportedLanguages.map((language) => language.code);

const RIGHT_TO_LEFT = new Set(['ar']);

export const NAMESPACE = 'common';

/** Where the host's interface language is kept (shared by the control and overlay windows). */
export const LANGUAGE_STORAGE_KEY = 'vezoror.language';

// Each further table is its own lazily loaded chunk. English is bundled
// directly above, so it is left out here and answers an empty table.
const discovered = import.meta.glob<{ default: StringTable }>([
  '../../locales/*/common.json',
  '!../../locales/en/common.json',
]);

/** The table loaders, keyed by the path the setup asks for: "./locales/<code>/common.json". */
export const localeModules: Readonly<Record<string, TableLoader>> = Object.fromEntries(
  Object.entries(discovered).map(([path, load]) => [
    path.replace(/^\.\.\/\.\.\/locales\//, './locales/'),
    load,
  ]),
);

export function languagePart(code: string): string {
  return code.split('-')[0] ?? code;
}

export function localeTablePath(code: string): string {
  return `./locales/${code}/common.json`;
}

/** Answers the whole table of a further language; an empty one where none exists (English among them). */
export async function loadLocaleTable(
  code: string,
  modules: Readonly<Record<string, TableLoader>> = localeModules,
): Promise<StringTable> {
  const load = modules[localeTablePath(code)];
  if (!load) return {};
  const module = await load();
  return module.default;
}

/** The loader of further tables, in the form the internationalisation library takes. */
export function createLocaleBackend(
  modules: Readonly<Record<string, TableLoader>> = localeModules,
): BackendModule {
  return {
    type: 'backend',
    init: () => undefined,
    read(language: string, _namespace: string, callback: ReadCallback) {
      loadLocaleTable(language, modules).then(
        (table) => callback(null, table),
        (reason: unknown) => {
          logger.warn('i18n: loading a language table failed', { language, error: errorText(reason) });
          // No retry flag: a table that failed stays failed for this run.
          callback(reason instanceof Error ? reason : new Error(errorMessage(reason)), null);
        },
      );
    },
  };
}

export const localeBackend = createLocaleBackend();

interface SuffixResolver {
  getSuffix(code: string, count: number, options?: { ordinal?: boolean }): string;
}

/**
 * Every table carries its counted texts as one pair, the bare key for "one"
 * and "_other" for the rest, as English does. The lookup asks for the
 * count's own category, and a category the table has no form for (few,
 * many, two, zero) would fall back to the bare key, the singular ("5
 * participant" in Russian); so every category but "one" asks for "_other".
 * What counts as "one" stays each language's own (0 in French is one).
 */
export const oneOrOtherPlurals: ThirdPartyModule = {
  type: '3rdParty',
  init(instance: I18n) {
    // The translator holds this same resolver, made just before this runs.
    const resolver = instance.services.pluralResolver as SuffixResolver;
    const ownSuffix = resolver.getSuffix.bind(resolver);
    resolver.getSuffix = (code, count, options = {}) => {
      const suffix = ownSuffix(code, count, options);
      if (options.ordinal) return suffix;
      const separator = instance.options.pluralSeparator ?? '_';
      return suffix === `${separator}one` ? suffix : `${separator}other`;
    };
  },
};

/** The language whose table is in use, else the one set, else English. */
export function currentLanguage(instance: I18n = i18next): string {
  return instance.resolvedLanguage || instance.language || 'en';
}

/** Keeps the document's language and writing direction in step with the interface language. */
export function syncDocumentLanguage(instance: I18n = i18next): void {
  if (typeof document === 'undefined') return;
  const language = languagePart(currentLanguage(instance));
  const root = document.documentElement;
  root.lang = language;
  root.dir = RIGHT_TO_LEFT.has(language) ? 'rtl' : 'ltr';
}

/** Same operation under the name the screens' documentation uses. */
export const applyDocumentLanguage = syncDocumentLanguage;

export interface I18nSetupOptions {
  instance?: I18n;
  modules?: Readonly<Record<string, TableLoader>>;
}

const readiness = new WeakMap<I18n, Promise<void>>();

/**
 * Sets the interface language up once per instance: stored choice, then the
 * browser's languages, then English. The answer settles when the first table
 * is in (or failed) and never rejects, so a page always renders.
 */
export function setupI18n({ instance = i18next, modules }: I18nSetupOptions = {}): Promise<void> {
  const known = readiness.get(instance);
  if (known) return known;
  if (instance.isInitialized) {
    const ready = Promise.resolve();
    readiness.set(instance, ready);
    return ready;
  }
  const ready = new Promise<void>((resolve) => {
    try {
      instance
        .use(modules ? createLocaleBackend(modules) : localeBackend)
        .use(LanguageDetector)
        .use(oneOrOtherPlurals)
        .use(initReactI18next);
      instance.on('languageChanged', () => syncDocumentLanguage(instance));
      syncDocumentLanguage(instance);
      instance
        .init({
          resources: { en: { [NAMESPACE]: englishTable } },
          partialBundledLanguages: true,
          fallbackLng: 'en',
          supportedLngs: supportedLanguageCodes,
          nonExplicitSupportedLngs: true,
          load: 'languageOnly',
          ns: [NAMESPACE],
          defaultNS: NAMESPACE,
          detection: {
            order: ['localStorage', 'navigator'],
            lookupLocalStorage: LANGUAGE_STORAGE_KEY,
            caches: ['localStorage'],
          },
          interpolation: { escapeValue: false },
          react: { useSuspense: false },
        })
        .catch((reason: unknown) => {
          logger.warn('i18n: initialisation failed', { error: errorText(reason) });
        })
        .finally(() => {
          syncDocumentLanguage(instance);
          resolve();
        });
    } catch (reason) {
      logger.warn('i18n: initialisation failed', { error: errorText(reason) });
      syncDocumentLanguage(instance);
      resolve();
    }
  });
  readiness.set(instance, ready);
  return ready;
}

/** Stores the choice at once, loads its table if needed, then switches; the last of quick changes wins. */
export async function changeLanguage(code: string, instance: I18n = i18next): Promise<void> {
  try {
    await instance.changeLanguage(code);
  } catch (reason) {
    logger.warn('i18n: changing the language failed', { language: code, error: errorText(reason) });
  }
}

export const i18n = i18next;

/** Settles once the first interface language is ready; never rejects. */
export const i18nSetup: Promise<void> = setupI18n();
