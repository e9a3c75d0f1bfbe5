// The control window has no system frame, so the panel draws its own title
// bar: the mark and name, a centre slot, the environment badge, an end slot
// and the window buttons. The bar moves the window when dragged and toggles
// maximize on a double click, except over the controls placed in it.
import { useEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, installDragRegions } from '../../platform/dragRegion';
import { WindowControls } from './WindowControls';
import { runWindowOperation, type WindowApi } from './windowApi';
import './TitleBar.css';

export interface TitleBarProps {
  environment?: string;
  centerSlot?: ReactNode;
  endSlot?: ReactNode;
  windowApi?: WindowApi;
}

// The web view ignores `-webkit-app-region`; our drag script reads these.
const drag = { [DRAG_REGION_ATTRIBUTE]: '' };
const noDrag = { [NO_DRAG_ATTRIBUTE]: '' };

// Controls in the slots keep their own double clicks.
const KEEPS_DOUBLE_CLICK = 'button, select, label, input, a[href]';

export function TitleBar({ environment = 'prod', centerSlot, endSlot, windowApi }: TitleBarProps) {
  const bar = useRef<HTMLElement>(null);

  useEffect(() => {
    if (bar.current === null) return undefined;
    return installDragRegions({ target: bar.current });
  }, []);

  const onDoubleClick = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(KEEPS_DOUBLE_CLICK)) return;
    runWindowOperation(windowApi, 'toggleMaximize');
  };

  return (
    <header
      ref={bar}
      className="titlebar titlebar--windows"
      data-testid="titlebar"
      onDoubleClick={onDoubleClick}
      {...drag}
    >
      <div className="titlebar-brand" data-testid="titlebar-brand" {...drag}>
        <span className="titlebar-mark" data-testid="titlebar-mark" aria-hidden="true">
          ✦
        </span>
        <span className="titlebar-title" data-testid="titlebar-title">
          Parlino Vezoror
        </span>
      </div>
      <div className="titlebar-center" data-testid="titlebar-center" {...drag}>
        {centerSlot}
      </div>
      <div className="titlebar-chrome" data-testid="titlebar-chrome">
        {environment !== 'prod' ? (
          <span className="titlebar-env" data-testid="titlebar-env">
            {environment}
          </span>
        ) : null}
        {endSlot !== undefined && endSlot !== null ? (
          <div className="titlebar-end-slot" data-testid="titlebar-end-slot" {...noDrag}>
            {endSlot}
          </div>
        ) : null}
        <WindowControls windowApi={windowApi} />
      </div>
    </header>
  );
}
