// Shown while a takeover waits for the other host to let go of the session.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../../foundation/kit';

export interface TakeoverWaitDialogProps {
  waitSeconds?: number;
  onCancel: () => void;
}

export function TakeoverWaitDialog({ waitSeconds, onCancel }: TakeoverWaitDialogProps) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      title={t('takeover.title')}
      onClose={onCancel}
      initialFocusRef={cancel}
      actions={
        <Button ref={cancel} variant="secondary" onClick={onCancel}>
          {t('takeover.cancel')}
        </Button>
      }
    >
      <p>
        {t('takeover.waiting')}
        {waitSeconds ? ` (${waitSeconds}s)` : ''}
      </p>
    </Dialog>
  );
}
