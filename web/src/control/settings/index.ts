export { SettingsView, type SettingsViewProps } from './SettingsView';
export {
  KEEP_SCREEN_ON_KEY,
  KeepScreenOnStore,
  WAKE_LOCK_FAILED,
  createNativeWakeLockAdapter,
  keepScreenOnStore,
  nativeWakeLockAdapter,
  type KeepScreenOnStatus,
  type WakeLockAdapter,
  type WakeLockHandle,
} from './keepScreenOnStore';
