import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import i18next from 'i18next';
import { useRef, useState, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setupI18n } from '../i18n';
import pt from '../i18n/fixtures/pt.json';
import { logger } from '../logger';
import { applyTheme, defaultBrandPalette, toRgbTriple } from '../theme';
import {
  Badge,
  Button,
  Chip,
  Dialog,
  Field,
  Input,
  LanguagePicker,
  modalStack,
  PasswordInput,
  Select,
  Switch,
  Textarea,
  useEnterToSubmit,
  useNow,
} from './index';

beforeAll(async () => {
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
  await setupI18n();
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

function key(name: string, init: KeyboardEventInit = {}) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key: name, ...init });
}

function TwoDialogs({ lowerContent, upperContent }: { lowerContent?: ReactNode; upperContent?: ReactNode }) {
  const [lower, setLower] = useState(true);
  const [upper, setUpper] = useState(true);
  return (
    <>
      <p>application</p>
      {lower && (
        <Dialog title="Lower" onClose={() => setLower(false)} closeLabel="Close lower">
          {lowerContent}
        </Dialog>
      )}
      {upper && (
        <Dialog title="Upper" onClose={() => setUpper(false)}>
          {upperContent}
        </Dialog>
      )}
    </>
  );
}

describe('modal stack', () => {
  it('closes only the top dialog on Escape and keeps everything below inert', () => {
    const { container } = render(<TwoDialogs upperContent={<button>upper action</button>} />);
    const [lowerBackdrop, upperBackdrop] = [...document.querySelectorAll('.ui-modal-backdrop')];
    expect(container.hasAttribute('inert')).toBe(true);
    expect(lowerBackdrop!.hasAttribute('inert')).toBe(true);
    expect(upperBackdrop!.hasAttribute('inert')).toBe(false);

    key('Escape');
    expect(screen.queryByText('Upper')).toBeNull();
    expect(screen.getByText('Lower')).toBeTruthy();
    expect(lowerBackdrop!.hasAttribute('inert')).toBe(false);
    expect(container.hasAttribute('inert')).toBe(true);

    key('Escape');
    expect(screen.queryByText('Lower')).toBeNull();
    expect(container.hasAttribute('inert')).toBe(false);
    expect(modalStack.entries).toHaveLength(0);
    expect(modalStack.madeInert.size).toBe(0);
  });

  it('leaves an element that was inert before the dialog inert after it closes', () => {
    const outsider = document.createElement('div');
    outsider.setAttribute('inert', '');
    document.body.append(outsider);
    render(<TwoDialogs />);
    key('Escape');
    key('Escape');
    expect(outsider.hasAttribute('inert')).toBe(true);
  });

  it('wraps Tab and Shift+Tab inside the top dialog', () => {
    render(
      <TwoDialogs
        upperContent={
          <>
            <button>first</button>
            <button disabled>disabled</button>
            <div hidden>
              <button>hidden</button>
            </div>
            <input type="hidden" />
            <a href="#x">last</a>
          </>
        }
      />,
    );
    (document.activeElement as HTMLElement | null)?.blur();
    key('Tab');
    expect(document.activeElement?.textContent).toBe('first');
    key('Tab', { shiftKey: true });
    expect(document.activeElement?.textContent).toBe('last');
    key('Tab');
    expect(document.activeElement?.textContent).toBe('first');
  });

  it('keeps the focus where it is when the top dialog has nothing to focus', () => {
    render(<TwoDialogs />);
    const before = document.activeElement;
    key('Tab');
    expect(document.activeElement).toBe(before);
  });

  it('gives the focus back to the opener, unless the opener is gone', () => {
    function Opener({ keepOpener }: { keepOpener: boolean }) {
      const [open, setOpen] = useState(false);
      const [opener, setOpener] = useState(true);
      return (
        <>
          {opener && <button onClick={() => setOpen(true)}>open</button>}
          {open && (
            <Dialog
              title="D"
              onClose={() => setOpen(false)}
              actions={<button onClick={() => !keepOpener && setOpener(false)}>drop opener</button>}
            />
          )}
        </>
      );
    }
    const { unmount } = render(<Opener keepOpener />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');
    key('Escape');
    expect(document.activeElement?.textContent).toBe('open');
    unmount();

    render(<Opener keepOpener={false} />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('drop opener'));
    screen.getByText('drop opener').focus();
    key('Escape');
    expect(document.activeElement).toBe(document.body);
  });

  it('focuses the initial focus element and always calls the latest onClose', () => {
    const first = vi.fn();
    const second = vi.fn();
    function Focused({ onClose }: { onClose: () => void }) {
      const ref = useRef<HTMLInputElement>(null);
      return (
        <Dialog title="F" onClose={onClose} initialFocusRef={ref}>
          <input ref={ref} aria-label="name" />
        </Dialog>
      );
    }
    const { rerender } = render(<Focused onClose={first} />);
    expect(document.activeElement).toBe(screen.getByLabelText('name'));
    rerender(<Focused onClose={second} />);
    key('Escape');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe('useEnterToSubmit', () => {
  function Form({ onSubmit }: { onSubmit: () => void }) {
    const onKeyDown = useEnterToSubmit();
    return (
      <form
        onKeyDown={onKeyDown}
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit();
        }}
      >
        <input aria-label="first" />
        <input aria-label="disabled" disabled />
        <select aria-label="choice">
          <option>a</option>
        </select>
        <textarea aria-label="notes" />
        <input aria-label="last" />
        <button type="button">button</button>
      </form>
    );
  }

  it.each([
    ['first', {}, 'choice', false],
    ['choice', {}, 'notes', false],
    ['last', {}, 'last', true],
    ['first', { shiftKey: true }, 'first', false],
    ['first', { altKey: true }, 'first', false],
    ['first', { ctrlKey: true }, 'first', false],
    ['first', { metaKey: true }, 'first', false],
    ['first', { isComposing: true }, 'first', false],
    ['first', { keyCode: 229 }, 'first', false],
    ['last', { isComposing: true }, 'last', false],
    ['notes', {}, 'notes', false],
    ['button', {}, 'button', false],
  ] as const)('Enter in %s with %o: focus on %s, submitted %s', (start, init, focused, submitted) => {
    const onSubmit = vi.fn();
    render(<Form onSubmit={onSubmit} />);
    const target = start === 'button' ? screen.getByText('button') : screen.getByLabelText(start);
    target.focus();
    const notPrevented = fireEvent.keyDown(target, { key: 'Enter', ...init });
    const expected = focused === 'button' ? screen.getByText('button') : screen.getByLabelText(focused);
    expect(document.activeElement).toBe(expected);
    expect(onSubmit).toHaveBeenCalledTimes(submitted ? 1 : 0);
    expect(notPrevented).toBe(!(submitted || focused !== start));
  });
});

describe('Field', () => {
  it('wires id, description and invalid state into its control', () => {
    render(
      <Field label="Name" caption="Shown to viewers" error="Required" htmlFor="name">
        <Input />
      </Field>,
    );
    const input = screen.getByLabelText('Name');
    expect(input.id).toBe('name');
    expect(input.getAttribute('aria-describedby')).toBe('name-caption name-error');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('alert').textContent).toBe('Required');
    expect(document.getElementById('name-caption')?.className).toBe('field-caption');
  });

  it('leaves a control without caption or error undescribed, and lets its own properties win', () => {
    render(
      <>
        <Field label="Plain">
          <Textarea />
        </Field>
        <Field label="Own" error="bad">
          <Select id="own" describedBy="mine" invalid={false}>
            <option>x</option>
          </Select>
        </Field>
      </>,
    );
    const plain = screen.getByLabelText('Plain');
    expect(plain.id).toMatch(/^field/);
    expect(plain.hasAttribute('aria-describedby')).toBe(false);
    expect(plain.hasAttribute('aria-invalid')).toBe(false);
    const own = document.getElementById('own')!;
    expect(own.getAttribute('aria-describedby')).toBe('mine');
    expect(own.hasAttribute('aria-invalid')).toBe(false);
  });

  it('opens and closes its information note', () => {
    render(
      <Field label="Delay" info="How long to wait">
        <Input />
      </Field>,
    );
    const trigger = screen.getByRole('button', { name: 'More about Delay' });
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(trigger);
    const note = screen.getByRole('note');
    expect(note.id).toMatch(/^info-/);
    expect(trigger.getAttribute('aria-controls')).toBe(note.id);
    fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(screen.queryByRole('note')).toBeNull();
  });
});

describe('controls', () => {
  it('a loading button is disabled, busy and shows the spinner in place of its icon', () => {
    render(
      <Button loading icon={<span data-testid="icon" />}>
        Save
      </Button>,
    );
    const button = screen.getByRole('button');
    expect(button).toHaveProperty('disabled', true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('data-loading')).toBe('true');
    expect(screen.getByTestId('spinner')).toBeTruthy();
    expect(screen.queryByTestId('icon')).toBeNull();
    expect(button.querySelector('.ui-button-label')?.textContent).toBe('Save');
  });

  it('a button defaults to secondary, md, type button, without flags', () => {
    render(<Button>Go</Button>);
    const button = screen.getByRole('button');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.dataset).toMatchObject({ variant: 'secondary', size: 'md' });
    expect(button.hasAttribute('data-loading')).toBe(false);
    expect(button.hasAttribute('aria-busy')).toBe(false);
  });

  it('a chip without onClick is a static span; with it a toggle button', () => {
    const onClick = vi.fn();
    render(
      <>
        <Chip>static</Chip>
        <Chip onClick={onClick} pressed tone="brand">
          toggle
        </Chip>
        <Badge tone="live" uppercase>
          live
        </Badge>
      </>,
    );
    const chip = screen.getByText('static');
    expect(chip.tagName).toBe('SPAN');
    expect(chip.className).toBe('ui-chip ui-chip--static');
    expect(chip.tabIndex).toBe(-1);
    const toggle = screen.getByRole('button', { name: 'toggle' });
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(toggle);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.getByText('live').className).toBe('ui-badge ui-badge--uppercase');
  });

  it('a password input toggles between hidden and revealed', () => {
    render(<PasswordInput aria-label="secret" revealLabel="Show" hideLabel="Hide" />);
    const input = screen.getByLabelText('secret');
    expect(input.getAttribute('type')).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(input.getAttribute('type')).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide' })).toBeTruthy();
  });

  it('a switch reports its new state and is described by its caption', () => {
    const onChange = vi.fn();
    render(
      <Switch label="Keep on" checked={false} onCheckedChange={onChange} caption="While open" id="keep" />,
    );
    const box = screen.getByLabelText('Keep on');
    expect(box.getAttribute('aria-describedby')).toBe('keep-caption');
    fireEvent.click(box);
    expect(onChange).toHaveBeenCalledWith(true);
  });
});

