// Asked when the host quits while this computer still hosts sessions.
import { useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../foundation/kit';

export interface QuitDialogProps {
  liveSessionCount: number;
  onMinimizeToTray: () => void;
  onExitHostingAndQuit: () => void;
  onEndSessionsAndQuit: () => void;
  onCancel: () => void;
}

export function QuitDialog({
  liveSessionCount,
  onMinimizeToTray,
  onExitHostingAndQuit,
  onEndSessionsAndQuit,
  onCancel,
}: QuitDialogProps) {
  const { t } = useTranslation();
  const minimize = useRef<HTMLButtonElement>(null);
  // Enter always takes the harmless way out, whichever button has the focus.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    onMinimizeToTray();
  };
  return (
    <Dialog
      title={t('quit.title')}
      onClose={onCancel}
      initialFocusRef={minimize}
      onKeyDown={onKeyDown}
      className="quit-dialog"
      actions={
        <>
          <Button ref={minimize} variant="primary" onClick={onMinimizeToTray}>
            {t('quit.minimizeToTray')}
          </Button>
          <Button variant="danger" onClick={onExitHostingAndQuit}>
            {t('quit.exitHostingAndQuit')}
          </Button>
          <Button variant="danger" onClick={onEndSessionsAndQuit}>
            {t('quit.endSessionsAndQuit')}
          </Button>
          <Button variant="secondary" onClick={onCancel}>
            {t('quit.cancel')}
          </Button>
        </>
      }
    >
      <p>{t('quit.liveSessions', { count: liveSessionCount })}</p>
    </Dialog>
  );
}
