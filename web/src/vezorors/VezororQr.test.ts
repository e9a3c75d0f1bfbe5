import { act, cleanup, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { generateQr, VezororQr } from './VezororQr';

const qr = vi.hoisted(() => ({ loaded: 0, toDataURL: vi.fn() }));
vi.mock('qrcode', () => {
  qr.loaded += 1;
  return { default: { toDataURL: qr.toDataURL } };
});

beforeAll(() => i18nSetup);
afterEach(() => {
  cleanup();
  qr.toDataURL.mockReset();
});

describe('generateQr', () => {
  it('gives null for an empty address without loading the generator', async () => {
    expect(await generateQr('')).toBeNull();
    expect(qr.loaded).toBe(0);
  });

  it('renders a PNG with a quiet zone of 1, 256 px wide, level M', async () => {
    qr.toDataURL.mockResolvedValue('data:image/png;base64,AAAA');
    expect(await generateQr('https://example.test/join/s1')).toBe('data:image/png;base64,AAAA');
    expect(qr.toDataURL).toHaveBeenCalledWith('https://example.test/join/s1', {
      type: 'image/png',
      margin: 1,
      width: 256,
      errorCorrectionLevel: 'M',
      color: { dark: '#000000ff', light: '#ffffffff' },
    });
    expect(qr.loaded).toBe(1);
  });

  it.each([
    ['a failure', () => Promise.reject(new Error('too long'))],
    ['a text that is no image data URL', () => Promise.resolve('javascript:alert(1)')],
    ['something that is no text', () => Promise.resolve(42)],
  ])('gives null for %s', async (_name, answer) => {
    qr.toDataURL.mockImplementation(answer);
    expect(await generateQr('https://example.test')).toBeNull();
  });
});

describe('VezororQr', () => {
  const image = () => screen.queryByRole('img');

  it('shows the newest address only, keeps the old image meanwhile and drops a late answer', async () => {
    const answers = new Map<string, (value: string | null) => void>();
    const generate = vi.fn(
      (url: string) => new Promise<string | null>((resolve) => answers.set(url, resolve)),
    );
    const view = render(createElement(VezororQr, { url: 'a', caption: 'Join us', generateQr: generate }));
    await act(async () => answers.get('a')!('data:image/png;base64,A'));
    expect(image()?.getAttribute('src')).toBe('data:image/png;base64,A');
    expect(image()?.getAttribute('alt')).toBe('Join link');
    expect(screen.getByTestId('vezoror-qr-caption').textContent).toBe('Join us');

    view.rerender(createElement(VezororQr, { url: 'b', caption: '', generateQr: generate }));
    view.rerender(createElement(VezororQr, { url: 'c', caption: '', generateQr: generate }));
    await act(async () => answers.get('b')!('data:image/png;base64,B'));
    expect(image()?.getAttribute('src')).toBe('data:image/png;base64,A');
    await act(async () => answers.get('c')!(null));
    expect(image()).toBeNull();
    expect(screen.queryByTestId('vezoror-qr-caption')).toBeNull();
  });

  it('uses only an image data URL as the image source', async () => {
    render(
      createElement(VezororQr, {
        url: 'a',
        caption: '',
        generateQr: () => Promise.resolve('https://tracker.test/pixel.png'),
      }),
    );
    await act(async () => undefined);
    expect(image()).toBeNull();
  });
});
