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
});
