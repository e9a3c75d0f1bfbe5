// The session's join link to copy and its QR code to download. The
// workspace makes both; this dialog only shows them.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { logger } from '../../foundation/logger';
import { Button, Copyable, Dialog } from '../../foundation/kit';
import { writeClipboardText } from '../../platform/clipboard';
import { downloadDataUrl } from './downloadDataUrl';
import './ShareSessionDialog.css';

export interface ShareSessionDialogProps {
  sessionId: string;
  joinUrl: string;
  qrDataUrl: string | null;
  onClose: () => void;
  copyToClipboard?: (text: string) => unknown;
}

// Only an image we made is shown: anything else handed in (a link, a page)
// is no QR code and must not become an image source or a download.
const isImageDataUrl = (value: string | null): value is string =>
  typeof value === 'string' && value.startsWith('data:image/');

export function qrFileName(sessionId: string): string {
  return `session-${sessionId}-qr.png`;
}

export function ShareSessionDialog({
  sessionId,
  joinUrl,
  qrDataUrl,
  onClose,
  copyToClipboard = writeClipboardText,
}: ShareSessionDialogProps) {
  const { t } = useTranslation();

  // One open and one close per session shown, also when the id changes in place.
  useEffect(() => {
    logger.info('ShareSessionDialog: opened', { sessionId });
    return () => logger.info('ShareSessionDialog: closed', { sessionId });
  }, [sessionId]);

  const download = (dataUrl: string) => {
    downloadDataUrl(dataUrl, qrFileName(sessionId));
    logger.info('ShareSessionDialog: QR downloaded', { sessionId });
  };

  const copy = (value: string) => {
    // No feedback either way; a failed write shows nothing.
    try {
      void Promise.resolve(copyToClipboard(value)).catch(() => undefined);
    } catch {
      // as above
    }
  };

  return (
    <Dialog
      className="share-session-dialog"
      title={t('workspace.shareSession')}
      closeLabel={t('dialog.close')}
      onClose={onClose}
    >
      {isImageDataUrl(qrDataUrl) ? (
        <div className="share-session-dialog__qr" data-testid="share-session-qr">
          <img className="share-session-dialog__qr-image" src={qrDataUrl} alt={t('workspace.qrAlt')} />
          <Button
            variant="ghost"
            size="sm"
            aria-label={t('workspace.downloadQrAriaLabel')}
            onClick={() => download(qrDataUrl)}
            data-testid="share-session-download-qr"
          >
            {t('workspace.downloadQr')}
          </Button>
        </div>
      ) : null}
      <Copyable
        className="share-session-dialog__link"
        label={t('workspace.joinLink')}
        value={joinUrl}
        copyButtonLabel={t('workspace.copy')}
        copyAriaLabel={t('workspace.copyJoinLink')}
        copyToClipboard={copy}
      />
    </Dialog>
  );
}
