import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, dragRegionOf } from '../../platform/dragRegion';
import { TitleBar } from './TitleBar';
import { WindowControls } from './WindowControls';
import type { WindowApi } from './windowApi';

let platform: FakePlatform | null = null;
afterEach(() => {
  cleanup();
  platform?.uninstall();
  platform = null;
});

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

// Window operations that answer the maximized flag they hold and let a test
// fire resize notifications.
function fakeWindow(maximized = false) {
  const handlers = new Set<() => void>();
  const state = { maximized };
  const api = {
    minimize: vi.fn(async () => undefined),
    toggleMaximize: vi.fn(async () => undefined),
    close: vi.fn(async () => undefined),
    isMaximized: vi.fn(async () => state.maximized),
    onResized: vi.fn(async (handler: () => void) => {
      handlers.add(handler);
      return () => {
        handlers.delete(handler);
      };
    }),
  } satisfies WindowApi;
  const resize = (nowMaximized: boolean) => {
    state.maximized = nowMaximized;
    act(() => handlers.forEach((handler) => handler()));
  };
  return { api, handlers, resize };
}

const maximizeButton = () => screen.getByTestId('titlebar-maximize');
const iconOf = (button: HTMLElement) => button.querySelector('svg')?.getAttribute('data-icon');

function renderBar(api?: WindowApi) {
  return render(
    <TitleBar
      environment="dev"
      windowApi={api}
      centerSlot={
        <>
          <button type="button">session chip</button>
          <span>free text</span>
        </>
      }
      endSlot={
        <>
          <select aria-label="language">
            <option>English</option>
          </select>
          <label>
            bell <input type="checkbox" />
          </label>
          <a href="#alerts">alerts</a>
        </>
      }
    />,
  );
}

