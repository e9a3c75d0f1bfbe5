// Stand-in for the create-session dialog until it is built: the form for the
// venue the host store has selected (a host with one venue has it selected).
import { useTranslation } from 'react-i18next';
import { Dialog } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores/hostStore';
import { CreateSessionForm } from '../createSession';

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

export function CreateSessionDialog({
  host,
  open,
  onClose,
  hostsAnotherSession,
  onCreated,
}: CreateSessionDialogProps) {
  const { t } = useTranslation();
  if (!open) return null;
  return (
    <Dialog title={t('session.create')} onClose={onClose} closeLabel={t('dialog.close')} size="lg">
      <CreateSessionForm host={host} onCreated={onCreated} hostsAnotherSession={() => hostsAnotherSession} />
    </Dialog>
  );
}
