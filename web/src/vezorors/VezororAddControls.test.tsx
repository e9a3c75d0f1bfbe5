import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { VezororAddControls, type AvailableLanguage } from './VezororAddControls';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const PT: AvailableLanguage = { code: 'pt-BR', name: 'Português' };
const FR: AvailableLanguage = { code: 'fr', name: 'Français' };
const LANGUAGES = [PT, FR];

const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const box = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const choose = (name: string, value: string) => fireEvent.change(select(name), { target: { value } });
const type = (name: string, value: string) => fireEvent.change(box(name), { target: { value } });
const add = () => fireEvent.click(screen.getByRole('button', { name: 'Add overlay' }));

function setUp(languages: AvailableLanguage[] = LANGUAGES) {
  const onAdd = vi.fn();
  const view = render(<VezororAddControls availableLanguages={languages} onAdd={onAdd} />);
  return { onAdd, view };
}

const textsShown = () => ['Width', 'Height', 'OBS width', 'OBS height'].map((name) => box(name).value);

describe('VezororAddControls', () => {
  it('offers the six addable types in order with their labels, in a fieldset of one column', () => {
    setUp();
    expect(
      screen
        .getByRole('group', { name: 'New overlay' })
        .querySelector('.ui-fieldset-body')
        ?.getAttribute('data-columns'),
    ).toBe('1');
    expect([...select('Vezoror type').options].map((option) => [option.value, option.text])).toEqual([
      ['translation', 'Captions'],
      ['viewer-count', 'People watching'],
      ['flags', 'Languages'],
      ['session-info', 'Session info'],
      ['qr', 'QR code'],
      ['custom-text', 'Custom text'],
    ]);
    expect([...select('OBS source size').options].map((option) => option.text)).toEqual([
      'Caption bar',
      '720 × 720',
      '1280 × 720',
      '1920 × 1080',
      '1080 × 1920',
      'Custom',
    ]);
    expect(screen.getByRole('toolbar', { name: 'Add overlay' })).toBeTruthy();
  });

  // type, asks a language, asks a text, language passed, composition flags, window size, browser-source size
  it.each([
    [
      'translation',
      true,
      false,
      'pt-BR',
      { showCaptions: true, languages: ['pt-br'] },
      [1280, 360],
      ['caption', 1920, 280],
    ],
    [
      'viewer-count',
      false,
      true,
      'pt-BR',
      { showViewerCount: true, languages: [] },
      [1280, 360],
      ['caption', 1920, 280],
    ],
    [
      'flags',
      false,
      false,
      'pt-BR',
      { showFlags: true, showLanguageStats: true },
      [1280, 720],
      ['1080p', 1920, 1080],
    ],
    ['session-info', false, false, 'pt-BR', { showSessionInfo: true }, [1280, 360], ['caption', 1920, 280]],
    ['qr', false, true, 'pt-BR', { showQr: true }, [480, 480], ['square', 720, 720]],
    [
      'custom-text',
      false,
      true,
      'pt-BR',
      { showCaptions: false, customText: '' },
      [1280, 360],
      ['caption', 1920, 280],
    ],
  ] as const)(
    'adds a %s overlay with its defaults',
    (kind, asksLanguage, asksText, language, flags, [width, height], [preset, obsWidth, obsHeight]) => {
      const { onAdd } = setUp();
      choose('Vezoror type', kind);
      expect(screen.queryByRole('combobox', { name: 'Caption language' }) !== null).toBe(asksLanguage);
      expect(screen.queryByRole('textbox', { name: 'Custom text' }) !== null).toBe(asksText);
      expect(select('OBS source size').value).toBe(preset);
      add();
      expect(onAdd).toHaveBeenCalledTimes(1);
      const [passedLanguage, passedType, options] = onAdd.mock.calls[0]!;
      expect([passedLanguage, passedType]).toEqual([language, kind]);
      expect(options.composition).toMatchObject(flags);
      expect(options.geometry).toEqual({ width, height });
      expect(options.obsSize).toEqual({ preset, width: obsWidth, height: obsHeight });
    },
  );

  it.each([
    ['custom-text', 'the text shown', null],
    ['qr', 'the caption under the code', 'Text shown under the QR code'],
    ['viewer-count', 'the label after the count', null],
  ])('cleans the custom text of a %s overlay (%s)', (kind, _, caption) => {
    const { onAdd } = setUp();
    choose('Vezoror type', kind);
    const field = box('Custom text').closest('.ui-field') as HTMLElement;
    const shown = field.querySelector('.field-caption')?.textContent ?? null;
    if (caption === null) expect(shown).toBeNull();
    else expect(shown).toContain(caption);
    type('Custom text', `   ${'x'.repeat(50)}\u0007${'y'.repeat(50)}`);
    add();
    expect(onAdd.mock.calls[0]![2].composition.customText).toBe(`${'x'.repeat(50)}${'y'.repeat(30)}`);
  });

  it('takes the caption language once, so late languages leave it at "en" until the host picks one', () => {
    const { onAdd, view } = setUp([]);
    view.rerender(<VezororAddControls availableLanguages={LANGUAGES} onAdd={onAdd} />);
    expect(select('Caption language').value).toBe('en');
    add();
    expect(onAdd.mock.calls[0]![0]).toBe('en');
    choose('Caption language', 'fr');
    add();
    expect(onAdd.mock.calls[1]![0]).toBe('fr');
    expect(onAdd.mock.calls[1]![2].composition.languages).toEqual(['fr']);
  });

  it('passes the first available language for types without captions, else "en"', () => {
    const { onAdd, view } = setUp([]);
    choose('Vezoror type', 'qr');
    add();
    view.rerender(<VezororAddControls availableLanguages={LANGUAGES} onAdd={onAdd} />);
    add();
    expect(onAdd.mock.calls.map(([language]) => language)).toEqual(['en', 'pt-BR']);
  });

  it('resets the window texts and preset on a change of type or first language, never the browser-source texts', () => {
    const { onAdd, view } = setUp();
    choose('Vezoror type', 'qr');
    choose('OBS source size', 'custom');
    expect(textsShown()).toEqual(['480', '480', '1280', '360']);
    type('Width', '700');
    type('OBS width', '999');
    // A fixed preset and back keeps the edited texts.
    choose('OBS source size', '720p');
    choose('OBS source size', 'custom');
    expect(textsShown()).toEqual(['700', '480', '999', '360']);

    choose('Vezoror type', 'translation');
    expect(select('OBS source size').value).toBe('caption');
    choose('OBS source size', 'custom');
    expect(textsShown()).toEqual(['1280', '360', '999', '360']);
    type('Height', '500');

    view.rerender(<VezororAddControls availableLanguages={[FR, PT]} onAdd={onAdd} />);
    expect(select('OBS source size').value).toBe('caption');
    choose('OBS source size', 'custom');
    expect(textsShown()).toEqual(['1280', '360', '999', '360']);
    // The same first language, a longer list: nothing resets.
    type('Height', '500');
    view.rerender(
      <VezororAddControls availableLanguages={[FR, PT, { code: 'de', name: 'Deutsch' }]} onAdd={onAdd} />,
    );
    expect(textsShown()).toEqual(['1280', '500', '999', '360']);
  });

  it.each([
    ['empty texts', ['', '', '', ''], { width: 1280, height: 360 }, { width: 320, height: 160 }],
    ['zero and words', ['0', 'abc', 'abc', '0'], { width: 1280, height: 360 }, { width: 320, height: 160 }],
    [
      'numbers',
      ['640.4', '200', '4000.6', '719.5'],
      { width: 640.4, height: 200 },
      { width: 3840, height: 720 },
    ],
  ])('custom sizes from %s', (_, texts, geometry, obs) => {
    const [width, height, obsWidth, obsHeight] = texts as [string, string, string, string];
    const { onAdd } = setUp();
    choose('OBS source size', 'custom');
    type('Width', width);
    type('Height', height);
    type('OBS width', obsWidth);
    type('OBS height', obsHeight);
    expect(box('Width').getAttribute('inputmode')).toBe('numeric');
    add();
    expect(onAdd.mock.calls[0]![2].geometry).toEqual(geometry);
    expect(onAdd.mock.calls[0]![2].obsSize).toEqual({ preset: 'custom', ...obs });
  });

  it('keeps its values after an add and swallows a rejected add', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    const onAdd = vi.fn(() => Promise.reject(new Error('output creation failed')));
    render(<VezororAddControls availableLanguages={LANGUAGES} onAdd={onAdd} />);
    choose('Vezoror type', 'custom-text');
    type('Custom text', 'Welcome');
    add();
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(select('Vezoror type').value).toBe('custom-text');
    expect(box('Custom text').value).toBe('Welcome');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
