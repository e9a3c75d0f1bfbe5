// The platform as one import, for types and for code that needs it at once.
// Code that runs outside the control window too should load the submodule it
// needs on first use (`await import('../platform/core')`), so each stays its
// own chunk and a page loads only what it calls.
export {
  EVENT_DOM_NAME,
  currentLabel,
  errorText,
  getIdentifier,
  getName,
  getVersion,
  invoke,
  isAppWindow,
  type InvokeArgs,
  type VezororInternals,
} from './core';
export {
  WindowEvent,
  emit,
  emitTo,
  listen,
  once,
  type Event,
  type EventCallback,
  type UnlistenFn,
} from './event';
export {
  LogicalPosition,
  LogicalSize,
  PhysicalPosition,
  PhysicalSize,
  unitOf,
  type Position,
  type Size,
} from './dpi';
export { Image } from './image';
export { LogLevel, nativeLog, type LogLevelName } from './log';
export { openUrl } from './opener';
export { Window, getAllWindows, getCurrentWindow, type ResizeDirection } from './window';
export {
  WebviewWindow,
  createWebviewWindow,
  getCurrentWebviewWindow,
  type WebviewWindowEventName,
  type WebviewWindowOptions,
} from './webviewWindow';
export {
  DRAG_REGION_ATTRIBUTE,
  NO_DRAG_ATTRIBUTE,
  dragRegionOf,
  installDragRegions,
  type DragRegionOptions,
} from './dragRegion';
