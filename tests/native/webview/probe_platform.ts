// The platform modules of the web UI, bundled for the probe's fixture page so
// the real-window tests run the same code the application's pages do.
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, installDragRegions } from '../../../web/src/platform/dragRegion';
import { WindowEvent } from '../../../web/src/platform/event';
import { WebviewWindow } from '../../../web/src/platform/webviewWindow';

declare global {
  interface Window {
    probePlatform?: unknown;
  }
}

window.probePlatform = { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, WebviewWindow, WindowEvent, installDragRegions };
