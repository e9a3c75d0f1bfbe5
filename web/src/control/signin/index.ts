export { AuthDragStrip, type AuthDragStripProps } from './AuthDragStrip';
export { AuthScreen, type AuthScreenAuth, type AuthScreenProps, type AuthScreenRegions } from './AuthScreen';
export { FullScreenArea, type FullScreenAreaProps } from './FullScreenArea';
export { gateReason, type GateFlags, type GateReason } from './gateReason';
export { HostGate, type HostGateProps } from './HostGate';
export { SessionExpired, type SessionExpiredProps } from './SessionExpired';
