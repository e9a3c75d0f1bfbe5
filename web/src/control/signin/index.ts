export { AuthScreen, type AuthScreenProps } from './AuthScreen';
export { gateReason, type GateFlags, type GateReason } from './gateReason';
export { HostGate, type HostGateProps } from './HostGate';
export { SessionExpired, type SessionExpiredProps } from './SessionExpired';
