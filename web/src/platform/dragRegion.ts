// Window dragging from the page. The web view ignores `-webkit-app-region`,
// so pages mark their drag regions with our own attributes and this script
// turns a primary-button press-and-move inside one into a native move drag.
import { getCurrentWindow } from './window';

/** Marks an element (and what it holds) as a handle that moves the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-vezoror-drag-region';
/** Keeps an element inside a drag region (and what it holds) out of it. */
export const NO_DRAG_ATTRIBUTE = 'data-vezoror-no-drag';

// Controls keep their own presses, drags and double-clicks.
const CONTROLS = [
  'button',
  'input',
  'select',
  'textarea',
  'option',
  'label',
  'summary',
  'a[href]',
  '[contenteditable]:not([contenteditable="false"])',
  '[role="button"]',
  '[role="link"]',
  '[role="menuitem"]',
  '[role="slider"]',
  '[role="tab"]',
].join(', ');

/** The drag region that a press on `target` would move the window from, or null. */
export function dragRegionOf(target: EventTarget | null): Element | null {
  let node = target instanceof Node ? target : null;
  if (node !== null && !(node instanceof Element)) node = node.parentElement;
  for (let element = node as Element | null; element !== null; element = element.parentElement) {
    if (element.hasAttribute(NO_DRAG_ATTRIBUTE) || element.matches(CONTROLS)) return null;
    if (element.hasAttribute(DRAG_REGION_ATTRIBUTE)) return element;
  }
  return null;
}

export interface DragRegionOptions {
  /** Where to listen; the page's document by default. */
  target?: Document | HTMLElement;
  /** Starts the native move drag; the current window's by default. */
  startDragging?: () => Promise<void>;
}

/**
 * Listens for presses in drag regions; answers a function that stops. The
 * press itself goes on to the page, so a click or a double-click on a drag
 * region (the title bar's maximize) still arrives: only a move starts a drag.
 */
export function installDragRegions(options: DragRegionOptions = {}): () => void {
  const target = options.target ?? document;
  const startDragging = options.startDragging ?? (() => getCurrentWindow().startDragging());
  let armed = false;
  let dragging = false;
  // The pointer leaves a narrow strip with its first move, so the moves and
  // the release after a press are followed on the whole page.
  const page = target instanceof Document ? target : target.ownerDocument;

  const disarm = () => {
    armed = false;
    page.removeEventListener('mousemove', onMove, true);
    page.removeEventListener('mouseup', disarm, true);
  };
  const onDown = (event: Event) => {
    const mouse = event as MouseEvent;
    disarm();
    if (mouse.button !== 0 || dragging || dragRegionOf(mouse.target) === null) return;
    armed = true;
    page.addEventListener('mousemove', onMove, true);
    page.addEventListener('mouseup', disarm, true);
  };
  function onMove(event: Event) {
    if (!armed) return;
    disarm();
    if (((event as MouseEvent).buttons & 1) === 0) return;
    dragging = true;
    void startDragging()
      .catch(() => undefined)
      .finally(() => {
        dragging = false;
      });
  }

  target.addEventListener('mousedown', onDown);
  return () => {
    target.removeEventListener('mousedown', onDown);
    disarm();
  };
}
