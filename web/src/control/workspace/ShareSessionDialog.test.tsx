import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { logger } from '../../foundation/logger';
import { safeFileName } from './downloadDataUrl';
import { ShareSessionDialog } from './ShareSessionDialog';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const JOIN = 'https://viewer.example/join/abc?region=US';

beforeAll(() => i18nSetup);
let info: MockInstance<typeof logger.info>;
beforeEach(() => {
  info = vi.spyOn(logger, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const logged = () => info.mock.calls.filter(([message]) => String(message).startsWith('ShareSessionDialog:'));

describe('ShareSessionDialog', () => {
  it('shows the link alone until the image arrives, then the QR block, without reopening', () => {
    const props = { sessionId: 'abc', joinUrl: JOIN, onClose: () => undefined };
    const { rerender } = render(<ShareSessionDialog {...props} qrDataUrl={null} />);
    const dialog = screen.getByRole('dialog', { name: 'Share session' });
    expect(screen.queryByTestId('share-session-qr')).toBeNull();
    expect(dialog.querySelector('.ui-copyable')?.textContent).toContain(JOIN);
    expect(dialog.querySelector('.ui-dialog-actions')).toBeNull();

    rerender(<ShareSessionDialog {...props} qrDataUrl={PNG} />);
    const qr = screen.getByTestId('share-session-qr');
    expect(qr.className).toBe('share-session-dialog__qr');
    const image = within(qr).getByRole('img', { name: 'Join QR code' });
    expect(image.className).toBe('share-session-dialog__qr-image');
    expect(image.getAttribute('src')).toBe(PNG);
    expect(within(qr).getByRole('button', { name: 'Download join QR code' }).textContent).toBe('Download QR');
    // The block lies before the link, and the dialog was never closed.
    expect(qr.compareDocumentPosition(dialog.querySelector('.ui-copyable') as Node)).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );
    expect(logged().map(([message]) => message)).toEqual(['ShareSessionDialog: opened']);
  });

  it.each(['https://evil.example/qr.png', 'data:text/html,<p>x</p>', 'javascript:alert(1)', ''])(
    'shows no image for %j',
    (qrDataUrl) => {
      render(
        <ShareSessionDialog sessionId="abc" joinUrl={JOIN} qrDataUrl={qrDataUrl} onClose={() => undefined} />,
      );
      expect(screen.queryByTestId('share-session-qr')).toBeNull();
      expect(screen.queryByRole('img')).toBeNull();
    },
  );

  it('copies the link unchanged; a failing clipboard shows nothing', async () => {
    const copyToClipboard = vi.fn(() => Promise.reject(new Error('denied')));
    render(
      <ShareSessionDialog
        sessionId="abc"
        joinUrl={JOIN}
        qrDataUrl={null}
        onClose={() => undefined}
        copyToClipboard={copyToClipboard}
      />,
    );
    const before = document.body.innerHTML;
    const copy = screen.getByRole('button', { name: 'Copy join link' });
    expect(copy.textContent).toBe('Copy');
    fireEvent.click(copy);
    await Promise.resolve();
    expect(copyToClipboard).toHaveBeenCalledExactlyOnceWith(JOIN);
    expect(document.body.innerHTML).toBe(before);
  });

  it('closes through the header button and Escape', () => {
    const onClose = vi.fn();
    render(<ShareSessionDialog sessionId="abc" joinUrl={JOIN} qrDataUrl={null} onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('logs an open and a close per session, also when the id changes while shown', () => {
    const props = { joinUrl: JOIN, qrDataUrl: null, onClose: () => undefined };
    const { rerender, unmount } = render(<ShareSessionDialog {...props} sessionId="abc" />);
    rerender(<ShareSessionDialog {...props} sessionId="abc" joinUrl={`${JOIN}&x`} />);
    rerender(<ShareSessionDialog {...props} sessionId="def" />);
    unmount();
    expect(logged()).toEqual([
      ['ShareSessionDialog: opened', { sessionId: 'abc' }],
      ['ShareSessionDialog: closed', { sessionId: 'abc' }],
      ['ShareSessionDialog: opened', { sessionId: 'def' }],
      ['ShareSessionDialog: closed', { sessionId: 'def' }],
    ]);
  });

  it.each([
    ['abc', 'session-abc-qr.png'],
    ['../x\u0007', 'session-._x_-qr.png'],
  ])('downloads session %j through a detached link named %s, then logs it', (sessionId, name) => {
    const clicked: { href: string; download: string; connected: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download, connected: this.isConnected });
    });
    render(
      <ShareSessionDialog sessionId={sessionId} joinUrl={JOIN} qrDataUrl={PNG} onClose={() => undefined} />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Download join QR code' }));
    expect(clicked).toEqual([{ href: PNG, download: name, connected: false }]);
    expect(logged().at(-1)).toEqual(['ShareSessionDialog: QR downloaded', { sessionId }]);
  });
});

describe('safeFileName', () => {
  it.each([
    ['session-abc-qr.png', 'session-abc-qr.png'],
    ['session-../x\u0007-qr.png', 'session-._x_-qr.png'],
    ['a/b\\c:d*e?.png', 'a_b_c_d_e_.png'],
    ['..hidden', 'hidden'],
    ['...', ''],
    ['a....b..png', 'a.b.png'],
    ['name\nwith\ttabs\u007f', 'name_with_tabs_'],
    ['sesión 🙂.png', 'sesi_n__.png'],
    ['Keep_this-1.PNG', 'Keep_this-1.PNG'],
  ])('%j becomes %j', (name, safe) => {
    expect(safeFileName(name)).toBe(safe);
  });
});