describe('useNow', () => {
  it('ticks at its interval and stops when the component goes', () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000_000);
      function Clock() {
        return <span>{useNow(1000)}</span>;
      }
      const { unmount } = render(<Clock />);
      expect(screen.getByText('1000000')).toBeTruthy();
      act(() => void vi.advanceTimersByTime(2000));
      expect(screen.getByText('1002000')).toBeTruthy();
      unmount();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('theme', () => {
  it.each([
    ['#fff', '255 255 255'],
    ['#6366f1', '99 102 241'],
    ['#f43f5e', '244 63 94'],
    ['000', '0 0 0'],
  ])('toRgbTriple(%s) is %s', (hex, triple) => {
    expect(toRgbTriple(hex)).toBe(triple);
  });

  it('applyTheme writes the eight brand properties', () => {
    const element = document.createElement('div');
    applyTheme({ ...defaultBrandPalette, accent: '#fff' }, element);
    expect(element.style.getPropertyValue('--color-brand')).toBe('#fff');
    expect(element.style.getPropertyValue('--color-brand-rgb')).toBe('255 255 255');
    expect(element.style.getPropertyValue('--color-gold-rgb')).toBe('244 63 94');
    expect(element.style.getPropertyValue('--color-accent-rgb')).toBe('244 63 94');
    expect(element.style.getPropertyValue('--color-gold-soft')).toBe('#fb7185');
  });
});

describe('LanguagePicker', () => {
  it('shows pt while the language is pt-BR, and asks for a change', async () => {
    localStorage.setItem('vezoror.language', 'pt-BR');
    const instance = i18next.createInstance();
    await setupI18n({ instance, modules: { './locales/pt/common.json': async () => ({ default: pt }) } });
    render(
      <I18nextProvider i18n={instance}>
        <LanguagePicker />
        <LanguagePicker compact />
      </I18nextProvider>,
    );
    const selects = screen.getAllByLabelText('Language') as HTMLSelectElement[];
    expect(selects.map((select) => select.value)).toContain('pt');
    const compact = document.querySelector('.language-picker--compact select') as HTMLSelectElement;
    expect(compact.value).toBe('pt');
    expect([...compact.options].map((option) => option.textContent).slice(0, 3)).toEqual([
      'English',
      'Português',
      'Español',
    ]);
    await act(async () => {
      fireEvent.change(compact, { target: { value: 'en' } });
    });
    expect(instance.language).toBe('en');
    expect(localStorage.getItem('vezoror.language')).toBe('en');
  });
});
