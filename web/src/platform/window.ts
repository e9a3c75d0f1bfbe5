import { currentLabel, invoke } from './core';
import { PhysicalPosition, PhysicalSize, unitOf, type Position, type Size } from './dpi';
import { WindowEvent, listen, type Event, type EventCallback, type UnlistenFn } from './event';

export type ResizeDirection =
  'East' | 'North' | 'NorthEast' | 'NorthWest' | 'South' | 'SouthEast' | 'SouthWest' | 'West';

const DIRECTIONS: readonly ResizeDirection[] = [
  'East',
  'North',
  'NorthEast',
  'NorthWest',
  'South',
  'SouthEast',
  'SouthWest',
  'West',
];

interface LabelPayload {
  label: string;
}

function hasLabel(payload: unknown, label: string): payload is LabelPayload & Record<string, unknown> {
  return typeof payload === 'object' && payload !== null && (payload as LabelPayload).label === label;
}

function finite(value: number, what: string): void {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw `${what} must be a finite number`;
}

/**
 * A handle on one window, by label. Holding a handle keeps nothing alive:
 * every operation names the window afresh, and one on a window that is gone
 * is refused by native.
 */
export class Window {
  constructor(readonly label: string) {}

  /** The window of this page (a handle with an empty label outside the application). */
  static getCurrent(): Window {
    return new Window(currentLabel() ?? '');
  }

  /** Every open window. */
  static async getAll(): Promise<Window[]> {
    const labels = await invoke<string[]>('window.list');
    return labels.map((label) => new Window(label));
  }

  /** The open window labelled `label`, or null when there is none. */
  static async getByLabel(label: string): Promise<Window | null> {
    const labels = await invoke<string[]>('window.list');
    return labels.includes(label) ? new Window(label) : null;
  }

  protected call<T = null>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`window.${operation}`, { label: this.label, ...args });
  }

  // Operations.
  show(): Promise<void> {
    return this.call<void>('show');
  }
  hide(): Promise<void> {
    return this.call<void>('hide');
  }
  close(): Promise<void> {
    return this.call<void>('close');
  }
  minimize(): Promise<void> {
    return this.call<void>('minimize');
  }
  maximize(): Promise<void> {
    return this.call<void>('maximize');
  }
  unmaximize(): Promise<void> {
    return this.call<void>('unmaximize');
  }
  toggleMaximize(): Promise<void> {
    return this.call<void>('toggle_maximize');
  }
  setFocus(): Promise<void> {
    return this.call<void>('set_focus');
  }
  requestUserAttention(): Promise<void> {
    return this.call<void>('request_user_attention');
  }
  /** Settles when the drag ends. */
  startDragging(): Promise<void> {
    return this.call<void>('start_dragging');
  }

  /** Settles when the drag ends. */
  async startResizeDragging(direction: ResizeDirection): Promise<void> {
    if (!DIRECTIONS.includes(direction)) throw `startResizeDragging: unknown direction ${String(direction)}`;
    await this.call('start_resize_dragging', { direction });
  }

  async setAlwaysOnTop(value: boolean): Promise<void> {
    await this.call('set_always_on_top', { value: Boolean(value) });
  }

  async setSkipTaskbar(value: boolean): Promise<void> {
    await this.call('set_skip_taskbar', { value: Boolean(value) });
  }

  async setIgnoreCursorEvents(value: boolean): Promise<void> {
    await this.call('set_ignore_cursor_events', { value: Boolean(value) });
  }

  async setPosition(position: Position): Promise<void> {
    finite(position.x, 'setPosition: x');
    finite(position.y, 'setPosition: y');
    await this.call('set_position', { x: position.x, y: position.y, unit: unitOf(position) });
  }

  async setSize(size: Size): Promise<void> {
    finite(size.width, 'setSize: width');
    finite(size.height, 'setSize: height');
    await this.call('set_size', { width: size.width, height: size.height, unit: unitOf(size) });
  }

  // Queries; positions and sizes come in physical pixels.
  async innerPosition(): Promise<PhysicalPosition> {
    const { x, y } = await this.call<{ x: number; y: number }>('inner_position');
    return new PhysicalPosition(x, y);
  }

  async outerPosition(): Promise<PhysicalPosition> {
    const { x, y } = await this.call<{ x: number; y: number }>('outer_position');
    return new PhysicalPosition(x, y);
  }

  async innerSize(): Promise<PhysicalSize> {
    const { width, height } = await this.call<{ width: number; height: number }>('inner_size');
    return new PhysicalSize(width, height);
  }

  async outerSize(): Promise<PhysicalSize> {
    const { width, height } = await this.call<{ width: number; height: number }>('outer_size');
    return new PhysicalSize(width, height);
  }

  scaleFactor(): Promise<number> {
    return this.call<number>('scale_factor');
  }
  isMaximized(): Promise<boolean> {
    return this.call<boolean>('is_maximized');
  }
  isMinimized(): Promise<boolean> {
    return this.call<boolean>('is_minimized');
  }
  isVisible(): Promise<boolean> {
    return this.call<boolean>('is_visible');
  }
  isFocused(): Promise<boolean> {
    return this.call<boolean>('is_focused');
  }
  isAlwaysOnTop(): Promise<boolean> {
    return this.call<boolean>('is_always_on_top');
  }
  isDecorated(): Promise<boolean> {
    return this.call<boolean>('is_decorated');
  }
  isResizable(): Promise<boolean> {
    return this.call<boolean>('is_resizable');
  }
  title(): Promise<string> {
    return this.call<string>('title');
  }

  // Native notices about this window.
  private onNotice<T>(
    event: string,
    handler: EventCallback<T>,
    convert: (payload: LabelPayload & Record<string, unknown>) => T,
  ): Promise<UnlistenFn> {
    return listen<unknown>(event, (e: Event<unknown>) => {
      if (!hasLabel(e.payload, this.label)) return;
      handler({ event: e.event, id: e.id, payload: convert(e.payload), sender: e.sender });
    });
  }

  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.onNotice(WindowEvent.MOVED, handler, (p) => new PhysicalPosition(Number(p.x), Number(p.y)));
  }

  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.onNotice(
      WindowEvent.RESIZED,
      handler,
      (p) => new PhysicalSize(Number(p.width), Number(p.height)),
    );
  }

  /** Native decides what a close request does; this only tells of it. */
  onCloseRequested(handler: EventCallback<null>): Promise<UnlistenFn> {
    return this.onNotice(WindowEvent.CLOSE_REQUESTED, handler, () => null);
  }

  onDestroyed(handler: EventCallback<null>): Promise<UnlistenFn> {
    return this.onNotice(WindowEvent.DESTROYED, handler, () => null);
  }
}

export function getCurrentWindow(): Window {
  return Window.getCurrent();
}

export function getAllWindows(): Promise<Window[]> {
  return Window.getAll();
}
