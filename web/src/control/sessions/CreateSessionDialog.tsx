// Stand-in for the create-session dialog until it is built.
import { useTranslation } from 'react-i18next';
import { Dialog } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores/hostStore';

export interface CreatedSessionRef {
  sessionId: string;
}

export interface CreateSessionDialogProps {
  host: HostStore;
  open: boolean;
  onClose: () => void;
  hostsAnotherSession: boolean;
  onCreated: (session: CreatedSessionRef) => void;
}

export function CreateSessionDialog({ open, onClose }: CreateSessionDialogProps) {
  const { t } = useTranslation();
  if (!open) return null;
  return <Dialog title={t('session.create')} onClose={onClose} closeLabel={t('dialog.close')} />;
}
