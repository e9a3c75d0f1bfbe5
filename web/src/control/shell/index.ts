export { TitleBar, type TitleBarProps } from './TitleBar';
export { WindowControls, type WindowControlsProps } from './WindowControls';
export { currentWindowApi, type WindowApi } from './windowApi';
export { AppShell, type AppShellProps, type ShellSessionStatus } from './AppShell';
export { NAVIGATION_ITEMS, type NavigationId, type NavigationItem } from './navigation';
