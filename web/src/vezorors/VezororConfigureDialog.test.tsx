import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import { buildVezororRecord, type VezororRecordInput } from './model';
import { VezororsStore, type VezororUpdatePatch } from './overlaysStore';
import { VezororConfigureDialog } from './VezororConfigureDialog';

beforeAll(() => i18nSetup);
beforeEach(() => {
  vi.spyOn(logger, 'info').mockImplementation(() => undefined);
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'pt-BR', name: 'Português' },
];

// The real store over windows that do nothing, so clamping and cleaning are the model's.
function setUp(input: Partial<VezororRecordInput> = {}, languages = LANGUAGES) {
  const store = new VezororsStore({
    storage: { load: () => [], save: () => undefined },
    windowApi: {
      open: async () => undefined,
      close: async () => undefined,
      setClickThrough: async () => undefined,
      setSize: async () => undefined,
    },
    emitApi: { emitTo: async () => undefined },
    windowMoveListener: () => () => undefined,
  });
  const record = buildVezororRecord({ sessionId: 's1', vezororId: 'o1', language: 'en', ...input });
  store.overlays = [record];
  // The store's actions are bound and fixed, so calls are seen through a thin wrapper.
  const update = vi.fn((id: string, patch: VezororUpdatePatch) => store.update(id, patch));
  const seen = { getById: (id: string) => store.getById(id), update };
  const onClose = vi.fn();
  render(
    <VezororConfigureDialog vezoror={record} store={seen} availableLanguages={languages} onClose={onClose} />,
  );
  return { store, update, onClose, current: () => store.getById('o1')! };
}

const button = (name: string) => screen.getByRole('button', { name });
const combo = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const box = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const labels = () =>
  [...document.querySelectorAll('.vezoror-configure-dialog__fields > *')].map(
    (node) => node.querySelector('.ui-field-label, .ui-switch-text')?.textContent,
  );

