export { TitleBar, type TitleBarProps } from './TitleBar';
export { WindowControls, type WindowControlsProps } from './WindowControls';
export { currentWindowApi, type WindowApi } from './windowApi';
