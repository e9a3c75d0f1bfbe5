// The control panel's four views, in the order the rail lists them.
import type { IconName } from '../../foundation/theme';

export type NavigationId = 'sessions' | 'schedules' | 'reports' | 'settings';

export interface NavigationItem {
  id: NavigationId;
  icon: IconName;
  labelKey: string;
}

export const NAVIGATION_ITEMS: readonly NavigationItem[] = [
  { id: 'sessions', icon: 'sessions', labelKey: 'shell.nav.sessions' },
  { id: 'schedules', icon: 'schedules', labelKey: 'shell.nav.schedules' },
  { id: 'reports', icon: 'reports', labelKey: 'shell.nav.reports' },
  { id: 'settings', icon: 'settings', labelKey: 'shell.nav.settings' },
];
