// The control window's own minimize, maximize/restore and close buttons. The
// middle one follows the window's maximized state, read again after every
// resize, so maximizing by other means (a shortcut, the title bar) shows too.
import { useEffect, useState, type MouseEvent } from 'react';
import { NO_DRAG_ATTRIBUTE } from '../../platform/dragRegion';
import { obtainWindowApi, runWindowOperation, type WindowApi } from './windowApi';

export interface WindowControlsProps {
  windowApi?: WindowApi;
}

const noDrag = { [NO_DRAG_ATTRIBUTE]: '' };

function MinimizeIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
      <rect x="0" y="4.5" width="10" height="1" fill="currentColor" />
    </svg>
  );
}

function MaximizeIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false" data-icon="maximize">
      <rect x="1" y="1" width="8" height="8" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

function RestoreIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false" data-icon="restore">
      <rect x="3.25" y="0.75" width="6" height="6" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect x="0.75" y="3.25" width="6" height="6" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
      <path d="M1 1l8 8M9 1l-8 8" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

// The title bar toggles maximize on a double click; one on these buttons is
// only two presses of the button.
const keepDoubleClick = (event: MouseEvent) => event.stopPropagation();

export function WindowControls({ windowApi }: WindowControlsProps) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const api = obtainWindowApi(windowApi);
    if (api === null) return undefined;
    let active = true;
    let stop: (() => void) | null = null;
    // Reads may answer out of order; an older answer never overrides a newer one.
    let asked = 0;
    let applied = 0;
    const read = () => {
      const mine = ++asked;
      Promise.resolve()
        .then(() => api.isMaximized())
        .then(
          (value) => {
            if (!active || mine < applied || typeof value !== 'boolean') return;
            applied = mine;
            setMaximized(value);
          },
          () => undefined,
        );
    };
    const end = (unlisten: () => void) => {
      try {
        unlisten();
      } catch {
        // Already gone with its window.
      }
    };

    read();
    Promise.resolve()
      .then(() => api.onResized(() => active && read()))
      .then(
        (unlisten) => {
          if (typeof unlisten !== 'function') return;
          if (active) stop = unlisten;
          else end(unlisten);
        },
        () => undefined,
      );
    return () => {
      active = false;
      if (stop !== null) end(stop);
      stop = null;
    };
  }, [windowApi]);

  return (
    <div
      className="titlebar-controls"
      data-testid="titlebar-controls"
      onDoubleClick={keepDoubleClick}
      {...noDrag}
    >
      <button
        type="button"
        className="titlebar-btn minimize"
        data-testid="titlebar-minimize"
        aria-label="Minimize"
        onClick={() => runWindowOperation(windowApi, 'minimize')}
      >
        <MinimizeIcon />
      </button>
      <button
        type="button"
        className="titlebar-btn maximize"
        data-testid="titlebar-maximize"
        data-maximized={maximized ? 'true' : 'false'}
        aria-label={maximized ? 'Restore' : 'Maximize'}
        onClick={() => runWindowOperation(windowApi, 'toggleMaximize')}
      >
        {maximized ? <RestoreIcon /> : <MaximizeIcon />}
      </button>
      <button
        type="button"
        className="titlebar-btn close"
        data-testid="titlebar-close"
        aria-label="Close to tray"
        onClick={() => runWindowOperation(windowApi, 'close')}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
