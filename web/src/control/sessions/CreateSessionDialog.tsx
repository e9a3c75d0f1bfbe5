// The create-session dialog: the venue step, then the form for the venue the
// host store has selected. The selection outlives the dialog, so opening it
// again continues at the venue chosen before.
import { runInAction } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores/hostStore';
import { CreateSessionForm, type CreatedSessionInfo } from '../createSession';
import { venueLabel, VenueList } from './VenueList';

export interface CreateSessionDialogProps {
  host: HostStore;
  open: boolean;
  onClose: () => void;
  onCreated: (session: CreatedSessionInfo) => void;
  /** Whether this computer already runs another session. */
  hostsAnotherSession: () => boolean;
}

export const CreateSessionDialog = observer(function CreateSessionDialog({
  host,
  open,
  onClose,
  onCreated,
  hostsAnotherSession,
}: CreateSessionDialogProps) {
  const { t } = useTranslation();
  if (!open) return null;
  const venue = host.selectedVenue;
  return (
    <Dialog
      className="create-session-dialog"
      title={venue ? t('session.create') : t('venues.title')}
      subtitle={venue ? venueLabel(venue) : undefined}
      headerActions={
        venue && host.venues.length > 1 ? (
          <Button
            variant="ghost"
            size="sm"
            data-testid="back-to-venues"
            onClick={() => runInAction(() => (host.selectedVenue = null))}
          >
            {t('session.back')}
          </Button>
        ) : undefined
      }
      onClose={onClose}
      closeLabel={t('dialog.close')}
      size="md"
    >
      {venue ? (
        <CreateSessionForm host={host} onCreated={onCreated} hostsAnotherSession={hostsAnotherSession} />
      ) : (
        <VenueList venues={host.venues} onSelect={host.selectVenue} />
      )}
    </Dialog>
  );
});
