export {
  CreateSessionDialog,
  type CreateSessionDialogProps,
  type CreatedSessionRef,
} from './CreateSessionDialog';
export { HostedSessionList, type HostedSessionListProps } from './HostedSessionList';
