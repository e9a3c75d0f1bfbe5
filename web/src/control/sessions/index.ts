export { CreateSessionDialog, type CreateSessionDialogProps } from './CreateSessionDialog';
export {
  HostedSessionList,
  STATUS_FILTERS,
  TIME_FILTERS,
  type HostedSessionListProps,
  type HostedSessionListStore,
  type StatusFilter,
  type TimeFilter,
} from './HostedSessionList';
export { SessionStatusBadge, type SessionStatusBadgeProps } from './SessionStatusBadge';
export { VenueList, venueLabel, type VenueListProps, type VenueLabelSource } from './VenueList';
