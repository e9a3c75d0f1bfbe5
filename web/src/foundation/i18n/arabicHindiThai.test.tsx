// The Arabic, Hindi and Thai tables as shipped, read through the real lookup:
// plural categories of each language, the picker under a right-to-left
// language, and the way back to left to right.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import i18next, { type i18n as I18n } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LanguagePicker } from '../kit';
import { logger } from '../logger';
import { LANGUAGE_STORAGE_KEY, setupI18n, supportedLanguages } from './index';

async function start(stored: string): Promise<I18n> {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
  const instance = i18next.createInstance();
  await setupI18n({ instance });
  return instance;
}

const COUNTS = Array.from({ length: 103 }, (_, count) => count);

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('reports.participants through each plural rule', () => {
  it.each<[language: string, takesOther: (count: number) => boolean]>([
    ['th', () => true],
    ['hi', (count) => count > 1],
    // Arabic's zero, two, few and many have no text of their own: they read as other.
    ['ar', (count) => count !== 1],
  ])('%s', async (language, takesOther) => {
    const instance = await start(language);
    expect(instance.resolvedLanguage).toBe(language);
    const wrong = COUNTS.filter(
      (count) =>
        instance.t('reports.participants', { count }) !==
        `${count} ${takesOther(count) ? 'participants' : 'participant'}`,
    );
    expect(wrong).toEqual([]);
  });
});

describe('the language picker under Arabic', () => {
  it.each([
    ['hi', 'सत्र'],
    ['th', 'เซสชัน'],
  ])('lists every language by its own name; picking %s returns to left to right', async (code, sessions) => {
    const instance = await start('ar');
    expect(document.documentElement).toMatchObject({ lang: 'ar', dir: 'rtl' });
    render(
      <I18nextProvider i18n={instance}>
        <LanguagePicker compact />
      </I18nextProvider>,
    );
    const select = document.querySelector('.language-picker select') as HTMLSelectElement;
    expect(select.getAttribute('aria-label')).toBe('اللغة');
    expect([...select.options].map((option) => option.textContent)).toEqual(
      supportedLanguages.map(({ label }) => label),
    );
    expect(select.selectedOptions[0]!.textContent).toBe('العربية');

    await act(async () => {
      fireEvent.change(select, { target: { value: code } });
    });
    await vi.waitFor(() => expect(document.documentElement).toMatchObject({ lang: code, dir: 'ltr' }));
    expect(instance.t('shell.nav.sessions')).toBe(sessions);
    expect(select.selectedOptions[0]!.textContent).toBe(instance.t(`languages.${code}`));
  });
});
