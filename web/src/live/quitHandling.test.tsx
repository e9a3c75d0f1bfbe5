import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import type { NativeEventSource } from '../foundation/nativeListeners';
import { installFakePlatform } from '../platform/fake';
import { QuitDialog } from './QuitDialog';
import {
  endAndQuit,
  hideCurrentWindow,
  quitHandling,
  useControlPanelQuit,
  type NativeInvoke,
  type OwnedLifecycle,
  type QuitHandlingOptions,
  type QuitWiring,
} from './quitHandling';
import { windowQuitProtection } from './quitProtection';
import { alertsStore } from '../foundation/stores/alertsStore';

beforeAll(() => i18nSetup);
beforeEach(() => {
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
  vi.spyOn(logger, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  windowQuitProtection.capturing.clear();
  windowQuitProtection.owning.clear();
  windowQuitProtection.applied = false;
});

function fakeSource() {
  const handlers = new Map<string, (event: unknown) => void>();
  const source: NativeEventSource = {
    listen(event, handler) {
      handlers.set(event, handler);
      return () => {
        handlers.delete(event);
      };
    },
  };
  return { source, fire: (event: string) => handlers.get(event)?.(null) };
}

function recordingInvoke(fail: Record<string, string> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke: NativeInvoke = async (name, args) => {
    calls.push(args === undefined ? [name, undefined] : [name, args]);
    if (fail[name]) throw new Error(fail[name]);
    return null;
  };
  return { invoke, calls, names: () => calls.map(([name]) => name) };
}

const settle = () => act(async () => undefined);

describe('quitHandling', () => {
  let seen: ReturnType<typeof quitHandling> | null = null;
  function Probe(props: { options: QuitHandlingOptions }) {
    seen = quitHandling(props.options);
    return null;
  }

  async function mount(liveSessions: number) {
    const { source, fire } = fakeSource();
    const recorder = recordingInvoke();
    render(
      <Probe options={{ zereva: source, invoke: recorder.invoke, liveSessionCount: () => liveSessions }} />,
    );
    await settle();
    const quit = () =>
      act(async () => {
        fire('quit-requested');
      });
    return { ...recorder, quit };
  }

  it('without hosted sessions quits at once', async () => {
    const { names, quit } = await mount(0);
    await quit();
    expect(names()).toEqual(['exit_app']);
    expect(seen?.open).toBe(false);
  });

  it('takes the veto of its own exit as the answer instead of asking again for ever', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { names, quit } = await mount(0);
    await quit();
    await quit(); // the veto's own "quit-requested"
    await quit();
    expect(names()).toEqual(['exit_app']);
    vi.setSystemTime(Date.now() + 1500);
    await quit(); // the host asks again later
    expect(names()).toEqual(['exit_app', 'exit_app']);
  });

  it('with hosted sessions opens the dialog and calls nothing', async () => {
    const { names, quit } = await mount(2);
    await quit();
    expect(names()).toEqual([]);
    expect(seen?.open).toBe(true);
    expect(seen?.liveSessionCount).toBe(2);
  });

  it('a release that failed earlier is retried before the exit, and its veto gets no second exit', async () => {
    // Ownership went away, but the command releasing the flag failed.
    const holder = {};
    windowQuitProtection.owning.add(holder);
    await windowQuitProtection.reconcile(async () => null);
    windowQuitProtection.owning.delete(holder);
    await expect(
      windowQuitProtection.reconcile(async () => {
        throw new Error('bridge busy');
      }),
    ).rejects.toThrow('bridge busy');
    expect(windowQuitProtection.applied).toBe(true);

    const { calls, quit } = await mount(0);
    await quit();
    expect(calls).toEqual([
      ['set_quit_protection', { protected: false }],
      ['exit_app', undefined],
    ]);
    await quit(); // native refused once more before it saw the release
    expect(calls).toHaveLength(2);
  });

  it('quits past quit protection when its release keeps failing and nothing is hosted', async () => {
    const holder = {};
    windowQuitProtection.owning.add(holder);
    await windowQuitProtection.reconcile(async () => null);
    windowQuitProtection.owning.delete(holder);

    const { source, fire } = fakeSource();
    const recorder = recordingInvoke({ set_quit_protection: 'bridge busy' });
    render(<Probe options={{ zereva: source, invoke: recorder.invoke, liveSessionCount: () => 0 }} />);
    await settle();
    await act(async () => fire('quit-requested'));
    expect(recorder.calls).toEqual([
      ['set_quit_protection', { protected: false }],
      ['exit_app', { force: true }],
    ]);
    expect(logger.warn).toHaveBeenCalledWith('quitHandling: quitting past quit protection', {
      released: false,
    });
  });

  // The registry and the transports can disagree for a moment; a session
  // either says is hosted here is never quit past, and never without asking.
  it.each([
    ['a transport still reporting host ownership', 'owning', true, []],
    ['capture alone', 'capturing', false, [['exit_app', { force: true }]]],
  ] as const)('with %s', async (_case, set, asks, exits) => {
    const { source, fire } = fakeSource();
    const recorder = recordingInvoke();
    windowQuitProtection[set].add({});
    render(<Probe options={{ zereva: source, invoke: recorder.invoke, liveSessionCount: () => 0 }} />);
    await settle();
    await act(async () => fire('quit-requested'));
    expect(seen?.open).toBe(asks);
    expect(seen?.liveSessionCount).toBe(asks ? 1 : 0);
    expect(recorder.calls.filter(([name]) => name === 'exit_app')).toEqual(exits);
  });

  it('says why it stays when the exit itself is refused', async () => {
    const before = alertsStore.count;
    const { source, fire } = fakeSource();
    const recorder = recordingInvoke({ exit_app: 'Command exit_app not allowed by ACL' });
    render(<Probe options={{ zereva: source, invoke: recorder.invoke, liveSessionCount: () => 0 }} />);
    await settle();
    await act(async () => fire('quit-requested'));
    expect(recorder.names()).toEqual(['exit_app']);
    expect(alertsStore.count).toBe(before + 1);
    expect(alertsStore.items[0]?.message).toBe('Command exit_app not allowed by ACL');
    alertsStore.dismiss(alertsStore.items[0]!.id);
  });
});

