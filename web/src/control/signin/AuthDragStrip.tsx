// The strip across the top of the window while the app shell is not shown:
// the frameless window still needs a place to be moved from and its
// minimize, maximize and close buttons.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, installDragRegions } from '../../platform/dragRegion';
import { WindowControls, type WindowApi } from '../shell';
import '../shell/TitleBar.css';
import './signin.css';

export interface AuthDragStripProps {
  environment?: string;
  windowApi?: WindowApi;
}

const drag = { [DRAG_REGION_ATTRIBUTE]: '' };
const noDrag = { [NO_DRAG_ATTRIBUTE]: '' };

export function AuthDragStrip({ environment, windowApi }: AuthDragStripProps) {
  const { t } = useTranslation();
  const strip = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (strip.current === null) return undefined;
    return installDragRegions({ target: strip.current });
  }, []);

  const badge = environment !== undefined && environment !== '' && environment !== 'prod';
  return (
    <div ref={strip} className="auth-drag-strip" data-testid="auth-drag-strip" {...drag}>
      {badge ? (
        <span
          className="auth-env-badge"
          data-testid="auth-env-badge"
          aria-label={t('environment.badgeAriaLabel', { environment })}
          {...noDrag}
        >
          {environment}
        </span>
      ) : null}
      <WindowControls windowApi={windowApi} />
    </div>
  );
}
