import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { flush } from '../../foundation/stores/testing';
import type { SessionEdit, SessionEditResult } from '../../live/sessionEditor';
import { SessionEditPanel, type SessionEditPanelProps } from './SessionEditPanel';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const OK: SessionEditResult = { ok: true };

function mount(overrides: Partial<SessionEditPanelProps> = {}) {
  const onApply = vi.fn(async (_edit: SessionEdit): Promise<SessionEditResult> => OK);
  const props: SessionEditPanelProps = {
    wifiNetworkName: 'HallNet',
    wifiPassword: 'hall-secret',
    shareWifi: true,
    inputLanguage: 'en',
    endpointDelayMs: 2000,
    languages: [
      { code: 'en', name: 'English' },
      { code: 'pt-BR', name: 'Portuguese' },
    ],
    busy: false,
    onApply,
    venueContextTemplates: [{ contextId: 'tpl-1', name: 'Sunday sermon' }],
    defaultContextTemplates: [{ contextId: 'def-1', name: 'Worship' }],
    ...overrides,
  };
  const view = render(<SessionEditPanel {...props} />);
  return { ...view, props, onApply: (overrides.onApply as typeof onApply | undefined) ?? onApply };
}

const combo = (name: string) => screen.getByRole<HTMLSelectElement>('combobox', { name });
const box = (name: string) => screen.getByRole<HTMLInputElement>('textbox', { name });
const change = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

async function press(name: string) {
  await act(async () => fireEvent.click(screen.getByRole('button', { name })));
  await act(() => flush());
}

