import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { ObsPanel, type ObsPanelProps } from './ObsPanel';
import type { BackgroundMode } from './obsPublisher';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const COMPOSITE = 'http://127.0.0.1:4984/tab/tab-1?t=tok';

function props(overrides: Partial<ObsPanelProps> = {}): ObsPanelProps {
  return {
    running: true,
    port: 4984,
    lanMode: false,
    lanUrl: null,
    compositeUrl: COMPOSITE,
    vezororUrls: [
      { vezororId: 'o1', vezororName: 'en, pt', url: `${COMPOSITE}/vezoror/o1`, width: 720, height: 720 },
      { vezororId: 'o2', vezororName: 'fr', url: 'http://x/tab/tab-1/vezoror/o2', width: null },
    ],
    backgroundMode: { kind: 'transparent' },
    error: null,
    onSetLanMode: vi.fn(),
    onSetBackgroundMode: vi.fn(),
    copyToClipboard: vi.fn(),
    ...overrides,
  };
}

const panel = () => screen.getByRole('region', { name: 'OBS / vMix' });

describe('ObsPanel', () => {
  it('shows the running server, the addresses with their sizes and copies the value shown', () => {
    const given = props();
    render(<ObsPanel {...given} />);
    expect(within(panel()).getByText('Running on port 4984')).toBeTruthy();
    expect(panel().querySelector('[data-testid="status-dot"]')?.getAttribute('data-state')).toBe('live');
    expect(screen.getByTestId('obs-panel-composite').textContent).toContain(
      'Browser Source size: 1920 x 1080 (composite)',
    );
    const first = screen.getByTestId('obs-panel-overlay-o1');
    expect(first.querySelector('.obs-panel-overlay-name')?.textContent).toBe('en, pt');
    expect(first.textContent).toContain('Browser Source size: 720 x 720 (lower-third)');
    // A missing size falls back to the lower-third bar.
    expect(screen.getByTestId('obs-panel-overlay-o2').textContent).toContain(
      'Browser Source size: 1920 x 280 (lower-third)',
    );
    const copies = screen.getAllByRole('button', { name: 'Copy URL' });
    expect(copies.map((button) => button.textContent)).toEqual(['Copy', 'Copy', 'Copy']);
    fireEvent.click(copies[1]!);
    expect(given.copyToClipboard).toHaveBeenCalledWith(`${COMPOSITE}/vezoror/o1`);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['an error', 'bind failed: address in use', ['bind failed: address in use']],
    ['no error', null, []],
  ])('with the server stopped and %s shows only the header and the error', (_, error, alerts) => {
    render(<ObsPanel {...props({ running: false, lanMode: true, lanUrl: 'http://lan?t=x', error })} />);
    expect(within(panel()).getByText('Stopped')).toBeTruthy();
    expect(panel().querySelector('[data-testid="status-dot"]')?.getAttribute('data-state')).toBe('idle');
    expect(screen.queryAllByRole('alert').map((node) => node.textContent)).toEqual(alerts);
    expect([...panel().children].map((node) => node.className)).toEqual(
      error ? ['obs-panel-header', 'obs-panel-error'] : ['obs-panel-header'],
    );
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();
  });

  it('leaves out the overlay section when the session has none, keeping the composite address', () => {
    render(<ObsPanel {...props({ vezororUrls: [] })} />);
    expect(screen.queryByText('Vezoror URLs')).toBeNull();
    expect(screen.getByTestId('obs-panel-composite').textContent).toContain(COMPOSITE);
  });

  const chroma: BackgroundMode = { kind: 'chroma', hex: '123ABC' };
  it.each<[string, BackgroundMode, string, BackgroundMode]>([
    [
      'transparent to chroma starts green',
      { kind: 'transparent' },
      'chroma',
      { kind: 'chroma', hex: '00FF00' },
    ],
    ['transparent to solid starts green', { kind: 'transparent' }, 'solid', { kind: 'solid', hex: '00FF00' }],
    ['chroma to solid keeps the colour', chroma, 'solid', { kind: 'solid', hex: '123ABC' }],
    [
      'solid back to chroma keeps it too',
      { kind: 'solid', hex: 'ABCDEF' },
      'chroma',
      { kind: 'chroma', hex: 'ABCDEF' },
    ],
    ['chroma to transparent drops it', chroma, 'transparent', { kind: 'transparent' }],
  ])('background choice: %s', (_, current, chosen, expected) => {
    const given = props({ backgroundMode: current });
    render(<ObsPanel {...given} />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Background' }), { target: { value: chosen } });
    expect(given.onSetBackgroundMode).toHaveBeenCalledWith(expected);
  });

  it('shows the colour only for a filled background and stores a picked colour in upper case', () => {
    const given = props({ backgroundMode: { kind: 'solid', hex: '0F172A' } });
    const { rerender } = render(<ObsPanel {...given} />);
    const colour = screen.getByLabelText('Background color') as HTMLInputElement;
    expect(colour.className).toBe('obs-panel-color-input');
    expect(colour.value).toBe('#0f172a');
    fireEvent.input(colour, { target: { value: '#ff00aa' } });
    expect(given.onSetBackgroundMode).toHaveBeenCalledWith({ kind: 'solid', hex: 'FF00AA' });
    rerender(<ObsPanel {...props({ backgroundMode: { kind: 'transparent' } })} />);
    expect(screen.queryByLabelText('Background color')).toBeNull();
  });

  it('follows lanMode for the switch, the warning and the LAN address, and asks for the flipped state', () => {
    const given = props({ lanMode: true, lanUrl: 'http://192.168.1.5:4984?t=tok' });
    const { rerender } = render(<ObsPanel {...given} />);
    const toggle = screen.getByRole('checkbox', { name: 'LAN mode' }) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    const warning = screen.getByTestId('obs-panel-lan-warning');
    expect(warning.getAttribute('role')).toBe('alert');
    expect(warning.textContent).toContain('Only enable on trusted networks.');
    expect(screen.getByTestId('obs-panel-lan').textContent).toContain('http://192.168.1.5:4984?t=tok');
    fireEvent.click(toggle);
    expect(given.onSetLanMode).toHaveBeenCalledWith(false);
    // Refused: the host passes the same lanMode, so the switch stays on.
    expect(toggle.checked).toBe(true);

    rerender(<ObsPanel {...given} lanMode={false} lanUrl={null} />);
    expect(toggle.checked).toBe(false);
    expect(screen.queryByTestId('obs-panel-lan-warning')).toBeNull();
    fireEvent.click(toggle);
    expect(given.onSetLanMode).toHaveBeenLastCalledWith(true);
  });

  it('ignores a failed clipboard write', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    render(<ObsPanel {...props({ copyToClipboard: () => Promise.reject(new Error('denied')) })} />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy URL' })[0]!);
    render(
      <ObsPanel
        {...props({
          copyToClipboard: () => {
            throw new Error('no clipboard');
          },
        })}
      />,
    );
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy URL' })[3]!);
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
