import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NativeEventSource } from '../foundation/nativeListeners';
import { quitHandling, type QuitHandlingOptions } from './quitHandling';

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

let seen: ReturnType<typeof quitHandling> | null = null;
function Probe(props: { options: QuitHandlingOptions }) {
  seen = quitHandling(props.options);
  return null;
}

async function mount(liveSessions: number) {
  const { source, fire } = fakeSource();
  const invoke = vi.fn(async (_name: string, _args?: Record<string, unknown>) => null);
  render(<Probe options={{ zereva: source, invoke, liveSessionCount: () => liveSessions }} />);
  await act(async () => undefined);
  const quit = () =>
    act(async () => {
      fire('quit-requested');
    });
  return { invoke, quit };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('quitHandling', () => {
  it('without hosted sessions quits at once', async () => {
    const { invoke, quit } = await mount(0);
    await quit();
    expect(invoke.mock.calls).toEqual([['exit_app']]);
    expect(seen?.open).toBe(false);
  });

  it('takes the veto of its own exit as the answer instead of asking again for ever', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { invoke, quit } = await mount(0);
    await quit();
    await quit(); // the veto's own "quit-requested"
    await quit();
    expect(invoke).toHaveBeenCalledTimes(1);
    vi.setSystemTime(Date.now() + 1500);
    await quit(); // the host asks again later
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('with hosted sessions opens the dialog and calls nothing', async () => {
    const { invoke, quit } = await mount(2);
    await quit();
    expect(invoke).not.toHaveBeenCalled();
    expect(seen?.open).toBe(true);
    expect(seen?.liveSessionCount).toBe(2);
  });
});