describe('TitleBar', () => {
  it('shows the mark, the name, the slots and the three labelled buttons in order', () => {
    renderBar();
    const bar = screen.getByTestId('titlebar');
    expect(bar.className).toBe('titlebar titlebar--windows');
    expect(screen.getByTestId('titlebar-mark').textContent).toBe('✦');
    expect(screen.getByTestId('titlebar-mark').getAttribute('aria-hidden')).toBe('true');
    expect(screen.getByTestId('titlebar-title').textContent).toBe('Parlino Vezoror');
    const buttons = [...bar.querySelectorAll('.titlebar-controls > button')];
    expect(buttons.map((b) => [b.className, b.getAttribute('aria-label'), b.getAttribute('type')])).toEqual([
      ['titlebar-btn minimize', 'Minimize', 'button'],
      ['titlebar-btn maximize', 'Maximize', 'button'],
      ['titlebar-btn close', 'Close to tray', 'button'],
    ]);
    for (const button of buttons)
      expect(button.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
    expect(screen.getByTestId('titlebar-end-slot').querySelector('select')).not.toBeNull();
  });

  it.each([
    ['prod', null],
    ['dev', 'dev'],
    ['beta', 'beta'],
    [undefined, null],
  ])('environment %s shows badge %s', (environment, badge) => {
    render(<TitleBar environment={environment} />);
    expect(screen.queryByTestId('titlebar-env')?.textContent ?? null).toBe(badge);
  });

  it('leaves out the end slot when none is given', () => {
    render(<TitleBar />);
    expect(screen.queryByTestId('titlebar-end-slot')).toBeNull();
  });

  // A press-and-move on these starts a window move; on these it does not.
  it.each([
    ['titlebar', true],
    ['titlebar-brand', true],
    ['titlebar-title', true],
    ['titlebar-center', true],
    ['titlebar-env', true],
    ['titlebar-end-slot', false],
    ['titlebar-controls', false],
    ['titlebar-close', false],
  ])('%s is a drag region: %s', (testId, drags) => {
    renderBar();
    expect(dragRegionOf(screen.getByTestId(testId)) !== null).toBe(drags);
  });

  it('marks its regions for the drag script', () => {
    renderBar();
    for (const id of ['titlebar', 'titlebar-brand', 'titlebar-center'])
      expect(screen.getByTestId(id).hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    for (const id of ['titlebar-end-slot', 'titlebar-controls'])
      expect(screen.getByTestId(id).hasAttribute(NO_DRAG_ATTRIBUTE)).toBe(true);
  });

  it.each<[string, number, (bar: HTMLElement) => Element]>([
    ['the mark', 1, () => screen.getByTestId('titlebar-mark')],
    ['the title', 1, () => screen.getByTestId('titlebar-title')],
    ['the empty centre', 1, () => screen.getByTestId('titlebar-center')],
    ['text in the centre', 1, () => screen.getByText('free text')],
    ['the badge', 1, () => screen.getByTestId('titlebar-env')],
    ['the bar itself', 1, (bar) => bar],
    ['a button in the centre', 0, () => screen.getByText('session chip')],
    ['a select in the end slot', 0, () => screen.getByRole('combobox')],
    ['a label in the end slot', 0, () => screen.getByText(/bell/)],
    ['an input inside a label', 0, () => screen.getByRole('checkbox')],
    ['a link in the end slot', 0, () => screen.getByText('alerts')],
    ['the maximize button', 0, () => maximizeButton()],
    ['the close icon', 0, () => screen.getByTestId('titlebar-close').querySelector('svg')!],
    ['the gap between window buttons', 0, () => screen.getByTestId('titlebar-controls')],
  ])('a double click on %s toggles maximize %d time(s)', async (_, toggles, target) => {
    const { api } = fakeWindow();
    renderBar(api);
    fireEvent.doubleClick(target(screen.getByTestId('titlebar')));
    await flush();
    expect(api.toggleMaximize).toHaveBeenCalledTimes(toggles);
  });

  it('does nothing and throws nothing in a plain page without window operations', async () => {
    renderBar();
    fireEvent.doubleClick(screen.getByTestId('titlebar-title'));
    for (const id of ['titlebar-minimize', 'titlebar-maximize', 'titlebar-close'])
      fireEvent.click(screen.getByTestId(id));
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Maximize');
    expect(iconOf(maximizeButton())).toBe('maximize');
  });
});

describe('WindowControls', () => {
  it.each([
    ['titlebar-minimize', 'minimize'],
    ['titlebar-maximize', 'toggleMaximize'],
    ['titlebar-close', 'close'],
  ] as const)('pressing %s runs %s alone', async (testId, operation) => {
    const { api } = fakeWindow();
    render(<WindowControls windowApi={api} />);
    fireEvent.click(screen.getByTestId(testId));
    await flush();
    for (const name of ['minimize', 'toggleMaximize', 'close'] as const)
      expect(api[name]).toHaveBeenCalledTimes(name === operation ? 1 : 0);
  });

  it('reads the flag on mount and flips label and icon on every resize', async () => {
    const { api, resize } = fakeWindow(true);
    render(<WindowControls windowApi={api} />);
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
    expect(iconOf(maximizeButton())).toBe('restore');
    resize(false);
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Maximize');
    expect(iconOf(maximizeButton())).toBe('maximize');
    resize(true);
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
  });

  it('keeps the flag when a read fails and swallows failing operations', async () => {
    const { api, resize } = fakeWindow(true);
    render(<WindowControls windowApi={api} />);
    await flush();
    api.isMaximized.mockRejectedValue('window.is_maximized failed');
    api.toggleMaximize.mockRejectedValue('window.toggle_maximize failed');
    resize(false);
    fireEvent.click(maximizeButton());
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
  });

  it('keeps the newest answer when reads answer out of order', async () => {
    const { api, resize } = fakeWindow(false);
    render(<WindowControls windowApi={api} />);
    await flush();
    let answerOld: (value: boolean) => void = () => undefined;
    api.isMaximized.mockImplementationOnce(() => new Promise((resolve) => (answerOld = resolve)));
    resize(false);
    resize(true);
    await flush();
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
    await act(async () => answerOld(false));
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
  });

  it('ends the subscription at unmount, also one that stands only afterwards', async () => {
    const { api, handlers } = fakeWindow();
    const { unmount } = render(<WindowControls windowApi={api} />);
    await flush();
    expect(handlers.size).toBe(1);
    unmount();
    expect(handlers.size).toBe(0);

    let stand: () => void = () => undefined;
    const late = vi.fn();
    api.onResized.mockImplementationOnce(
      (handler) =>
        new Promise((resolve) => {
          stand = () => {
            handlers.add(handler);
            resolve(() => {
              late();
              handlers.delete(handler);
            });
          };
        }),
    );
    let answer: (value: boolean) => void = () => undefined;
    api.isMaximized.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const second = render(<WindowControls windowApi={api} />);
    await flush();
    second.unmount();
    await act(async () => {
      stand();
      answer(true);
    });
    expect(late).toHaveBeenCalledTimes(1);
    expect(handlers.size).toBe(0);
  });

  it('subscribes anew when its window operations change', async () => {
    const first = fakeWindow(false);
    const second = fakeWindow(true);
    const { rerender } = render(<WindowControls windowApi={first.api} />);
    await flush();
    rerender(<WindowControls windowApi={second.api} />);
    await flush();
    expect(first.handlers.size).toBe(0);
    expect(second.handlers.size).toBe(1);
    expect(maximizeButton().getAttribute('aria-label')).toBe('Restore');
  });
});

describe('in an application window, without given operations', () => {
  it("acts on the page's own window and follows its resize notices", async () => {
    platform = installFakePlatform({ answers: { 'window.is_maximized': true } });
    render(<TitleBar />);
    await vi.waitFor(() => expect(maximizeButton().getAttribute('aria-label')).toBe('Restore'));
    platform.answer('window.is_maximized', false);
    await vi.waitFor(() => {
      act(() => platform!.emit('vezoror://window-resized', { label: 'control', width: 900, height: 600 }));
      expect(maximizeButton().getAttribute('aria-label')).toBe('Maximize');
    });
    fireEvent.click(screen.getByTestId('titlebar-minimize'));
    fireEvent.doubleClick(screen.getByTestId('titlebar-title'));
    fireEvent.click(screen.getByTestId('titlebar-close'));
    await flush();
    const operations = platform.calls.filter((call) =>
      /^window\.(minimize|toggle_maximize|close)$/.test(call.name),
    );
    expect(operations.map((call) => [call.name, call.args.label])).toEqual([
      ['window.minimize', 'control'],
      ['window.toggle_maximize', 'control'],
      ['window.close', 'control'],
    ]);
  });
});