describe('VezororConfigureDialog', () => {
  it('lays out every control of a caption overlay in order, in a large dialog', () => {
    setUp();
    const dialog = screen.getByRole('dialog', { name: 'Configure' });
    expect(dialog.getAttribute('data-size')).toBe('lg');
    expect(labels()).toEqual([
      'Font size',
      'Lines shown',
      'Clear after silence',
      'Sub-label text',
      'Sub-label color',
      'Italic',
      'Sub-label size',
      'Highlight corrections',
      'Full-width background',
      'Position',
      'Text color',
      'Background color',
      'Caption language',
      'Width',
      'Height',
      'OBS source size',
    ]);
    const steps = within(screen.getByRole('group', { name: 'Font size' })).getAllByRole('button');
    expect(
      steps.map((step) => [
        step.textContent,
        step.getAttribute('data-variant'),
        step.getAttribute('data-size'),
      ]),
    ).toEqual([
      ['\u2212', 'ghost', 'sm'],
      ['+', 'ghost', 'sm'],
    ]);
    expect([...combo('Position').options].map((option) => option.text)).toEqual([
      'Top left',
      'Top right',
      'Bottom left',
      'Bottom right',
    ]);
    expect([...combo('Clear after silence').options].map((option) => [option.value, option.text])).toEqual([
      ['30000', '30 seconds'],
      ['90000', '90 seconds'],
      ['180000', '3 minutes'],
      ['600000', '10 minutes'],
    ]);
    expect(screen.getByLabelText('Sub-label color').getAttribute('type')).toBe('color');
    expect(document.getElementById('vezoror-sub-label-italic')).toBeTruthy();
  });

  it('shows no caption controls for a qr overlay and keeps the rest with its custom text', () => {
    setUp({ type: 'qr' });
    expect(labels()).toEqual([
      'Font size',
      'Position',
      'Text color',
      'Background color',
      'Custom text',
      'Width',
      'Height',
      'OBS source size',
    ]);
    expect(box('Custom text').closest('.ui-field')?.textContent).toContain('Text shown under the QR code');
  });

  it('leaves out the caption-language select when no language is available', () => {
    setUp({}, []);
    expect(screen.queryByRole('combobox', { name: 'Caption language' })).toBeNull();
  });

  // stepper, button, starting appearance, value after
  it.each([
    ['font size', 'Increase font size', { fontSizePx: 42 }, { fontSizePx: 44 }],
    ['font size', 'Decrease font size', { fontSizePx: 14 }, { fontSizePx: 14 }],
    ['font size', 'Increase font size', { fontSizePx: 96 }, { fontSizePx: 96 }],
    ['font size', 'Increase font size', { fontSizePx: 95 }, { fontSizePx: 96 }],
    ['lines', 'Show fewer lines', { maxLines: 1 }, { maxLines: 1 }],
    ['lines', 'Show more lines', { maxLines: 5 }, { maxLines: 5 }],
    ['lines', 'Show more lines', { maxLines: 2 }, { maxLines: 3 }],
    ['sub-label size', 'Decrease sub-label size', { subLabelFontSizePx: 10 }, { subLabelFontSizePx: 10 }],
    ['sub-label size', 'Increase sub-label size', { subLabelFontSizePx: 48 }, { subLabelFontSizePx: 48 }],
    ['sub-label size', 'Decrease sub-label size', { subLabelFontSizePx: 18 }, { subLabelFontSizePx: 16 }],
  ])('%s: %s from %o gives %o, the button never disabled', async (_, name, appearance, expected) => {
    const { current } = setUp({ appearance });
    expect((button(name) as HTMLButtonElement).disabled).toBe(false);
    await act(async () => fireEvent.click(button(name)));
    expect(current().appearance).toMatchObject(expected);
    const [value] = Object.values(expected);
    expect(screen.getByText(String(value), { selector: '[data-testid$="-value"]' })).toBeTruthy();
  });

  // what the host does, the patch given to update
  it.each<[string, (record: ReturnType<ReturnType<typeof setUp>['current']>) => void, object]>([
    ['font size +', () => fireEvent.click(button('Increase font size')), { appearance: { fontSizePx: 44 } }],
    ['lines −', () => fireEvent.click(button('Show fewer lines')), { appearance: { maxLines: 1 } }],
    [
      'clear after',
      () => fireEvent.change(combo('Clear after silence'), { target: { value: '180000' } }),
      { appearance: { clearAfterSilenceMs: 180000 } },
    ],
    [
      'sub-label text',
      () => fireEvent.change(box('Sub-label text'), { target: { value: 'Live ' } }),
      { appearance: { subLabelText: 'Live ' } },
    ],
    [
      'sub-label colour',
      () => fireEvent.input(screen.getByLabelText('Sub-label color'), { target: { value: '#aabbcc' } }),
      { appearance: { subLabelColor: '#aabbcc' } },
    ],
    [
      'italic',
      () => fireEvent.click(screen.getByRole('checkbox', { name: 'Italic' })),
      { appearance: { subLabelItalic: false } },
    ],
    [
      'sub-label size −',
      () => fireEvent.click(button('Decrease sub-label size')),
      { appearance: { subLabelFontSizePx: 16 } },
    ],
    [
      'corrections',
      () => fireEvent.click(screen.getByRole('checkbox', { name: 'Highlight corrections' })),
      { appearance: { highlightCorrections: false } },
    ],
    [
      'full width',
      () => fireEvent.click(screen.getByRole('checkbox', { name: 'Full-width background' })),
      { appearance: { fullWidthBackground: false } },
    ],
    [
      'top-right',
      () => fireEvent.change(combo('Position'), { target: { value: 'top-right' } }),
      { position: { preset: 'top-right', x: 80, y: 80, verticalAnchor: 'top' } },
    ],
    [
      'bottom-right',
      () => fireEvent.change(combo('Position'), { target: { value: 'bottom-right' } }),
      { position: { preset: 'bottom-right', x: 80, y: 80, verticalAnchor: 'bottom' } },
    ],
    [
      'text colour',
      () => fireEvent.input(screen.getByLabelText('Text color'), { target: { value: '#222222' } }),
      { appearance: { textColor: '#222222' } },
    ],
    [
      'background colour',
      () => fireEvent.input(screen.getByLabelText('Background color'), { target: { value: '#000000' } }),
      { appearance: { backgroundColor: '#000000' } },
    ],
    [
      'caption language',
      () => fireEvent.change(combo('Caption language'), { target: { value: 'pt-BR' } }),
      { language: 'pt-BR', composition: { languages: ['pt-BR'], showCaptions: true } },
    ],
    [
      'width',
      () => fireEvent.change(box('Width'), { target: { value: '1000' } }),
      { geometry: { width: 1000, height: 300 } },
    ],
    [
      'height',
      () => fireEvent.change(box('Height'), { target: { value: '' } }),
      { geometry: { width: 900, height: Number.NaN } },
    ],
    [
      'fixed preset',
      () => fireEvent.change(combo('OBS source size'), { target: { value: 'vertical' } }),
      { obsSize: { preset: 'vertical', width: 1080, height: 1920 } },
    ],
    [
      'custom preset',
      () => fireEvent.change(combo('OBS source size'), { target: { value: 'custom' } }),
      { obsSize: { preset: 'custom', width: 1920, height: 280 } },
    ],
  ])('%s passes its patch', (_, act, patch) => {
    const { update } = setUp({
      position: { preset: 'custom', x: 5, y: 7 },
      geometry: { width: 900, height: 300 },
    });
    act(null as never);
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0]![0]).toBe('o1');
    expect(update.mock.calls[0]![1]).toMatchObject(patch);
  });

  it('shows a custom position as bottom left, and a corner puts the offsets back to 80/80', async () => {
    const { current } = setUp({ position: { preset: 'custom', x: 5, y: 7, verticalAnchor: 'top' } });
    expect(combo('Position').value).toBe('bottom-left');
    await act(async () => fireEvent.change(combo('Position'), { target: { value: 'top-left' } }));
    expect(current().position).toEqual({ preset: 'top-left', x: 80, y: 80, verticalAnchor: 'top' });
  });

  it('writes the custom text with the current language and composition, stored cleaned', async () => {
    const { update, current } = setUp({ type: 'custom-text', language: 'fr' });
    await act(async () => fireEvent.change(box('Custom text'), { target: { value: `  ${'z'.repeat(90)}` } }));
    expect(update.mock.calls[0]![1]).toEqual({
      language: 'fr',
      composition: { ...current().composition, customText: `  ${'z'.repeat(90)}` },
    });
    expect(current().composition.customText).toBe('z'.repeat(80));
    // The typed text stays while editing; leaving the field shows the stored one.
    expect(box('Custom text').value).toBe(`  ${'z'.repeat(90)}`);
    fireEvent.blur(box('Custom text'));
    expect(box('Custom text').value).toBe('z'.repeat(80));
  });

  it('custom browser-source size: its fields show and clamp, empty gives the minimum', async () => {
    const { current } = setUp({ obsSize: { preset: 'custom', width: 800, height: 600 } });
    await act(async () => fireEvent.change(box('OBS width'), { target: { value: '' } }));
    expect(current().obsSize).toEqual({ preset: 'custom', width: 320, height: 600 });
    await act(async () => fireEvent.change(box('OBS height'), { target: { value: '9999' } }));
    expect(current().obsSize).toEqual({ preset: 'custom', width: 320, height: 2160 });
    fireEvent.blur(box('OBS height'));
    expect(box('OBS height').value).toBe('2160');
    expect(box('OBS width').getAttribute('inputmode')).toBe('numeric');
  });

  it('draws every change at once and disappears when its overlay is removed', async () => {
    const { store, onClose } = setUp();
    await act(async () => {
      await store.update('o1', { appearance: { fontSizePx: 60 } });
    });
    expect(within(screen.getByRole('group', { name: 'Font size' })).getByText('60')).toBeTruthy();
    await act(() => store.remove('o1'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('closes by its Close button and by Escape, not by a click beside it', () => {
    const { onClose } = setUp();
    fireEvent.mouseDown(document.querySelector('.ui-modal-backdrop') as Element);
    fireEvent.click(document.querySelector('.ui-modal-backdrop') as Element);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(button('Close'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
