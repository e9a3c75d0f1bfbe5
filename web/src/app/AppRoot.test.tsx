import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { AppRoot, isVezororWindowQuery } from './AppRoot';

beforeAll(() => i18nSetup);

afterEach(() => {
  cleanup();
  window.history.replaceState(null, '', '/');
});

describe('AppRoot', () => {
  it.each([
    ['?window=vezoror&vezororId=o1&sessionId=s1', '.vezoror-window'],
    ['?window=Vezoror', '.control-panel'],
    ['?window=qr', '.control-panel'],
    ['', '.control-panel'],
  ])('%s shows %s', async (search, selector) => {
    window.history.replaceState(null, '', `/${search}`);
    const { container } = render(<AppRoot />);
    await vi.waitFor(() => expect(container.querySelector(selector)).not.toBeNull(), { timeout: 15_000 });
    expect(isVezororWindowQuery(search)).toBe(selector === '.vezoror-window');
  });

  it('draws a loaded root at once, without the reveal delay of a suspended root', async () => {
    // A fresh copy of the root, as a page start has, with the window's
    // module already loaded. React holds a suspended root's content back on
    // a timer; with timers stopped, only a root that needs none is drawn.
    vi.resetModules();
    const { AppRoot: FreshRoot } = await import('./AppRoot');
    await import('../vezorors/VezororWindow');
    window.history.replaceState(null, '', '/?window=vezoror&vezororId=o1&sessionId=s1');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    try {
      const { container } = render(<FreshRoot />);
      // React's own work runs on setImmediate, which keeps running.
      for (let n = 0; n < 200 && container.querySelector('.vezoror-window') === null; n += 1)
        await new Promise((resolve) => setImmediate(resolve));
      expect(container.querySelector('.vezoror-window')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
