// The venue step of the create-session dialog: one button per venue.
import { useTranslation } from 'react-i18next';
import { Button, EmptyState, Icon } from '../../foundation/kit';
import type { Venue } from '../../foundation/stores/hostStore';

export type VenueLabelSource = Pick<Venue, 'venueId' | 'displayName' | 'venueName'>;

/** What the host calls a venue: its display name, else its name, else its id. */
export function venueLabel(venue: VenueLabelSource): string {
  return venue.displayName || venue.venueName || venue.venueId;
}

export interface VenueListProps {
  venues: readonly VenueLabelSource[];
  onSelect: (venueId: string) => void;
}

export function VenueList({ venues, onSelect }: VenueListProps) {
  const { t } = useTranslation();
  return (
    <section className="venue-list" data-testid="venue-list">
      {venues.length === 0 ? (
        <EmptyState title={t('venues.empty')} body={t('venues.emptyHint')} icon={<Icon name="venue" />} />
      ) : (
        <ul className="venue-list__items">
          {venues.map((venue) => (
            <li key={venue.venueId} className="venue-list__item">
              <Button
                data-testid="venue-choice"
                data-venue-id={venue.venueId}
                onClick={() => onSelect(venue.venueId)}
              >
                {venueLabel(venue)}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
