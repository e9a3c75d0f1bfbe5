import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import { ObsBrowserSource, buildFeedUrl, buildLayerQuery } from './ObsBrowserSource';
import { FakeSocket } from './obsFeedTesting';

describe('buildFeedUrl', () => {
  const http = { protocol: 'http:', host: '127.0.0.1:4984' };
  it.each([
    [{ tabId: 'abc', vezororId: null }, null, http, 'ws://127.0.0.1:4984/ws?tab=abc'],
    [{ tabId: 'abc', vezororId: 'x y' }, null, http, 'ws://127.0.0.1:4984/ws?tab=abc&vezoror=x+y'],
    [{ tabId: 'a&b', vezororId: 'o/1' }, 'k1', http, 'ws://127.0.0.1:4984/ws?tab=a%26b&vezoror=o%2F1&t=k1'],
    [{ tabId: 'abc', vezororId: null }, '', http, 'ws://127.0.0.1:4984/ws?tab=abc'],
    [
      { tabId: 'abc', vezororId: 'o' },
      'k',
      { protocol: 'https:', host: 'h.example' },
      'wss://h.example/ws?tab=abc&vezoror=o&t=k',
    ],
  ])('%j with token %j from %j', (route, token, page, expected) => {
    expect(buildFeedUrl(route, token, page)).toBe(expected);
  });
});

describe('buildLayerQuery', () => {
  it.each([
    [
      {
        language: 'de',
        vezororType: 'qr',
        demo: true,
        appearance: { fontSize: 30 },
        position: { preset: 'top-left' },
        composition: { showQr: true },
      },
      '?vezororId=o+1&sessionId=s1&language=de&type=qr&demo=1&appearance=%7B%22fontSize%22%3A30%7D&position=%7B%22preset%22%3A%22top-left%22%7D&composition=%7B%22showQr%22%3Atrue%7D',
    ],
    [{ demo: false, language: 3, vezororType: null, type: 'config' }, '?vezororId=o+1&sessionId=s1&demo=0'],
    [{}, '?vezororId=o+1&sessionId=s1'],
  ])('from %j', (payload, expected) => {
    expect(buildLayerQuery({ vezororId: 'o 1', sessionId: 's1', configPayload: payload })).toBe(expected);
  });
});

describe('ObsBrowserSource', () => {
  const config = (vezororId: string, extra: Record<string, unknown> = {}) => ({
    tabId: 'T',
    vezororId,
    type: 'config',
    vezororType: 'translation',
    sessionId: 's1',
    language: 'de',
    locked: false,
    ...extra,
  });
  const createSocket = (url: string) => new FakeSocket(url);
  const show = (pathname: string, search = '') =>
    render(createElement(ObsBrowserSource, { location: { pathname, search }, createSocket }));
  const deliver = (frame: unknown) => act(() => FakeSocket.last().deliver(frame));
  const layers = () => screen.queryAllByTestId('vezoror-window');

  beforeAll(() => i18nSetup);
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.opened = [];
    document.body.style.background = '';
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('draws nothing and opens no socket without a route', () => {
    const { container } = show('/tab/a/b');
    expect(container.innerHTML).toBe('');
    expect(FakeSocket.opened).toEqual([]);
  });

  it.each([
    ['', 'transparent'],
    ['?bg=chroma%3D00FF00', 'rgb(0, 255, 0)'],
    ['?bg=chroma%3D%2300ff00', 'rgb(0, 255, 0)'],
    ['?bg=solid%3Dzz', 'rgb(15, 23, 42)'],
    ['?bg=CHROMA%3D00FF00', 'transparent'],
  ])('starts the page background from the query %j', (search, css) => {
    show('/tab/T', search);
    expect(document.body.style.backgroundColor).toBe(css);
  });

  it('layers overlays in discovery order, with their own types, and removes a cleared one', () => {
    show('/tab/T', '?t=k');
    expect(FakeSocket.last().url).toBe(`ws://${window.location.host}/ws?tab=T&t=k`);
    deliver(config('a', { vezororType: 'qr' }));
    deliver(config('b'));
    deliver(config('c', { sessionId: null }));
    expect(layers().map((layer) => layer.getAttribute('data-overlay-type'))).toEqual(['qr', 'translation']);
    const root = screen.getByTestId('obs-browser-source-root');
    expect(root.className).toBe('obs-browser-source-root');
    deliver({ tabId: 'T', type: 'clear' });
    expect(layers()).toHaveLength(2);
    deliver({ tabId: 'T', vezororId: 'a', type: 'clear' });
    deliver(config('a', { vezororType: 'qr' }));
    expect(layers().map((layer) => layer.getAttribute('data-overlay-type'))).toEqual(['translation', 'qr']);
  });

  it('shows early translations once the layer comes, as text, and follows background frames', () => {
    show('/tab/T/vezoror/o%201', '?bg=solid%3D112233');
    expect(FakeSocket.last().url).toContain('/ws?tab=T&vezoror=o+1');
    deliver({
      tabId: 'T',
      vezororId: 'a',
      type: 'translation',
      resultId: 'r1',
      translatedText: '<b>bold</b>',
      isPartial: false,
      targetLanguage: 'de',
    });
    deliver(config('a'));
    act(() => vi.advanceTimersByTime(2000));
    const line = screen.getByTestId('caption-line');
    expect(line.textContent).toContain('<b>bold</b>');
    expect(line.querySelector('b')).toBeNull();
    deliver({ tabId: 'T', type: 'background', background: '' });
    expect(document.body.style.backgroundColor).toBe('rgb(17, 34, 51)');
    deliver({ tabId: 'T', type: 'background', background: 'transparent' });
    expect(document.body.style.backgroundColor).toBe('transparent');
  });

  it('presses on a layer and on its resize handle log the drag lines and complete at once', async () => {
    const info = vi.spyOn(logger, 'info');
    show('/tab/T');
    deliver(config('a'));
    const placement = screen.getByTestId('vezoror-placement');
    fireEvent.mouseDown(placement, { button: 0 });
    fireEvent.mouseEnter(placement);
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.mouseDown(screen.getByTestId('vezoror-resize-handle-se'), { button: 0 });
    await act(async () => undefined);
    expect(info.mock.calls.map(([line]) => line).sort()).toEqual([
      'VezororWindow: move drag finished',
      'VezororWindow: move drag started',
      'VezororWindow: resize drag finished',
      'VezororWindow: resize drag started',
    ]);
  });

  it('closes the old client before making the next, and on unmount', () => {
    const view = show('/tab/T');
    deliver(config('a'));
    const first = FakeSocket.last();
    view.rerender(
      createElement(ObsBrowserSource, { location: { pathname: '/tab/U', search: '' }, createSocket }),
    );
    expect(first.closeCalls).toBe(1);
    expect(layers()).toEqual([]);
    expect(FakeSocket.last().url).toContain('tab=U');
    const second = FakeSocket.last();
    view.unmount();
    expect(second.closeCalls).toBe(1);
    act(() => vi.advanceTimersByTime(5000));
    expect(FakeSocket.opened).toHaveLength(2);
  });
});