describe('SessionEditPanel forms', () => {
  it('offers exactly the six endpoint delays and the given languages in order', () => {
    mount();
    expect(Array.from(combo('Endpoint delay').options, (o) => `${o.value}=${o.text}`)).toEqual([
      '500=500',
      '1000=1000',
      '1500=1500',
      '2000=2000',
      '2500=2500',
      '3000=3000',
    ]);
    expect(Array.from(combo('Source language').options, (o) => o.text)).toEqual(['English', 'Portuguese']);
  });

  it.each<[string, () => void, string, SessionEdit]>([
    [
      'Wi-Fi',
      () => {
        change(box('Wi-Fi name'), 'GuestNet');
        change(screen.getByLabelText('Wi-Fi password'), 'guest-pass');
        fireEvent.click(screen.getByRole('checkbox', { name: 'Share Wi-Fi with viewers' }));
      },
      'Save Wi-Fi',
      { kind: 'wifi', wifiNetworkName: 'GuestNet', wifiPassword: 'guest-pass', shareWifi: false },
    ],
    [
      'language',
      () => change(combo('Source language'), 'pt-BR'),
      'Save language',
      { kind: 'language', inputLanguage: 'pt-BR' },
    ],
    [
      'delay',
      () => change(combo('Endpoint delay'), '3000'),
      'Save delay',
      { kind: 'delay', endpointDelayMs: 3000 },
    ],
  ])('the %s form sends its fields as they stand', async (_name, edit, button, expected) => {
    const { onApply } = mount();
    act(edit);
    await press(button);
    expect(onApply.mock.calls).toEqual([[expected]]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes its values once: later inputs change no form', async () => {
    const { rerender, props, onApply } = mount();
    rerender(
      <SessionEditPanel {...props} wifiNetworkName="Other" endpointDelayMs={500} inputLanguage="pt-BR" />,
    );
    expect(box('Wi-Fi name').value).toBe('HallNet');
    await press('Save delay');
    expect(onApply).toHaveBeenCalledWith({ kind: 'delay', endpointDelayMs: 2000 });
  });

  it('disables the four Save buttons while busy', () => {
    mount({ busy: true });
    const saves = ['Save Wi-Fi', 'Save language', 'Save delay', 'Save context'];
    expect(saves.map((name) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled)).toEqual(
      [true, true, true, true],
    );
  });

  it('moves on with Enter inside a form and submits from its last field', async () => {
    const { onApply } = mount();
    const name = box('Wi-Fi name');
    const password = screen.getByLabelText<HTMLInputElement>('Wi-Fi password');
    name.focus();
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(document.activeElement).toBe(password);
    expect(onApply).not.toHaveBeenCalled();
    await act(async () => fireEvent.keyDown(password, { key: 'Enter' }));
    await act(() => flush());
    expect(onApply).toHaveBeenCalledWith(expect.objectContaining({ kind: 'wifi' }));
  });
});

describe('SessionEditPanel context', () => {
  const chooseMode = (text: string) => {
    const mode = combo('Transcription context');
    const option = Array.from(mode.options).find((o) => o.text === text)!;
    act(() => change(mode, option.value));
  };

  it.each<[string, Partial<SessionEditPanelProps>, () => void, SessionEdit]>([
    [
      '"Venue template" with none chosen sends both ids null and no name',
      {},
      () => chooseMode('Venue template'),
      { kind: 'context', sessionContextTemplateId: null, sessionContextDefaultId: null },
    ],
    [
      '"Venue template" with one chosen sends its id',
      {},
      () => {
        chooseMode('Venue template');
        change(combo('Venue template'), 'tpl-1');
      },
      { kind: 'context', sessionContextTemplateId: 'tpl-1', sessionContextDefaultId: null },
    ],
    [
      '"System default" with one chosen sends its id',
      {},
      () => {
        chooseMode('System default');
        change(combo('System default'), 'def-1');
      },
      { kind: 'context', sessionContextTemplateId: null, sessionContextDefaultId: 'def-1' },
    ],
    [
      '"Custom context" with nothing filled in sends the name and no context',
      {},
      () => chooseMode('Custom context'),
      {
        kind: 'context',
        sessionContextName: 'Custom context',
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      },
    ],
    [
      '"Custom context" sends the typed fields, trimmed, and the terms split at commas',
      {},
      () => {
        chooseMode('Custom context');
        change(box('Topic'), '  Easter  ');
        change(box('Domain'), 'Worship');
        change(box('Context terms'), 'Alleluia, , Hosanna ,');
      },
      {
        kind: 'context',
        sessionContext: {
          general: [
            { key: 'topic', value: 'Easter' },
            { key: 'domain', value: 'Worship' },
          ],
          terms: ['Alleluia', 'Hosanna'],
        },
        sessionContextName: 'Custom context',
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      },
    ],
    [
      '"No context" after a template sends null for the name and both ids',
      { sessionContextTemplateId: 'tpl-1' },
      () => chooseMode('No context'),
      {
        kind: 'context',
        sessionContextName: null,
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      },
    ],
  ])('%s', async (_name, props, edit, expected) => {
    const { onApply } = mount(props);
    act(edit);
    await press('Save context');
    expect(onApply.mock.calls).toEqual([[expected]]);
  });

  it.each<[string, Partial<SessionEditPanelProps>, string]>([
    ['no template', {}, 'No context'],
    ['a venue template', { sessionContextTemplateId: 'tpl-1' }, 'Venue template'],
    ['a system default', { sessionContextDefaultId: 'def-1' }, 'System default'],
  ])(
    'opens with %s in its mode and sends nothing until the host changes something',
    async (_n, props, mode) => {
      const { onApply } = mount({
        ...props,
        onApply: vi.fn(async () => ({ ok: false, reason: 'failed' }) as const),
      });
      const select = combo('Transcription context');
      expect(select.options[select.selectedIndex]!.text).toBe(mode);
      await press('Save context');
      expect(onApply).not.toHaveBeenCalled();
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it('fills the custom fields from a processed document, which the save then sends', async () => {
    const processContextDocument = vi.fn(async () => ({
      context: {
        general: [{ key: 'speakers', value: 'Pastor Ana' }],
        text: 'Sermon notes',
        terms: ['Grace'],
      },
      contextCharCount: 12,
      wasReduced: false,
    }));
    const { onApply } = mount({ processContextDocument });
    chooseMode('Custom context');
    const input = screen.getByTestId<HTMLInputElement>('session-edit-upload');
    expect(input.accept).toBe('.pdf,.doc,.docx,.txt,.md,.html,.htm,.png,.jpg,.jpeg,.gif,.webp');
    const file = new File(['notes'], 'Notes.PDF', { type: '' });
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    await act(() => flush());
    expect(processContextDocument).toHaveBeenCalledWith(
      btoa('notes'),
      'Notes.PDF',
      'application/octet-stream',
    );
    expect(box('Speakers').value).toBe('Pastor Ana');
    expect(box('Context terms').value).toBe('Grace');
    expect(onApply).not.toHaveBeenCalled();
    await press('Save context');
    expect(onApply.mock.calls[0]![0]).toMatchObject({
      sessionContext: {
        general: [{ key: 'speakers', value: 'Pastor Ana' }],
        text: 'Sermon notes',
        terms: ['Grace'],
      },
    });
  });

  it.each<[string, File, (() => Promise<null>) | undefined, string]>([
    [
      'one byte over 750 KB',
      new File([new Uint8Array(768_001)], 'big.pdf'),
      undefined,
      'File is larger than 750 KB.',
    ],
    ['an .rtf file', new File(['x'], 'notes.rtf'), undefined, 'That file type is not supported.'],
    [
      'a document the service cannot process',
      new File(['x'], 'notes.txt'),
      async () => null,
      'Could not process the document.',
    ],
  ])('shows the upload text for %s', async (_name, file, answer, text) => {
    const processContextDocument = vi.fn(answer ?? (async () => null));
    mount({ processContextDocument });
    chooseMode('Custom context');
    await act(async () =>
      fireEvent.change(screen.getByTestId('session-edit-upload'), { target: { files: [file] } }),
    );
    await act(() => flush());
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('disables the upload without a processor and while a document is processed', () => {
    const { rerender, props } = mount();
    chooseMode('Custom context');
    expect(screen.getByTestId<HTMLInputElement>('session-edit-upload').disabled).toBe(true);
    rerender(<SessionEditPanel {...props} processContextDocument={async () => null} contextProcessing />);
    expect(screen.getByTestId<HTMLInputElement>('session-edit-upload').disabled).toBe(true);
    expect(screen.getByText('Processing document…')).toBeTruthy();
  });
});

describe('SessionEditPanel failures', () => {
  const TEXTS = {
    busy: 'Another change is still being saved. Wait a moment, then try again.',
    terminated: 'This session has ended and can no longer be changed. Choose another session to continue.',
    failed: "We couldn't save your changes. Please try again.",
  };

  it.each<[string, () => Promise<SessionEditResult>, string]>([
    ['"busy"', async () => ({ ok: false, reason: 'busy' }), TEXTS.busy],
    ['"terminated"', async () => ({ ok: false, reason: 'terminated' }), TEXTS.terminated],
    ['"failed"', async () => ({ ok: false, reason: 'failed' }), TEXTS.failed],
    [
      'another reason',
      async () => ({ ok: false, reason: 'gone-away' }) as unknown as SessionEditResult,
      TEXTS.failed,
    ],
    ['a thrown apply', async () => Promise.reject(new Error('network')), TEXTS.failed],
  ])('%s shows its text until the next save starts', async (_name, answer, text) => {
    let pending: (result: SessionEditResult) => void = () => undefined;
    const onApply = vi
      .fn<(edit: SessionEdit) => Promise<SessionEditResult>>()
      .mockImplementationOnce(answer)
      .mockImplementationOnce(() => new Promise((resolve) => (pending = resolve)));
    mount({ onApply });
    await press('Save delay');
    const panel = screen.getByRole('region', { name: 'Edit session' });
    expect(within(panel).getByRole('alert').textContent).toBe(text);
    await press('Save language');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => pending(OK));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