function lifecycle(keepsOwnership = false, log: string[] = [], name = '') {
  const entry: OwnedLifecycle & { hasHostOwnership: boolean } = {
    hasHostOwnership: true,
    endSession: vi.fn(async () => {
      log.push(`end ${name}`);
      entry.hasHostOwnership = keepsOwnership;
      return null;
    }),
    exitSession: vi.fn(async () => {
      log.push(`exit ${name}`);
      entry.hasHostOwnership = keepsOwnership;
    }),
  };
  return entry;
}

describe('the quit dialog over the owned lifecycles', () => {
  function Root({ owned, quit }: { owned: OwnedLifecycle[]; quit: QuitWiring }) {
    const handling = useControlPanelQuit({
      quit,
      registry: () => owned.filter((each) => each.hasHostOwnership),
    });
    return (
      <main className="control-panel">
        {handling.open ? (
          <QuitDialog
            liveSessionCount={handling.liveSessionCount}
            onMinimizeToTray={handling.minimizeToTray}
            onExitHostingAndQuit={handling.exitHostingAndQuit}
            onEndSessionsAndQuit={handling.endSessionsAndQuit}
            onCancel={handling.cancel}
          />
        ) : null}
      </main>
    );
  }

  async function openWith(owned: OwnedLifecycle[], fail: Record<string, string> = {}) {
    const { source, fire } = fakeSource();
    const recorder = recordingInvoke(fail);
    const hideWindow = vi.fn();
    render(<Root owned={owned} quit={{ zereva: source, invoke: recorder.invoke, hideWindow }} />);
    await settle();
    await act(async () => {
      fire('quit-requested');
    });
    const button = (name: string) => screen.getByRole('button', { name });
    const press = async (name: string) => {
      fireEvent.click(button(name));
      await settle();
    };
    return { ...recorder, hideWindow, button, press, dialog: () => screen.queryByRole('dialog') };
  }

  it('shows the count taken at the request, the buttons in order, Minimize focused', async () => {
    const owned = [lifecycle(), lifecycle(), lifecycle()];
    const { dialog, names } = await openWith(owned);
    const shown = dialog();
    expect(shown?.getAttribute('aria-labelledby')).toBeTruthy();
    expect(screen.getByRole('heading').textContent).toBe('Quit with live sessions?');
    expect(shown?.querySelector('.ui-dialog-body p')?.textContent).toMatch(/^3 session\(s\) are live\. /);
    const buttons = [...(shown?.querySelectorAll('.ui-dialog-actions button') ?? [])];
    expect(buttons.map((b) => [b.textContent, b.getAttribute('data-variant')])).toEqual([
      ['Minimize to tray', 'primary'],
      ['Exit hosting & quit', 'danger'],
      ['End sessions & quit', 'danger'],
      ['Cancel', 'secondary'],
    ]);
    expect(document.activeElement).toBe(buttons[0]);
    owned[0]!.hasHostOwnership = false;
    await settle();
    expect(shown?.querySelector('.ui-dialog-body p')?.textContent).toMatch(/^3 /);
    expect(names()).toEqual([]);
  });

  it.each([
    ['Enter on "Exit hosting & quit" minimises', 'enter', true],
    ['"Minimize to tray" minimises', 'Minimize to tray', true],
    ['Escape cancels', 'escape', false],
    ['"Cancel" cancels', 'Cancel', false],
  ])('%s; sessions and quit stay untouched', async (_name, action, hides) => {
    const owned = [lifecycle()];
    const { button, press, dialog, names, hideWindow } = await openWith(owned);
    if (action === 'enter') {
      const exit = button('Exit hosting & quit');
      exit.focus();
      const notPrevented = fireEvent.keyDown(exit, { key: 'Enter' });
      expect(notPrevented).toBe(false);
      await settle();
    } else if (action === 'escape') {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
      await settle();
    } else {
      await press(action);
    }
    expect(dialog()).toBeNull();
    expect(hideWindow).toHaveBeenCalledTimes(hides ? 1 : 0);
    expect(owned[0]!.exitSession).not.toHaveBeenCalled();
    expect(owned[0]!.endSession).not.toHaveBeenCalled();
    expect(names()).toEqual([]);
  });

  it.each([
    ['End sessions & quit', 'end'],
    ['Exit hosting & quit', 'exit'],
  ])('"%s" releases each in turn; all released → exit_app, closed', async (label, verb) => {
    const log: string[] = [];
    const { press, dialog, names } = await openWith([lifecycle(false, log, 'a'), lifecycle(false, log, 'b')]);
    await press(label);
    expect(log).toEqual([`${verb} a`, `${verb} b`]);
    expect(names()).toEqual(['exit_app']);
    expect(dialog()).toBeNull();
  });

  it.each([
    ['End sessions & quit', 'end'],
    ['Exit hosting & quit', 'exit'],
  ])('"%s" with the first still owned: the second untouched, open, no exit', async (label, verb) => {
    const log: string[] = [];
    const { press, dialog, names } = await openWith([lifecycle(true, log, 'a'), lifecycle(false, log, 'b')]);
    await press(label);
    expect(log).toEqual([`${verb} a`]);
    expect(names()).toEqual([]);
    expect(dialog()).not.toBeNull();
  });

  it('does not quit past protection while a transport still reports host ownership, the lifecycles released', async () => {
    const log: string[] = [];
    const { press, dialog, calls } = await openWith([lifecycle(false, log, 'a')]);
    // The lifecycle lets go; its audio transport has not said so yet.
    const transport = {};
    windowQuitProtection.owning.add(transport);
    await press('End sessions & quit');
    expect(log).toEqual(['end a']);
    expect(calls.filter(([name]) => name === 'exit_app')).toEqual([]);
    expect(dialog()).not.toBeNull();
    // Once it has, the same button quits.
    windowQuitProtection.owning.delete(transport);
    await press('End sessions & quit');
    expect(calls.filter(([name]) => name === 'exit_app')).toEqual([['exit_app', undefined]]);
    expect(dialog()).toBeNull();
  });

  it('a failing exit_app leaves the dialog open', async () => {
    const { press, dialog, names } = await openWith([lifecycle()], { exit_app: 'refused' });
    await press('End sessions & quit');
    expect(names()).toEqual(['exit_app']);
    expect(dialog()).not.toBeNull();
  });
});

describe('endAndQuit and hideCurrentWindow', () => {
  it('without a command function still succeeds and requests nothing', async () => {
    await expect(endAndQuit()).resolves.toBe(true);
  });

  it('inside the application: exit_app through the framework, the window hidden', async () => {
    const fake = installFakePlatform();
    try {
      await expect(endAndQuit({ endSessions: async () => true })).resolves.toBe(true);
      await hideCurrentWindow();
      expect(fake.calls.map((call) => call.name)).toEqual(['exit_app', 'window.hide']);
      fake.fail('window.hide', 'gone');
      await expect(hideCurrentWindow()).resolves.toBeUndefined();
    } finally {
      fake.uninstall();
    }
  });
});
